// The scale's fixed-size records read from wire bytes: display rendering, machine data, live count
// lines, reference and bank totals, and stored count blocks with their packed date and time.
#include "scale/MS7391Records.h"

#include "base/Exceptions.h"
#include "scale/MS7391Codes.h"
#include "scale/ScaleTestUtils.h"

#include <gtest/gtest.h>

namespace {

// The byte vector must be exactly the record's size. A failed read leaves the value-initialized
// record, so field checks fail visibly rather than reading garbage.
template <class T> T Record(const std::vector<uint8_t>& B) {
  EXPECT_EQ(B.size(), sizeof(T));
  T R{};
  EXPECT_TRUE(ReadWireRecord(B, R));
  return R;
}

// The display record is 4 + 7 + 10 + 9 + 3 = 33 text bytes, followed by the 24-bit symbol word
// high byte first, then the OK CR LF handshake.
std::vector<uint8_t> DisplayBytes(const char* Count, const char* Value, const char* Message,
                                  const char* Total, const char* Curr, uint32_t Symbols) {
  std::string S = std::string(Count) + Value + Message + Total + Curr;
  EXPECT_EQ(S.size(), 33u);
  auto B = Bytes(S);
  B.push_back(static_cast<uint8_t>(Symbols >> 16));
  B.push_back(static_cast<uint8_t>(Symbols >> 8));
  B.push_back(static_cast<uint8_t>(Symbols));
  for (char C : std::string("OK\r\n"))
    B.push_back(static_cast<uint8_t>(C));
  return B;
}

// A comma separator makes the inserted decimal mark distinguishable from the default one used in
// the later test.
TFormatSettings Comma() {
  TFormatSettings FS;
  FS.DecimalSeparator = u',';
  return FS;
}

} // namespace

TEST(Display, FieldsSitAtTheirOffsets) {
  const auto D =
      Record<TMS7391Display>(DisplayBytes("  12", "  12345", "MESSAGE 01", " 00099999", "EUR", 0x123456));
  EXPECT_EQ(std::string(D.CountText, 4), "  12");
  EXPECT_EQ(std::string(D.ValueText, 7), "  12345");
  EXPECT_EQ(std::string(D.MessageText, 10), "MESSAGE 01");
  EXPECT_EQ(std::string(D.TotalText, 9), " 00099999");
  EXPECT_EQ(std::string(D.CurrText, 3), "EUR");
  EXPECT_EQ(D.Symbols.Value(), 0x123456u);
  EXPECT_TRUE(IsHandshake(std::span<const uint8_t, 4>(D.Handshake)));
}

// Bit 17 of the symbols marks the value, bit 9 the message and bit 13 the total. For example, "
// 12345" with bit 17 set becomes "  123,45" and trims to "123,45". Blank-padded text without its
// bit is only trimmed.
TEST(Display, DecimalBitsPutTheSeparatorBeforeTheLastTwoCharactersThenTrim) {
  struct Case {
    uint32_t Symbols;
    const char16_t *Value, *Message, *Total;
  } Cases[] = {
      {0, u"12345", u"1250", u"123456"},
      {1u << 17, u"123,45", u"1250", u"123456"},
      {1u << 9, u"12345", u"12,50", u"123456"},
      {1u << 13, u"12345", u"1250", u"1234,56"},
      {(1u << 17) | (1u << 9) | (1u << 13), u"123,45", u"12,50", u"1234,56"},
      // Every other bit is left alone.
      {0xFFFFFF & ~((1u << 17) | (1u << 9) | (1u << 13)), u"12345", u"1250", u"123456"},
  };
  const TFormatSettings FS = Comma();
  for (const auto& C : Cases) {
    const auto D =
        Record<TMS7391Display>(DisplayBytes(" 7  ", "  12345", "      1250", "   123456", "EUR", C.Symbols));
    EXPECT_EQ(D.RenderCount(), u"7") << C.Symbols;
    EXPECT_EQ(D.RenderValue(FS), C.Value) << C.Symbols;
    EXPECT_EQ(D.RenderMessage(FS), C.Message) << C.Symbols;
    EXPECT_EQ(D.RenderTotal(FS), C.Total) << C.Symbols;
    EXPECT_EQ(D.RenderCurrency(), u"EUR");
  }
}

