// The data set's definition phase (record class, fields, the record layout allocator, the field-name
// table), its record list (adding, destroying, clearing), cloning, copying records and the metadata
// queries. Index maintenance and sorting are in MemDataSetIndexes.cpp.
#include "dataset/MemDataSet.h"

#include "base/Hash.h"
#include "dataset/MemIndexes.h"
#include "dataset/MemRecordAccess.h"

#include <bit>
#include <cstdlib>
#include <exception>
#include <new>

// Field names are hashed over their raw char16_t bytes. This assertion pins those bytes to
// UTF-16LE, so the same name always hashes the same way.
static_assert(std::endian::native == std::endian::little, "field names are hashed as UTF-16LE bytes");

// Data starts right after the record class's own members. AllocateStorage(0) only pads FDataSize
// up to a multiple of 8 and records the padding as free holes. For example, an InstanceSize of 20
// leaves a 4-byte hole at 20 and sets FDataSize to 24.
TMemDataSet::TMemDataSet() : FRecordClass(TMemRecord::StaticClass()) {
  FDataSize = FRecordClass->InstanceSize;
  AllocateStorage(0);
}

TMemDataSet::~TMemDataSet() {
  // Clear finishes destroying every record even when a record class's destructor raises, so nothing is
  // left behind; a destructor cannot pass the error on.
  try {
    Clear();
  } catch (...) {
  }
}

// ---- Definition -------------------------------------------------------------------------------------

void TMemDataSet::SetRecordClass(TMemRecordClass AClass) {
  // The layout cannot change once records exist.
  if (FRecordCount > 0) RaiseMetaDataChange(FName);
  TT_ASSERT(AClass != nullptr && AClass->InheritsFrom(TMemRecord::StaticClass()));
  // With no fields or indexes, the layout is rebuilt from the new class's size and the old holes
  // are dropped before re-padding.
  if (FFieldCount == 0 && FIndexCount == 0) {
    FDataSize = AClass->InstanceSize;
    FFreeByte = FFreeWord = FFreeLong = 0;
    AllocateStorage(0);
  } else {
    // The data area already starts after the old class's members; a larger class would overlap it.
    TT_ASSERT_MSG(AClass->InstanceSize <= FRecordClass->InstanceSize,
                  "Record class must be set before fields are added");
  }
  FRecordClass = AClass;
}

// Sizes 1, 2 and 4 reuse the single hole of that size or split the next larger block. Other sizes
// are placed at FDataSize, and the padding up to 8 becomes holes. For example, at FDataSize 24
// with no holes, a 1-byte request returns 24, leaves holes at 25, 26 and 28, and makes FDataSize
// 32. Zero means no hole.
int32_t TMemDataSet::AllocateStorage(int32_t Size) {
  int32_t Offset;
  switch (Size) {
  case 1:
    if (FFreeByte != 0) return std::exchange(FFreeByte, 0);
    Offset = AllocateStorage(2);
    FFreeByte = Offset + 1;
    return Offset;
  case 2:
    if (FFreeWord != 0) return std::exchange(FFreeWord, 0);
    Offset = AllocateStorage(4);
    FFreeWord = Offset + 2;
    return Offset;
  case 4:
    if (FFreeLong != 0) return std::exchange(FFreeLong, 0);
    Offset = AllocateStorage(8);
    FFreeLong = Offset + 4;
    return Offset;
  default:
    Offset = FDataSize;
    FDataSize += Size;
    while (FDataSize % 8 != 0) {
      if (FDataSize % 2 != 0) {
        FFreeByte = FDataSize;
        FDataSize += 1;
      } else if (FDataSize % 4 != 0) {
        FFreeWord = FDataSize;
        FDataSize += 2;
      } else {
        FFreeLong = FDataSize;
        FDataSize += 4;
      }
    }
    return Offset;
  }
}

// Empty names are allowed. They are never checked for duplicates and never entered into the name
// table.
void TMemDataSet::CheckNewFieldName(UnicodeStringView FieldName) const {
  if (FieldName.empty()) return;
  const int32_t Existing = GetFieldIndex(FieldName);
  if (Existing >= 0) RaiseDuplicateFieldName(FName, Existing, FieldName);
}

