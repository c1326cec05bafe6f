// The data set's side of indexing: adding indexes and choosing their operations, entering and leaving
// records as values change (with the restore on a refused duplicate), static rebuilds, and sorting of
// the record list. The index structures themselves are in MemHashIndex, MemTreeIndex, MemStaticIndex.
#include "dataset/MemDataSet.h"

#include "dataset/MemIndexes.h"
#include "dataset/MemRecordAccess.h"
#include "dataset/MemSort.h"

#include <cstring>
#include <limits>

namespace {

// Hash indexes have no order of their own: they walk the record list.
TMemRecord* ListFirst(TMemIndexDescriptor& Index) {
  return Index.Dataset->First();
}
TMemRecord* ListLast(TMemIndexDescriptor& Index) {
  return Index.Dataset->Last();
}
TMemRecord* ListNext(TMemIndexDescriptor&, TMemRecord* Rec) {
  return Rec->Next();
}
TMemRecord* ListPrevious(TMemIndexDescriptor&, TMemRecord* Rec) {
  return Rec->Previous();
}

// Collects, in list order, every record whose key is not null and hands the list to
// BuildStaticIndex, so records with a null key never appear in a static index and are never found
// through it. The record count only sizes the reservation; the null check can leave fewer entries.
void RebuildStatic(TMemIndexDescriptor& Index) {
  std::vector<TMemRecord*> Records;
  Records.reserve(static_cast<size_t>(Index.Dataset->GetRecordCount()));
  for (TMemRecord* Rec = Index.Dataset->First(); Rec; Rec = Rec->Next())
    if (!Index.KeyIsNull(Rec)) Records.push_back(Rec);
  BuildStaticIndex(Index, std::move(Records));
}

// Multi-field indexes are declared but cannot hold records: entering one is refused, so they stay
// empty and every search finds nothing.
bool MultiAdd(TMemIndexDescriptor&, TMemRecord*, const void*) {
  TT_ASSERT_MSG(false, "NOT CORRECTLY IMPLEMENTED YET");
  return false;
}
TMemRecord* MultiFind(TMemIndexDescriptor&, const void*, TMemSearchMethod) {
  return nullptr;
}
TMemRecord* MultiFindBuf(TMemIndexDescriptor&, const uint8_t*, int32_t, TMemSearchMethod) {
  // A buffer search on a multi-field index always raises instead of returning nothing, unlike
  // MultiFind.
  RaiseDatasetError(SFindByBufferNotSupported);
}
void MultiDelete(TMemIndexDescriptor&, TMemRecord*) {}
TMemRecord* MultiFirst(TMemIndexDescriptor&) {
  return nullptr;
}
TMemRecord* MultiNext(TMemIndexDescriptor&, TMemRecord*) {
  return nullptr;
}

// Only these two kinds may be added while the data set holds records (AddSingleFieldIndex), and
// only these are rebuilt by RebuildIndex; every other kind ignores rebuild requests.
bool IsStaticKind(TMemIndexType Kind) {
  return Kind == mitOrderedUniqueStatic || Kind == mitOrderedNonUniqueStatic;
}

// Adapter through which MergeSortList reads and relinks the record list's next and previous
// pointers, using TMemRecordAccess for the writes.
struct TRecordLinks {
  TMemRecord* Next(TMemRecord* Rec) const { return Rec->Next(); }
  TMemRecord* Previous(TMemRecord* Rec) const { return Rec->Previous(); }
  void SetNext(TMemRecord* Rec, TMemRecord* Next) const { TMemRecordAccess::SetNext(Rec, Next); }
  void SetPrevious(TMemRecord* Rec, TMemRecord* Previous) const {
    TMemRecordAccess::SetPrevious(Rec, Previous);
  }
};

} // namespace

