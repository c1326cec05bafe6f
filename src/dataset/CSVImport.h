// Building a data set from delimited text: one nullable UTF-16 text field per column, named by a
// header line or "Column<n>", optionally with an ordered index on one column. The translation table is
// read this way from its tab-separated source.
#pragma once

#include "dataset/CSVParser.h"
#include "dataset/MemDataSet.h"

// DataSet is the new data set named "CSV", or none after a failure or for data without lines. Field
// texts are trimmed of spaces and control characters, upper-cased (ASCII letters) when UpperCase is
// set, and stored only when not empty and not equal to NullText. IndexColumn counts from 1; 0 for none.
// A byte-order mark decides the encoding; DefaultEncoding is that of text without one.
void LoadCSVDataSetFromStream(TStream* Stream, bool HasHeader, IMemDataSet& DataSet, const TAnsiCharSet& Quotes = {},
                              bool UpperCase = false, const UnicodeString& NullText = {}, int32_t IndexColumn = 0,
                              char Separator = '\t', TCSVEncoding DefaultEncoding = ceAnsi);
// A missing file is an error only when MustExist is set; the file is read whole and parsed in place.
void LoadCSVDataSetFromFile(const UnicodeString& FileName, bool MustExist, bool HasHeader, IMemDataSet& DataSet,
                            const TAnsiCharSet& Quotes = {}, bool UpperCase = false, const UnicodeString& NullText = {},
                            int32_t IndexColumn = 0, char Separator = '\t', TCSVEncoding DefaultEncoding = ceAnsi);
