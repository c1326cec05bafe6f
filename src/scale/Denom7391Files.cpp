// Denominations files: the "Denominations" data set read from the data-set stream format, from a
// stream, a byte array or a file. Files written before the second package slot existed gain its
// fields while they are read, and every loaded table gets its package slots completed and normalised.
// Weight-table files (the scale's raw table image) are read through the image parser.
#include "scale/Denom7391.h"

#include "base/Exceptions.h"
#include "dataset/DataSetBinaryStreamer.h"

#include <functional>

namespace {

inline constexpr uint32_t FileBufferSize = 65536;

// Runs before the first record is read, while fields may still be added.
void AddSecondContentSlot(TDataSetBinaryStreamer& Sender) {
  TMemDataSet& DS = *Sender.DataSet();
  if (DS.GetFieldIndex(TDenom7391::Content2FieldName(FirstPackageKind)) >= 0) return;
  for (int K = FirstPackageKind; K <= LastPackageKind; ++K)
    DS.AddField(mftWord, TDenom7391::Content2FieldName(static_cast<uint8_t>(K)));
}

// Slot 2 of an older file is empty; where both package weights are known, it holds what slot 1 holds.
void CompleteLoadedTable(const IMemDataSet& DS) {
  if (!DS || !TDenom7391::IsDenominationDataSet(*DS)) return;
  for (TMemRecord* R : DS->All()) {
    auto* D = static_cast<TDenom7391*>(R);
    for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
      const auto Kind = static_cast<uint8_t>(K);
      const uint16_t Content1 = D->PackageContent1(Kind);
      if (Content1 != 0 && D->PackageContent2(Kind) == 0 && D->PackageWeight1(Kind) > 0 &&
          D->PackageWeight2(Kind) > 0)
        D->SetPackageContent2(Kind, Content1);
    }
  }
  TDenom7391::CorrectPackages(DS);
}

IMemDataSet LoadTable(const std::function<void(TDataSetBinaryStreamer&)>& Read) {
  TDataSetBinaryStreamer Streamer;
  Streamer.SetRecordClass(TDenom7391::StaticClass());
  Streamer.SetOnEditDataSet(AddSecondContentSlot);
  Read(Streamer);
  IMemDataSet DS = Streamer.DataSet();
  CompleteLoadedTable(DS);
  return DS;
}

} // namespace

IMemDataSet TDenom7391::LoadFromStream(TStream* S) {
  if (!S) throw EDataSetIOException(std::string_view("Cannot load dataset from stream: stream not assigned"));
  return LoadTable([S](TDataSetBinaryStreamer& Streamer) {
    Streamer.SetStream(S);
    Streamer.LoadFromStream();
  });
}

IMemDataSet TDenom7391::LoadFromBytes(std::span<const uint8_t> B) {
  return LoadTable([B](TDataSetBinaryStreamer& Streamer) { Streamer.LoadFromMemory(B.data(), B.size()); });
}

IMemDataSet TDenom7391::LoadFromFile(const UnicodeString& Filename) {
  return LoadTable([&Filename](TDataSetBinaryStreamer& Streamer) {
    TFileStream File(Filename, fmOpenRead, fmShareDenyWrite);
    TReadOnlyBufferStream Buffered(&File, FileBufferSize, false);
    Streamer.SetStream(&Buffered);
    Streamer.SetReadAhead(true); // nothing reads the file after the data set
    Streamer.LoadFromStream();
  });
}

IMemDataSet TDenom7391::LoadFromBinFile(const UnicodeString& Filename) {
  const TBytes Bytes = ReadFileBytes(Filename, TableImageSize);
  if (Bytes.empty()) return {};
  return LoadFromBin(Bytes, {dbfWithTimestamp});
}
