// The packed codes of the scale's records: the 15-bit currency code, the 8-bit value code, item types
// with their display names, and the BCD date-time and region-name fields of the table image.
#pragma once

#include "base/DateTime.h"
#include "base/Text.h"

#include <cstdint>
#include <span>

// Item types, one byte in count lines, stored counts and the currency table.
enum TItemType7391 : uint8_t {
  itCoin = 1,
  itNote = 2,
  itVoucher = 3,
  itToken = 4,
  itCup = 247,
  itTillcup = 248,
  itAutoroll = 249,
  itRoll = 250,
  itBag = 251,
  itAutobag = 252,
  itBundle = 253,
  itClip = 254,
  itSleeve = 255,
};

// "Coin", "Note", "Cup" ... "Sleeve"; any other type is "T" and its number ("T3").
UnicodeString ItemTypeName(uint8_t Typ);

// Currency code: three letters of 5 bits each (bits 14-10, 9-5, 4-0), "A" = 1; bit 15 is ignored.
// Decoding ORs 0x40 back in, so 0x0000 gives "@@@".
UnicodeString DecodeCurrencyCode(uint16_t Code);
// Exactly three characters from 0x40 to 0x5F ("@", "A" to "Z", "[" to "_"); anything else is refused,
// because lower-case or other letters would silently fold onto a different currency.
bool TryEncodeCurrencyCode(UnicodeStringView Letters, uint16_t& Code);

// Value code: high nibble indexes the multiplier, low nibble the mantissa. Invalid entries hold -1.
extern const double ValueCodeMultiplier[16];
extern const double ValueCodeMantissa[16];
// Multiplier x mantissa; negative for every code with an invalid half (also when both halves are
// invalid, where the bare product of the two -1 entries would come out positive).
double ValueCodeToRaw(uint8_t Code);
bool IsValidValueCode(uint8_t Code);

// BCD date and time of six bytes: year - 2000, month, day, hour, minute, second. False when the bytes
// do not form a valid moment.
bool TryBCDToDateTime(std::span<const uint8_t, 6> Src, TDateTime& Result);
// Writes the six BCD bytes of D (to the second). Raises ERangeError outside the years 2000 to 2099.
void DateTimeToBCD(TDateTime D, std::span<uint8_t, 6> Dest);

// The 8-character region name at 0x7FF0: bytes 0x00 and 0xFF are skipped, the rest read as Windows-1252.
UnicodeString DecodeRegionName(std::span<const uint8_t, 8> Src);
