// Stable bottom-up natural merge sort of a doubly linked list, as data sets sort their record list:
// ascending runs are merged through 32 bins like a binary counter, the older run winning ties.
#pragma once

#include <cstddef>

namespace MemSortDetail {

// Merges two Next-linked, null-terminated runs; Older precedes Newer in the original list, so it wins
// whenever LessOrEqual(older item, newer item) holds.
template <class T, class TLinks, class TLess>
T* MergeRuns(T* Older, T* Newer, const TLinks& Links, const TLess& LessOrEqual) {
  if (!Older) return Newer;
  if (!Newer) return Older;
  T* Head = nullptr;
  T* Tail = nullptr;
  auto Append = [&](T* Item) {
    if (Tail)
      Links.SetNext(Tail, Item);
    else
      Head = Item;
    Tail = Item;
  };
  while (Older && Newer) {
    if (LessOrEqual(Older, Newer)) {
      T* Next = Links.Next(Older);
      Append(Older);
      Older = Next;
    } else {
      T* Next = Links.Next(Newer);
      Append(Newer);
      Newer = Next;
    }
  }
  Links.SetNext(Tail, Older ? Older : Newer);
  return Head;
}

} // namespace MemSortDetail

// Links gives access to an item's list pointers: Links.Next(Item), Links.SetNext(Item, N),
// Links.Previous(Item) and Links.SetPrevious(Item, P). LessOrEqual(A, B) is true when A sorts before
// or equal to B. When LessOrEqual raises, the list is left whole in its old order.
template <class T, class TLinks, class TLess>
void MergeSortList(T*& First, T*& Last, const TLinks& Links, const TLess& LessOrEqual) {
  if (!First || !Links.Next(First)) return;
  constexpr int BinCount = 32;
  T* Bins[BinCount] = {}; // bin i: merged runs, older than those of lower bins
  T* Rest = First;
  T* Sorted = nullptr;
  // Merging rewrites only the forward links; the backward links keep the old order until every
  // comparison is done, so a comparison that raises can be undone from them.
  try {
    while (Rest) {
      // Cut the next ascending run; a descending pair at its start becomes a two-item run.
      T* RunHead = Rest;
      T* RunTail = Rest;
      T* Second = Links.Next(Rest);
      if (Second && !LessOrEqual(Rest, Second)) {
        Rest = Links.Next(Second);
        Links.SetNext(Second, RunHead);
        RunHead = Second;
        // RunTail is still the first item, now behind the second.
      } else {
        if (Second) RunTail = Second; // the first pair is already known to ascend
        while (Links.Next(RunTail) && LessOrEqual(RunTail, Links.Next(RunTail)))
          RunTail = Links.Next(RunTail);
        Rest = Links.Next(RunTail);
      }
      Links.SetNext(RunTail, nullptr);
      // Carry the run upwards through the occupied bins.
      T* Run = RunHead;
      int I = 0;
      for (; I < BinCount - 1 && Bins[I]; ++I) {
        Run = MemSortDetail::MergeRuns(Bins[I], Run, Links, LessOrEqual);
        Bins[I] = nullptr;
      }
      Bins[I] = MemSortDetail::MergeRuns(Bins[I], Run, Links, LessOrEqual);
    }
    for (int I = 0; I < BinCount; ++I)
      Sorted = MemSortDetail::MergeRuns(Bins[I], Sorted, Links, LessOrEqual);
  } catch (...) {
    T* Next = nullptr;
    for (T* Item = Last; Item; Item = Links.Previous(Item)) {
      Links.SetNext(Item, Next);
      Next = Item;
    }
    throw;
  }
  // Rebuild the backward links and the ends.
  T* Previous = nullptr;
  First = Sorted;
  for (T* Item = Sorted; Item; Item = Links.Next(Item)) {
    Links.SetPrevious(Item, Previous);
    Previous = Item;
  }
  Last = Previous;
}