// FNames is a chained hash table. Each bucket holds a field index plus 1, where 0 means empty, and
// NameNextIndex links to the next field in the chain. It starts with 16 buckets. When the count of
// named fields reaches the mask, for example the 15th name with mask 15, it doubles to 32 buckets
// and every named field is entered again.
void TMemDataSet::EnterFieldName(int32_t Field) {
  if (FFieldDescriptors[Field].Name.empty()) return;
  auto Enter = [this](int32_t F) {
    TMemFieldDescriptor& D = FFieldDescriptors[F];
    const uint32_t Hash = MurmurHash3_x86_32(D.Name.data(), D.Name.size() * sizeof(char16_t), 0);
    // The bucket count is always a power of two, so masking the hash selects a bucket.
    int32_t& Bucket = FNames[Hash & static_cast<uint32_t>(FNamesAndMask)];
    D.NameNextIndex = Bucket;
    // Storing F + 1 keeps 0 free to mark the end of a chain.
    Bucket = F + 1;
  };
  if (FNames.empty()) {
    FNamesAndMask = 15;
    FNames.assign(16, 0);
  }
  Enter(Field);
  ++FNamesCount;
  if (FNamesCount >= FNamesAndMask) {
    FNamesAndMask = FNamesAndMask * 2 + 1;
    FNames.assign(static_cast<size_t>(FNamesAndMask) + 1, 0);
    // Re-entered in field order, so each chain still starts at the most recently added field.
    for (int32_t F = 0; F <= Field; ++F)
      if (!FFieldDescriptors[F].Name.empty()) Enter(F);
  }
}

// The descriptor is pushed before EnterFieldName runs, because that method reads the name through
// FFieldDescriptors[Field].
int32_t TMemDataSet::AddFieldDescriptor(TMemFieldDescriptor&& D) {
  const int32_t Field = static_cast<int32_t>(FFieldCount);
  D.Index = Field;
  FFieldDescriptors.push_back(std::move(D));
  ++FFieldCount;
  EnterFieldName(Field);
  return Field;
}

// Adds a stored field only; the calculated flag is refused here. String slots are remembered in
// the free-offset lists, so UnlinkRecord can release their references.
int32_t TMemDataSet::AddField(TMemFieldType FieldType, UnicodeStringView FieldName, TMemFieldFlags Flags) {
  const int32_t Field = static_cast<int32_t>(FFieldCount);
  if (Flags.Contains(mffCalculated)) RaiseInvalidFieldFlags(FName, Field, FieldName);
  if (FRecordCount > 0) RaiseMetaDataChange(FName);
  CheckNewFieldName(FieldName);
  TT_ASSERT_MSG(FieldType < mftNone, "Invalid field type");

  TMemFieldDescriptor D;
  D.FieldType = FieldType;
  D.FieldFlags = Flags;
  D.Name = UnicodeString(FieldName);
  D.FieldOffset = AllocateStorage(MemFieldStorageSize(FieldType));
  if (FieldType == mftAnsiString) FFreeAsAnsiStringOffsets.push_back(D.FieldOffset);
  if (FieldType == mftUnicodeString) FFreeAsUnicodeStringOffsets.push_back(D.FieldOffset);
  // Eight fields share one null byte. The mask shifts left with each field, and after the eighth
  // (mask 128) the uint8_t shift yields 0. This makes the next field allocate a fresh byte.
  if (FNullBitMask == 0) {
    FNullOffset = AllocateStorage(1);
    FNullBitMask = 1;
  }
  D.NullOffset = FNullOffset;
  D.NullMask = FNullBitMask;
  FNullBitMask = static_cast<uint8_t>(FNullBitMask << 1);
  // Non-nullable fields are gathered per null byte, with the masks of fields sharing a byte
  // merged. A check then needs one test per byte instead of one per field.
  if (!Flags.Contains(mffNullable)) {
    if (!FNullCheckOffset.empty() && FNullCheckOffset.back() == D.NullOffset) {
      FNullCheckMask.back() |= D.NullMask;
    } else {
      FNullCheckOffset.push_back(D.NullOffset);
      FNullCheckMask.push_back(D.NullMask);
    }
  }
  D.Comparator = GetFieldComparator(FieldType, Flags.Contains(mffCollateNatural));
  return AddFieldDescriptor(std::move(D));
}