// A negative FieldIndex marks a multi-field index: every operation gets a Multi stub, with First
// and Last sharing one stub and Next and Previous sharing another. Single-field indexes take their
// kind's functions from InitIndexFunctions first; the hash traversal and static rebuild are
// assigned after that call so they replace what it set.
void TMemDataSet::InitIndex(TMemIndexDescriptor& Index) {
  if (Index.FieldIndex < 0) {
    Index.AddFunction = MultiAdd;
    Index.FindFunction = MultiFind;
    Index.FindBufFunction = MultiFindBuf;
    Index.DeleteFunction = MultiDelete;
    Index.FirstFunction = MultiFirst;
    Index.LastFunction = MultiFirst;
    Index.NextFunction = MultiNext;
    Index.PreviousFunction = MultiNext;
    return;
  }
  InitIndexFunctions(Index);
  if (Index.IndexType == mitUnorderedUnique) {
    Index.FirstFunction = ListFirst;
    Index.LastFunction = ListLast;
    Index.NextFunction = ListNext;
    Index.PreviousFunction = ListPrevious;
  } else if (IsStaticKind(Index.IndexType)) {
    Index.RebuildFunction = RebuildStatic;
  }
}

int32_t TMemDataSet::AddIndex(UnicodeStringView IndexName, int32_t Field, TMemIndexType IndexType) {
  return AddSingleFieldIndex(IndexName, Field, IndexType);
}

int32_t TMemDataSet::AddIndex(int32_t Field, TMemIndexType IndexType) {
  return AddSingleFieldIndex(UnicodeStringView(), Field, IndexType);
}

int32_t TMemDataSet::AddIndex(UnicodeStringView IndexName, UnicodeStringView FieldName,
                              TMemIndexType IndexType) {
  // An unknown or empty name gives -1 here, which CheckedField in AddSingleFieldIndex rejects with
  // the field-number error.
  return AddSingleFieldIndex(IndexName, GetFieldIndex(FieldName), IndexType);
}

int32_t TMemDataSet::AddIndex(UnicodeStringView FieldName, TMemIndexType IndexType) {
  return AddSingleFieldIndex(UnicodeStringView(), GetFieldIndex(FieldName), IndexType);
}

int32_t TMemDataSet::AddIndex(std::initializer_list<TVarRec> Fields, TMemIndexType IndexType) {
  return AddIndex(UnicodeStringView(), std::span<const TVarRec>(Fields.begin(), Fields.size()), IndexType);
}

int32_t TMemDataSet::AddIndex(UnicodeStringView IndexName, std::initializer_list<TVarRec> Fields,
                              TMemIndexType IndexType) {
  return AddIndex(IndexName, std::span<const TVarRec>(Fields.begin(), Fields.size()), IndexType);
}

int32_t TMemDataSet::AddIndex(UnicodeStringView IndexName, std::span<const TVarRec> Fields,
                              TMemIndexType IndexType) {
  // An empty field list raises before anything is allocated.
  if (Fields.empty()) RaiseNoIndexField(FName, IndexName);
  std::vector<int32_t> FieldNumbers;
  FieldNumbers.reserve(Fields.size());
  for (const TVarRec& Element : Fields)
    FieldNumbers.push_back(FieldOfListElement(Element));
  // A list of one element takes the single-field path, so AddIndex({u"Name"}, T) behaves exactly
  // like AddIndex(u"Name", T).
  if (FieldNumbers.size() == 1) return AddSingleFieldIndex(IndexName, FieldNumbers[0], IndexType);
  return AddMultiFieldIndex(IndexName, FieldNumbers, IndexType);
}

// Numbers outside the int32_t range become -1 so that the caller's CheckedField raises the
// field-number error; for example, an unsigned 2147483648 maps to -1. Character elements are
// treated as one-character field names, and any other element kind raises.
int32_t TMemDataSet::FieldOfListElement(const TVarRec& Element) const {
  switch (Element.Kind()) {
  case TVarRec::vtInteger: {
    const int64_t V = Element.AsInteger();
    return V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max()
               ? -1
               : static_cast<int32_t>(V);
  }
  case TVarRec::vtUnsigned: {
    const uint64_t V = Element.AsUnsigned();
    return V > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(V);
  }
  case TVarRec::vtUnicode:
    return GetFieldIndex(Element.AsUnicode());
  case TVarRec::vtAnsi:
    return GetFieldIndex(AnsiToUnicode(Element.AsAnsi()));
  case TVarRec::vtChar:
    return GetFieldIndex(UnicodeString(1, AnsiCharToUnicode(static_cast<uint8_t>(Element.AsChar()))));
  case TVarRec::vtWideChar:
    return GetFieldIndex(UnicodeString(1, Element.AsChar()));
  default:
    RaiseDatasetError(SUnsupportedArrayElement);
  }
}

