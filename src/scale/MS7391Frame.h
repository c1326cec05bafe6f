// Command frames sent to the MS7391 scale: the "$MS" prefix with a command byte, the lone "Q" that
// leaves live mode, and the 64-byte memory write frame with its CRC-16/XMODEM.
#pragma once

#include "base/Text.h"

#include <array>
#include <cstdint>
#include <span>

inline constexpr char MS7391CommandPrefix[] = "$MS";
inline constexpr char MS7391Quit = 'Q';

// "$MS" followed by the command byte; parameters are appended by the caller (WordToStr for addresses).
AnsiString MS7391Command(uint8_t Command);

// CRC-16 with polynomial 0x1021, initial value 0, MSB first, no final XOR.
uint16_t CalcCRC16XModem(std::span<const uint8_t> Data);

inline constexpr uint8_t MS7391WriteCommand = 0x14;
inline constexpr size_t WriteFrameSize = 64;
inline constexpr size_t WriteFrameMaxData = 55;
inline constexpr size_t WriteFrameCRCOffset = 62;
using TWriteFrame7391 = std::array<uint8_t, WriteFrameSize>;

// "$MS", 0x14, Start (BE16), the length byte, the data zero-padded to 55 bytes, and the CRC of the
// first 62 bytes high byte first. Raises ERangeError unless 1 <= size <= 55 and Start + size <= 65536.
TWriteFrame7391 BuildWriteFrame(uint16_t Start, std::span<const uint8_t> Data);