// Symbols 0x022200 sets bits 17, 13 and 9 together. The default settings supply '.' as the
// separator.
TEST(Display, SeparatorCountsTrailingBlanksAndLeadingText) {
  // The separator goes in before trimming, so it lands before the last two raw characters.
  const auto D =
      Record<TMS7391Display>(DisplayBytes("    ", "   5   ", "ERR 12    ", "       05", "   ", 0x022200));
  EXPECT_EQ(D.RenderCount(), u"");
  // "   5   " becomes "   5 .  " once the separator is placed before the last two raw characters,
  // and then trims to "5 .".
  EXPECT_EQ(D.RenderValue(), u"5 .");
  EXPECT_EQ(D.RenderMessage(), u"ERR 12  .");
  EXPECT_EQ(D.RenderTotal(), u".05");
  EXPECT_EQ(D.RenderCurrency(), u"");
}

TEST(Display, CharactersAreReadAsWindows1252) {
  // The literal is split so that \xB0 is not read together with the following 1 as a single hex
  // escape. In Windows-1252, 0xB0, 0xC9 and 0x80 are the degree sign, É and the euro sign.
  auto B = DisplayBytes("  \xB0"
                        "1",
                        "  12345", "CAF\xC9      ", "         ", "\x80\x80\x80", 0);
  const auto D = Record<TMS7391Display>(B);
  EXPECT_EQ(D.RenderCount(), u"°1");
  EXPECT_EQ(D.RenderMessage(), u"CAFÉ");
  EXPECT_EQ(D.RenderCurrency(), u"€€€");
}

// The machine data record is 49 bytes. Its multi-byte fields are read high byte first, so 0x12,
// 0x34 gives 0x1234.
TEST(MachineData, FieldsAtTheirOffsetsAndTheChequeBits) {
  std::vector<uint8_t> B(49, 0);
  B[31] = 7;                  // SummaryCount
  B[33] = 0x12, B[34] = 0x34; // Date0
  B[35] = 0x5A;               // KeyConfig
  B[37] = 0x30, B[38] = 0x39; // Serial 12345
  B[41] = 0x01, B[42] = 0x23; // Version
  B[47] = 0xFF, B[48] = 0xFE; // DisChrg
  struct Case {
    uint8_t CVIConfig;
    bool CC;
  } Cases[] = {{0x00, false}, {0x10, true}, {0x20, true}, {0x30, true}, {0xCF, false}, {0xFF, true}};
  // The same buffer is reused and only byte 36 changes, so the other fields must read the same in
  // every case.
  for (const auto& C : Cases) {
    B[36] = C.CVIConfig;
    const auto M = Record<TMS7391MachineData>(B);
    EXPECT_EQ(M.CCEnabled(), C.CC) << int(C.CVIConfig);
    EXPECT_EQ(M.SummaryCount, 7);
    EXPECT_EQ(M.Date0.Value(), 0x1234);
    EXPECT_EQ(M.KeyConfig, 0x5A);
    EXPECT_EQ(M.Serial.Value(), 12345);
    EXPECT_EQ(M.Version.Value(), 0x0123);
    EXPECT_EQ(M.DisChrg.Value(), 0xFFFE);
  }
}

TEST(CountLine, LiveLineReadsEveryField) {
  // The live line is laid out as type, currency, 24-bit denomination, 32-bit subtotal (0x1F4 =
  // 500), count (10), version, content (0x19 = 25) and handshake.
  const auto L = Record<TCountRecord7391Live>(Hex("01 16B2 000015 000001F4 000A 03 0019 4F4B0D0A"));
  EXPECT_EQ(L.Typ, itCoin);
  EXPECT_EQ(L.Currency(), u"EUR");
  EXPECT_EQ(L.DenomValue.Value(), 0x15u);
  EXPECT_EQ(L.SubTotal.Value(), 500u);
  EXPECT_EQ(L.Count.Value(), 10);
  EXPECT_EQ(L.Version, 3);
  EXPECT_EQ(L.Content.Value(), 25);
  EXPECT_TRUE(IsHandshake(std::span<const uint8_t, 4>(L.Handshake)));
  const auto D = L.Denomination();
  EXPECT_TRUE(D.HasValueCode);
  EXPECT_EQ(D.ValueCode, 0x15);
  EXPECT_DOUBLE_EQ(D.Value, 0.5);
  EXPECT_EQ(D.Packages, 0);
}

