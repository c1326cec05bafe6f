// Out-of-line parts of the byte-order and BCD helpers: the frame helper and the range errors.
#include "scale/EndianUtils.h"

#include "base/Exceptions.h"
#include "base/Format.h"

void RaiseEndianRange(uint32_t Value, int Bits) {
  throw ERangeError(Format("Value %u does not fit in %d bits", {Value, Bits}));
}

AnsiString WordToStr(uint16_t Value) {
  return AnsiString{static_cast<char>(Value >> 8), static_cast<char>(Value & 0xFF)};
}

uint8_t IntToBCD(int Value) {
  if (Value < 0 || Value > 99) throw ERangeError(Format("Value %d out of BCD range (0 to 99)", {Value}));
  return static_cast<uint8_t>(((Value / 10) << 4) | (Value % 10));
}
