// TMemRecord: its class registration, destruction, navigation and reordering in the list, null state,
// validation, comparison, the text forms (Print, Text, JSON), and the value operations built on the
// accessors (SetFields, IncValue, Append, AutoIncrement). Calculated and lookup reads are here too.
#include "dataset/MemRecord.h"

#include "base/FormatSettings.h"
#include "dataset/MemDataSet.h"
#include "dataset/MemRecordAccess.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

using A = TMemRecordAccess;

// Built once as a function-local static. It gives the class name, a null parent, the instance
// size, and a factory that constructs a record in a block the caller supplies.
TMemRecordClass TMemRecord::StaticClass() {
  static const TMemRecordClassInfo Info{
      "TMemRecord", nullptr, static_cast<int32_t>(sizeof(TMemRecord)),
      [](void* Block) -> TMemRecord* { return ::new (Block) TMemRecord(); }};
  return &Info;
}

TMemRecordClass TMemRecord::ClassType() const {
  return StaticClass();
}

// Declared noexcept(false) so that an exception from UnlinkRecord propagates out of delete instead
// of terminating. A record with no data set has nothing to unlink.
TMemRecord::~TMemRecord() noexcept(false) {
  if (FDataset) FDataset->UnlinkRecord(this);
}

// Storage goes back to TMemRecordPool, matching the placement construction of the class factory.
void TMemRecord::operator delete(void* Block) noexcept {
  TMemRecordPool::Free(Block);
}

// ---- Navigation and order ---------------------------------------------------------------------------

TMemRecord* TMemRecord::NextAndFree() {
  // The link is read before deletion, because the destructor unlinks the record and frees its
  // block. Loops can therefore free as they advance.
  TMemRecord* Result = FNext;
  delete this;
  return Result;
}

TMemRecord* TMemRecord::PreviousAndFree() {
  TMemRecord* Result = FPrevious;
  delete this;
  return Result;
}

// The successor in index order must be found while the record's index nodes still exist.
TMemRecord* TMemRecord::NextAndFree(int32_t Index) {
  TMemRecord* Result = Next(Index);
  delete this;
  return Result;
}

TMemRecord* TMemRecord::PreviousAndFree(int32_t Index) {
  TMemRecord* Result = Previous(Index);
  delete this;
  return Result;
}

// A record with no predecessor is already first. Only the list links and the data set's head and
// tail change.
void TMemRecord::MoveToFront() {
  if (!FPrevious) return;
  TMemDataSet& DS = *FDataset;
  FPrevious->FNext = FNext;
  // Detaching the last record makes its predecessor the new tail.
  if (FNext)
    FNext->FPrevious = FPrevious;
  else
    DS.FLast = FPrevious;
  FPrevious = nullptr;
  FNext = DS.FFirst;
  // FFirst is non-null here, because this record had a predecessor.
  DS.FFirst->FPrevious = this;
  DS.FFirst = this;
}

// Mirrors MoveToFront: a record with no successor is already last.
void TMemRecord::MoveToBack() {
  if (!FNext) return;
  TMemDataSet& DS = *FDataset;
  FNext->FPrevious = FPrevious;
  if (FPrevious)
    FPrevious->FNext = FNext;
  else
    DS.FFirst = FNext;
  FNext = nullptr;
  FPrevious = DS.FLast;
  DS.FLast->FNext = this;
  DS.FLast = this;
}

// Swaps the record with its predecessor P. For example, A,P,this,B becomes A,this,P,B, with
// Before=A and After=B. A null Before or After updates the data set's head or tail instead.
void TMemRecord::MoveToPrevious() {
  TMemRecord* P = FPrevious;
  if (!P) return;
  TMemDataSet& DS = *FDataset;
  TMemRecord* Before = P->FPrevious;
  TMemRecord* After = FNext;
  FPrevious = Before;
  FNext = P;
  P->FPrevious = this;
  P->FNext = After;
  if (Before)
    Before->FNext = this;
  else
    DS.FFirst = this;
  if (After)
    After->FPrevious = P;
  else
    DS.FLast = P;
}

// Moving one step back is the same as moving the successor one step forward.
void TMemRecord::MoveToNext() {
  if (FNext) FNext->MoveToPrevious();
}

void TMemRecord::MoveBefore(TMemRecord*) {
  RaiseDatasetError(SNotImplementedYet);
}
void TMemRecord::MoveAfter(TMemRecord*) {
  RaiseDatasetError(SNotImplementedYet);
}

