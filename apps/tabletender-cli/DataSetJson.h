// The JSON form of a whole data set, as "dataset dump" prints it and "dataset build" reads it:
//   {"name", "tag", "timestamp", "fields": [{"name", "type", "flags", "tag"}],
//    "indexes": [{"name", "kind", "field"}], "records": [[one value per field]]}
// Building from the form and saving gives the stream the form was dumped from, byte for byte.
#pragma once

#include "JsonText.h"

#include "dataset/MemDataSet.h"

#include <cstdint>
#include <span>
#include <vector>

// FieldFlags holds the flag bits of each field as the stream had them (the streamer's
// WrittenFieldFlags); the data set read back has lost mffCalculated.
TJson DataSetToJson(const TMemDataSet& DS, std::span<const uint8_t> FieldFlags);

// Raises ECliError naming the JSON position of a value of the wrong shape, type or range; errors of
// the engine (duplicate names or keys, an index on a calculated field) pass through. Fields flagged
// mffCalculated become calculated fields that give the listed values, so the saved stream has them
// flagged as it had.
IMemDataSet DataSetFromJson(const TJson& J);