// A calculated field must have an event. It is always nullable and calculated, and it gets offset
// -1, so it takes no storage and no null bit.
TMemFieldDescriptor TMemDataSet::NewCalcField(TMemFieldType FieldType, UnicodeStringView FieldName,
                                              bool HasEvent) const {
  if (!HasEvent) RaiseNoCalcEvent(FName, static_cast<int32_t>(FFieldCount), FieldName, FieldType);
  CheckNewFieldName(FieldName);
  TMemFieldDescriptor D;
  D.FieldType = FieldType;
  D.FieldFlags = {mffNullable, mffCalculated};
  D.Name = UnicodeString(FieldName);
  D.FieldOffset = -1;
  D.Comparator = GetFieldComparator(FieldType, false);
  return D;
}

// Each generated AddCalc...Field converts the event to bool to test that it is set, and then moves
// it into its matching Calculation member. AddCalcStringField produces a UnicodeString field.
#define TT_ADD_CALC_FIELD(Method, FT, EventType, Member)                                                     \
  int32_t TMemDataSet::Method(UnicodeStringView FieldName, EventType Event) {                                \
    TMemFieldDescriptor D = NewCalcField(FT, FieldName, static_cast<bool>(Event));                           \
    D.Calculation.Member = std::move(Event);                                                                 \
    return AddFieldDescriptor(std::move(D));                                                                 \
  }

TT_ADD_CALC_FIELD(AddCalcIntegerField, mftInteger, TMemCalcIntegerFieldEvent, Integer)
TT_ADD_CALC_FIELD(AddCalcInt64Field, mftInt64, TMemCalcInt64FieldEvent, Int64)
TT_ADD_CALC_FIELD(AddCalcAnsiStringField, mftAnsiString, TMemCalcAnsiStringFieldEvent, AnsiString)
TT_ADD_CALC_FIELD(AddCalcUnicodeStringField, mftUnicodeString, TMemCalcUnicodeStringFieldEvent, UnicodeString)
TT_ADD_CALC_FIELD(AddCalcStringField, mftUnicodeString, TMemCalcStringFieldEvent, UnicodeString)
TT_ADD_CALC_FIELD(AddCalcSingleField, mftSingle, TMemCalcSingleFieldEvent, Single)
TT_ADD_CALC_FIELD(AddCalcDoubleField, mftDouble, TMemCalcDoubleFieldEvent, Double)
TT_ADD_CALC_FIELD(AddCalcCurrencyField, mftCurrency, TMemCalcCurrencyFieldEvent, Currency)
TT_ADD_CALC_FIELD(AddCalcBooleanField, mftBoolean, TMemCalcBooleanFieldEvent, Boolean)
TT_ADD_CALC_FIELD(AddCalcGUIDField, mftGUID, TMemCalcGUIDFieldEvent, GUID)
TT_ADD_CALC_FIELD(AddCalcWordField, mftWord, TMemCalcWordFieldEvent, Word)
TT_ADD_CALC_FIELD(AddCalcByteField, mftByte, TMemCalcByteFieldEvent, Byte)
#undef TT_ADD_CALC_FIELD

int32_t TMemDataSet::AddLookupField(UnicodeStringView FieldName, const IMemDataSet& Lookup,
                                    int32_t SourceField, int32_t LookupIndex, int32_t LookupField) {
  // The unsigned casts reject negative values too: -1 becomes 4294967295, which fails the range
  // test. The field type is copied from the lookup field.
  if (!Lookup) RaiseNoLookupSource(FName, static_cast<int32_t>(FFieldCount), FieldName);
  if (static_cast<uint32_t>(SourceField) >= FFieldCount) RaiseFieldIndexOutOfRange(FName, SourceField);
  if (static_cast<uint32_t>(LookupField) >= Lookup->FFieldCount)
    RaiseFieldIndexOutOfRange(FName, LookupField);
  if (static_cast<uint32_t>(LookupIndex) >= Lookup->FIndexCount)
    RaiseIndexIndexOutOfRange(FName, LookupIndex);
  CheckNewFieldName(FieldName);
  TMemFieldDescriptor D;
  D.FieldType = Lookup->FFieldDescriptors[LookupField].FieldType;
  D.FieldFlags = {mffNullable, mffCalculated};
  D.Name = UnicodeString(FieldName);
  D.FieldOffset = -1;
  D.Comparator = GetFieldComparator(D.FieldType, false);
  // A lookup into the data set itself holds no reference to it, or it could never be freed.
  if (Lookup.Get() != this) D.LookupDataSet = Lookup;
  D.LookupSourceID = SourceField;
  D.LookupIndexID = LookupIndex;
  D.LookupLookupID = LookupField;
  return AddFieldDescriptor(std::move(D));
}

