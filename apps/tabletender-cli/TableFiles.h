// Table files as the "table" commands read and show them, for the other command groups that work on
// tables (the official list and the merge).
#pragma once

#include "JsonText.h"

#include "dataset/MemDataSet.h"

#include <string>

// A denominations file (.mds) or weight-table file (.bin) by its extension; raises ECliError for any
// other name or a file that holds no table.
IMemDataSet LoadTableFileByName(const std::string& File);
// The JSON object "table show" prints.
TJson TableJsonOf(const IMemDataSet& DS);
