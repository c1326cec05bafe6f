// The emulated scale's answers to each command, seen over its pseudo-terminal with plain reads and writes.
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/MS7391Answers.h"
#include "scale/MS7391Frame.h"
#include "scale/MS7391MemoryMap.h"
#include "scale/MS7391Records.h"
#include "scale/ScaleTestUtils.h"
#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class SimCommandTest : public ::testing::Test {
protected:
  void StartSim(TMS7391SimOptions Options = {}) {
    Sim = std::make_unique<TMS7391Simulator>(std::move(Options));
    Sim->Start();
    Port.Open(Sim->SlavePath());
  }
  void Lock() { ASSERT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes); }

  std::unique_ptr<TMS7391Simulator> Sim;
  TSimHostPort Port;
};

struct TVersionCase {
  int32_t DeviceCode;
  double Version;
  const char* Answer;
};

TEST_F(SimCommandTest, VersionWordTellsTheProtocolApart) {
  for (const TVersionCase& C : {TVersionCase{7391, 2.91, "01 23"}, TVersionCase{7363, 2.91, "11 23"},
                                TVersionCase{7377, 3.05, "11 31"}}) {
    SCOPED_TRACE(C.DeviceCode);
    TMS7391SimOptions O;
    O.DeviceCode = C.DeviceCode;
    O.Version = C.Version;
    StartSim(O);
    const auto A = Port.Command(SimFrame(0x06), AnswerLenVersionSoftware);
    EXPECT_EQ(A, Concat({Hex(C.Answer), OKBytes}));
    TSoftwareVersionAnswer V;
    ASSERT_TRUE(DecodeSoftwareVersionAnswer(A, V));
    EXPECT_DOUBLE_EQ(V.Version, C.Version);
    EXPECT_EQ(V.NewProtocol, C.DeviceCode != 7391);
    Port.Close();
    Sim.reset();
  }
}

TEST_F(SimCommandTest, HardwareIdentifierOnlyFromTheNewerFamilies) {
  for (const auto& [Code, Answer] : {std::pair<int32_t, std::string>{7363, "C3 1C 4F 4B 0D 0A"},
                                     std::pair<int32_t, std::string>{7377, "D1 1C 4F 4B 0D 0A"}}) {
    TMS7391SimOptions O;
    O.DeviceCode = Code;
    StartSim(O);
    EXPECT_EQ(ToHex(Port.Command(SimFrame(0xF0), AnswerLenHardwareID)), ToHex(Hex(Answer)));
    Port.Close();
    Sim.reset();
  }
  StartSim(); // 7391: the first protocol has no identifier; refused in step with the answer length
  const auto A = Port.Command(SimFrame(0xF0), AnswerLenHardwareID);
  ASSERT_EQ(A.size(), AnswerLenHardwareID);
  EXPECT_FALSE(AnswerAccepted(A, AnswerLenHardwareID));
  EXPECT_EQ(Port.Command(SimFrame(0x06), 6).size(), 6u) << "still in step after the refusal";
}

TEST_F(SimCommandTest, LockIsTrackedAndQuitIsAcknowledged) {
  StartSim();
  EXPECT_FALSE(Sim->Locked());
  Lock();
  EXPECT_TRUE(Sim->Locked());
  EXPECT_EQ(Port.Command(SimFrame(0x0A), 4), OKBytes);
  EXPECT_FALSE(Sim->Locked());
  EXPECT_EQ(Port.Command("Q", 4), OKBytes);
}

TEST_F(SimCommandTest, MemoryReadAnswersTheBlockLayoutThenOK) {
  StartSim();
  std::vector<uint8_t> Data(247);
  for (size_t I = 0; I < Data.size(); ++I)
    Data[I] = static_cast<uint8_t>(I * 7 + 1);
  Sim->WriteMemory(0x1234, Data);
  const auto A = Port.Command(SimReadFrame(0x1234, 0x1234 + 246), AnswerLenMemoryBlock + 4);
  ASSERT_EQ(A.size(), AnswerLenMemoryBlock + 4);
  EXPECT_EQ(ToHex(std::span(A).subspan(1, 4)), "1234132A");
  EXPECT_EQ(SimBlockData(A), Data);
  EXPECT_EQ(std::vector<uint8_t>(A.end() - 4, A.end()), OKBytes);

  // A range the block cannot hold is refused, in step: the block, then four bytes other than "OK\r\n".
  for (const auto& [First, Last] : {std::pair<uint16_t, uint16_t>{0x0010, 0x000F}, {0x0000, 0x00F7}}) {
    const auto R = Port.Command(SimReadFrame(First, Last), AnswerLenMemoryBlock + 4);
    ASSERT_EQ(R.size(), AnswerLenMemoryBlock + 4);
    EXPECT_TRUE(SimBlockData(R).empty());
    EXPECT_NE(std::vector<uint8_t>(R.end() - 4, R.end()), OKBytes);
  }
}

TEST_F(SimCommandTest, MachineDataSitsWhereTheFamilyKeepsIt) {
  for (const int32_t Code : {7391, 7363, 7377}) {
    TMS7391SimOptions O;
    O.DeviceCode = Code;
    O.Serial = 4242;
    StartSim(O);
    const auto Address = static_cast<uint16_t>(MachineDataAddress(Code));
    const auto A = Port.Command(SimReadFrame(Address, Address + MachineDataLength - 1), AnswerLenMemoryBlock + 4);
    TMS7391MachineData M{};
    ASSERT_TRUE(ReadWireRecord(SimBlockData(A), M));
    EXPECT_EQ(M.Serial.Value(), 4242);
    EXPECT_EQ(M.Version.Value(), SimVersionWord(Code, O.Version));
    EXPECT_FALSE(M.CCEnabled());
    Port.Close();
    Sim.reset();
  }
}

} // namespace
