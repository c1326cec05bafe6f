// Row order by a view column, as a grid's header click sorts: by the field's value (the data set's
// Compare), by the display text in code-unit order when a display event makes the text, or by a
// natural, locale-aware comparison of the display texts. Comparison keys are taken once per row
// (values, collation sort keys, texts) and the rows then sorted stably, so a sort costs one key per
// row plus a stable sort of small keys.
#pragma once

#include "dataset/DataView.h"

#include <cstdint>
#include <vector>

// One row to sort: its record (none for a row whose record has left the source; such rows sort first)
// and its current position, which orders rows that compare equal.
struct TDataViewSortRow {
  TMemRecord* Rec;
  uint32_t Row;
};

// The current positions of Rows in their new order: sorted by view column Column, Descending
// reversing the comparison, rows that compare equal in the order of their current positions (a stable
// sort). Nulls sort before values. Rows may be given in any order (a caller walking its rows in memory
// order saves cache misses); positions must be distinct.
std::vector<uint32_t> SortRowsByViewColumn(TMemDataView& View, int32_t Column, bool Descending,
                                           const std::vector<TDataViewSortRow>& Rows);

// The natural comparison of display texts: the user locale's collation ignoring case and diacritics,
// with runs of digits compared as numbers. -1, 0 or +1.
int NaturalDisplayCompare(UnicodeStringView A, UnicodeStringView B);
