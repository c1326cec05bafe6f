// Command frames and the 64-byte memory write frame with its CRC-16/XMODEM.
#include "scale/MS7391Frame.h"

#include "base/Exceptions.h"
#include "scale/EndianUtils.h"
#include "scale/ScaleTestUtils.h"

#include <gtest/gtest.h>

TEST(CRC16XModem, MatchesTheReferenceValues) {
  EXPECT_EQ(CalcCRC16XModem(Bytes("123456789")), 0x31C3);
  EXPECT_EQ(CalcCRC16XModem({}), 0x0000);
  EXPECT_EQ(CalcCRC16XModem(Hex("00")), 0x0000); // initial value 0: a leading zero changes nothing
  EXPECT_EQ(CalcCRC16XModem(Hex("01")), 0x1021);
  EXPECT_EQ(CalcCRC16XModem(Hex("80")), 0x9188);
  EXPECT_EQ(CalcCRC16XModem(Bytes("A")), 0x58E5);
}

TEST(CommandFrame, DollarMSCommandByteAndParameters) {
  EXPECT_EQ(MS7391Command(0x09), AnsiString("\x24\x4D\x53\x09"));
  EXPECT_EQ(MS7391Command(0xF0), AnsiString("$MS\xF0"));
  // A memory read as the handler builds it: start and last address, high bytes first.
  EXPECT_EQ(MS7391Command(0x04) + WordToStr(0x7FF0) + WordToStr(0x7FFF),
            AnsiString("$MS\x04\x7F\xF0\x7F\xFF"));
}

TEST(WriteFrame, KnownFramesByteForByte) {
  const std::string Zeros = "00";
  auto Repeat = [](const std::string& S, int N) {
    std::string R;
    while (N-- > 0)
      R += S;
    return R;
  };
  struct Case {
    uint16_t Start;
    std::vector<uint8_t> Data;
    std::string Frame;
  } Cases[] = {
      // header with start and length, data, zero padding to byte 62, CRC high byte first
      {0x7FF0, Bytes("BRINMOOR"),
       "244D53147FF008"
       "4252494E4D4F4F52" +
           Repeat(Zeros, 47) + "281F"},
      {0x003C, Hex("01 96 B2 15"),
       "244D5314003C04"
       "0196B215" +
           Repeat(Zeros, 51) + "F9F2"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(ToHex(BuildWriteFrame(C.Start, C.Data)), C.Frame) << C.Start;
}

TEST(WriteFrame, FullFrameReachingTheLastAddress) {
  std::vector<uint8_t> Data;
  for (int I = 0; I < 55; ++I)
    Data.push_back(static_cast<uint8_t>(0xA0 + I));
  const auto F = BuildWriteFrame(0xFFC9, Data);
  EXPECT_EQ(ToHex(F), "244D5314FFC937A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBFC0C1C2"
                      "C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D67B2F");
  // The trailer is the CRC of the 62 bytes before it.
  EXPECT_EQ(CalcCRC16XModem(std::span(F).first(62)), F[62] << 8 | F[63]);
}

TEST(WriteFrame, RefusesEmptyOversizedAndOverflowingData) {
  EXPECT_THROW(BuildWriteFrame(0, {}), ERangeError);
  EXPECT_THROW(BuildWriteFrame(0, std::vector<uint8_t>(56, 1)), ERangeError);
  EXPECT_THROW(BuildWriteFrame(0xFFCA, std::vector<uint8_t>(55, 1)), ERangeError);
  EXPECT_THROW(BuildWriteFrame(0xFFFF, std::vector<uint8_t>(2, 1)), ERangeError);
  EXPECT_NO_THROW(BuildWriteFrame(0xFFFF, std::vector<uint8_t>(1, 1)));
}
