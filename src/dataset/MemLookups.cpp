// Finding and walking records: First/Last by index, the typed lookups that need more than a type check
// (ByInt64, ByPointer, ByAnsiBuffer, ByMany), the All and Range loops, and column arrays.
#include "dataset/MemDataSet.h"

#include "dataset/MemRecordAccess.h"

#include <algorithm>
#include <cstring>
#include <limits>

// A negative Index means list order: the data set's own head record is returned with no index
// check. Any other Index is validated by CheckedIndex, and the first record comes from the
// FirstFunction installed for that index kind.
TMemRecord* TMemDataSet::First(int32_t Index) {
  if (Index < 0) return FFirst;
  TMemIndexDescriptor& I = CheckedIndex(Index);
  return I.FirstFunction(I);
}

TMemRecord* TMemDataSet::Last(int32_t Index) {
  if (Index < 0) return FLast;
  TMemIndexDescriptor& I = CheckedIndex(Index);
  return I.LastFunction(I);
}

// Int64 indexes take the value unchanged. Integer indexes take a narrowed copy after a range
// check, and any other key type raises. For example, -2147483648 is accepted on an Integer index,
// and 3000000000 raises SValueOutOfRange.
TMemRecord* TMemDataSet::ByInt64(int32_t Index, int64_t Value, TMemSearchMethod Search) {
  TMemIndexDescriptor& I = CheckedIndex(Index);
  if (I.IndexFieldType == mftInt64) return I.FindFunction(I, &Value, Search);
  if (I.IndexFieldType != mftInteger) RaiseDatasetError(SInvalidFieldIndexType);
  // 2147483647 is refused along with every value outside the 32-bit range.
  if (Value < std::numeric_limits<int32_t>::min() || Value >= std::numeric_limits<int32_t>::max())
    RaiseDatasetError(SValueOutOfRange);
  // Find functions read a key of the field's own width, so the value is narrowed into a 32-bit
  // local rather than passing the 8-byte Value.
  const int32_t Key = static_cast<int32_t>(Value);
  return I.FindFunction(I, &Key, Search);
}

// Only pointer-keyed indexes are accepted. The error carries the data set, index, kind and field
// number, plus the field name when the index has a single field (FieldIndex >= 0).
TMemRecord* TMemDataSet::ByPointer(int32_t Index, const void* Value, TMemSearchMethod Search) {
  TMemIndexDescriptor& I = CheckedIndex(Index);
  if (I.IndexFieldType != mftPointer)
    RaiseInvalidIndexType(FName, I.Name, I.IndexType, I.FieldIndex,
                          I.FieldIndex >= 0 ? UnicodeStringView(FFieldDescriptors[I.FieldIndex].Name)
                                            : UnicodeStringView());
  // The address goes through uintptr_t into the pointer field's stored value type, which is the
  // form the Find function compares.
  const auto Key = static_cast<TMemFieldTraits<mftPointer>::Value>(reinterpret_cast<uintptr_t>(Value));
  return I.FindFunction(I, &Key, Search);
}

TMemRecord* TMemDataSet::ByAnsiBuffer(int32_t Index, const uint8_t* Value, int32_t Length,
                                      TMemSearchMethod Search) {
  // LookupIndex resolves the index and ties it to AnsiString keys. Kinds without a buffer search
  // raise from their installed FindBufFunction.
  TMemIndexDescriptor& I = LookupIndex(Index, mftAnsiString);
  // Precondition: a non-negative length, and a null Value only for an empty buffer.
  TT_ASSERT(Length >= 0 && (Value != nullptr || Length == 0));
  return I.FindBufFunction(I, Value, Length, Search);
}

// ---- ByMany -----------------------------------------------------------------------------------------