// ---- Null state and validation ----------------------------------------------------------------------

bool TMemRecordAccess::IsNull(const TMemRecord* R, const TMemFieldDescriptor& D) {
  // Stored fields read their null flag. Calculated fields (FieldOffset < 0) must be evaluated, and
  // ReadCalc reports nullness while the value is discarded. mftNone stays null.
  if (D.FieldOffset >= 0) return StoredIsNull(R, D);
  bool Null = true;
  switch (D.FieldType) {
  case mftInteger:
    ReadCalc<mftInteger>(R, D, Null);
    break;
  case mftInt64:
    ReadCalc<mftInt64>(R, D, Null);
    break;
  case mftAnsiString:
    ReadCalc<mftAnsiString>(R, D, Null);
    break;
  case mftUnicodeString:
    ReadCalc<mftUnicodeString>(R, D, Null);
    break;
  case mftSingle:
    ReadCalc<mftSingle>(R, D, Null);
    break;
  case mftDouble:
    ReadCalc<mftDouble>(R, D, Null);
    break;
  case mftCurrency:
    ReadCalc<mftCurrency>(R, D, Null);
    break;
  case mftBoolean:
    ReadCalc<mftBoolean>(R, D, Null);
    break;
  case mftGUID:
    ReadCalc<mftGUID>(R, D, Null);
    break;
  case mftWord:
    ReadCalc<mftWord>(R, D, Null);
    break;
  case mftByte:
    ReadCalc<mftByte>(R, D, Null);
    break;
  case mftNone:
    break;
  }
  return Null;
}

const TMemRecord* TMemRecordAccess::FindLookupRecord(const TMemRecord* R, const TMemFieldDescriptor& D) {
  // Without a lookup data set, the record's own data set is searched. A null source value means no
  // lookup record.
  TMemDataSet& Lookup = D.LookupDataSet ? *D.LookupDataSet : *R->FDataset;
  const TMemFieldDescriptor& Source = Field(R, D.LookupSourceID);
  if (IsNull(R, Source)) return nullptr;
  switch (Source.FieldType) {
  case mftInteger:
    return Lookup.ByInteger(D.LookupIndexID, Get<mftInteger>(R, Source));
  case mftByte:
    // Byte keys widen to int for the Integer lookup.
    return Lookup.ByInteger(D.LookupIndexID, Get<mftByte>(R, Source));
  case mftInt64:
    return Lookup.ByInt64(D.LookupIndexID, Get<mftInt64>(R, Source));
  case mftAnsiString:
    return Lookup.ByAnsiString(D.LookupIndexID, Get<mftAnsiString>(R, Source));
  case mftUnicodeString:
    return Lookup.ByUnicodeString(D.LookupIndexID, Get<mftUnicodeString>(R, Source));
  default:
    return nullptr; // other source types are not supported: the lookup value is null
  }
}

bool TMemRecord::GetNull(int32_t Field) const {
  return A::IsNull(this, A::Field(this, Field));
}

void TMemRecord::SetNull(int32_t Field, bool Value) {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldOffset < 0) A::RaiseCalculatedField(this, D);
  // Clearing a null field, or un-nulling a non-null one, leaves the stored value as it is.
  // Calculated fields raise first.
  if (Value) {
    FDataset->ClearField(this, D);
  } else if (A::StoredIsNull(this, D)) {
    // The field gains the zero value it already stores, entering its indexes with it.
    alignas(8) const uint8_t Zero[sizeof(TGUID)] = {};
    FDataset->WriteField(this, D, Zero);
  }
}

bool TMemRecord::GetNullN(UnicodeStringView FieldName) const {
  return GetNull(A::FieldByName(this, FieldName));
}

void TMemRecord::SetNullN(UnicodeStringView FieldName, bool Value) {
  SetNull(A::FieldByName(this, FieldName), Value);
}

bool TMemRecord::Validate() const {
  const TMemDataSet& DS = *FDataset;
  const uint8_t* Block = A::Bytes(this);
  // Each offset is paired with a mask, and every bit of the mask must be set in that byte. For
  // example, mask 0x06 against byte 0x04 fails. An empty list validates every record.
  for (size_t I = 0; I < DS.FNullCheckOffset.size(); ++I)
    if ((Block[DS.FNullCheckOffset[I]] & DS.FNullCheckMask[I]) != DS.FNullCheckMask[I]) return false;
  return true;
}

