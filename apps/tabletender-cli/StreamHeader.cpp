// The field entries of a data-set stream as written. The engine's reader turns calculated fields into
// stored ones and forgets that they were calculated; the dump needs the flags as the file has them to
// write the same file again.
#include "DataSetJson.h"

#include "CliCommon.h"

namespace {

class THeaderReader {
public:
  explicit THeaderReader(std::span<const uint8_t> Bytes) : FBytes(Bytes) {}

  uint64_t VarUInt() {
    uint64_t R = 0;
    for (int Shift = 0; Shift < 64; Shift += 7) {
      const uint8_t B = Byte();
      R |= static_cast<uint64_t>(B & 0x7F) << Shift;
      if (!(B & 0x80)) return R;
    }
    CliFail("damaged data-set stream header");
  }
  void Skip(uint64_t N) {
    if (N > FBytes.size() - FPos) CliFail("damaged data-set stream header");
    FPos += static_cast<size_t>(N);
  }
  // A text: zigzag32 of -(UTF-8 bytes) or +(UTF-16 code units), then the bytes.
  void SkipText() {
    const auto U = static_cast<uint32_t>(VarUInt());
    const int64_t S = static_cast<int32_t>((U >> 1) ^ (0u - (U & 1)));
    Skip(S < 0 ? static_cast<uint64_t>(-S) : 2 * static_cast<uint64_t>(S));
  }

private:
  uint8_t Byte() {
    if (FPos >= FBytes.size()) CliFail("damaged data-set stream header");
    return FBytes[FPos++];
  }
  std::span<const uint8_t> FBytes;
  size_t FPos = 0;
};

} // namespace

std::vector<uint8_t> ReadStreamFieldFlags(std::span<const uint8_t> Stream) {
  THeaderReader In(Stream);
  In.VarUInt();          // magic
  In.SkipText();         // name
  In.VarUInt();          // tag
  In.Skip(8);            // time stamp
  In.Skip(In.VarUInt()); // reserved
  const uint64_t F = In.VarUInt();
  std::vector<uint8_t> Flags;
  for (uint64_t I = 0; I < F; ++I) {
    In.VarUInt(); // type
    In.SkipText();
    Flags.push_back(static_cast<uint8_t>(In.VarUInt()));
    In.VarUInt(); // tag
  }
  return Flags;
}