namespace {

// One key part converted to its field's type, in the form index Find functions take.
struct TKeyPart {
  // Holds fixed-size keys. It is sized for a GUID and 8-aligned, so int64, double and GUID keys
  // can be read in place.
  alignas(8) uint8_t Bytes[sizeof(TGUID)] = {};
  // Owns converted text, so the view below points at storage that lives as long as the part.
  AnsiString Ansi;
  UnicodeString Unicode;
  // String Find functions take a pointer to a view, and Key then points at this view.
  AnsiStringView AnsiView;
  UnicodeStringView UnicodeView;
  // Stays null until a conversion succeeds. It is the pointer handed to the Find function.
  const void* Key = nullptr;
};

// Only signed and unsigned integer kinds count; currency and float values are not integers here.
bool IsIntegerKind(const TVarRec& V) {
  return V.Kind() == TVarRec::vtInteger || V.Kind() == TVarRec::vtUnsigned;
}

// An integer value, or false when it is outside [Min, Max].
bool IntegerInRange(const TVarRec& V, int64_t Min, int64_t Max, int64_t& Result) {
  // Unsigned values are tested only against Max, because every Min used here is zero or negative.
  // Since Max fits in int64, the cast cannot overflow. For example, unsigned 300 on a Byte field
  // fails 300 > 255.
  if (V.Kind() == TVarRec::vtUnsigned) {
    if (V.AsUnsigned() > static_cast<uint64_t>(Max)) return false;
    Result = static_cast<int64_t>(V.AsUnsigned());
    return true;
  }
  Result = V.AsInteger();
  return Result >= Min && Result <= Max;
}

// Copies the value's bytes into the part's buffer and points Key at them, at the width of T.
template <class T> void PutBytes(TKeyPart& Part, T Value) {
  std::memcpy(Part.Bytes, &Value, sizeof Value);
  Part.Key = Part.Bytes;
}

// False when the value cannot be a key of the field (the lookup then finds nothing).
bool ConvertKeyPart(const TVarRec& V, TMemFieldType FieldType, TKeyPart& Part) {
  // A value kind the field type does not accept reaches the final raise. A value of the right kind
  // but outside the field's range returns false.
  const auto Kind = V.Kind();
  const bool IsAnsiText = Kind == TVarRec::vtAnsi || Kind == TVarRec::vtChar;
  const bool IsUnicodeText = Kind == TVarRec::vtUnicode || Kind == TVarRec::vtWideChar;
  // Builds Unicode text from any of the four text kinds. Ansi strings and chars are converted
  // first.
  auto TextOf = [&]() -> UnicodeString {
    if (Kind == TVarRec::vtUnicode) return UnicodeString(V.AsUnicode());
    if (Kind == TVarRec::vtWideChar) return UnicodeString(1, V.AsChar());
    if (Kind == TVarRec::vtAnsi) return AnsiToUnicode(V.AsAnsi());
    return UnicodeString(1, AnsiCharToUnicode(static_cast<uint8_t>(V.AsChar())));
  };
  int64_t I;
  switch (FieldType) {
  // For example, 3000000000 passed for an Integer field is out of range, so ByMany returns null
  // instead of raising.
  case mftInteger:
    if (!IsIntegerKind(V)) break;
    if (!IntegerInRange(V, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), I))
      return false;
    PutBytes(Part, static_cast<int32_t>(I));
    return true;
  case mftInt64:
    if (!IsIntegerKind(V)) break;
    if (!IntegerInRange(V, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), I))
      return false;
    PutBytes(Part, I);
    return true;
  // For example, -1 or 70000 for a Word field makes the lookup find nothing.
  case mftWord:
    if (!IsIntegerKind(V)) break;
    if (!IntegerInRange(V, 0, 0xFFFF, I)) return false;
    PutBytes(Part, static_cast<uint16_t>(I));
    return true;
  case mftByte:
    if (!IsIntegerKind(V)) break;
    if (!IntegerInRange(V, 0, 0xFF, I)) return false;
    PutBytes(Part, static_cast<uint8_t>(I));
    return true;
  case mftSingle:
  // Float and integer kinds are accepted with no range check. For a Single field the double is
  // rounded to float, so the key matches the stored precision.
  case mftDouble: {
    double D;
    if (Kind == TVarRec::vtFloat)
      D = V.AsFloat();
    else if (Kind == TVarRec::vtInteger)
      D = static_cast<double>(V.AsInteger());
    else if (Kind == TVarRec::vtUnsigned)
      D = static_cast<double>(V.AsUnsigned());
    else
      break;
    if (FieldType == mftSingle)
      PutBytes(Part, static_cast<float>(D));
    else
      PutBytes(Part, D);
    return true;
  }
  // A currency value already carries its scaled int64. A float is scaled by Currency::FromDouble.
  // An integer is multiplied by 10000, so 5 becomes 50000, and a product that overflows int64
  // finds nothing.
  case mftCurrency:
    if (Kind == TVarRec::vtCurrency)
      PutBytes(Part, V.AsInteger());
    else if (Kind == TVarRec::vtFloat)
      PutBytes(Part, Currency::FromDouble(V.AsFloat()).Scaled);
    else if (Kind == TVarRec::vtInteger) {
      int64_t Scaled;
      if (__builtin_mul_overflow(V.AsInteger(), int64_t(10000), &Scaled)) return false;
      PutBytes(Part, Scaled);
    } else
      break;
    return true;
  // An Ansi string is only viewed. Chars and Unicode text are converted into Part.Ansi, which the
  // view then refers to.
  case mftAnsiString:
    if (IsAnsiText && Kind == TVarRec::vtAnsi)
      Part.AnsiView = V.AsAnsi();
    else if (IsAnsiText || IsUnicodeText)
      Part.AnsiView = Part.Ansi = UnicodeToAnsi(TextOf());
    else
      break;
    Part.Key = &Part.AnsiView;
    return true;
  case mftUnicodeString:
    if (Kind == TVarRec::vtUnicode)
      Part.UnicodeView = V.AsUnicode();
    else if (IsAnsiText || IsUnicodeText)
      Part.UnicodeView = Part.Unicode = TextOf();
    else
      break;
    Part.Key = &Part.UnicodeView;
    return true;
  // Text is parsed by StringToGUID. A non-null pointer is read as the GUID it points to, and a
  // null pointer falls to the raise.
  case mftGUID:
    if (IsAnsiText || IsUnicodeText)
      PutBytes(Part, StringToGUID(TextOf()));
    else if (Kind == TVarRec::vtPointer && V.AsPointer())
      PutBytes(Part, *static_cast<const TGUID*>(V.AsPointer()));
    else
      break;
    return true;
  default:
    break;
  }
  // Every break above lands here: the value's kind cannot key this field type.
  RaiseDatasetError(SUnsupportedArrayElement);
}

} // namespace

