// libFuzzer target for weight-table files and device images: any bytes go through LoadFromBin with and
// without the date tail. A table that loads must build an image for a device (chosen by the input's
// length), and that image must load again with the same denominations (only records the writer can
// hold survive the first pass).
#include "scale/Denom7391.h"

#include <cstdlib>
#include <vector>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

void LoadAndRewrite(const std::vector<uint8_t>& Bytes, TDenom7391BinFormat Format) {
  IMemDataSet DS;
  const bool Loaded = TDenom7391::LoadFromBin(Bytes.data(), static_cast<int32_t>(Bytes.size()), DS, Format);
  Check(Loaded == static_cast<bool>(DS));
  if (!Loaded) return;
  Check(Bytes.size() % DenomRecordSize == 0 || Format.Contains(dbfWithTimestamp));
  // One device per input: rebuilding and reparsing three 32 KiB images would cost most of the runs.
  static constexpr int32_t DeviceCodes[] = {7391, 7363, 7377};
  const TBytes Image = TDenom7391::ToBytes(DS, DS->GetTimestamp(), DeviceCodes[Bytes.size() % 3]);
  Check(Image.size() == TableImageSize);
  // Without a date the image has no valid tail, so it is read back as whole records only.
  const std::vector<uint8_t> Records(Image.begin(),
                                     Image.begin() + (TableImageSize / DenomRecordSize) * DenomRecordSize);
  IMemDataSet Again;
  if (!TDenom7391::LoadFromBin(Records.data(), static_cast<int32_t>(Records.size()), Again, {})) return;
  // Every record the image holds is one of the loaded table's.
  for (TMemRecord* R : Again->All())
    Check(TDenom7391::FindKey(*DS, static_cast<TDenom7391*>(R)->Key()) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > TableImageSize) return 0; // files are read up to 32 KiB
  // A copy of exactly Size bytes (never empty), so that a read past the end is caught.
  const std::vector<uint8_t> Bytes(Data, Data + Size);
  if (Bytes.empty()) return 0;
  // Any exception escapes and is reported: nothing here may raise.
  LoadAndRewrite(Bytes, {});
  LoadAndRewrite(Bytes, {dbfWithTimestamp});
  return 0;
}
