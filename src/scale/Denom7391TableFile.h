// A table file as the programs take it from the user: a denominations file (".mds", the data-set
// stream) or a weight-table file (".bin", the scale's table image or just its records), told apart by
// the extension.
#pragma once

#include "base/Exceptions.h"
#include "dataset/MemDataSet.h"

TT_DECLARE_EXCEPTION(ETableFileError, Exception);

enum TTableFileKind { tfkDenominations, tfkWeightTable };

// The kind of File by its extension, in any case. Raises ETableFileError for any other extension.
TTableFileKind TableFileKindOf(const UnicodeString& File);

// Loads and checks the table in File. A whole image is named by the region name it keeps beside the
// records, as a table read from the scale is. Raises ETableFileError, naming the file, when the file is
// not a table of its kind; errors of opening and of the stream reader pass through.
IMemDataSet LoadTableFile(const UnicodeString& File, TTableFileKind Kind);
IMemDataSet LoadTableFile(const UnicodeString& File);
