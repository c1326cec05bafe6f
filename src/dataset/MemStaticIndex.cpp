// Static ordered indexes (mitOrderedUniqueStatic, mitOrderedNonUniqueStatic): a sorted array of the
// records with a non-null key, rebuilt on first use after any change. Ties are ordered by record address
// so that a record's position can be found again by binary search.
#include "dataset/MemIndexes.h"
#include "dataset/MemIndexKeys.h"

#include "base/Exceptions.h"
#include "dataset/DataSetErrors.h"

#include <cstdint>
#include <utility>

using namespace MemIndexKeys;

namespace {

inline uintptr_t Address(const TMemRecord* Rec) {
  return reinterpret_cast<uintptr_t>(Rec);
}

template <class K> int CompareEntries(const TMemIndexDescriptor& Index, TMemRecord* A, TMemRecord* B) {
  if (A == B) return 0;
  const int C = K::Compare(K::FromSlot(Index.KeyOf(A)), K::FromSlot(Index.KeyOf(B)));
  return C != 0 ? C : (Address(A) < Address(B) ? -1 : 1);
}

// Quicksort with the middle element as pivot and Hoare partitioning. Entries are all distinct under
// (key, address), so the result does not depend on the partitioning; recursing into the smaller part
// bounds the stack depth whatever the input.
template <class K> void QuickSort(const TMemIndexDescriptor& Index, TMemRecord** A, intptr_t L, intptr_t R) {
  while (L < R) {
    TMemRecord* Pivot = A[L + (R - L) / 2];
    intptr_t I = L, J = R;
    while (I <= J) {
      while (CompareEntries<K>(Index, A[I], Pivot) < 0)
        ++I;
      while (CompareEntries<K>(Index, A[J], Pivot) > 0)
        --J;
      if (I <= J) {
        std::swap(A[I], A[J]);
        ++I;
        --J;
      }
    }
    if (J - L < R - I) {
      QuickSort<K>(Index, A, L, J);
      L = I;
    } else {
      QuickSort<K>(Index, A, I, R);
      R = J;
    }
  }
}

void EnsureBuilt(TMemIndexDescriptor& Index) {
  if (Index.StaticIndexCount >= 0) return;
  TT_ASSERT(Index.RebuildFunction != nullptr);
  Index.RebuildFunction(Index);
}

bool StaticAdd(TMemIndexDescriptor& Index, TMemRecord*, const void*) {
  Index.StaticIndexCount = -1;
  Index.StaticLastIndex = -1;
  return true;
}

void StaticDelete(TMemIndexDescriptor& Index, TMemRecord*) {
  Index.StaticIndexCount = -1;
  Index.StaticLastIndex = -1;
}

// First position whose entry is not below the value (Upper false) or above it (Upper true).
template <class K> int32_t Bound(const TMemIndexDescriptor& Index, typename K::TView V, bool Upper) {
  int32_t Lo = 0, Hi = Index.StaticIndexCount;
  while (Lo < Hi) {
    const int32_t Mid = Lo + (Hi - Lo) / 2;
    const int C = K::Compare(K::FromSlot(Index.KeyOf(Index.StaticIndexArray[Mid])), V);
    if (C < 0 || (Upper && C == 0))
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  return Lo;
}

template <class K>
TMemRecord* StaticFind(TMemIndexDescriptor& Index, const void* Key, TMemSearchMethod Method) {
  EnsureBuilt(Index);
  const typename K::TView V = K::FromKey(Key);
  int32_t Pos;
  switch (Method) {
  case msfPointQuery:
    Pos = Bound<K>(Index, V, false);
    if (Pos < Index.StaticIndexCount &&
        K::Compare(K::FromSlot(Index.KeyOf(Index.StaticIndexArray[Pos])), V) != 0)
      Pos = Index.StaticIndexCount;
    break;
  case msfNearestNext:
    Pos = Bound<K>(Index, V, false);
    break;
  default:
    Pos = Bound<K>(Index, V, true) - 1;
    break;
  }
  if (Pos < 0 || Pos >= Index.StaticIndexCount) {
    Index.StaticLastIndex = -1;
    return nullptr;
  }
  Index.StaticLastIndex = Pos;
  return Index.StaticIndexArray[Pos];
}

// Position of Rec in the array, by (key, address); "Error." when it is not there.
template <class K> int32_t PositionOf(TMemIndexDescriptor& Index, TMemRecord* Rec) {
  if (Index.StaticLastIndex >= 0 && Index.StaticLastIndex < Index.StaticIndexCount &&
      Index.StaticIndexArray[Index.StaticLastIndex] == Rec)
    return Index.StaticLastIndex;
  int32_t Lo = 0, Hi = Index.StaticIndexCount;
  while (Lo < Hi) {
    const int32_t Mid = Lo + (Hi - Lo) / 2;
    if (CompareEntries<K>(Index, Index.StaticIndexArray[Mid], Rec) < 0)
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  if (Lo >= Index.StaticIndexCount || Index.StaticIndexArray[Lo] != Rec) RaiseDatasetError(SDataSetError);
  return Lo;
}

template <class K, int Step> TMemRecord* StaticStep(TMemIndexDescriptor& Index, TMemRecord* Rec) {
  EnsureBuilt(Index);
  const int32_t Pos = PositionOf<K>(Index, Rec) + Step;
  if (Pos < 0 || Pos >= Index.StaticIndexCount) return nullptr;
  Index.StaticLastIndex = Pos;
  return Index.StaticIndexArray[Pos];
}

TMemRecord* StaticAt(TMemIndexDescriptor& Index, bool Last) {
  EnsureBuilt(Index);
  if (Index.StaticIndexCount == 0) return nullptr;
  Index.StaticLastIndex = Last ? Index.StaticIndexCount - 1 : 0;
  return Index.StaticIndexArray[Index.StaticLastIndex];
}
TMemRecord* StaticFirst(TMemIndexDescriptor& Index) {
  return StaticAt(Index, false);
}
TMemRecord* StaticLast(TMemIndexDescriptor& Index) {
  return StaticAt(Index, true);
}

bool HasStaticOrder(TMemAnyType T) {
  return T != mftGUID && T != mftBoolean && T != mftNone;
}

} // namespace

void BuildStaticIndex(TMemIndexDescriptor& Index, std::vector<TMemRecord*> Records) {
  TT_ASSERT_MSG(HasStaticOrder(Index.IndexFieldType), "INTERNAL ERROR");
  DispatchKeyType(Index.IndexFieldType, [&]<class K>() {
    if (Records.size() > 1) QuickSort<K>(Index, Records.data(), 0, static_cast<intptr_t>(Records.size()) - 1);
  });
  Index.StaticIndexArray = std::move(Records);
  Index.StaticIndexCount = static_cast<int32_t>(Index.StaticIndexArray.size());
  Index.StaticLastIndex = -1;
  Index.RecordCount = Index.StaticIndexCount;
}

namespace MemIndexKeys {

void InstallStaticFunctions(TMemIndexDescriptor& Index) {
  TT_ASSERT_MSG(HasStaticOrder(Index.IndexFieldType), "INTERNAL ERROR");
  Index.StaticIndexArray.clear();
  Index.StaticIndexCount = -1;
  Index.StaticLastIndex = -1;
  Index.RecordCount = 0;
  Index.AddFunction = StaticAdd;
  Index.DeleteFunction = StaticDelete;
  Index.FindBufFunction = FindBufNotSupported;
  Index.FirstFunction = StaticFirst;
  Index.LastFunction = StaticLast;
  DispatchKeyType(Index.IndexFieldType, [&]<class K>() {
    Index.FindFunction = StaticFind<K>;
    Index.NextFunction = StaticStep<K, 1>;
    Index.PreviousFunction = StaticStep<K, -1>;
  });
}

} // namespace MemIndexKeys
