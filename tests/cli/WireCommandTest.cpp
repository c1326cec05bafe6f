// "wire frame": the 64-byte write frame in hexadecimal, against the engine's frame builder and a frame
// written out by hand, and the arguments it refuses.
#include "CliTestSupport.h"

#include "scale/MS7391Frame.h"
#include "scale/ScaleTestUtils.h"

#include <gtest/gtest.h>

// Start addresses come in decimal and 0x forms, and the data may hold a space between hexadecimal
// digits. The last case ends exactly at the top of memory, since 0xFFC9 plus 55 bytes is 0x10000.
// Each output must equal the engine's BuildWriteFrame for the same address and bytes, in
// hexadecimal with one newline.
TEST(WireCommand, FramesAreTheEnginesWriteFrames) {
  const struct {
    const char* Start;
    uint16_t Address;
    const char* Data;
  } Cases[] = {
      {"0", 0, "00"},
      {"0x7FF0", 0x7FF0, "2020455552 4F5045"},
      {"32760", 32760, "190521134530"},
      {"0xffc9", 0xFFC9,
       "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
       "202122232425262728292A2B2C2D2E2F30313233343536"}, // 55 bytes up to 0xFFFF
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Start);
    const TCliResult R = RunCli({"wire", "frame", "--start", C.Start, "--data", C.Data});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out, ToHex(BuildWriteFrame(C.Address, Hex(C.Data))) + "\n");
  }
}

TEST(WireCommand, AFrameWrittenOutByHand) {
  // "$MS", 0x14, address 0x0100, 2 bytes, 01 02, 53 zero bytes, then the CRC-16/XMODEM of those 62 bytes
  // (worked out separately: 0x3FCF).
  const std::string Expected = "244D5314"
                               "0100"
                               "02"
                               "0102" +
                               std::string(2 * 53, '0') + "3FCF\n";
  // 256 in decimal is the 0100 in the expected address field.
  const TCliResult R = RunCli({"wire", "frame", "--start", "256", "--data", "0102"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out, Expected);
  // Two hexadecimal digits per byte give 128 characters for the 64-byte frame, plus the newline.
  EXPECT_EQ(R.Out.size(), 2 * 64 + 1u);
}

TEST(WireCommand, BadArgumentsAreRefused) {
  // 110 and 112 hexadecimal digits are 55 and 56 bytes, one at the data limit and one past it.
  const std::string Bytes55(110, 'A'), Bytes56(112, 'A');
  // At the memory end, 0xFFCA plus 55 bytes and 0xFFFF plus 2 bytes both reach 0x10001, one past
  // the last address, while 0x10000 and 65536 are the same first address outside memory.
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } Cases[] = {
      {{"--start", "0", "--data", "0G"}, "is not hexadecimal bytes"},
      {{"--start", "0", "--data", "123"}, "odd number of hexadecimal digits"},
      {{"--start", "0", "--data", ""}, "Write frame data must be 1 to 55 bytes, not 0"},
      {{"--start", "0", "--data", Bytes56}, "Write frame data must be 1 to 55 bytes, not 56"},
      {{"--start", "0xFFCA", "--data", Bytes55}, "passes the end of memory"},
      {{"--start", "0xFFFF", "--data", "0102"}, "Write of 2 bytes at FFFF passes the end of memory"},
      {{"--start", "0x10000", "--data", "01"}, "outside the scale's memory"},
      {{"--start", "65536", "--data", "01"}, "outside the scale's memory"},
      {{"--start", "99999999999", "--data", "01"}, "outside the scale's memory"},
      {{"--start", "-1", "--data", "01"}, "is not a decimal or 0x-hexadecimal address"},
      {{"--start", "0x", "--data", "01"}, "is not a decimal or 0x-hexadecimal address"},
      {{"--start", "12ab", "--data", "01"}, "is not a decimal or 0x-hexadecimal address"},
      {{"--data", "01"}, "--start is required"},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Args{"wire", "frame"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    SCOPED_TRACE(C.Message);
    const TCliResult R = RunCli(Args);
    // Every refusal is a usage error with exit code 2 and leaves standard output empty.
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
}