// ---- Records ----------------------------------------------------------------------------------------

void TMemDataSet::LinkRecord(TMemRecord* Rec, TMemRecord* Before) {
  Rec->FDataset = this;
  if (Before) {
    Rec->FNext = Before;
    Rec->FPrevious = Before->FPrevious;
    if (Before->FPrevious)
      Before->FPrevious->FNext = Rec;
    else
      FFirst = Rec;
    Before->FPrevious = Rec;
  } else {
    Rec->FPrevious = FLast;
    if (FLast)
      FLast->FNext = Rec;
    else
      FFirst = Rec;
    FLast = Rec;
  }
  ++FRecordCount;
}

void TMemDataSet::UnlinkRecord(TMemRecord* Rec) noexcept {
  // During Clear, index entries are skipped, because Clear resets every index wholesale
  // afterwards. Only indexes with a non-negative FieldIndex and a non-null key are updated one
  // record at a time.
  if (!FClearing) {
    for (uint32_t I = 0; I < FIndexCount; ++I) {
      TMemIndexDescriptor& Index = FIndexes[I];
      if (Index.FieldIndex >= 0 && !Index.KeyIsNull(Rec)) Index.DeleteFunction(Index, Rec);
    }
  }
  uint8_t* Block = TMemRecordAccess::Bytes(Rec);
  // Each string slot's reference is released and the slot is set to null, so a record is never
  // left holding a released string.
  for (int32_t Offset : FFreeAsAnsiStringOffsets)
    ReleaseMemStringRep(std::exchange(*reinterpret_cast<TMemAnsiStringRep**>(Block + Offset), nullptr));
  for (int32_t Offset : FFreeAsUnicodeStringOffsets)
    ReleaseMemStringRep(std::exchange(*reinterpret_cast<TMemUnicodeStringRep**>(Block + Offset), nullptr));
  if (Rec->FPrevious)
    Rec->FPrevious->FNext = Rec->FNext;
  else
    FFirst = Rec->FNext;
  if (Rec->FNext)
    Rec->FNext->FPrevious = Rec->FPrevious;
  else
    FLast = Rec->FPrevious;
  Rec->FNext = Rec->FPrevious = nullptr;
  Rec->FDataset = nullptr;
  --FRecordCount;
}

// The block is FDataSize bytes from the record pool, and the record class is constructed in place.
// If construction throws, the block goes back to the pool before the error is passed on.
TMemRecord* TMemDataSet::AddRecord(TMemRecord* Before) {
  TT_ASSERT_MSG(!Before || Before->FDataset == this, "Before is not a record of this data set");
  void* Block = FRecordPool.Allocate(static_cast<size_t>(FDataSize));
  TMemRecord* Rec;
  try {
    Rec = FRecordClass->Construct(Block);
  } catch (...) {
    TMemRecordPool::Free(Block);
    throw;
  }
  LinkRecord(Rec, Before);
  return Rec;
}

TMemRecord* TMemDataSet::AddRecord(std::initializer_list<TVarRec> Values, TMemRecord* Before) {
  return AddRecord(std::span<const TVarRec>(Values.begin(), Values.size()), Before);
}

TMemRecord* TMemDataSet::AddRecord(std::span<const TVarRec> Values, TMemRecord* Before) {
  // Values are assigned to fields by position, starting at field 0. Too many values are refused
  // before any record is made. A failing setter deletes the half-filled record and passes the
  // error on.
  if (Values.size() > FFieldCount) RaiseDatasetError(STooManyValues);
  TMemRecord* Rec = AddRecord(Before);
  try {
    for (size_t I = 0; I < Values.size(); ++I)
      TMemRecordAccess::SetFromVarRec(Rec, static_cast<int32_t>(I), Values[I]);
  } catch (...) {
    delete Rec;
    throw;
  }
  return Rec;
}