TMemRecord* TMemDataSet::ByMany(int32_t Index, std::initializer_list<TVarRec> Values,
                                TMemSearchMethod Search) {
  return ByMany(Index, std::span<const TVarRec>(Values.begin(), Values.size()), Search);
}

// A single-field index needs exactly one value, and a multi-field index needs one per entry of
// FieldIndexes. For example, a three-field index given two values raises the count error.
TMemRecord* TMemDataSet::ByMany(int32_t Index, std::span<const TVarRec> Values, TMemSearchMethod Search) {
  TMemIndexDescriptor& I = CheckedIndex(Index);
  const int32_t Expected = I.FieldIndex >= 0 ? 1 : static_cast<int32_t>(I.FieldIndexes.size());
  const int32_t Given = static_cast<int32_t>(Values.size());
  if (Given != Expected) RaiseByManyCount(FName, Expected, Given);
  // Parts holds at most 10 converted keys.
  if (Given > 10) RaiseDatasetError(SDataSetError);
  TKeyPart Parts[10];
  bool Found = true;
  // Every part is converted even after one has failed, so a kind mismatch in a later part still
  // raises.
  for (int32_t P = 0; P < Given; ++P) {
    const int32_t Field = I.FieldIndex >= 0 ? I.FieldIndex : I.FieldIndexes[P];
    if (!ConvertKeyPart(Values[P], FFieldDescriptors[Field].FieldType, Parts[P])) Found = false;
  }
  if (!Found) return nullptr;
  // A multi-field index never holds records; its Find ignores the key.
  return I.FindFunction(I, I.FieldIndex >= 0 ? Parts[0].Key : nullptr, Search);
}

