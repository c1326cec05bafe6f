// Faults on request: silence after N commands, damaged memory reads, extra latency, answers in pieces
// and the real line rate.
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/MS7391Answers.h"
#include "scale/MS7391Frame.h"
#include "scale/ScaleTestUtils.h"
#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

class SimFaultTest : public ::testing::Test {
protected:
  // Each test starts with addresses 0 to 246 holding their own index. Read() then asks for exactly
  // that range, and the full block plus its handshake.
  void Start(TMS7391SimOptions O) {
    Sim = std::make_unique<TMS7391Simulator>(std::move(O));
    Sim->Start();
    Port.Open(Sim->SlavePath());
    std::vector<uint8_t> Data(247);
    for (size_t I = 0; I < Data.size(); ++I)
      Data[I] = static_cast<uint8_t>(I);
    Sim->WriteMemory(0, Data);
  }
  std::vector<uint8_t> Read() { return Port.Command(SimReadFrame(0, 246), AnswerLenMemoryBlock + 4); }

  std::unique_ptr<TMS7391Simulator> Sim;
  TSimHostPort Port;
};

TEST_F(SimFaultTest, MuteAfterCommandsFallsSilentForGood) {
  TMS7391SimOptions O;
  O.Faults.MuteAfterCommands = 2;
  Start(O);
  EXPECT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
  EXPECT_EQ(Port.Command("Q", 4), OKBytes);
  // Two commands got answers; from the third on nothing comes within 300 ms, yet CommandCount
  // still counts all four.
  EXPECT_TRUE(Port.Command(SimFrame(0x06), 6, 300ms).empty());
  EXPECT_TRUE(Port.Command("Q", 4, 300ms).empty());
  EXPECT_EQ(Sim->CommandCount(), 4u) << "silent commands are still received";
}

TEST_F(SimFaultTest, EveryKthReadIsDamagedTheWayAsked) {
  struct TCase {
    // What a damaged read looks like for each kind: scData changes only the bytes, scRange makes
    // the decoded range invalid, and scHandshake spoils only the last four bytes.
    TSimCorruption Kind;
    bool DataDiffers, RangeValid, HandshakeOK;
  };
  for (const TCase& C : {TCase{scData, true, true, true}, TCase{scRange, false, false, true},
                         TCase{scHandshake, false, true, false}}) {
    SCOPED_TRACE(static_cast<int>(C.Kind));
    TMS7391SimOptions O;
    // Every third read is damaged: reads 1 and 2 of a round are whole and read 3 is not. Two
    // rounds show that it repeats at read 6.
    O.Faults.CorruptReadEvery = 3;
    O.Faults.CorruptKind = C.Kind;
    Start(O);
    // The reference comes straight from memory, not over the port.
    const std::vector<uint8_t> Good = Sim->ReadMemory(0, 247);
    for (int Round = 0; Round < 2; ++Round) {
      EXPECT_EQ(SimBlockData(Read()), Good);
      EXPECT_EQ(SimBlockData(Read()), Good);
      const auto A = Read();
      ASSERT_EQ(A.size(), AnswerLenMemoryBlock + 4);
      TMemoryBlockAnswer B;
      ASSERT_TRUE(DecodeMemoryBlockAnswer(A, B));
      EXPECT_EQ(B.Valid, C.RangeValid);
      // The data is compared only when the range decodes as valid; for scRange there is no block
      // to compare.
      if (B.Valid) {
        const std::vector<uint8_t> Got(B.Data.begin(), B.Data.end());
        EXPECT_EQ(Got != Good, C.DataDiffers);
      }
      EXPECT_EQ(std::vector<uint8_t>(A.end() - 4, A.end()) == OKBytes, C.HandshakeOK);
    }
    EXPECT_EQ(Sim->ReadMemory(0, 247), Good) << "the memory itself stays whole";
    Port.Close();
    Sim.reset();
  }
}

