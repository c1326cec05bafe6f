// Index kinds as the data set sees them: node sizes, which field types each kind accepts, choosing the
// operations of a new index, and emptying an index when the data set is cleared.
#include "dataset/MemIndexes.h"

#include "base/Exceptions.h"
#include "dataset/DataSetErrors.h"
#include "dataset/MemIndexKeys.h"

int32_t MemIndexNodeSize(TMemIndexType Kind) {
  switch (Kind) {
  case mitUnorderedUnique:
    return static_cast<int32_t>(sizeof(THashNode));
  case mitOrderedUnique:
  case mitOrderedNonUnique:
    return static_cast<int32_t>(sizeof(TAVLNode));
  default:
    return 0;
  }
}

bool MemIndexTypeAllowed(TMemIndexType Kind, TMemFieldType FieldType) {
  if (FieldType == mftBoolean || FieldType == mftNone || FieldType > mftNone) return false;
  switch (Kind) {
  case mitUnorderedUnique:
  case mitOrderedUnique:
  case mitOrderedNonUnique:
    return true;
  case mitOrderedUniqueStatic:
  case mitOrderedNonUniqueStatic:
    return FieldType != mftGUID;
  default:
    return false;
  }
}

void InitIndexFunctions(TMemIndexDescriptor& Index) {
  switch (Index.IndexType) {
  case mitUnorderedUnique:
    MemIndexKeys::InstallHashFunctions(Index);
    break;
  case mitOrderedUnique:
  case mitOrderedNonUnique:
    MemIndexKeys::InstallTreeFunctions(Index);
    break;
  case mitOrderedUniqueStatic:
  case mitOrderedNonUniqueStatic:
    MemIndexKeys::InstallStaticFunctions(Index);
    break;
  default:
    TT_ASSERT_MSG(false, "INTERNAL ERROR");
  }
}

void ResetIndex(TMemIndexDescriptor& Index) {
  // The records are gone: start from empty structures instead of walking their nodes.
  Index.RecordCount = 0;
  Index.Root = nullptr;
  if (Index.IndexType == mitUnorderedUnique) {
    const int32_t Buckets = Index.MinimumSize;
    Index.HashTable.assign(static_cast<size_t>(Buckets), nullptr);
    Index.HashAndMask = Buckets - 1;
    Index.GrowSize = Buckets;
    Index.ShrinkSize = Index.MinimumSize >= Buckets / 4 ? -1 : Buckets / 4;
  }
  Index.StaticIndexArray.clear();
  Index.StaticIndexCount = -1;
  Index.StaticLastIndex = -1;
}

TMemRecord* MemIndexKeys::FindBufNotSupported(TMemIndexDescriptor&, const uint8_t*, int32_t,
                                              TMemSearchMethod) {
  RaiseDatasetError(SFindByBufferNotSupported);
}