int32_t TMemDataSet::AddSingleFieldIndex(UnicodeStringView IndexName, int32_t Field,
                                         TMemIndexType IndexType) {
  // The checks run in this order: non-static kinds need an empty data set, then the field number,
  // then the kind's range (mitNone and values past the last static kind are rejected), then one
  // index per field (D.IndexType is set below), then the kind must suit the field type, and
  // calculated fields, which have a negative offset, cannot be indexed.
  if (FRecordCount > 0 && !IsStaticKind(IndexType)) RaiseMetaDataChange(FName);
  const TMemFieldDescriptor& D = CheckedField(Field);
  if (IndexType == mitNone || IndexType > mitOrderedNonUniqueStatic)
    RaiseDatasetError(SInvalidFieldIndexType);
  if (D.IndexType != mitNone) RaiseMetaDataChange(FName);
  if (!MemIndexTypeAllowed(IndexType, D.FieldType))
    RaiseInvalidIndexType(FName, IndexName, IndexType, Field, D.Name);
  if (D.FieldOffset < 0) RaiseCalculatedFieldIndex(FName, Field, D.Name);

  const int32_t Number = static_cast<int32_t>(FIndexCount);
  TMemIndexDescriptor Index;
  // The node is reserved inside the record block. Index2Data is the distance from node to key; for
  // example, a key at offset 16 and a node at offset 40 give -24.
  Index.IndexOffset = AllocateStorage(MemIndexNodeSize(IndexType));
  Index.Record2Data = D.FieldOffset;
  Index.Index2Data = Index.Record2Data - Index.IndexOffset;
  Index.IndexType = IndexType;
  Index.IndexFieldType = D.FieldType;
  Index.FieldIndex = Field;
  Index.IndexIndex = Number;
  // The field's null bit is copied here so that KeyIsNull can test the key without going back to
  // the field descriptor.
  Index.KeyNullOffset = D.NullOffset;
  Index.KeyNullMask = D.NullMask;
  Index.Name = UnicodeString(IndexName);
  Index.Dataset = this;
  InitIndex(Index);
  // FIndexCount is raised only after the push, so CheckedIndex never admits a number that has no
  // descriptor yet.
  FIndexes.push_back(std::move(Index));
  ++FIndexCount;
  // Recording the kind on the field makes a second single-field index on it fail the check above,
  // and the dependency is what makes WriteField and ClearField maintain this index.
  TMemFieldDescriptor& Target = FFieldDescriptors[Field];
  Target.IndexType = IndexType;
  Target.IndexDependecies.push_back(Number);
  // A static index added to a filled data set is built at once from the records already present.
  if (IsStaticKind(IndexType)) RebuildIndex(Number);
  return Number;
}