TEST_F(SimFaultTest, LatencyDelaysEveryAnswer) {
  TMS7391SimOptions O;
  O.Faults.ExtraLatencyMs = 300;
  Start(O);
  const auto T0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
  // The lock answer alone must take at least the added 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - T0, 300ms);
}

TEST_F(SimFaultTest, SplitAnswersArriveInSmallPiecesAndWhole) {
  TMS7391SimOptions O;
  O.Faults.SplitMax = 3;
  O.Faults.Seed = 7;
  Start(O);
  Port.Write(SimReadFrame(0, 246));
  size_t Reads = 0;
  std::vector<uint8_t> All;
  // Each pass blocks for one byte, then takes whatever is already buffered; Reads counts how often
  // the reader had to wait.
  while (All.size() < AnswerLenMemoryBlock + 4) {
    const auto Piece = Port.Read(1, SimTestTimeout);
    ASSERT_EQ(Piece.size(), 1u);
    All.insert(All.end(), Piece.begin(), Piece.end());
    // Take whatever else is already there.
    const auto More = Port.ReadUntilQuiet(0ms);
    All.insert(All.end(), More.begin(), More.end());
    ++Reads;
  }
  // About 90 pieces a millisecond apart; only a reader stalled for the whole answer would see it whole.
  EXPECT_GE(Reads, 2u) << "the answer came in pieces";
  EXPECT_EQ(SimBlockData(All), Sim->ReadMemory(0, 247));
}

TEST_F(SimFaultTest, PaceSendsAtTheLineRate) {
  TMS7391SimOptions O;
  O.Pace = true;
  Start(O);
  const auto T0 = std::chrono::steady_clock::now();
  const auto A = Read(); // 259 bytes: about 270 ms at 9600 baud
  EXPECT_EQ(A.size(), AnswerLenMemoryBlock + 4);
  // 1042 µs is one byte at 9600 baud with ten bits per byte (1/960 s ≈ 1041.7 µs), so 259 bytes
  // take about 270 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - T0, 259 * std::chrono::microseconds(1042));
}

TEST_F(SimFaultTest, FaultsChangeWhileRunningAndCommandsAreRecorded) {
  Start({});
  const TWriteFrame7391 W = BuildWriteFrame(0x0100, Hex("0102"));
  ASSERT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
  EXPECT_EQ(Port.Command(W, 4), OKBytes);
  TMS7391SimFaults F;
  F.RefuseWrites = true;
  Sim->SetFaults(F);
  // With RefuseWrites on, the same write frame that was just accepted is refused.
  EXPECT_NE(Port.Command(W, 4), OKBytes);
  F = {};
  F.MuteAfterCommands = 1; // counted from now on
  Sim->SetFaults(F);
  EXPECT_EQ(Port.Command(W, 4), OKBytes);
  EXPECT_TRUE(Port.Command(W, 4, 300ms).empty());

  // Five commands are recorded: lock, the accepted write, the refused write, the one answered
  // write and the muted write. Both the refused and the muted write show Accepted false.
  const std::vector<TSimCommandRecord> C = Sim->Commands();
  ASSERT_EQ(C.size(), 5u);
  EXPECT_EQ(C[0].Command, "lock");
  EXPECT_EQ(C[1].Command, "write");
  EXPECT_EQ(C[1].Start, 0x0100);
  EXPECT_EQ(C[1].Length, 2);
  EXPECT_EQ(C[1].CRC, true);
  EXPECT_TRUE(C[1].Accepted);
  EXPECT_FALSE(C[2].Accepted);
  EXPECT_TRUE(C[3].Accepted);
  EXPECT_FALSE(C[4].Accepted);
  Sim->ClearCommands();
  EXPECT_TRUE(Sim->Commands().empty());

  F = {};
  // SetFaults checks its input: a negative SplitMax throws ESimulatorError.
  F.SplitMax = -1;
  EXPECT_THROW(Sim->SetFaults(F), ESimulatorError);
}

} // namespace
