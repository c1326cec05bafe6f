// Loading and saving whole data sets through streams, files and byte arrays, with the load and save
// flags of the callers (quiet loads, string sharing, static indexes, natural collation, no overwrite).
#pragma once

#include "base/Set.h"
#include "dataset/DataSetBinaryStreamer.h"
#include "platform/Streams.h"

#include <span>

// Load flags; as a byte: dlfQuiet 1, dlfUnDouble 2, dlfRewind 4, dlfStaticIndexes 8, dlfCollateNatural 16.
enum TDataSetLoadFlag : uint8_t { dlfQuiet = 0, dlfUnDouble = 1, dlfRewind = 2, dlfStaticIndexes = 3, dlfCollateNatural = 4 };
using TDataSetLoadFlags = TSet<TDataSetLoadFlag>;
// Save flags; as a byte: dsfNoOverwrite 1, dsfRewind 2, dsfForceDirectories 4.
enum TDataSetSaveFlag : uint8_t { dsfNoOverwrite = 0, dsfRewind = 1, dsfForceDirectories = 2 };
using TDataSetSaveFlags = TSet<TDataSetSaveFlag>;

// DataSet is the loaded data set, or none after a failure; with dlfQuiet failures give none instead of
// an error.
void LoadDataSetFromStream(TStream* Stream, TDataSetLoadFlags LoadFlags, TMemRecordClass RecordClass,
                           IMemDataSet& DataSet);
// The file is read through a 64 KiB buffer with others denied writing; dlfRewind does not apply.
void LoadDataSetFromFile(const UnicodeString& FileName, TDataSetLoadFlags LoadFlags, TMemRecordClass RecordClass,
                         IMemDataSet& DataSet);
// dlfRewind does not apply.
void LoadDataSetFromBytes(std::span<const uint8_t> Bytes, TDataSetLoadFlags LoadFlags, TMemRecordClass RecordClass,
                          IMemDataSet& DataSet);

void SaveDataSetToStream(const IMemDataSet& DataSet, TStream* Stream, TDataSetSaveFlags SaveFlags = {},
                         const TSaveIndexEvent& OnSaveIndex = nullptr, const TDataSetRecordEvent& OnFilter = nullptr);
// The new content is written beside the file and renamed over it, so a failed save leaves an existing
// file as it was; dsfRewind does not apply.
void SaveDataSetToFile(const IMemDataSet& DataSet, const UnicodeString& FileName, TDataSetSaveFlags SaveFlags = {},
                       const TSaveIndexEvent& OnSaveIndex = nullptr, const TDataSetRecordEvent& OnFilter = nullptr);

// The stream form of DataSet; empty for none.
TBytes DataSetToBytes(const IMemDataSet& DataSet);
// A new data set with the same metadata (record class included) and records; none for none.
// Calculated fields come back as stored fields holding their values.
IMemDataSet CopyDataSetWithRecords(const IMemDataSet& DataSet);