int32_t TMemDataSet::AddMultiFieldIndex(UnicodeStringView IndexName, const std::vector<int32_t>& Fields,
                                        TMemIndexType IndexType) {
  // Each field is checked for type suitability and for being stored. The field's IndexType is left
  // unchanged, so a field used here can still take a single-field index.
  TT_ASSERT_MSG(IndexType == mitOrderedUnique, "Multi-field indexes must be mitOrderedUnique");
  if (FRecordCount > 0) RaiseMetaDataChange(FName);
  for (int32_t Field : Fields) {
    const TMemFieldDescriptor& D = CheckedField(Field);
    if (!MemIndexTypeAllowed(IndexType, D.FieldType))
      RaiseInvalidIndexType(FName, IndexName, IndexType, Field, D.Name);
    if (D.FieldOffset < 0) RaiseCalculatedFieldIndex(FName, Field, D.Name);
  }
  const int32_t Number = static_cast<int32_t>(FIndexCount);
  TMemIndexDescriptor Index;
  Index.IndexOffset = AllocateStorage(MemIndexNodeSize(mitOrderedUnique));
  // A Record2Data of 0 makes the key base the start of the record. mftNone means LookupIndex
  // refuses every typed lookup, and a FieldIndex of -1 selects the Multi stubs in InitIndex.
  Index.Record2Data = 0;
  Index.Index2Data = -Index.IndexOffset;
  Index.IndexType = IndexType;
  Index.IndexFieldType = mftNone;
  Index.FieldIndexes = Fields;
  Index.FieldIndex = -1;
  Index.IndexIndex = Number;
  Index.Name = UnicodeString(IndexName);
  Index.Dataset = this;
  InitIndex(Index);
  FIndexes.push_back(std::move(Index));
  ++FIndexCount;
  for (int32_t Field : Fields)
    FFieldDescriptors[Field].IndexDependecies.push_back(Number);
  return Number;
}

// Non-static indexes are passed over by RebuildIndex, so only static ones are rebuilt.
void TMemDataSet::RebuildIndexes() {
  for (uint32_t I = 0; I < FIndexCount; ++I)
    RebuildIndex(static_cast<int32_t>(I));
}

void TMemDataSet::RebuildIndex(int32_t Index) {
  TMemIndexDescriptor& I = CheckedIndex(Index);
  if (IsStaticKind(I.IndexType)) I.RebuildFunction(I);
}

// ---- Index maintenance ------------------------------------------------------------------------------

bool TMemDataSet::EnterIndex(TMemIndexDescriptor& Index, TMemRecord* Rec) {
  // A string slot holds a payload reference, so the index functions receive a pointer to a view
  // built from it. Every other type passes the slot itself. A false result means the index refused
  // the record, as a unique index does for a duplicate.
  const void* Slot = Index.KeyOf(Rec);
  switch (Index.IndexFieldType) {
  case mftAnsiString: {
    const std::string_view Key = StoredAnsiKey(Slot);
    return Index.AddFunction(Index, Rec, &Key);
  }
  case mftUnicodeString: {
    const std::u16string_view Key = StoredUnicodeKey(Slot);
    return Index.AddFunction(Index, Rec, &Key);
  }
  default:
    return Index.AddFunction(Index, Rec, Slot);
  }
}

void TMemDataSet::LeaveIndex(TMemIndexDescriptor& Index, TMemRecord* Rec) {
  Index.DeleteFunction(Index, Rec);
}

namespace {

// Releases the string payload a slot refers to and clears the slot.
template <class TRep> void ReleaseRepSlot(uint8_t* Slot) {
  // memcpy reads the pointer whatever the slot's alignment. Zeroing the slot afterwards leaves it
  // holding no reference to the released payload.
  TRep* Rep;
  std::memcpy(&Rep, Slot, sizeof Rep);
  ReleaseMemStringRep(Rep);
  std::memset(Slot, 0, sizeof Rep);
}

// Non-string types hold no payload, so nothing is released.
void ReleaseSlot(TMemFieldType FieldType, uint8_t* Slot) {
  if (FieldType == mftAnsiString)
    ReleaseRepSlot<TMemAnsiStringRep>(Slot);
  else if (FieldType == mftUnicodeString)
    ReleaseRepSlot<TMemUnicodeStringRep>(Slot);
}

bool IsStringType(TMemFieldType FieldType) {
  return FieldType == mftAnsiString || FieldType == mftUnicodeString;
}

// MemFieldStorageSize without a call on the write path.
constexpr uint8_t StorageSizes[] = {sizeof(int32_t), sizeof(int64_t),  sizeof(void*),   sizeof(void*),
                                    sizeof(float),   sizeof(double),   sizeof(int64_t), sizeof(uint8_t),
                                    sizeof(TGUID),   sizeof(uint16_t), sizeof(uint8_t), 0};
// The table is indexed by the field type's value, so its entries follow the order of
// TMemFieldType.
inline size_t StorageSize(TMemFieldType FieldType) {
  return StorageSizes[FieldType];
}

} // namespace