// ---- Compare ----------------------------------------------------------------------------------------

namespace {

// Compares the event values of a calculated field with the field's comparator, which works on the
// storage representation.
template <TMemFieldType FT>
int CompareCalculated(const TMemRecord* L, const TMemRecord* R, const TMemFieldDescriptor& D) {
  // Calculated values exist only as event results, so they are read through Get and then brought
  // into the form the comparator expects.
  auto VL = A::Get<FT>(L, D);
  auto VR = A::Get<FT>(R, D);
  if constexpr (FT == mftAnsiString || FT == mftUnicodeString) {
    using TString = typename TMemFieldTraits<FT>::Value;
    // String comparators receive slots holding a pointer to a string rep. Each value is therefore
    // wrapped in a rep with count 1, and a pointer to its pointer is passed.
    TMemStringRep<TString> RL{{1}, std::move(VL)};
    TMemStringRep<TString> RR{{1}, std::move(VR)};
    TMemStringRep<TString>* PL = &RL;
    TMemStringRep<TString>* PR = &RR;
    return D.Comparator(&PL, &PR);
  } else if constexpr (FT == mftBoolean) {
    // Booleans are compared as the single byte they are stored in.
    const uint8_t BL = VL, BR = VR;
    return D.Comparator(&BL, &BR);
  } else {
    return D.Comparator(&VL, &VR);
  }
}

} // namespace

int TMemRecord::Compare(const TMemRecord* Other, int32_t Field) const {
  return Compare(this, Other, Field);
}

// A null Left record, or a null Left value, gives -1 before Right is examined, so two null values
// compare as -1. A null Right after that gives 1.
int TMemRecord::Compare(const TMemRecord* Left, const TMemRecord* Right, int32_t Field) {
  if (!Left) return -1;
  const TMemFieldDescriptor& D = A::Field(Left, Field);
  if (A::IsNull(Left, D)) return -1;
  if (!Right) return 1;
  // Field descriptors belong to one data set, so records of two different data sets cannot share
  // D.
  if (Right->FDataset != Left->FDataset) RaiseDatasetError(SDataSetError);
  if (A::IsNull(Right, D)) return 1;
  // Stored fields compare their slots directly.
  if (D.FieldOffset >= 0)
    return D.Comparator(A::Bytes(Left) + D.FieldOffset, A::Bytes(Right) + D.FieldOffset);
  switch (D.FieldType) {
  case mftInteger:
    return CompareCalculated<mftInteger>(Left, Right, D);
  case mftInt64:
    return CompareCalculated<mftInt64>(Left, Right, D);
  case mftAnsiString:
    return CompareCalculated<mftAnsiString>(Left, Right, D);
  case mftUnicodeString:
    return CompareCalculated<mftUnicodeString>(Left, Right, D);
  case mftSingle:
    return CompareCalculated<mftSingle>(Left, Right, D);
  case mftDouble:
    return CompareCalculated<mftDouble>(Left, Right, D);
  case mftCurrency:
    return CompareCalculated<mftCurrency>(Left, Right, D);
  case mftBoolean:
    return CompareCalculated<mftBoolean>(Left, Right, D);
  case mftGUID:
    return CompareCalculated<mftGUID>(Left, Right, D);
  case mftWord:
    return CompareCalculated<mftWord>(Left, Right, D);
  case mftByte:
    return CompareCalculated<mftByte>(Left, Right, D);
  case mftNone:
    break;
  }
  return 0;
}

// ---- Text forms -------------------------------------------------------------------------------------

UnicodeString TMemRecord::GetTextField(int32_t Field) const {
  // Produces Name=NULL, Name="text" for string fields, or Name=text otherwise. For example, City
  // holding Paris gives City="Paris".
  const TMemFieldDescriptor& D = A::Field(this, Field);
  TMemValue V;
  A::Read(this, D, V);
  UnicodeString Result = D.Name;
  if (V.IsNull) return Result + u"=NULL";
  if (D.FieldType == mftAnsiString || D.FieldType == mftUnicodeString)
    return Result + u"=\"" + A::ToText(V) + u"\"";
  return Result + u"=" + A::ToText(V);
}

