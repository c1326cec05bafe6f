// The binary stream form of a whole data set (name, tag, time stamp, fields, indexes, records) and
// the streamer that writes a data set to a stream and reads one back into a new data set. The byte
// format is the one of the denominations and translation files, so every byte here is a file format.
#pragma once

#include "dataset/AnsiStringSet.h"
#include "dataset/DataSetErrors.h"
#include "dataset/MemDataSet.h"
#include "platform/Streams.h"

#include <functional>
#include <memory>
#include <vector>

TT_DECLARE_EXCEPTION(EDataSetIOException, EDatasetException);

inline constexpr uint32_t DataSetStreamMagic = 0x10203040;
inline constexpr const char* SInvalidFileFormat = "MemDataSet: Invalid file format.";
inline constexpr const char* SUnknownVersion = "MemDataSet: Invalid file format: unknown version.";

// (Rec, in/out ProcessRecord): whether Rec is written.
using TDataSetRecordEvent = std::function<void(TMemRecord* Rec, bool& ProcessRecord)>;
// (Name, Index, in/out SaveIndex): whether the index is written.
using TSaveIndexEvent = std::function<void(const UnicodeString& Name, int32_t Index, bool& SaveIndex)>;
class TDataSetBinaryStreamer;
// Called while loading, after fields and indexes and before the first record.
using TOnEditDataSetEvent = std::function<void(TDataSetBinaryStreamer& Sender)>;

class TDataSetBinaryStreamer {
public:
  TDataSetBinaryStreamer() = default;
  TDataSetBinaryStreamer(const TDataSetBinaryStreamer&) = delete;
  TDataSetBinaryStreamer& operator=(const TDataSetBinaryStreamer&) = delete;
  ~TDataSetBinaryStreamer();

  // The stream is not owned.
  TStream* Stream() const { return FStream; }
  void SetStream(TStream* Value) { FStream = Value; }
  const IMemDataSet& DataSet() const { return FDataSet; }
  void SetDataSet(const IMemDataSet& Value) { FDataSet = Value; }
  TMemRecordClass RecordClass() const { return FClass; }
  void SetRecordClass(TMemRecordClass Value) { FClass = Value; }
  const TDataSetRecordEvent& OnFilterRecordEvent() const { return FOnFilter; }
  void SetOnFilterRecordEvent(TDataSetRecordEvent Value) { FOnFilter = std::move(Value); }
  const TSaveIndexEvent& OnSaveIndexEvent() const { return FOnSaveIndexEvent; }
  void SetOnSaveIndexEvent(TSaveIndexEvent Value) { FOnSaveIndexEvent = std::move(Value); }
  const TOnEditDataSetEvent& OnEditDataSet() const { return FOnEditDataSet; }
  void SetOnEditDataSet(TOnEditDataSetEvent Value) { FOnEditDataSet = std::move(Value); }
  // Whether loading may read past the end of the data set's bytes (the caller owns the rest of the
  // stream), which allows reading in large blocks. Off by default: the stream is left right after the
  // data set's last byte.
  bool ReadAhead() const { return FReadAhead; }
  void SetReadAhead(bool Value) { FReadAhead = Value; }

  // Writes DataSet to Stream.
  void SaveToStream();
  // Reads Stream into a new data set left in DataSet. UnDouble shares equal 8-bit strings among the
  // records; MakeIndexStatic turns ordered indexes into static ones; CollateNatural gives string fields
  // the natural collation. On failure DataSet is cleared and the error passed on.
  void LoadFromStream(bool UnDouble = false, bool MakeIndexStatic = false, bool CollateNatural = false);
  // The same from a memory block (the bytes are read in place).
  void LoadFromMemory(const uint8_t* Data, size_t Size, bool UnDouble = false, bool MakeIndexStatic = false,
                      bool CollateNatural = false);
  // The flag byte of every field entry of the last load as the stream holds it: the loaded data set
  // keeps only the flags this engine knows and turns calculated fields into stored ones.
  const std::vector<uint8_t>& WrittenFieldFlags() const { return FWrittenFieldFlags; }

private:
  class TSource;
  void Load(TSource& Source, bool UnDouble, bool MakeIndexStatic, bool CollateNatural);

  IMemDataSet FDataSet;
  TStream* FStream = nullptr;
  TMemRecordClass FClass = nullptr;
  TDataSetRecordEvent FOnFilter;
  std::unique_ptr<TAnsiStringSet> FUnDouble;
  bool FMakeIndexesStatic = false;
  TSaveIndexEvent FOnSaveIndexEvent;
  TOnEditDataSetEvent FOnEditDataSet;
  bool FReadAhead = false;
  std::vector<uint8_t> FWrittenFieldFlags;
};
