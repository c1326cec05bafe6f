// Currency and value codes, item type names and the BCD date-time and region-name fields.
#include "scale/MS7391Codes.h"

#include "base/Exceptions.h"
#include "scale/EndianUtils.h"

#include <cmath>

// Index 6 is ten million, not one million: the scale's table has no 10^6 step.
const double ValueCodeMultiplier[16] = {1,          10, 100, 1000, 10000, 100000, 10000000, 100000000,
                                        1000000000, -1, -1,  -1,   -1,    -1,     -1,       -1};
// Only nine of the sixteen mantissa entries are valid; the others hold -1.
const double ValueCodeMantissa[16] = {-1,  0.1,  0.2,   0.3, 0.4, 0.5, 0.6, -1,
                                      0.8, 0.25, 0.125, -1,  -1,  -1,  -1,  -1};

// itVoucher, itToken and every unnamed number fall to the default, e.g. 3 gives "T3".
UnicodeString ItemTypeName(uint8_t Typ) {
  switch (Typ) {
  case itCoin:
    return u"Coin";
  case itNote:
    return u"Note";
  case itCup:
    return u"Cup";
  case itTillcup:
    return u"Tillcup";
  case itAutoroll:
    return u"Autoroll";
  case itRoll:
    return u"Roll";
  case itBag:
    return u"Bag";
  case itAutobag:
    return u"Autobag";
  case itBundle:
    return u"Bundle";
  case itClip:
    return u"Clip";
  case itSleeve:
    return u"Sleeve";
  default:
    return u"T" + IntToStr(Typ);
  }
}

// Each letter is 5 bits with 0x40 ORed back, so a field of 0 gives "@". The top bit is never read.
UnicodeString DecodeCurrencyCode(uint16_t Code) {
  return UnicodeString{static_cast<char16_t>(((Code >> 10) & 0x1F) | 0x40),
                       static_cast<char16_t>(((Code >> 5) & 0x1F) | 0x40),
                       static_cast<char16_t>((Code & 0x1F) | 0x40)};
}

// Each character gives its offset from 0x40. For "EUR": E=5, U=21, R=18, so 5<<10 | 21<<5 | 18 =
// 5810 = 0x16B2. Bit 15 is never set, and Code is left alone on refusal.
bool TryEncodeCurrencyCode(UnicodeStringView Letters, uint16_t& Code) {
  if (Letters.size() != 3) return false;
  uint16_t R = 0;
  for (const char16_t C : Letters) {
    if (C < 0x40 || C > 0x5F) return false;
    R = static_cast<uint16_t>((R << 5) | (C - 0x40));
  }
  Code = R;
  return true;
}

// For example, 0x25 is 100 x 0.5 = 50, and 0x19 is 10 x 0.25 = 2.5. 0x07 gives -1 x 1 = -1. fabs
// makes two invalid halves (-1 x -1) come out as -1 too.
double ValueCodeToRaw(uint8_t Code) {
  const double M = ValueCodeMultiplier[Code >> 4];
  const double F = ValueCodeMantissa[Code & 0x0F];
  if (M < 0 || F < 0) return -std::fabs(M * F);
  return M * F;
}

// Requires both halves valid, which matches ValueCodeToRaw being positive.
bool IsValidValueCode(uint8_t Code) {
  return ValueCodeMultiplier[Code >> 4] > 0 && ValueCodeMantissa[Code & 0x0F] > 0;
}

// Nibbles are not checked here. TryEncodeDate and TryEncodeTime decide validity, so a byte like
// 0x1A (20) fails only if it gives an impossible field. Result is untouched on failure.
bool TryBCDToDateTime(std::span<const uint8_t, 6> Src, TDateTime& Result) {
  TDateTime Date, Time;
  if (!TryEncodeDate(2000 + BCDToInt(Src[0]), BCDToInt(Src[1]), BCDToInt(Src[2]), Date)) return false;
  if (!TryEncodeTime(BCDToInt(Src[3]), BCDToInt(Src[4]), BCDToInt(Src[5]), 0, Time)) return false;
  Result = Date + Time;
  return true;
}

// Milliseconds are dropped. The year becomes Year - 2000, which IntToBCD accepts only from 0 to
// 99.
void DateTimeToBCD(TDateTime D, std::span<uint8_t, 6> Dest) {
  int Y, M, Dd, H, N, S, Ms;
  DecodeDate(D, Y, M, Dd);
  DecodeTime(D, H, N, S, Ms);
  const int Parts[6] = {Y - 2000, M, Dd, H, N, S};
  uint8_t Out[6];
  for (int I = 0; I < 6; ++I)
    Out[I] = IntToBCD(Parts[I]); // all or nothing on a range error
  for (int I = 0; I < 6; ++I)
    Dest[I] = Out[I];
}

// Filler bytes are skipped wherever they lie, not just at the end, so the remaining characters
// close up.
UnicodeString DecodeRegionName(std::span<const uint8_t, 8> Src) {
  AnsiString Name;
  for (const uint8_t B : Src)
    if (B != 0x00 && B != 0xFF) Name += static_cast<char>(B);
  return AnsiToUnicode(Name);
}