// With no dependent index, the old payload is released and the new bytes are copied in. A set null
// bit means the field has a value.
void TMemDataSet::WriteField(TMemRecord* Rec, const TMemFieldDescriptor& D, const void* NewBytes) {
  uint8_t* Block = TMemRecordAccess::Bytes(Rec);
  uint8_t* Slot = Block + D.FieldOffset;
  uint8_t& NullByte = Block[D.NullOffset];
  const size_t Size = StorageSize(D.FieldType);
  if (D.IndexDependecies.empty()) [[likely]] {
    ReleaseSlot(D.FieldType, Slot);
    std::memcpy(Slot, NewBytes, Size);
    NullByte |= D.NullMask;
    return;
  }

  // The buffer fits the largest stored type, a TGUID. Indexes are left only if the field had a
  // value, because null keys are not entered. Entered counts the indexes that accepted the record,
  // so an undo leaves exactly those.
  alignas(8) uint8_t OldBytes[sizeof(TGUID)];
  std::memcpy(OldBytes, Slot, Size);
  const bool HadValue = (NullByte & D.NullMask) != 0;
  if (HadValue)
    for (int32_t I : D.IndexDependecies)
      LeaveIndex(FIndexes[I], Rec);
  std::memcpy(Slot, NewBytes, Size);
  NullByte |= D.NullMask;

  size_t Entered = 0;
  try {
    for (; Entered < D.IndexDependecies.size(); ++Entered)
      if (!EnterIndex(FIndexes[D.IndexDependecies[Entered]], Rec)) break;
  } catch (...) {
    UndoWriteField(Rec, D, Entered, OldBytes, HadValue);
    throw;
  }
  // A refused entry is reported with the value of the record already holding the key, or "<No
  // record>" if the search finds none. That value is read before the undo, and the undo runs
  // before the raise so that the record is left as it was.
  if (Entered < D.IndexDependecies.size()) {
    TMemIndexDescriptor& Refused = FIndexes[D.IndexDependecies[Entered]];
    UnicodeString ValueText = u"<No record>";
    const void* Key = Refused.KeyOf(Rec);
    TMemRecord* Other;
    if (D.FieldType == mftAnsiString) {
      const std::string_view K = StoredAnsiKey(Key);
      Other = Refused.FindFunction(Refused, &K, msfPointQuery);
    } else if (D.FieldType == mftUnicodeString) {
      const std::u16string_view K = StoredUnicodeKey(Key);
      Other = Refused.FindFunction(Refused, &K, msfPointQuery);
    } else {
      Other = Refused.FindFunction(Refused, Key, msfPointQuery);
    }
    if (Other) ValueText = Other->GetUnicodeStringFieldC(D.Index);
    UndoWriteField(Rec, D, Entered, OldBytes, HadValue);
    RaiseDuplicateValue(FName, D.Index, D.Name, Refused.IndexIndex, Refused.Name, ValueText);
  }
  // The old payload is no longer referenced by the slot.
  if (IsStringType(D.FieldType)) ReleaseSlot(D.FieldType, OldBytes);
}

// Only the first EnteredCount indexes accepted the record, so only they are left. Releasing the
// slot drops the new payload; the old reference in OldBytes was never released, so copying it back
// restores the old value intact. An old null value is not re-entered into any index.
void TMemDataSet::UndoWriteField(TMemRecord* Rec, const TMemFieldDescriptor& D, size_t EnteredCount,
                                 const uint8_t* OldBytes, bool HadValue) {
  uint8_t* Block = TMemRecordAccess::Bytes(Rec);
  uint8_t* Slot = Block + D.FieldOffset;
  for (size_t I = 0; I < EnteredCount; ++I)
    LeaveIndex(FIndexes[D.IndexDependecies[I]], Rec);
  ReleaseSlot(D.FieldType, Slot);
  std::memcpy(Slot, OldBytes, StorageSize(D.FieldType));
  if (!HadValue) {
    Block[D.NullOffset] &= static_cast<uint8_t>(~D.NullMask);
    return;
  }
  // The old value was accepted by every index before, and only this record changed since.
  for (int32_t I : D.IndexDependecies) {
    const bool Entered = EnterIndex(FIndexes[I], Rec);
    TT_ASSERT(Entered);
  }
}