UnicodeString TMemRecord::GetTextFieldN(UnicodeStringView FieldName) const {
  return GetTextField(A::FieldByName(this, FieldName));
}

// Produces "Name":value. Currency and floats use the invariant format settings, so the output does
// not depend on locale. For example, an Active flag gives "Active":true.
UnicodeString TMemRecord::GetJSONField(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  TMemValue V;
  A::Read(this, D, V);
  UnicodeString Result = u"\"" + D.Name + u"\":";
  if (V.IsNull) return Result + u"null";
  switch (D.FieldType) {
  case mftAnsiString:
  case mftUnicodeString:
    return Result + u"\"" + A::ToText(V) + u"\"";
  case mftBoolean:
    return Result + (V.Int != 0 ? u"true" : u"false");
  case mftCurrency:
    return Result + CurrToStr(Currency{V.Int}, TFormatSettings::Invariant());
  case mftSingle:
  case mftDouble:
    return Result + FloatToStr(V.Float, TFormatSettings::Invariant());
  default:
    return Result + A::ToText(V);
  }
}

UnicodeString TMemRecord::GetJSONFieldN(UnicodeStringView FieldName) const {
  return GetJSONField(A::FieldByName(this, FieldName));
}

// Each {…} placeholder is replaced. {*} becomes every field's text form joined by Separator,
// digits select a field by number, and anything else selects a field by name. For example, "Id
// {0}: {Name}" gives "Id 7: Bob". A '{' with no closing '}' ends the scan.
UnicodeString TMemRecord::Print(UnicodeStringView Format, UnicodeStringView Separator) const {
  UnicodeString Result;
  size_t P = 0;
  for (;;) {
    const size_t Open = Format.find(u'{', P);
    if (Open == UnicodeStringView::npos) break;
    const size_t Close = Format.find(u'}', Open + 1);
    if (Close == UnicodeStringView::npos) break;
    Result.append(Format.substr(P, Open - P));
    const UnicodeStringView Placeholder = Format.substr(Open + 1, Close - Open - 1);
    int32_t Field;
    if (Placeholder == u"*") {
      const int32_t Count = FDataset->GetFieldCount();
      for (int32_t F = 0; F < Count; ++F) {
        if (F > 0) Result.append(Separator);
        Result += GetTextField(F);
      }
    } else if (TryStrToInt(Placeholder, Field)) {
      Result += GetUnicodeStringFieldC(Field);
    } else {
      Result += GetUnicodeStringFieldNC(Placeholder);
    }
    P = Close + 1;
  }
  // Text after the last placeholder is kept.
  Result.append(Format.substr(P));
  return Result;
}

// For example, Id=7|Name="Bob".
UnicodeString TMemRecord::Text() const {
  return Print(u"{*}", u"|");
}

// For example, {"Id":7,"Name":"Bob"}.
UnicodeString TMemRecord::JSON() const {
  UnicodeString Result = u"{";
  const int32_t Count = FDataset->GetFieldCount();
  for (int32_t F = 0; F < Count; ++F) {
    if (F > 0) Result += u',';
    Result += GetJSONField(F);
  }
  return Result + u"}";
}

// ---- Value operations -------------------------------------------------------------------------------

void TMemRecord::SetFields(std::initializer_list<TVarRec> Values, int32_t StartFieldIndex) {
  SetFields(std::span<const TVarRec>(Values.begin(), Values.size()), StartFieldIndex);
}