// ---- All and Range ----------------------------------------------------------------------------------

TMemRecordEnumerator TMemRecordEnumeratorFactory::GetEnumerator() const {
  // A negative FAllIndex walks the list, and the null descriptor tells the enumerator to follow
  // list links. Otherwise it starts at the index's first record and carries the descriptor, so
  // stepping follows that index.
  if (FAllIndex < 0) return TMemRecordEnumerator(FDataset->First(), nullptr);
  TMemIndexDescriptor& I = FDataset->CheckedIndex(FAllIndex);
  return TMemRecordEnumerator(I.FirstFunction(I), &I);
}

namespace {

// TValue is the type in which the upper bound is kept by the returned factory.
template <class TValue>
TMemRangeEnumeratorFactory<TValue> MakeRange(TMemDataSet& DS, int32_t Field, int64_t LoVal, int64_t HiVal) {
  const TMemFieldDescriptor& D = DS.CheckedField(Field);
  const int32_t Index = DS.GetIndexByField(Field);
  // The field's index kind must lie between mitOrderedUnique and mitOrderedNonUniqueStatic in the
  // enumeration, and the field must have an index.
  if (D.IndexType < mitOrderedUnique || D.IndexType > mitOrderedNonUniqueStatic || Index < 0)
    RaiseInvalidIndexType(DS.GetName(),
                          Index >= 0 ? UnicodeStringView(DS.GetIndexName(Index)) : UnicodeStringView(),
                          D.IndexType, Field, D.Name);
  // The key type's range is used to clip the requested bounds.
  int64_t Min, Max;
  switch (D.FieldType) {
  case mftInteger:
    Min = std::numeric_limits<int32_t>::min();
    Max = std::numeric_limits<int32_t>::max();
    break;
  case mftInt64:
    Min = std::numeric_limits<int64_t>::min();
    Max = std::numeric_limits<int64_t>::max();
    break;
  case mftWord:
    Min = 0;
    Max = 0xFFFF;
    break;
  case mftByte:
    Min = 0;
    Max = 0xFF;
    break;
  default:
    RaiseDatasetError(SInvalidFieldIndexType);
  }
  TMemIndexDescriptor& I = DS.CheckedIndex(Index);
  TMemRecord* First = nullptr;
  // The range is empty when LoVal > HiVal or when it lies wholly outside the key type's range. For
  // example, Lo=300 on a Byte field leaves First null. Lo=-5, Hi=10 starts at From=0.
  if (LoVal <= HiVal && LoVal <= Max && HiVal >= Min) {
    // A low bound below the key type's range starts at its smallest key.
    const int64_t From = std::max(LoVal, Min);
    // The key is written at the field's own width, because the Find function reads only that many
    // bytes.
    alignas(8) uint8_t Key[8];
    switch (D.FieldType) {
    case mftInteger: {
      const int32_t K = static_cast<int32_t>(From);
      std::memcpy(Key, &K, sizeof K);
      break;
    }
    case mftWord: {
      const uint16_t K = static_cast<uint16_t>(From);
      std::memcpy(Key, &K, sizeof K);
      break;
    }
    case mftByte:
      Key[0] = static_cast<uint8_t>(From);
      break;
    default:
      std::memcpy(Key, &From, sizeof From);
      break;
    }
    // msfNearestNext yields a record keyed From or, failing that, the nearest one after it.
    First = I.FindFunction(I, Key, msfNearestNext);
    // If even that record lies above HiVal, nothing is in range. For example, with keys 5 and 25,
    // the range 10..20 finds 25 and is dropped.
    if (First && MemIntegerKeyOf(First, D.FieldType, D.FieldOffset) > HiVal) First = nullptr;
  }
  return TMemRangeEnumeratorFactory<TValue>(First, &I, Index, Field, static_cast<TValue>(HiVal), D.FieldType,
                                            D.FieldOffset);
}

} // namespace

