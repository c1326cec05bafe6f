// JSON text of the command line on nlohmann-json. Data-set texts are UTF-16 and may hold unpaired
// surrogates, which JSON can only carry as "\uXXXX" escapes and nlohmann-json neither writes nor
// reads. Such code units travel through the documents "tunnelled": U+FDD0 (a noncharacter) followed by
// U+E000 + (unit - 0xD800), and a genuine U+FDD0 as U+FDD0 U+FDD1. DumpJson and ParseJson translate
// between the tunnel and the escapes, so callers see ordinary documents and exact UTF-16.
#pragma once

#include "base/Text.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// Members keep the order in which they were added.
using TJson = nlohmann::ordered_json;

// A JSON string value for UTF-16 text (unpaired surrogates tunnelled).
TJson JsonString(UnicodeStringView S);
// The UTF-16 text of a string value made by JsonString or read by ParseJson.
UnicodeString UnicodeOfJson(const TJson& J);

// Compact text (or indented by Indent spaces when Indent >= 0), tunnelled code units as escapes.
std::string DumpJson(const TJson& J, int Indent = -1);
// Raises ECliError "invalid JSON: ..." on a syntax error.
TJson ParseJson(std::string_view Text);

// Floating-point values: finite ones as numbers that read back to the same bits (a Single as the
// double it converts to exactly); the others as the strings "Infinity", "-Infinity", "NaN" (the
// default quiet NaN) and "NaN:0x<bits in hexadecimal>" for any other NaN.
TJson DoubleToJson(double V);
TJson SingleToJson(float V);
// What reads a value written above (also integers); false for any other JSON value.
bool TryJsonToDouble(const TJson& J, double& V);
bool TryJsonToSingle(const TJson& J, float& V);
