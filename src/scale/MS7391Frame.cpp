// Command frames and the checksummed memory write frame of the MS7391 scale.
#include "scale/MS7391Frame.h"

#include "base/Exceptions.h"
#include "base/Format.h"

#include <algorithm>

// The prefix plus one raw byte: command 0x14 gives "$MS" followed by byte 0x14.
AnsiString MS7391Command(uint8_t Command) {
  AnsiString R(MS7391CommandPrefix);
  R += static_cast<char>(Command);
  return R;
}

uint16_t CalcCRC16XModem(std::span<const uint8_t> Data) {
  uint16_t Crc = 0;
  for (const uint8_t B : Data) {
    // Each byte enters the high half of the register and is shifted out bit by bit, XORing 0x1021
    // whenever the top bit leaves.
    Crc ^= static_cast<uint16_t>(B << 8);
    for (int I = 0; I < 8; ++I)
      Crc = (Crc & 0x8000) ? static_cast<uint16_t>((Crc << 1) ^ 0x1021) : static_cast<uint16_t>(Crc << 1);
  }
  return Crc;
}

TWriteFrame7391 BuildWriteFrame(uint16_t Start, std::span<const uint8_t> Data) {
  if (Data.empty() || Data.size() > WriteFrameMaxData)
    throw ERangeError(
        Format("Write frame data must be 1 to %d bytes, not %d", {WriteFrameMaxData, Data.size()}));
  // The end may reach 0x10000 exactly: Start 0xFFC9 with 55 bytes ends at 65536 and passes.
  if (Start + Data.size() > 0x10000)
    throw ERangeError(Format("Write of %d bytes at %4.4X passes the end of memory", {Data.size(), Start}));
  // Zero-initialised, so the data bytes beyond the given length are zero padding, which the CRC
  // also covers.
  TWriteFrame7391 F{};
  F[0] = '$';
  F[1] = 'M';
  F[2] = 'S';
  F[3] = MS7391WriteCommand;
  F[4] = static_cast<uint8_t>(Start >> 8);
  F[5] = static_cast<uint8_t>(Start);
  F[6] = static_cast<uint8_t>(Data.size());
  std::copy(Data.begin(), Data.end(), F.begin() + 7);
  // The CRC covers bytes 0 to 61 and is stored high byte first in the last two bytes.
  const uint16_t Crc = CalcCRC16XModem(std::span<const uint8_t>(F.data(), WriteFrameCRCOffset));
  F[62] = static_cast<uint8_t>(Crc >> 8);
  F[63] = static_cast<uint8_t>(Crc);
  return F;
}