void TMemRecord::SetFields(std::span<const TVarRec> Values, int32_t StartFieldIndex) {
  // The count is held as int64 so that StartFieldIndex + size cannot overflow.
  const int64_t FieldCount = FDataset->GetFieldCount();
  // An empty list is a no-op, even for an invalid StartFieldIndex.
  if (Values.empty()) return;
  if (StartFieldIndex < 0) RaiseFieldIndexOutOfRange(FDataset->GetName(), StartFieldIndex);
  // The error reports the larger of start and field count. For example, with 5 fields, start 3 and
  // 3 values, 6 > 5 raises with index 5.
  if (StartFieldIndex + static_cast<int64_t>(Values.size()) > FieldCount)
    RaiseFieldIndexOutOfRange(FDataset->GetName(),
                              static_cast<int32_t>(std::max<int64_t>(StartFieldIndex, FieldCount)));

  // A failing value leaves the record as it was: the fields already assigned get their old state back.
  struct TSaved {
    // Whether the field held a value (was non-null) before assignment.
    bool HadValue;
    // Raw copy of the old slot, sized for the widest fixed-size storage.
    alignas(8) uint8_t Bytes[sizeof(TGUID)];
  };
  std::vector<TSaved> Saved(Values.size());
  size_t Assigned = 0;
  // Drops the references AddRefSlot took on the saved slots of the fields processed so far.
  auto ReleaseSaved = [&]() {
    for (size_t I = 0; I < Assigned; ++I)
      A::ReleaseSlotRef(FDataset->FFieldDescriptors[StartFieldIndex + I].FieldType, Saved[I].Bytes);
  };
  try {
    for (; Assigned < Values.size(); ++Assigned) {
      const TMemFieldDescriptor& D = FDataset->FFieldDescriptors[StartFieldIndex + Assigned];
      TSaved& S = Saved[Assigned];
      S.HadValue = false;
      std::memset(S.Bytes, 0, sizeof S.Bytes);
      // Calculated fields have no slot and nothing to save.
      if (D.FieldOffset >= 0) {
        S.HadValue = !A::StoredIsNull(this, D);
        std::memcpy(S.Bytes, A::Bytes(this) + D.FieldOffset,
                    static_cast<size_t>(MemFieldStorageSize(D.FieldType)));
        // The extra reference keeps an old string alive after SetFromVarRec overwrites the slot.
        A::AddRefSlot(D.FieldType, S.Bytes);
      }
      A::SetFromVarRec(this, StartFieldIndex + static_cast<int32_t>(Assigned), Values[Assigned]);
    }
  } catch (...) {
    // Field Assigned failed and kept its state; restore the ones before it, newest first. Each old value
    // was in the indexes before and only this record changed, so restoring cannot be refused.
    const size_t Failed = Assigned;
    // The failed field's slot was saved too. It needs its reference released, but no restoring.
    ++Assigned; // its saved reference is released below as well
    // I-- > 0 runs from Failed-1 down to 0 without unsigned underflow.
    for (size_t I = Failed; I-- > 0;) {
      const TMemFieldDescriptor& D = FDataset->FFieldDescriptors[StartFieldIndex + I];
      if (D.FieldOffset < 0) continue;
      if (!Saved[I].HadValue) {
        FDataset->ClearField(this, D);
        continue;
      }
      // WriteField gets its own reference, so the saved one is still there for ReleaseSaved to
      // drop.
      A::AddRefSlot(D.FieldType, Saved[I].Bytes);
      FDataset->WriteField(this, D, Saved[I].Bytes);
    }
    ReleaseSaved();
    throw;
  }
  // On success, only the saved references remain to be dropped.
  ReleaseSaved();
}

namespace {

// Adds in the unsigned type, so overflow wraps instead of being undefined. For example, an int32
// of 2147483647 plus 1 gives -2147483648, and a byte of 250 plus 10 gives 4.
template <class T> T WrappingAdd(T A, int64_t B) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(static_cast<U>(A) + static_cast<U>(B)));
}

} // namespace

// The type check runs before the calculated-field check, so an unsupported calculated field
// reports the type error.
void TMemRecord::IncValue(int32_t Field, int32_t Value) {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  switch (D.FieldType) {
  case mftInteger:
  case mftInt64:
  case mftSingle:
  case mftDouble:
  case mftCurrency:
  case mftWord:
  case mftByte:
    break;
  default:
    RaiseUnsupportedFieldType(FDataset->GetName(), Field, D.Name);
  }
  if (D.FieldOffset < 0) A::RaiseCalculatedField(this, D);
  // The current value is read straight from the slot. A null field therefore adds to whatever its
  // slot holds.
  const uint8_t* Slot = A::Bytes(this) + D.FieldOffset;
  switch (D.FieldType) {
  case mftInteger:
    A::Store<mftInteger>(this, D, WrappingAdd(A::Load<mftInteger>(Slot), Value));
    break;
  case mftInt64:
    A::Store<mftInt64>(this, D, WrappingAdd(A::Load<mftInt64>(Slot), Value));
    break;
  case mftSingle:
    A::Store<mftSingle>(this, D, A::Load<mftSingle>(Slot) + static_cast<float>(Value));
    break;
  case mftDouble:
    A::Store<mftDouble>(this, D, A::Load<mftDouble>(Slot) + Value);
    break;
  case mftCurrency:
    A::Store<mftCurrency>(this, D,
                          Currency{WrappingAdd(A::Load<mftCurrency>(Slot).Scaled, int64_t(Value) * 10000)});
    break;
  case mftWord:
    A::Store<mftWord>(this, D, WrappingAdd(A::Load<mftWord>(Slot), Value));
    break;
  case mftByte:
    A::Store<mftByte>(this, D, WrappingAdd(A::Load<mftByte>(Slot), Value));
    break;
  default:
    break;
  }
}

