// Tables in the terms of denominations for people and scripts: "table show" as text, "table set"
// (switching currencies and denominations on and off without the window), "table diff", and the
// denomination changes a write to the scale makes.
#pragma once

#include "CliCommon.h"
#include "JsonText.h"

#include "dataset/MemDataSet.h"
#include "scale/Denom7391Diff.h"
#include "scale/TableTransfer.h"

#include <optional>
#include <string>


// The table in File; errors of reading it name the file and say what is wrong in words.
IMemDataSet LoadTableForUser(const std::string& File);

// "13 denominations (EUR)", "5 denominations (CHF, EUR)".
std::string TableSummary(const IMemDataSet& DS);
// "table show" for people: the name and date, then one line per denomination and version.
std::string TableText(const IMemDataSet& DS);

// The changes as JSON: one object per denomination (change, type, currency, value, fields).
TJson DiffJson(const TTableDiff& Diff);
// One line per changed denomination, and the name and date when they differ.
std::string DiffText(const TTableDiff& Diff);
// What a write of O changes on a scale holding Image; none when the image is no readable table.
std::optional<TTableDiff> DiffWithScale(const TBytes& Image, const TTableWriteOptions& O);

// Registers "table set" and "table diff" in the "table" group.
void AddTableEditCommands(CLI::App& App, TCliAction& Action);