// For types 1 and 2 and package kinds 250 to 255, the low byte is a value code. For the package
// kinds only, the two bytes above it count packages, so 0x012C22 gives 300. Every other type reads
// all 24 bits as cents, so 0x0004D2 = 1234 gives 12.34 and 0xFFFFFF gives 167772.15.
TEST(CountLine, DenomValueMeaningDependsOnTheType) {
  struct Case {
    uint8_t Typ;
    uint32_t DenomValue;
    bool HasValueCode;
    uint16_t Packages;
    double Value;
  } Cases[] = {
      {1, 0x000015, true, 0, 0.5},    // coin: 10 x 0.5 x 0.1
      {1, 0x000061, true, 0, 100000}, // coin with multiplier ten million
      {2, 0x000012, true, 0, 20},     // note: 10 x 0.2 x 10
      {2, 0xFFFF12, true, 0, 20},     // upper bytes of a plain note are not a package count
      {250, 0x000315, true, 3, 0.5},  // 3 rolls of 0.50
      {251, 0x012C22, true, 300, 2},  // 300 bags of 2.00 coins
      {253, 0x000212, true, 2, 20},   // 2 bundles of 20 notes
      {254, 0xFFFF25, true, 0xFFFF, 500},
      {255, 0x000133, true, 1, 3000},
      {3, 0x0004D2, false, 0, 12.34}, // voucher: an amount in cents
      {4, 0xFFFFFF, false, 0, 167772.15},
      {247, 0x000100, false, 0, 2.56}, // cup, tillcup, autoroll, autobag: cents too
      {252, 0x000064, false, 0, 1},
      {1, 0x000010, true, 0, -1}, // an invalid value code stays negative
  };
  for (const auto& C : Cases) {
    const auto D = DecodeCountDenomination(C.Typ, C.DenomValue);
    EXPECT_EQ(D.HasValueCode, C.HasValueCode) << int(C.Typ) << " " << C.DenomValue;
    if (C.HasValueCode) {
      // Wherever a value code exists, it is the low byte of DenomValue.
      EXPECT_EQ(D.ValueCode, C.DenomValue & 0xFF);
    }
    EXPECT_EQ(D.Packages, C.Packages) << int(C.Typ) << " " << C.DenomValue;
    EXPECT_NEAR(D.Value, C.Value, 1e-9) << int(C.Typ) << " " << C.DenomValue;
  }
}

TEST(RefBank, ReadsReferenceBankAndCurrency) {
  // Reference and bank are big-endian: 0x000100 is 256 and 0x2710 is 10000.
  const auto R = Record<TRefBankRecordLive>(Hex("000100 00002710 0D06 4F4B0D0A"));
  EXPECT_EQ(R.Reference.Value(), 256u);
  EXPECT_EQ(R.Bank.Value(), 10000u);
  EXPECT_EQ(R.Currency(), u"CHF");
  EXPECT_TRUE(IsHandshake(std::span<const uint8_t, 4>(R.Handshake)));
}

TEST(ReadWireRecord, RefusesShortInputAndLeavesTheRecordAlone) {
  TRefBankRecordLive R{};
  R.Bank = TBigEndian32::From(77);
  // Twelve bytes is one short of the 13-byte record, so the read fails and the previously set bank
  // of 77 survives.
  EXPECT_FALSE(ReadWireRecord(Hex("000100 00002710 0D46 4F4B0D"), R));
  EXPECT_EQ(R.Bank.Value(), 77u);
  const auto B = Hex("000100 00002710 0D46 4F4B0D0A FFFF"); // longer input: the first 13 bytes
  ASSERT_TRUE(ReadWireRecord(B, R));
  // Writing the record back yields exactly the bytes consumed, and the trailing FFFF is ignored.
  EXPECT_EQ(ToHex(WireBytes(R)), ToHex(std::span(B).first(13)));
}

namespace {

// A stored count block: 2024-03-15 13:45:30, reference 300, two lines, total and bank.
std::vector<uint8_t> SampleCountBlock() {
  // The block is a 9-byte header, 79 lines of 13 bytes from offset 9 (9 + 79 x 13 = 1036), and an
  // 8-byte footer, totalling 1044 bytes. Stored lines lack the live line's content field and
  // handshake.
  std::vector<uint8_t> B(1044, 0);
  // The date is little-endian 0x7998: the low 7 bits give year 24, bits 7 to 10 give month 3, and
  // bits 11 up give day 15. The time 0x00DB5E holds hour 13 from bit 12, minute 45 from bit 6 and
  // second 30. The reference 0x012C is big-endian 300.
  const auto Header = Hex("05 9879 5EDB00 00 012C");
  std::copy(Header.begin(), Header.end(), B.begin());
  const auto Line0 = Hex("01 16B2 000015 000001F4 000A 01");
  const auto Line78 = Hex("FD 16B2 000212 00000FA0 0002 02");
  std::copy(Line0.begin(), Line0.end(), B.begin() + 9);
  std::copy(Line78.begin(), Line78.end(), B.begin() + 9 + 13 * 78);
  // Unlike the lines, the footer totals are little-endian: A00F0000 is 4000 and E80300 is 1000.
  const auto Footer = Hex("00 A00F0000 E80300");
  std::copy(Footer.begin(), Footer.end(), B.begin() + 1036);
  return B;
}

} // namespace

