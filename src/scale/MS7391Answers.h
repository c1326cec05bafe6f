// Answers of the MS7391 scale: their fixed lengths, the decoders of each layout and the unit tags of
// live mode. Answers carry no length or checksum; an answer whose last four bytes are not "OK\r\n"
// means the scale refused the command.
#pragma once

#include "base/DateTime.h"
#include "scale/MS7391Records.h"

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t AnswerLenVersionSoftware = 6;
inline constexpr size_t AnswerLenVersionWeightTable = 12;
inline constexpr size_t AnswerLenHardwareID = 6;
inline constexpr size_t AnswerLenDisplay = 42;
inline constexpr size_t AnswerLenKeyPress = 5;
inline constexpr size_t AnswerLenOK = 4;
inline constexpr size_t AnswerLenMemoryBlock = 255; // followed by a separate "OK\r\n"
inline constexpr size_t MemoryBlockDataOffset = 6;
inline constexpr size_t MemoryBlockMaxData = 247;

// True when the answer's bytes Length-4 to Length-1 are "OK\r\n"; false when fewer than Length are given.
bool AnswerAccepted(std::span<const uint8_t> Buffer, size_t Length);

// Every decoder reads the first bytes of Buffer and returns false, leaving the result alone, when
// Buffer is shorter than the answer.

struct TSoftwareVersionAnswer {
  bool Accepted = false;
  uint16_t Word = 0;
  bool NewProtocol = false; // bits 15-12 not all zero: a 7363 or later, which also knows its hardware ID
  double Version = 0;       // (Word and 0x0FFF) x 0.01
};
bool DecodeSoftwareVersionAnswer(std::span<const uint8_t> Buffer, TSoftwareVersionAnswer& Result);

struct TWeightTableVersionAnswer {
  bool Accepted = false;
  bool ValidMoment = false; // the six BCD bytes form a date and time
  TDateTime Version = 0;
};
bool DecodeWeightTableVersionAnswer(std::span<const uint8_t> Buffer, TWeightTableVersionAnswer& Result);

struct THardwareIDAnswer {
  bool Accepted = false;
  int32_t DeviceCode = 0; // LE16
};
bool DecodeHardwareIDAnswer(std::span<const uint8_t> Buffer, THardwareIDAnswer& Result);

struct TDisplayAnswer {
  bool Accepted = false; // also requires the leading 0x02 0x00
  TMS7391Display Display{};
};
bool DecodeDisplayAnswer(std::span<const uint8_t> Buffer, TDisplayAnswer& Result);

struct TMemoryBlockAnswer {
  uint16_t First = 0;
  uint16_t Last = 0;             // inclusive
  int32_t Count = 0;             // Last - First + 1, may be 0 or negative in a broken answer
  bool Valid = false;            // 1 <= Count <= 247
  std::span<const uint8_t> Data; // Count bytes from offset 6 of Buffer when Valid, else empty
};
bool DecodeMemoryBlockAnswer(std::span<const uint8_t> Buffer, TMemoryBlockAnswer& Result);

// Live mode: every unit starts with a BE16 tag.
enum TLiveUnit7391 { luDisplay, luCountLine, luCountReset, luRefBank, luError, luAcknowledge, luUnknown };
TLiveUnit7391 ClassifyLiveTag(uint16_t Tag);
// Bytes following the tag: 40, 19, 4 ("OK\r\n"), 13, 6 (error code and "OK\r\n"), 2 ("\r\n"); 0 for unknown.
size_t LiveUnitLength(TLiveUnit7391 Unit);
