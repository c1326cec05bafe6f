// The strict, default and by-name accessors of every field type, and the pointer forms. Strict
// accessors check the field number and the exact type; calculated fields are read through their event.
#include "dataset/MemRecord.h"

#include "dataset/MemDataSet.h"
#include "dataset/MemRecordAccess.h"

using A = TMemRecordAccess;

namespace {

// Default form: Default when the field is out of range, of another type or null.
template <TMemFieldType FT>
typename TMemFieldTraits<FT>::Value GetDefault(const TMemRecord* R, int32_t Field,
                                               typename TMemFieldTraits<FT>::Param Default) {
  using V = typename TMemFieldTraits<FT>::Value;
  // Unlike the strict getters, this form checks the number and type itself instead of using
  // TypedField, so a bad field gives Default rather than an error. For example, Field = 5 on a
  // data set of 5 fields returns Default.
  const TMemDataSet& DS = *R->Dataset();
  if (Field < 0 || Field >= DS.GetFieldCount()) return V(Default);
  const TMemFieldDescriptor& D = DS.GetFieldDescriptor(Field);
  if (D.FieldType != FT) return V(Default);
  // A negative offset marks a calculated or lookup field, which has no stored null bit. ReadCalc
  // reports null when a lookup finds no record; for an event field it starts non-null and the
  // event may set it.
  if (D.FieldOffset < 0) {
    bool Null;
    V Value = A::ReadCalc<FT>(R, D, Null);
    return Null ? V(Default) : Value;
  }
  // A clear null bit in the record's null byte means the field has no value.
  if (A::StoredIsNull(R, D)) return V(Default);
  return A::Load<FT>(A::Bytes(R) + D.FieldOffset);
}

} // namespace

// TypedField raises on a bad number or type. Get ignores the stored null bit, so a null stored
// field returns whatever its slot holds.
template <TMemFieldType FT>
typename TMemFieldTraits<FT>::Value TMemRecord::GetFieldChecked(int32_t Field) const {
  return A::Get<FT>(this, A::TypedField(this, Field, FT));
}

// The two string getters are plain out-of-line calls to GetFieldChecked; the macro below
// instantiates it explicitly for every type, so the inline getters elsewhere can link to it.
UnicodeString TMemRecord::GetUnicodeStringField(int32_t Field) const {
  return GetFieldChecked<mftUnicodeString>(Field);
}
AnsiString TMemRecord::GetAnsiStringField(int32_t Field) const {
  return GetFieldChecked<mftAnsiString>(Field);
}

// ND looks the name up with GetFieldIndex rather than the raising FieldByName and passes the
// result to the D form, whose range check turns an out-of-range index into Default.
#define TT_STRICT_ACCESSORS(Name, FT)                                                                        \
  template TMemFieldTraits<FT>::Value TMemRecord::GetFieldChecked<FT>(int32_t Field) const;                  \
  void TMemRecord::Set##Name##Field(int32_t Field, TMemFieldTraits<FT>::Param Value) {                       \
    A::Set<FT>(this, Field, Value);                                                                          \
  }                                                                                                          \
  TMemFieldTraits<FT>::Value TMemRecord::Get##Name##FieldD(int32_t Field,                                    \
                                                           TMemFieldTraits<FT>::Param Default) const {       \
    return GetDefault<FT>(this, Field, Default);                                                             \
  }                                                                                                          \
  TMemFieldTraits<FT>::Value TMemRecord::Get##Name##FieldN(UnicodeStringView FieldName) const {              \
    return Get##Name##Field(A::FieldByName(this, FieldName));                                                \
  }                                                                                                          \
  void TMemRecord::Set##Name##FieldN(UnicodeStringView FieldName, TMemFieldTraits<FT>::Param Value) {        \
    Set##Name##Field(A::FieldByName(this, FieldName), Value);                                                \
  }                                                                                                          \
  TMemFieldTraits<FT>::Value TMemRecord::Get##Name##FieldND(UnicodeStringView FieldName,                     \
                                                            TMemFieldTraits<FT>::Param Default) const {      \
    return Get##Name##FieldD(FDataset->GetFieldIndex(FieldName), Default);                                   \
  }

// One expansion per storable type. The pointer type has its own forms below, since its public type
// differs from its stored integer.
TT_STRICT_ACCESSORS(Int, mftInteger)
TT_STRICT_ACCESSORS(Int64, mftInt64)
TT_STRICT_ACCESSORS(UnicodeString, mftUnicodeString)
TT_STRICT_ACCESSORS(AnsiString, mftAnsiString)
TT_STRICT_ACCESSORS(Single, mftSingle)
TT_STRICT_ACCESSORS(Double, mftDouble)
TT_STRICT_ACCESSORS(Currency, mftCurrency)
TT_STRICT_ACCESSORS(Bool, mftBoolean)
TT_STRICT_ACCESSORS(GUID, mftGUID)
TT_STRICT_ACCESSORS(Word, mftWord)
TT_STRICT_ACCESSORS(Byte, mftByte)
#undef TT_STRICT_ACCESSORS

void TMemRecord::SetAnsiStringFieldRep(int32_t Field, TMemAnsiStringRep* Rep) {
  // The checks run before the reference is taken, so a call that raises leaves Rep's count
  // unchanged.
  const TMemFieldDescriptor& D = A::SettableField(this, Field, mftAnsiString);
  // An empty payload is stored as no payload, as every empty string is.
  if (Rep && Rep->Value.empty()) Rep = nullptr;
  AddRefMemStringRep(Rep);
  A::WriteRaw(this, D, &Rep);
}

// Pointers live in fields of the pointer-sized integer type.
using TPointerInt = TMemFieldTraits<mftPointer>::Value;
// The pointer must survive the round trip through uintptr_t to the stored integer with no bits
// lost.
static_assert(sizeof(TPointerInt) == sizeof(void*));

// Like the strict getters, this reads through Get and ignores the null bit.
void* TMemRecord::GetPointerField(int32_t Field) const {
  return reinterpret_cast<void*>(
      static_cast<uintptr_t>(A::Get<mftPointer>(this, A::TypedField(this, Field, mftPointer))));
}

void TMemRecord::SetPointerField(int32_t Field, const void* Value) {
  A::Set<mftPointer>(this, Field, static_cast<TPointerInt>(reinterpret_cast<uintptr_t>(Value)));
}

void* TMemRecord::GetPointerFieldN(UnicodeStringView FieldName) const {
  return GetPointerField(A::FieldByName(this, FieldName));
}

// An unknown name raises the field-not-found error before any write.
void TMemRecord::SetPointerFieldN(UnicodeStringView FieldName, const void* Value) {
  SetPointerField(A::FieldByName(this, FieldName), Value);
}