TEST(CountBlock, ReadsHeaderLinesAndFooter) {
  const auto C = Record<TCountBlock7391>(SampleCountBlock());
  EXPECT_EQ(C.Header.BlockID, 5);
  EXPECT_EQ(C.Header.Reference.Value(), 300);
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", C.Header.GetDateTime()), u"2024-03-15 13:45:30");
  EXPECT_EQ(C.Records[0].Typ, itCoin);
  EXPECT_EQ(C.Records[0].Currency(), u"EUR");
  EXPECT_DOUBLE_EQ(C.Records[0].Denomination().Value, 0.5);
  EXPECT_EQ(C.Records[0].SubTotal.Value(), 500u);
  EXPECT_EQ(C.Records[0].Count.Value(), 10);
  for (int I = 1; I < 78; ++I)
    EXPECT_EQ(C.Records[I].Typ, 0) << "empty slot " << I;
  EXPECT_EQ(C.Records[78].Typ, itBundle);
  EXPECT_EQ(C.Records[78].Denomination().Packages, 2);
  EXPECT_EQ(C.Records[78].Version, 2);
  EXPECT_EQ(C.Footer.Total.Value(), 4000u);
  EXPECT_EQ(C.Footer.Bank.Value(), 1000u);
}

// The 7-bit year offset limits the range to 2000 through 2127, and dates on either side throw
// ERangeError.
TEST(CountBlock, PackedDateAndTimeRoundTrip) {
  TCountHeader7391 H{};
  struct Case {
    int Y, M, D, Hh, Nn, Ss;
  } Cases[] = {{2000, 1, 1, 0, 0, 0}, {2024, 2, 29, 23, 59, 59}, {2127, 12, 31, 12, 30, 1}};
  for (const auto& C : Cases) {
    H.SetDateTime(EncodeDateTime(C.Y, C.M, C.D, C.Hh, C.Nn, C.Ss, 0));
    TDateTime D;
    ASSERT_TRUE(H.TryGetDateTime(D));
    EXPECT_EQ(D, EncodeDateTime(C.Y, C.M, C.D, C.Hh, C.Nn, C.Ss, 0)) << C.Y;
  }
  H.SetDateTime(EncodeDateTime(2024, 3, 15, 13, 45, 30, 0));
  // Encoding the sample moment reproduces the header bytes of SampleCountBlock.
  EXPECT_EQ(ToHex(WireBytes(H.Date)) + ToHex(WireBytes(H.Time)), "98795EDB00");
  EXPECT_THROW(H.SetDateTime(EncodeDate(1999, 12, 31)), ERangeError);
  EXPECT_THROW(H.SetDateTime(EncodeDate(2128, 1, 1)), ERangeError);
}

// Each case fails validation in TryGetDateTime. GetDateTime then falls back to the current time,
// which is bracketed by the two Now calls.
TEST(CountBlock, AnInvalidMomentBecomesTheCurrentTime) {
  struct Case {
    uint16_t Date;
    uint32_t Time;
  } Cases[] = {
      {0x0000, 0},                            // day and month 0
      {24 | (13 << 7) | (1 << 11), 0},        // month 13
      {23 | (2 << 7) | (29 << 11), 0},        // 29 February 2023
      {24 | (4 << 7) | (31 << 11), 0},        // 31 April
      {24 | (1 << 7) | (1 << 11), 24u << 12}, // hour 24
      {24 | (1 << 7) | (1 << 11), 60u << 6},  // minute 60
      {24 | (1 << 7) | (1 << 11), 60u},       // second 60
      {0xFFFF, 0xFFFFFF},
  };
  for (const auto& C : Cases) {
    TCountHeader7391 H{};
    H.Date = TLittleEndian16::From(C.Date);
    H.Time = TLittleEndian24::From(C.Time);
    TDateTime D;
    EXPECT_FALSE(H.TryGetDateTime(D)) << C.Date << " " << C.Time;
    const TDateTime Before = Now();
    const TDateTime Got = H.GetDateTime();
    const TDateTime After = Now();
    EXPECT_GE(Got, Before) << C.Date << " " << C.Time;
    EXPECT_LE(Got, After) << C.Date << " " << C.Time;
  }
}

TEST(CountBlock, TimeBitsAboveTheHourAreIgnored) {
  TCountHeader7391 H{};
  H.Date = TLittleEndian16::From(24 | (1 << 7) | (2 << 11));
  // Bits 17 to 23 sit above the hour field and are set to all ones here, yet they do not change
  // the decoded time.
  H.Time = TLittleEndian24::From((0x7Fu << 17) | (5u << 12) | (6u << 6) | 7u);
  TDateTime D;
  ASSERT_TRUE(H.TryGetDateTime(D));
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", D), u"2024-01-02 05:06:07");
}
