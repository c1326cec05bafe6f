// Stable bottom-up natural merge sort of a doubly linked list, as data sets sort their record list:
// ascending runs are merged through 32 bins like a binary counter, the older run winning ties.
#pragma once

#include <cstddef>

// Links(Item) must give access to Item's next and previous pointers: Next(Item), SetNext(Item, N),
// SetPrevious(Item, P). LessOrEqual(A, B) is true when A sorts before or equal to B.
template <class T, class TLinks, class TLess>
void MergeSortList(T*& First, T*& Last, const TLinks& Links, const TLess& LessOrEqual);
