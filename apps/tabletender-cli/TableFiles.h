// The table as "table show" prints it, for the other command groups that show tables (the official
// list and the merge).
#pragma once

#include "JsonText.h"

#include "dataset/MemDataSet.h"

// The JSON object "table show" prints.
TJson TableJsonOf(const IMemDataSet& DS);
