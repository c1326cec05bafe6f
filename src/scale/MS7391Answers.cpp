// Decoders of the scale's fixed-length answers and the live-mode unit tags.
#include "scale/MS7391Answers.h"

#include "scale/EndianUtils.h"
#include "scale/MS7391Codes.h"

// Checks the four bytes that end the answer at Length, not the end of Buffer, so bytes of a
// following answer do no harm. A Length below 4 could not hold "OK\r\n" and is refused.
bool AnswerAccepted(std::span<const uint8_t> Buffer, size_t Length) {
  if (Length < 4 || Buffer.size() < Length) return false;
  return IsHandshake(Buffer.subspan(Length - 4).first<4>());
}

// The version word is read high byte first from bytes 0 and 1. For example, 0x1123 gives
// NewProtocol true and Version 0x123 = 291 x 0.01 = 2.91. The fields are filled even when the
// answer was refused.
bool DecodeSoftwareVersionAnswer(std::span<const uint8_t> Buffer, TSoftwareVersionAnswer& Result) {
  if (Buffer.size() < AnswerLenVersionSoftware) return false;
  TSoftwareVersionAnswer R;
  R.Accepted = AnswerAccepted(Buffer, AnswerLenVersionSoftware);
  R.Word = static_cast<uint16_t>(Buffer[0] << 8 | Buffer[1]);
  R.NewProtocol = (R.Word & 0xF000) != 0;
  R.Version = (R.Word & 0x0FFF) * 0.01;
  Result = R;
  return true;
}

// A bad moment zeroes Version, so a caller never sees what a half-failed TryBCDToDateTime left in
// it.
bool DecodeWeightTableVersionAnswer(std::span<const uint8_t> Buffer, TWeightTableVersionAnswer& Result) {
  if (Buffer.size() < AnswerLenVersionWeightTable) return false;
  TWeightTableVersionAnswer R;
  R.Accepted = AnswerAccepted(Buffer, AnswerLenVersionWeightTable);
  R.ValidMoment = TryBCDToDateTime(Buffer.first<6>(), R.Version);
  if (!R.ValidMoment) R.Version = 0;
  Result = R;
  return true;
}

// Unlike the version word, the device code is low byte first: bytes 0x8B 0x1C give 0x1C8B = 7307.
bool DecodeHardwareIDAnswer(std::span<const uint8_t> Buffer, THardwareIDAnswer& Result) {
  if (Buffer.size() < AnswerLenHardwareID) return false;
  THardwareIDAnswer R;
  R.Accepted = AnswerAccepted(Buffer, AnswerLenHardwareID);
  R.DeviceCode = Buffer[0] | Buffer[1] << 8;
  Result = R;
  return true;
}

// The display record is read from byte 2 whether or not the answer was accepted. Only Accepted
// tells whether it means anything.
bool DecodeDisplayAnswer(std::span<const uint8_t> Buffer, TDisplayAnswer& Result) {
  if (Buffer.size() < AnswerLenDisplay) return false;
  TDisplayAnswer R;
  R.Accepted = Buffer[0] == 0x02 && Buffer[1] == 0x00 && AnswerAccepted(Buffer, AnswerLenDisplay);
  ReadWireRecord(Buffer.subspan(2), R.Display);
  Result = R;
  return true;
}

// Byte 0 is skipped. First and last address are big-endian at bytes 1-2 and 3-4. This answer has
// no "OK" of its own to check. For example, First 0x0100 and Last 0x01EF give Count 240. Last
// below First gives a Count of 0 or less, which is invalid. The cap of 247 keeps offset 6 + Count
// within the 255 bytes.
bool DecodeMemoryBlockAnswer(std::span<const uint8_t> Buffer, TMemoryBlockAnswer& Result) {
  if (Buffer.size() < AnswerLenMemoryBlock) return false;
  TMemoryBlockAnswer R;
  R.First = static_cast<uint16_t>(Buffer[1] << 8 | Buffer[2]);
  R.Last = static_cast<uint16_t>(Buffer[3] << 8 | Buffer[4]);
  R.Count = R.Last - R.First + 1;
  R.Valid = R.Count >= 1 && R.Count <= static_cast<int32_t>(MemoryBlockMaxData);
  if (R.Valid) R.Data = Buffer.subspan(MemoryBlockDataOffset, static_cast<size_t>(R.Count));
  Result = R;
  return true;
}

// Each unit except the display and acknowledge has two tags (0x10xx and 0x11xx) that decode the
// same way.
TLiveUnit7391 ClassifyLiveTag(uint16_t Tag) {
  switch (Tag) {
  case 0x1000:
    return luDisplay;
  case 0x1001:
  case 0x1101:
    return luCountLine;
  case 0x1002:
  case 0x1102:
    return luCountReset;
  case 0x1003:
  case 0x1103:
    return luRefBank;
  case 0x1004:
  case 0x1104:
    return luError;
  case 0x4F4B:
    return luAcknowledge;
  default:
    return luUnknown;
  }
}

// Unknown units get 0, as their length cannot be known. The decoder reads error and acknowledge
// units with its own counts that include the 2-byte tag (8 and 4).
size_t LiveUnitLength(TLiveUnit7391 Unit) {
  switch (Unit) {
  case luDisplay:
    return sizeof(TMS7391Display);
  case luCountLine:
    return sizeof(TCountRecord7391Live);
  case luCountReset:
    return 4;
  case luRefBank:
    return sizeof(TRefBankRecordLive);
  case luError:
    return 6;
  case luAcknowledge:
    return 2;
  case luUnknown:
    break;
  }
  return 0;
}
