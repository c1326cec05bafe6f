// libFuzzer target for the data-set stream reader: arbitrary bytes must load or fail with the engine's
// error, never crash or leak, through both the in-place and the item-by-item reader. A data set that
// loads must write back a stream that loads to the same bytes again.
#include "dataset/DataSetIO.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Not a memory stream, so the reader takes it item by item.
class TPlainStream : public TStream {
public:
  TPlainStream(const uint8_t* Data, size_t Size) : FView(Data, static_cast<int64_t>(Size)) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FView.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return FView.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FView.Seek(Offset, Origin); }
  void SetSize(int64_t NewSize) override { FView.SetSize(NewSize); }

private:
  TReadOnlyExternalBufferStream FView;
};

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "%s\n", What);
  std::abort();
}

void CheckRoundTrip(const IMemDataSet& DS) {
  const TBytes Once = DataSetToBytes(DS);
  IMemDataSet Again;
  LoadDataSetFromBytes(Once, {}, nullptr, Again);
  if (!Again) Fail("a written stream did not load");
  if (DataSetToBytes(Again) != Once) Fail("a written stream did not load to the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  IMemDataSet InPlace;
  bool InPlaceFailed = false;
  try {
    LoadDataSetFromBytes({Data, Size}, {}, nullptr, InPlace);
  } catch (const Exception&) {
    InPlaceFailed = true;
  }
  if (InPlaceFailed == bool(InPlace)) Fail("a failed load returned a data set, or a load returned none");

  IMemDataSet ItemByItem;
  TPlainStream Plain(Data, Size);
  try {
    LoadDataSetFromStream(&Plain, {}, nullptr, ItemByItem);
  } catch (const Exception&) {
  }
  if (bool(ItemByItem) != bool(InPlace)) Fail("the two readers disagree");
  if (InPlace) {
    if (DataSetToBytes(InPlace) != DataSetToBytes(ItemByItem)) Fail("the two readers built different data sets");
    CheckRoundTrip(InPlace);
  }

  // With every option (string sharing, static indexes, natural collation); a quiet load never raises.
  IMemDataSet Options;
  LoadDataSetFromBytes({Data, Size}, {dlfQuiet, dlfUnDouble, dlfStaticIndexes, dlfCollateNatural}, nullptr, Options);
  if (Options) CheckRoundTrip(Options);
  return 0;
}
