// Index structures of data sets: hash tables, AVL trees and static sorted arrays, all working on nodes
// embedded in the record blocks (see MemTypes.h). The data set decides when a record enters or leaves
// an index; these functions keep the structures.
#pragma once

#include "dataset/MemTypes.h"

#include <vector>

// Node bytes an index kind needs in every record (0 for static kinds).
int32_t MemIndexNodeSize(TMemIndexType Kind);
// Whether the kind may index a field of the given type.
bool MemIndexTypeAllowed(TMemIndexType Kind, TMemFieldType FieldType);

// Installs Add, Find, FindBuf, Delete for every kind and key type, and First, Last, Next and Previous
// for tree and static kinds (hash indexes walk the list; the data set installs those). Sets up a hash
// index's table (MinimumSize 256) and a static index's counters. Kinds without a buffer search get a
// FindBuf that raises "FindByBuffer not supported.".
void InitIndexFunctions(TMemIndexDescriptor& Index);

// Rehashes into NewSize buckets (a power of two, at least MinimumSize).
void HashResize(TMemIndexDescriptor& Index, int32_t NewSize);
// Empties the index as Clear does: RecordCount 0, no root, hash table back to MinimumSize, static
// index marked for rebuilding.
void ResetIndex(TMemIndexDescriptor& Index);
// Replaces a static index's array by Records (the non-null-keyed records in list order), sorted by key
// and then by record address.
void BuildStaticIndex(TMemIndexDescriptor& Index, std::vector<TMemRecord*> Records);

// Field comparators used by TMemRecord.Compare: strings through the user locale's collation, or the
// natural collation when Natural is set.
TMemCompareFunction GetFieldComparator(TMemFieldType FieldType, bool Natural);
// Comparators of Sort by one field: like GetFieldComparator, but strings compare ordinally (unsigned
// bytes or code units, shorter first) unless Natural.
TMemCompareFunction GetSortComparator(TMemFieldType FieldType, bool Natural);

// Natural collation of two strings: -1, 0 or +1.
int NaturalCompareAnsi(std::string_view A, std::string_view B);
int NaturalCompareUnicode(std::u16string_view A, std::u16string_view B);
// The user locale's case-sensitive string comparison (ICU collation of the process's locale).
int LocaleCompareAnsi(std::string_view A, std::string_view B);
int LocaleCompareUnicode(std::u16string_view A, std::u16string_view B);
