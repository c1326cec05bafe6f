// libFuzzer target for the emulated scale: random host bytes, in random chunks and at random moments,
// fed to the device model of every family with its faults. Checks that every answer has one of the
// protocol's lengths and that no refused or malformed write reaches memory.
#include "ms7391-sim/MS7391SimDevice.h"
#include "scale/MS7391Frame.h"
#include "scale/MS7391MemoryMap.h"

#include <cstdlib>
#include <span>
#include <vector>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

class TFuzzOutput : public ISimDeviceOutput {
public:
  explicit TFuzzOutput(TMS7391SimDevice& D) : FDevice(D) {}
  void Answer(std::vector<uint8_t> Bytes) override {
    // Command answers (4, 5, 6, 12, 42, a memory block with its "OK") and the demo's live units.
    static const size_t Lengths[] = {4, 5, 6, 8, 12, 15, 21, 42, 259};
    bool Known = false;
    for (const size_t L : Lengths)
      Known = Known || Bytes.size() == L;
    Check(Known);
  }
  void CommandReceived(const TSimCommandRecord& R) override {
    if (R.Command != "write" || !R.Accepted) return;
    Check(R.CRC && *R.CRC && R.Start && R.Length && FDevice.Locked());
    const uint32_t Start = *R.Start, End = Start + static_cast<uint32_t>(*R.Length);
    Check(*R.Length >= 1 && *R.Length <= static_cast<int32_t>(WriteFrameMaxData) && End <= SimMemorySize);
    Check(Start / 64 == (End - 1) / 64);
  }
  void RebootRequested() override { Reboot = true; }
  bool Reboot = false;

private:
  TMS7391SimDevice& FDevice;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  static const int32_t Codes[] = {7391, 7363, 7377};
  TMS7391SimOptions O;
  O.DeviceCode = Codes[Data[0] % 3];
  O.Faults.CorruptReadEvery = Data[1] & 3;
  O.Faults.CorruptKind = static_cast<TSimCorruption>((Data[1] >> 2) % 3);
  O.Faults.MuteAfterCommands = (Data[1] & 0x20) ? Data[1] >> 6 : -1;
  O.Faults.RefuseWrites = (Data[1] & 0x10) != 0;
  TMS7391SimDevice Device(O, std::vector<uint8_t>(TableImageSize, 0), DemoSimLiveScript());
  TFuzzOutput Out(Device);
  TSimTime Now{};
  const std::span<const uint8_t> Rest(Data + 2, Size - 2);
  // Each chunk: a length byte (low 6 bits) and a pause byte, then the chunk itself.
  for (size_t Pos = 0; Pos < Rest.size();) {
    const size_t Len = std::min<size_t>(Rest[Pos] & 0x3F, Rest.size() - Pos - 1);
    const uint8_t Pause = Pos + 1 < Rest.size() ? Rest[Pos + 1] : 0;
    Pos += 2;
    if (Pos > Rest.size()) break;
    const size_t N = std::min(Len, Rest.size() - Pos);
    Now += std::chrono::milliseconds(Pause * 10);
    Device.RunLive(Now, Out);
    Device.Receive(Rest.subspan(Pos, N), Now, Out);
    if (Out.Reboot) {
      Device.PowerCycle();
      Out.Reboot = false;
    }
    Pos += N;
  }
  Check(!Device.NextLiveDue() || Device.InLiveMode());
  return 0;
}