// Clearing a field that is already null does nothing. The record leaves every dependent index
// while its key is still readable; then the bit is cleared and the payload is released and zeroed.
void TMemDataSet::ClearField(TMemRecord* Rec, const TMemFieldDescriptor& D) {
  uint8_t* Block = TMemRecordAccess::Bytes(Rec);
  if ((Block[D.NullOffset] & D.NullMask) == 0) return;
  for (int32_t I : D.IndexDependecies)
    LeaveIndex(FIndexes[I], Rec);
  Block[D.NullOffset] &= static_cast<uint8_t>(~D.NullMask);
  uint8_t* Slot = Block + D.FieldOffset;
  ReleaseSlot(D.FieldType, Slot);
  std::memset(Slot, 0, StorageSize(D.FieldType));
}

// ---- Sorting ----------------------------------------------------------------------------------------

void TMemDataSet::Sort(const TComparator& LessOrEqual) {
  // MergeSortList relinks FFirst and FLast itself. A comparator that returns true for equal
  // records keeps their existing order.
  TT_ASSERT(LessOrEqual != nullptr);
  MergeSortList(FFirst, FLast, TRecordLinks{}, LessOrEqual);
}

void TMemDataSet::Sort(int32_t Field) {
  const TMemFieldDescriptor& D = CheckedField(Field);
  // Comparing through A->Compare reads each record's calculated value, one call per comparison.
  if (D.FieldOffset < 0) {
    // Calculated fields have no stored value to read: compare their event values.
    MergeSortList(FFirst, FLast, TRecordLinks{},
                  [Field](TMemRecord* A, TMemRecord* B) { return A->Compare(B, Field) <= 0; });
    return;
  }
  // The comparator works on raw slots of the stored type, honouring natural collation when the
  // field has that flag. Returning true for a result of zero keeps the sort stable.
  const TMemCompareFunction Compare =
      GetSortComparator(D.FieldType, D.FieldFlags.Contains(mffCollateNatural));
  const int32_t Offset = D.FieldOffset;
  MergeSortList(FFirst, FLast, TRecordLinks{}, [Compare, Offset](TMemRecord* A, TMemRecord* B) {
    return Compare(TMemRecordAccess::Bytes(A) + Offset, TMemRecordAccess::Bytes(B) + Offset) <= 0;
  });
}

void TMemDataSet::Sort(UnicodeStringView FieldName) {
  Sort(GetFieldIndex(FieldName));
}

void TMemDataSet::Sort(std::initializer_list<TVarRec> Fields) {
  Sort(std::span<const TVarRec>(Fields.begin(), Fields.size()));
}

// Every element is validated before any relinking, so a bad name raises with the list untouched.
// An empty list does nothing, and a single field uses the faster Sort(int32_t).
void TMemDataSet::Sort(std::span<const TVarRec> Fields) {
  std::vector<int32_t> FieldNumbers;
  FieldNumbers.reserve(Fields.size());
  for (const TVarRec& Element : Fields) {
    const int32_t Field = FieldOfListElement(Element);
    CheckedField(Field);
    FieldNumbers.push_back(Field);
  }
  if (FieldNumbers.empty()) return;
  if (FieldNumbers.size() == 1) return Sort(FieldNumbers[0]);
  // The first field that differs decides the order; records equal on every field compare as true,
  // which keeps them in their current order.
  MergeSortList(FFirst, FLast, TRecordLinks{}, [&FieldNumbers](TMemRecord* A, TMemRecord* B) {
    for (int32_t Field : FieldNumbers) {
      const int C = A->Compare(B, Field);
      if (C != 0) return C < 0;
    }
    return true;
  });
}
