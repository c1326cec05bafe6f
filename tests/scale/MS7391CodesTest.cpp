// Currency codes, value codes, item type names, BCD date-times and the region name.
#include "scale/MS7391Codes.h"

#include "base/Exceptions.h"
#include "scale/ScaleTestUtils.h"

#include <array>
#include <gtest/gtest.h>

// Bits 14-10, 9-5 and 4-0 each hold a letter, with 0 read as '@', 1 as 'A', 26 as 'Z' and 31 as
// '_'. 0x16B2 splits into 5, 21 and 18, which is EUR.
TEST(CurrencyCode, DecodesThreeFiveBitLettersAndIgnoresBit15) {
  struct Case {
    uint16_t Code;
    const char16_t* Letters;
  } Cases[] = {
      {0x16B2, u"EUR"}, // bytes 1-2 of a EUR key record without the Active bit
      {0x96B2, u"EUR"}, // the same with bit 15 set
      {0x0000, u"@@@"},
      {0x7FFF, u"___"},
      {(8 << 10) | (11 << 5) | 4, u"HKD"},
      {(1 << 10) | (1 << 5) | 1, u"AAA"},
      {(26 << 10) | (26 << 5) | 26, u"ZZZ"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(DecodeCurrencyCode(C.Code), C.Letters) << C.Code;
}

TEST(CurrencyCode, EncodingRoundTripsAndRefusesWhatCannotBeStored) {
  for (const char16_t* L : {u"EUR", u"USD", u"CHF", u"AAA", u"ZZZ", u"@@@"}) {
    // Code starts at 0xFFFF, so a clear bit 15 afterwards shows the encoder writes every bit of
    // the code.
    uint16_t Code = 0xFFFF;
    ASSERT_TRUE(TryEncodeCurrencyCode(L, Code)) << UnicodeToUTF8(L);
    EXPECT_EQ(Code & 0x8000, 0);
    EXPECT_EQ(DecodeCurrencyCode(Code), L);
  }
  uint16_t Code = 0x1234;
  // Only exactly three characters from '@' to 'Z' can be stored: lower case, digits, letters
  // outside ASCII and the wrong lengths all fail.
  for (const char16_t* L : {u"eur", u"EU", u"EURO", u"", u"E1R", u"EÜR"}) {
    EXPECT_FALSE(TryEncodeCurrencyCode(L, Code)) << UnicodeToUTF8(L);
    // A refused encoding leaves the output untouched.
    EXPECT_EQ(Code, 0x1234) << "left unchanged";
  }
}

TEST(ValueCode, RawValueIsMultiplierTimesMantissa) {
  struct Case {
    uint8_t Code;
    double Raw;
  } Cases[] = {
      {0x15, 5},        {0x01, 0.1},       {0x11, 1},       {0x22, 20},      {0x33, 300},
      {0x44, 4000},     {0x55, 50000},     {0x61, 1000000}, {0x66, 6000000}, // index 6 is ten million
      {0x71, 10000000}, {0x88, 800000000}, {0x19, 2.5},     {0x2A, 12.5},    {0x08, 0.8},
  };
  for (const auto& C : Cases) {
    EXPECT_DOUBLE_EQ(ValueCodeToRaw(C.Code), C.Raw) << std::hex << int(C.Code);
    EXPECT_TRUE(IsValidValueCode(C.Code));
  }
}

TEST(ValueCode, AnInvalidHalfGivesANegativeValue) {
  // Mantissa indices 0 and 7 and 11-15, multiplier indices 9-15.
  for (uint8_t Code : {0x10, 0x17, 0x1B, 0x1F, 0x60, 0x67, 0x91, 0xF5, 0x90, 0x97, 0xFF}) {
    EXPECT_LT(ValueCodeToRaw(Code), 0) << std::hex << int(Code);
    EXPECT_FALSE(IsValidValueCode(Code)) << std::hex << int(Code);
  }
  EXPECT_DOUBLE_EQ(ValueCodeToRaw(0x10), -10);  // 10 x -1
  EXPECT_DOUBLE_EQ(ValueCodeToRaw(0x95), -0.5); // -1 x 0.5
}

TEST(ValueCode, ValidityAgreesWithTheSignForAllCodes) {
  int Valid = 0;
  // Every one of the 256 codes is checked, so validity and a positive value agree with no
  // exception.
  for (int Code = 0; Code < 256; ++Code) {
    const double Raw = ValueCodeToRaw(static_cast<uint8_t>(Code));
    EXPECT_EQ(IsValidValueCode(static_cast<uint8_t>(Code)), Raw > 0) << Code;
    Valid += Raw > 0;
  }
  // Exactly 81 codes are valid, so nine indices of each nibble are in use.
  EXPECT_EQ(Valid, 9 * 9); // nine multipliers, nine mantissas
}

TEST(ItemType, NamesOfTheKnownTypesAndTheNumberForOthers) {
  struct Case {
    uint8_t Typ;
    const char16_t* Name;
  } Cases[] = {{1, u"Coin"},       {2, u"Note"},    {3, u"T3"},     {4, u"T4"},        {5, u"T5"},
               {6, u"T6"},         {0, u"T0"},      {246, u"T246"}, {247, u"Cup"},     {248, u"Tillcup"},
               {249, u"Autoroll"}, {250, u"Roll"},  {251, u"Bag"},  {252, u"Autobag"}, {253, u"Bundle"},
               {254, u"Clip"},     {255, u"Sleeve"}};
  // Names exist for 1, 2 and 247-255; every other type, including 0, shows as T followed by its
  // decimal number.
  for (const auto& C : Cases)
    EXPECT_EQ(ItemTypeName(C.Typ), C.Name) << int(C.Typ);
}

TEST(BCDDateTime, DecodesAValidMoment) {
  // 2024 is a leap year, so 29 February is accepted.
  const auto B = Hex("24 02 29 23 59 58");
  TDateTime D = 0;
  // The span has a fixed extent of 6, so the buffer must hold at least six bytes.
  ASSERT_TRUE(TryBCDToDateTime(std::span<const uint8_t, 6>(B.data(), 6), D));
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", D), u"2024-02-29 23:59:58");
}

TEST(BCDDateTime, RefusesWhatIsNotAValidMoment) {
  // Each text puts one field out of range: a 29 February outside a leap year, month 13 or 0, day 0
  // or 32, hour 24, minute 60, second 60. All zeros has month 0, and FF or 0x1A decode above any
  // valid month.
  for (const char* Text : {"23 02 29 00 00 00", // no 29 February in 2023
                           "24 13 01 00 00 00", "24 00 01 00 00 00", "24 01 00 00 00 00", "24 01 32 00 00 00",
                           "24 01 01 24 00 00", "24 01 01 00 60 00", "24 01 01 00 00 60", "00 00 00 00 00 00",
                           "FF FF FF FF FF FF", "24 1A 01 00 00 00"}) {
    const auto B = Hex(Text);
    // D starts at 123 to show that a refused moment writes nothing.
    TDateTime D = 123;
    EXPECT_FALSE(TryBCDToDateTime(std::span<const uint8_t, 6>(B.data(), 6), D)) << Text;
    EXPECT_EQ(D, 123) << "left unchanged";
  }
}

TEST(BCDDateTime, NibblesAboveNineAreJudgedOnlyByTheMomentTheyGive) {
  // 0x0A reads as 10 and 0x0F as 15: a valid month and hour, so the moment stands.
  const auto B = Hex("24 0A 01 0F 00 00");
  TDateTime D = 0;
  ASSERT_TRUE(TryBCDToDateTime(std::span<const uint8_t, 6>(B.data(), 6), D));
  // The format stops at the hour, so only the nibble-decoded month (10) and hour (15) are checked.
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh", D), u"2024-10-01 15");
}

TEST(BCDDateTime, EncodesToTheSecondAndRefusesYearsOutsideTheCentury) {
  std::array<uint8_t, 6> B{};
  // The 900 milliseconds are dropped, not rounded: the second stays 03.
  DateTimeToBCD(EncodeDateTime(2031, 7, 9, 8, 5, 3, 900), B);
  EXPECT_EQ(ToHex(B), "310709080503");
  DateTimeToBCD(EncodeDateTime(2000, 1, 1, 0, 0, 0, 0), B);
  EXPECT_EQ(ToHex(B), "000101000000");
  // Filling with EE first shows that neither refused year touches the buffer.
  B.fill(0xEE);
  // Only 2000-2099 fit, because the year is stored as two BCD digits.
  EXPECT_THROW(DateTimeToBCD(EncodeDateTime(1999, 12, 31, 23, 59, 59, 0), B), ERangeError);
  EXPECT_THROW(DateTimeToBCD(EncodeDateTime(2100, 1, 1, 0, 0, 0, 0), B), ERangeError);
  EXPECT_EQ(ToHex(B), "EEEEEEEEEEEE") << "nothing written on a range error";
}

TEST(RegionName, SkipsZeroAndFFBytesAndReadsWindows1252) {
  struct Case {
    const char* Bytes;
    const char16_t* Name;
  } Cases[] = {{"45 55 52 4F 50 45 20 31", u"EUROPE 1"},
               {"00 52 45 47 FF 49 4F 4E", u"REGION"},
               {"00 00 00 00 00 00 00 00", u""},
               {"FF FF FF FF FF FF FF FF", u""},
               {"43 41 46 C9 80 00 00 00", u"CAFÉ€"}};
  for (const auto& C : Cases) {
    const auto B = Hex(C.Bytes);
    EXPECT_EQ(DecodeRegionName(std::span<const uint8_t, 8>(B.data(), 8)), C.Name) << C.Bytes;
  }
}