void TMemRecord::DecValue(int32_t Field, int32_t Value) {
  // The amount is negated in int64 and wrapped back to int32, so -2147483648 does not overflow; it
  // stays -2147483648.
  IncValue(Field, WrappingAdd(int32_t(0), -int64_t(Value)));
}

void TMemRecord::IncValueByName(UnicodeStringView FieldName, int32_t Value) {
  IncValue(A::FieldByName(this, FieldName), Value);
}

void TMemRecord::DecValueByName(UnicodeStringView FieldName, int32_t Value) {
  DecValue(A::FieldByName(this, FieldName), Value);
}

namespace {

template <TMemFieldType FT, class TView>
void Append(TMemRecord* R, int32_t Field, TView Value, TView Separator, TAppendStringOptions Options) {
  // SettableField checks that the field has type FT and can be set.
  const TMemFieldDescriptor& D = A::SettableField(R, Field, FT);
  const uint8_t* Slot = A::Bytes(R) + D.FieldOffset;
  TView Current;
  if constexpr (FT == mftAnsiString)
    Current = StoredAnsiKey(Slot);
  else
    Current = StoredUnicodeKey(Slot);
  // A null or empty field takes Value alone, with no separator.
  if (A::StoredIsNull(R, D) || Current.empty()) return A::Store<FT>(R, D, Value);
  // The duplicate test is a substring search, so "ab" counts as present in "cab".
  if (Options.Contains(asoNoDuplicates) && Current.find(Value) != TView::npos) return;
  typename TMemFieldTraits<FT>::Value Joined;
  Joined.reserve(Current.size() + Separator.size() + Value.size());
  // For example, Current "a,b", Separator "," and Value "c" give "a,b,c".
  Joined.append(Current).append(Separator).append(Value);
  A::Store<FT>(R, D, Joined);
}

} // namespace

void TMemRecord::AppendAnsiString(int32_t Field, AnsiStringView Value, AnsiStringView Separator,
                                  TAppendStringOptions Options) {
  Append<mftAnsiString>(this, Field, Value, Separator, Options);
}

void TMemRecord::AppendUnicodeString(int32_t Field, UnicodeStringView Value, UnicodeStringView Separator,
                                     TAppendStringOptions Options) {
  Append<mftUnicodeString>(this, Field, Value, Separator, Options);
}

void TMemRecord::AppendString(int32_t Field, UnicodeStringView Value, UnicodeStringView Separator,
                              TAppendStringOptions Options) {
  // Same as AppendUnicodeString.
  Append<mftUnicodeString>(this, Field, Value, Separator, Options);
}

void TMemRecord::AppendAnsiStringByName(UnicodeStringView FieldName, AnsiStringView Value,
                                        AnsiStringView Separator, TAppendStringOptions Options) {
  AppendAnsiString(FDataset->GetFieldIndex(FieldName), Value, Separator, Options);
}

void TMemRecord::AppendUnicodeStringByName(UnicodeStringView FieldName, UnicodeStringView Value,
                                           UnicodeStringView Separator, TAppendStringOptions Options) {
  AppendUnicodeString(FDataset->GetFieldIndex(FieldName), Value, Separator, Options);
}

void TMemRecord::AppendStringByName(UnicodeStringView FieldName, UnicodeStringView Value,
                                    UnicodeStringView Separator, TAppendStringOptions Options) {
  AppendString(FDataset->GetFieldIndex(FieldName), Value, Separator, Options);
}

// Only GUID fields are supported. Each call stores a freshly generated GUID rather than a
// successor value.
void TMemRecord::AutoIncrement(int32_t Field) {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType != mftGUID) RaiseDatasetError(SNotSupported);
  if (D.FieldOffset < 0) A::RaiseCalculatedField(this, D);
  A::Store<mftGUID>(this, D, NewGUID());
}