void TMemDataSet::Clear() {
  // FClearing guards against re-entry, for example a record destructor calling Clear. It also
  // tells UnlinkRecord to leave the indexes alone.
  if (FClearing) RaiseDatasetError(SDataSetError);
  FClearing = true;
  // Every record is destroyed even when a record class's destructor raises; the first error is passed
  // on afterwards, so the indexes never keep nodes of freed records.
  std::exception_ptr Failure;
  // The loop relies on each delete removing FFirst from the list. Otherwise it would never
  // advance.
  while (FFirst) {
    try {
      delete FFirst;
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  FRecordCount = 0;
  for (uint32_t I = 0; I < FIndexCount; ++I)
    ResetIndex(FIndexes[I]);
  FClearing = false;
  if (Failure) std::rethrow_exception(Failure);
}

// ---- Clone and copy ---------------------------------------------------------------------------------

IMemDataSet TMemDataSet::Clone(TMemCloneFlags Flags) {
  // Clone copies the definition only. It is refused while records exist, and copying data is
  // refused as unsupported.
  if (FRecordCount > 0) RaiseMetaDataChange(FName);
  if (Flags.Contains(mcfCopyData)) RaiseDatasetError(SUnsupportedOption);
  IMemDataSet Result(new TMemDataSet());
  TMemDataSet& C = *Result;
  C.FFieldCount = FFieldCount;
  C.FNames = FNames;
  C.FNamesAndMask = FNamesAndMask;
  C.FNamesCount = FNamesCount;
  C.FDataSize = FDataSize;
  C.FFieldDescriptors = FFieldDescriptors;
  C.FFreeAsAnsiStringOffsets = FFreeAsAnsiStringOffsets;
  C.FFreeAsUnicodeStringOffsets = FFreeAsUnicodeStringOffsets;
  C.FNullOffset = FNullOffset;
  C.FNullBitMask = FNullBitMask;
  C.FNullCheckOffset = FNullCheckOffset;
  C.FNullCheckMask = FNullCheckMask;
  C.FRecordClass = FRecordClass;
  C.FName = FName;
  C.FTimestamp = FTimestamp;
  C.FTag = FTag;
  C.FFreeByte = FFreeByte;
  C.FFreeWord = FFreeWord;
  C.FFreeLong = FFreeLong;
  // Index descriptors are copied field by field and pointed at the clone. InitIndex then builds
  // empty structures, and unordered unique tables are resized to the source's bucket count.
  C.FIndexes.reserve(FIndexCount);
  for (uint32_t I = 0; I < FIndexCount; ++I) {
    const TMemIndexDescriptor& Source = FIndexes[I];
    TMemIndexDescriptor& Index = C.FIndexes.emplace_back();
    Index.IndexOffset = Source.IndexOffset;
    Index.Index2Data = Source.Index2Data;
    Index.Record2Data = Source.Record2Data;
    Index.IndexType = Source.IndexType;
    Index.IndexFieldType = Source.IndexFieldType;
    Index.FieldIndexes = Source.FieldIndexes;
    Index.FieldIndex = Source.FieldIndex;
    Index.IndexIndex = Source.IndexIndex;
    Index.KeyNullOffset = Source.KeyNullOffset;
    Index.KeyNullMask = Source.KeyNullMask;
    Index.Name = Source.Name;
    Index.Dataset = &C;
    C.InitIndex(Index);
    const int32_t Buckets = static_cast<int32_t>(Source.HashTable.size());
    if (Source.IndexType == mitUnorderedUnique && Buckets != static_cast<int32_t>(Index.HashTable.size()))
      HashResize(Index, Buckets);
  }
  // The count is set only after all the clone's indexes exist.
  C.FIndexCount = FIndexCount;
  return Result;
}

// Two data sets match when each field has the same type, flags, name and tag, and each index has
// the same type, name and fields, compared position by position. Field offsets are not compared.
bool TMemDataSet::IsMetaDataEqual(const TMemDataSet* ADataset) const {
  if (!ADataset) return false;
  if (ADataset->FFieldCount != FFieldCount || ADataset->FIndexCount != FIndexCount) return false;
  for (uint32_t I = 0; I < FFieldCount; ++I) {
    const TMemFieldDescriptor& A = FFieldDescriptors[I];
    const TMemFieldDescriptor& B = ADataset->FFieldDescriptors[I];
    if (A.FieldType != B.FieldType || A.FieldFlags != B.FieldFlags || A.Name != B.Name || A.Tag != B.Tag)
      return false;
  }
  for (uint32_t I = 0; I < FIndexCount; ++I) {
    const TMemIndexDescriptor& A = FIndexes[I];
    const TMemIndexDescriptor& B = ADataset->FIndexes[I];
    if (A.IndexType != B.IndexType || A.Name != B.Name || A.FieldIndex != B.FieldIndex ||
        A.FieldIndexes != B.FieldIndexes)
      return false;
  }
  return true;
}

// Copies stored, non-null fields by position. Null and calculated fields keep the fresh record's
// state. Each destination field is still checked for the same type and for having storage.
TMemRecord* TMemDataSet::CopyRecordUnchecked(TMemRecord* Rec, TMemRecord* Before) {
  const TMemDataSet& Source = *Rec->FDataset;
  TMemRecord* New = AddRecord(Before);
  try {
    const uint8_t* From = TMemRecordAccess::Bytes(Rec);
    for (uint32_t F = 0; F < Source.FFieldCount; ++F) {
      const TMemFieldDescriptor& S = Source.FFieldDescriptors[F];
      // Calculated fields have nothing stored to copy; the copy computes its own values.
      if (S.FieldOffset < 0 || TMemRecordAccess::StoredIsNull(Rec, S)) continue;
      const TMemFieldDescriptor& D = CheckedField(static_cast<int32_t>(F));
      if (D.FieldType != S.FieldType) RaiseInvalidFieldType(FName, D.Index, D.Name, D.FieldType, S.FieldType);
      if (D.FieldOffset < 0) RaiseCalculatedFieldSet(FName, D.Index, D.Name);
      const uint8_t* Slot = From + S.FieldOffset;
      if (S.FieldType == mftAnsiString) {
        auto* Rep = *reinterpret_cast<TMemAnsiStringRep* const*>(Slot);
        // The reference is added before WriteField, so the new record holds its own share of the
        // string, which UnlinkRecord will release later.
        AddRefMemStringRep(Rep);
        WriteField(New, D, &Rep);
      } else if (S.FieldType == mftUnicodeString) {
        auto* Rep = *reinterpret_cast<TMemUnicodeStringRep* const*>(Slot);
        AddRefMemStringRep(Rep);
        WriteField(New, D, &Rep);
      } else {
        WriteField(New, D, Slot);
      }
    }
  } catch (...) {
    delete New;
    throw;
  }
  return New;
}

TMemRecord* TMemDataSet::CopyRecord(TMemRecord* Rec, TMemCopyFlags Flags) {
  return CopyRecord(Rec, nullptr, Flags);
}

TMemRecord* TMemDataSet::CopyRecord(TMemRecord* Rec, TMemRecord* Before, TMemCopyFlags Flags) {
  if (!Rec) RaiseDatasetError(SNoRecord);
  // mcfNoMetaDataCheck skips the definition comparison, so the per-field type checks in
  // CopyRecordUnchecked are the only guard left.
  if (!Flags.Contains(mcfNoMetaDataCheck) && !IsMetaDataEqual(Rec->FDataset))
    RaiseDatasetError(SInvalidMetaData);
  return CopyRecordUnchecked(Rec, Before);
}

// Returns how many records were copied. A filter that sets Continue to false skips that record,
// and copying goes on with the next one.
int32_t TMemDataSet::CopyRecords(const IMemDataSet& DataSet, const TMemFilterEvent& Filter) {
  if (!DataSet) return 0;
  if (!IsMetaDataEqual(DataSet.Get())) RaiseDatasetError(SInvalidMetaData);
  // Stop at the source's last record as it is now: copying a data set into itself appends behind it.
  TMemRecord* Stop = DataSet->FLast;
  // On a failure (the filter, a refused key) the copies made so far are taken back: they are the
  // records behind the old end.
  TMemRecord* const OldLast = FLast;
  int32_t Count = 0;
  try {
    for (TMemRecord *Rec = DataSet->FFirst, *Next; Rec; Rec = Next) {
      // Next is taken before copying, and Stop ends the walk, so records appended to this same
      // data set are never visited again.
      Next = Rec == Stop ? nullptr : Rec->FNext;
      bool Continue = true;
      if (Filter) Filter(Rec, Continue);
      if (!Continue) continue;
      CopyRecordUnchecked(Rec, nullptr);
      ++Count;
    }
  } catch (...) {
    // Copies are always appended at the end, so deleting from the tail back to OldLast removes
    // exactly the copies made by this call.
    while (FLast != OldLast)
      delete FLast;
    throw;
  }
  return Count;
}

// ---- Metadata ---------------------------------------------------------------------------------------

void TMemDataSet::SetFieldTag(int32_t Field, int32_t Value) {
  // CheckedField validates the range before the vector is indexed directly.
  CheckedField(Field);
  FFieldDescriptors[Field].Tag = Value;
}

int32_t TMemDataSet::GetFieldIndex(UnicodeStringView FieldName) const {
  if (FieldName.empty() || FNames.empty()) return -1;
  const uint32_t Hash = MurmurHash3_x86_32(FieldName.data(), FieldName.size() * sizeof(char16_t), 0);
  // Buckets and NameNextIndex hold the field index plus 1, and the walk stops at 0. Returns -1 for
  // empty names or an empty table.
  for (int32_t I = FNames[Hash & static_cast<uint32_t>(FNamesAndMask)]; I != 0;
       I = FFieldDescriptors[I - 1].NameNextIndex)
    if (FFieldDescriptors[I - 1].Name == FieldName) return I - 1;
  return -1;
}

int32_t TMemDataSet::GetFieldIndexRaise(UnicodeStringView FieldName) const {
  const int32_t Field = GetFieldIndex(FieldName);
  if (Field < 0) RaiseFieldNotFound(FName, FieldName);
  return Field;
}

int32_t TMemDataSet::GetIndexOfIndexName(UnicodeStringView IndexName) const {
  for (uint32_t I = 0; I < FIndexCount; ++I)
    if (FIndexes[I].Name == IndexName) return static_cast<int32_t>(I);
  return -1;
}

// Returns the first index whose single FieldIndex is Field. A negative Field, such as an unknown
// name passed on by GetIndexByFieldName, gives -1.
int32_t TMemDataSet::GetIndexByField(int32_t Field) const {
  if (Field < 0) return -1;
  for (uint32_t I = 0; I < FIndexCount; ++I)
    if (FIndexes[I].FieldIndex == Field) return static_cast<int32_t>(I);
  return -1;
}

int32_t TMemDataSet::GetIndexByFieldName(UnicodeStringView FieldName) const {
  return GetIndexByField(GetFieldIndex(FieldName));
}

// Either unique type counts, and the first one in index order wins. Returns -1 when there is none.
int32_t TMemDataSet::GetPrimaryKeyIndex() const {
  for (uint32_t I = 0; I < FIndexCount; ++I)
    if (FIndexes[I].IndexType == mitUnorderedUnique || FIndexes[I].IndexType == mitOrderedUnique)
      return static_cast<int32_t>(I);
  return -1;
}

bool TMemRecordClassInfo::InheritsFrom(const TMemRecordClassInfo* Other) const {
  // The walk starts at the class itself, so a class inherits from itself.
  for (const TMemRecordClassInfo* C = this; C; C = C->Parent)
    if (C == Other) return true;
  return false;
}

IMemDataSet CreateDataSet() {
  return IMemDataSet(new TMemDataSet());
}

IMemDataSet CreateDataSet(UnicodeStringView Name, TDateTime Timestamp) {
  IMemDataSet Result = CreateDataSet();
  Result->SetName(Name);
  Result->SetTimestamp(Timestamp);
  return Result;
}

IMemDataSet CreateDataSet(UnicodeStringView Name, UnicodeStringView Schema, TMemRecordClass RecordClass,
                          TDateTime Timestamp) {
  IMemDataSet Result = CreateDataSet(Name, Timestamp);
  // The record class is set before the schema adds fields, because SetRecordClass only accepts a
  // larger class while no fields or indexes exist.
  if (RecordClass) Result->SetRecordClass(RecordClass);
  AddSchemaToDataSet(*Result, Schema);
  return Result;
}