// The 32-bit bounds widen losslessly to int64 for MakeRange, and HiVal narrows back unchanged.
TMemRecordEnumeratorFactoryInt TMemDataSet::Range(int32_t Field, int32_t LoVal, int32_t HiVal) {
  return MakeRange<int32_t>(*this, Field, LoVal, HiVal);
}

TMemRecordEnumeratorFactoryInt64 TMemDataSet::Range(int32_t Field, int64_t LoVal, int64_t HiVal) {
  return MakeRange<int64_t>(*this, Field, LoVal, HiVal);
}

TMemRecordEnumeratorFactoryInt TMemDataSet::Range(UnicodeStringView FieldName, int32_t LoVal, int32_t HiVal) {
  return Range(GetFieldIndexRaise(FieldName), LoVal, HiVal);
}

TMemRecordEnumeratorFactoryInt64 TMemDataSet::Range(UnicodeStringView FieldName, int64_t LoVal,
                                                    int64_t HiVal) {
  return Range(GetFieldIndexRaise(FieldName), LoVal, HiVal);
}

// ---- Column arrays ----------------------------------------------------------------------------------

namespace {

// Calls Take(Rec) for each record from First (Index) on, or from Last (Index) backwards, skipping
// records whose Field is null when asked to (and Field is a field).
template <class TTake>
void WalkForArray(TMemDataSet& DS, int32_t Field, int32_t Index, TDataSetAsArrayFlags Flags, TTake&& Take) {
  // The index is checked before walking, and the result is discarded. A bad index therefore raises
  // before any record is read. A negative Index walks list order.
  if (Index >= 0) DS.CheckedIndex(Index);
  const bool Reverse = Flags.Contains(dsaafReverseOrder);
  // Null filtering needs a real field. AsRecordArray may pass a negative Field, and then every
  // record is taken.
  const bool SkipNulls = Flags.Contains(dsaafSkipNulls) && Field >= 0;
  for (TMemRecord* Rec = Reverse ? DS.Last(Index) : DS.First(Index); Rec;
       Rec = Reverse ? Rec->Previous(Index) : Rec->Next(Index)) {
    if (SkipNulls && Rec->GetNull(Field)) continue;
    Take(Rec);
  }
}

} // namespace

std::vector<int32_t> TMemDataSet::AsIntegerArray(int32_t Field, int32_t Index, TDataSetAsArrayFlags Flags) {
  CheckedField(Field);
  std::vector<int32_t> Result;
  // FRecordCount is reserved as an upper bound. Skipping nulls leaves fewer elements.
  Result.reserve(static_cast<size_t>(FRecordCount));
  WalkForArray(*this, Field, Index, Flags,
               [&](TMemRecord* Rec) { Result.push_back(Rec->GetIntFieldC(Field)); });
  return Result;
}

std::vector<UnicodeString> TMemDataSet::AsStringArray(int32_t Field, int32_t Index,
                                                      TDataSetAsArrayFlags Flags) {
  CheckedField(Field);
  std::vector<UnicodeString> Result;
  Result.reserve(static_cast<size_t>(FRecordCount));
  WalkForArray(*this, Field, Index, Flags,
               [&](TMemRecord* Rec) { Result.push_back(Rec->GetUnicodeStringFieldC(Field)); });
  return Result;
}

// A negative Field is allowed here, because records need no field. It only disables null skipping.
TMemRecordArray TMemDataSet::AsRecordArray(int32_t Field, int32_t Index, TDataSetAsArrayFlags Flags) {
  if (Field >= 0) CheckedField(Field);
  TMemRecordArray Result;
  Result.reserve(static_cast<size_t>(FRecordCount));
  WalkForArray(*this, Field, Index, Flags, [&](TMemRecord* Rec) { Result.push_back(Rec); });
  return Result;
}
