// Memory writes: the 64-byte frame is applied only when its checksum, the lock and the address rules
// hold; a refused write changes nothing and answers four bytes other than "OK\r\n".
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/MS7391Frame.h"
#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::vector<uint8_t> Pattern(size_t N, uint8_t Seed) {
  std::vector<uint8_t> R(N);
  for (size_t I = 0; I < N; ++I)
    R[I] = static_cast<uint8_t>(Seed + I * 3);
  return R;
}

// A well-formed frame for any address: the host's frame builder refuses the addresses the scale must
// refuse, so the address goes in after building and the checksum is sealed again.
std::vector<uint8_t> Frame(uint16_t Start, const std::vector<uint8_t>& Data) {
  const TWriteFrame7391 F = BuildWriteFrame(0, Data);
  std::vector<uint8_t> R(F.begin(), F.end());
  R[4] = static_cast<uint8_t>(Start >> 8);
  R[5] = static_cast<uint8_t>(Start);
  const uint16_t Crc = CalcCRC16XModem(std::span<const uint8_t>(R.data(), WriteFrameCRCOffset));
  R[62] = static_cast<uint8_t>(Crc >> 8);
  R[63] = static_cast<uint8_t>(Crc);
  return R;
}

class SimWriteTest : public ::testing::Test {
protected:
  void SetUp() override { Start({}); }
  void Start(TMS7391SimOptions O) {
    Port.Close();
    Sim = std::make_unique<TMS7391Simulator>(std::move(O));
    Sim->Start();
    Port.Open(Sim->SlavePath());
  }
  std::vector<uint8_t> Write(const std::vector<uint8_t>& F) { return Port.Command(F, 4); }

  std::unique_ptr<TMS7391Simulator> Sim;
  TSimHostPort Port;
};

TEST_F(SimWriteTest, LockedWriteIsAppliedAndReadsBack) {
  ASSERT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
  const auto Data = Pattern(55, 0x11);
  EXPECT_EQ(Write(Frame(0x0100, Data)), OKBytes);
  EXPECT_EQ(Sim->ReadMemory(0x0100, 55), Data);
  EXPECT_EQ(SimBlockData(Port.Command(SimReadFrame(0x0100, 0x0136), 259)), Data);
  // One byte at the very top of memory is inside one block.
  EXPECT_EQ(Write(Frame(0xFFFF, {0xAB})), OKBytes);
  EXPECT_EQ(Sim->ReadMemory(0xFFFF, 1), std::vector<uint8_t>{0xAB});
}

TEST_F(SimWriteTest, RefusedWritesChangeNothing) {
  struct TCase {
    const char* Name;
    bool Lock;
    std::vector<uint8_t> Frame;
  };
  auto BadCRC = Frame(0x0200, Pattern(10, 1));
  BadCRC[63] ^= 0x01;
  auto ZeroLength = Frame(0x0200, Pattern(1, 1));
  ZeroLength[6] = 0;
  auto TooLong = Frame(0x0200, Pattern(1, 1));
  TooLong[6] = 56;
  const TCase Cases[] = {
      {"unlocked", false, Frame(0x0200, Pattern(10, 1))},
      {"checksum", true, BadCRC},
      {"crosses a 64-byte block", true, Frame(0x0230, Pattern(20, 1))},
      {"crosses 0x8000", true, Frame(0x7FF0, Pattern(20, 1))},
      {"length 0", true, ZeroLength},
      {"length 56", true, TooLong},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_EQ(Port.Command(SimFrame(C.Lock ? 0x09 : 0x0A), 4), OKBytes);
    const auto Before = Sim->ReadMemory(0, 0x10000);
    const auto A = Write(C.Frame);
    ASSERT_EQ(A.size(), 4u);
    EXPECT_NE(A, OKBytes);
    EXPECT_EQ(Sim->ReadMemory(0, 0x10000), Before);
  }
  EXPECT_EQ(Port.Command(SimFrame(0x06), 6).size(), 6u) << "still in step";
}

TEST_F(SimWriteTest, RefuseWritesFaultRefusesEvenWhenLocked) {
  TMS7391SimOptions O;
  O.Faults.RefuseWrites = true;
  Start(O);
  ASSERT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
  EXPECT_NE(Write(Frame(0x0000, Pattern(8, 9))), OKBytes);
  EXPECT_EQ(Sim->ReadMemory(0, 8), std::vector<uint8_t>(8, 0));
}

TEST_F(SimWriteTest, WriteFrameDataMayHoldCommandBytes) {
  // "Q" and "$MS" inside a frame are data, not commands.
  ASSERT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
  const std::vector<uint8_t> Data = {'Q', '$', 'M', 'S', 0x06, 'Q'};
  EXPECT_EQ(Write(Frame(0x0040, Data)), OKBytes);
  EXPECT_EQ(Sim->ReadMemory(0x0040, Data.size()), Data);
  EXPECT_TRUE(Port.ReadUntilQuiet(std::chrono::milliseconds(200)).empty());
}

} // namespace
