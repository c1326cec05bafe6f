// The emulated scale's answers to each command, seen over its pseudo-terminal with plain reads and writes.
#include "ms7391-sim/MS7391SimDevice.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Answers.h"
#include "scale/MS7391Frame.h"
#include "scale/MS7391MemoryMap.h"
#include "scale/MS7391Records.h"
#include "scale/ScaleTestUtils.h"
#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

class SimCommandTest : public ::testing::Test {
protected:
  // Each call replaces any earlier simulator and opens the port on the slave path itself, with no
  // link. Tests that loop over families close the port and reset Sim first, so the old
  // pseudo-terminal is gone before the next one starts.
  void StartSim(TMS7391SimOptions Options = {}) {
    Sim = std::make_unique<TMS7391Simulator>(std::move(Options));
    Sim->Start();
    Port.Open(Sim->SlavePath());
  }
  // Command 0x09 locks the scale. An ASSERT inside a helper returns only from the helper, so the
  // calling test carries on after a failure here.
  void Lock() { ASSERT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes); }

  std::unique_ptr<TMS7391Simulator> Sim;
  TSimHostPort Port;
};

// One family to check: the device code and version set in the options, and the hex of the first
// two answer bytes expected for them.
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
    // The answer is the two version bytes followed by OKBytes. Decoding them must give back the
    // configured version, and every family but 7391 is marked as the newer protocol.
    EXPECT_EQ(A, Concat({Hex(C.Answer), OKBytes}));
    TSoftwareVersionAnswer V;
    ASSERT_TRUE(DecodeSoftwareVersionAnswer(A, V));
    EXPECT_DOUBLE_EQ(V.Version, C.Version);
    EXPECT_EQ(V.NewProtocol, C.DeviceCode != 7391);
    // Closing the port and dropping the simulator lets the next round's StartSim begin afresh with
    // its own options.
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
    // Both sides are compared as hex text, so a mismatch prints readable bytes.
    EXPECT_EQ(ToHex(Port.Command(SimFrame(0xF0), AnswerLenHardwareID)), ToHex(Hex(Answer)));
    Port.Close();
    Sim.reset();
  }
  StartSim(); // 7391: the first protocol has no identifier; refused in step with the answer length
  const auto A = Port.Command(SimFrame(0xF0), AnswerLenHardwareID);
  ASSERT_EQ(A.size(), AnswerLenHardwareID);
  // The refusal fails AnswerAccepted yet is exactly AnswerLenHardwareID bytes long. The version
  // command that follows getting its 6 bytes shows that no byte was left over or missing.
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
  // 247 bytes of varied values; the read from 0x1234 to 0x1234 + 246 asks for exactly these.
  std::vector<uint8_t> Data(247);
  for (size_t I = 0; I < Data.size(); ++I)
    Data[I] = static_cast<uint8_t>(I * 7 + 1);
  Sim->WriteMemory(0x1234, Data);
  const auto A = Port.Command(SimReadFrame(0x1234, 0x1234 + 246), AnswerLenMemoryBlock + 4);
  ASSERT_EQ(A.size(), AnswerLenMemoryBlock + 4);
  // Bytes 1 to 4 of the answer echo the first and last address: 0x1234, and 0x1234 + 0xF6 =
  // 0x132A.
  EXPECT_EQ(ToHex(std::span(A).subspan(1, 4)), "1234132A");
  EXPECT_EQ(SimBlockData(A), Data);
  // A successful read ends with the same four handshake bytes as the plain commands.
  EXPECT_EQ(std::vector<uint8_t>(A.end() - 4, A.end()), OKBytes);

  // A range the block cannot hold is refused, in step: the block, then four bytes other than "OK\r\n".
  for (const auto& [First, Last] : {std::pair<uint16_t, uint16_t>{0x0010, 0x000F}, {0x0000, 0x00F7}}) {
    // First after last (0x0010, 0x000F) is refused. So is 0x0000 to 0x00F7, which is 248 bytes,
    // one more than the 247 read above; each still gets an answer of full block length.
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
    // Each family keeps its machine data at its own address, so the read range is built from
    // MachineDataAddress of the code under test.
    const auto Address = static_cast<uint16_t>(MachineDataAddress(Code));
    const auto A = Port.Command(SimReadFrame(Address, Address + MachineDataLength - 1), AnswerLenMemoryBlock + 4);
    TMS7391MachineData M{};
    ASSERT_TRUE(ReadWireRecord(SimBlockData(A), M));
    EXPECT_EQ(M.Serial.Value(), 4242);
    // The record carries the serial from the options and the version word SimVersionWord derives
    // for the family and the version in the options.
    EXPECT_EQ(M.Version.Value(), SimVersionWord(Code, O.Version));
    EXPECT_FALSE(M.CCEnabled());
    Port.Close();
    Sim.reset();
  }
}

TEST_F(SimCommandTest, DisplayShowsTheLockAndTheTablesCurrency) {
  TMS7391SimOptions O;
  // A zeroed image of full table size, with only its first four bytes replaced by the coin entry
  // below.
  O.TableImage.assign(TableImageSize, 0);
  const auto Coin = Hex("01 A2 6B 15"); // an active coin of currency "HSK"
  std::copy(Coin.begin(), Coin.end(), O.TableImage.begin());
  StartSim(O);
  Lock();
  const auto A = Port.Command(SimFrame(0x02), AnswerLenDisplay);
  TDisplayAnswer D;
  ASSERT_TRUE(DecodeDisplayAnswer(A, D));
  EXPECT_TRUE(D.Accepted);
  EXPECT_EQ(D.Display.RenderMessage(), u"LOCKED");
  // The currency is checked through DecodeCurrencyCode rather than a literal, so the display must
  // show what the table's coin entry names.
  EXPECT_EQ(D.Display.RenderCurrency(), DecodeCurrencyCode(0x226B));
  EXPECT_EQ(D.Display.RenderCount(), u"0");
}

TEST_F(SimCommandTest, KeyPressAnswersFiveBytesAndRefusesUnknownKeys) {
  StartSim();
  // Key 31 gets a zero byte and then "OK\r\n". Key 32 is refused, but with the same five bytes, so
  // the host stays in step.
  EXPECT_EQ(ToHex(Port.Command(SimFrame(0x01, {31}), AnswerLenKeyPress)), "004F4B0D0A");
  const auto A = Port.Command(SimFrame(0x01, {32}), AnswerLenKeyPress);
  ASSERT_EQ(A.size(), AnswerLenKeyPress);
  EXPECT_FALSE(AnswerAccepted(A, AnswerLenKeyPress));
}

TEST_F(SimCommandTest, ClearCountEmptiesTheStoredCountsOnly) {
  StartSim();
  // Counts are planted in block 3, a nonzero summary count in the 7391's machine data at 0x8000,
  // and a first table byte. 0x0E must leave them all, while 0x0B clears the block and the summary
  // count but not the table.
  const std::vector<uint8_t> Block(CountBlockSize, 0x5A);
  Sim->WriteMemory(StartOfCountBlock(3), Block);
  Sim->WriteMemory(0x8000 + offsetof(TMS7391MachineData, SummaryCount), std::vector<uint8_t>{4});
  Sim->WriteMemory(0x0000, std::vector<uint8_t>{0x01});
  EXPECT_EQ(Port.Command(SimFrame(0x0E), 4), OKBytes) << "the current count";
  EXPECT_EQ(Sim->ReadMemory(StartOfCountBlock(3), CountBlockSize), Block);
  EXPECT_EQ(Port.Command(SimFrame(0x0B), 4), OKBytes);
  EXPECT_EQ(Sim->ReadMemory(StartOfCountBlock(3), CountBlockSize), std::vector<uint8_t>(CountBlockSize, 0));
  EXPECT_EQ(Sim->ReadMemory(0x8000 + offsetof(TMS7391MachineData, SummaryCount), 1)[0], 0);
  EXPECT_EQ(Sim->ReadMemory(0x0000, 1)[0], 0x01) << "the table stays";
}

TEST_F(SimCommandTest, ChequeSettingLivesInTheMachineDataOfThe7391Only) {
  // Reads the CVIConfig byte of the machine data at the address used by the given family.
  const auto CVI = [this](int32_t Code) {
    return Sim->ReadMemory(static_cast<uint16_t>(MachineDataAddress(Code) + offsetof(TMS7391MachineData, CVIConfig)), 1)[0];
  };
  StartSim();
  EXPECT_EQ(Port.Command(SimFrame(0x0C), 4), OKBytes);
  // On the 7391, 0x0C sets both bits of the mask 0x30 and 0x0D clears them again.
  EXPECT_EQ(CVI(7391) & 0x30, 0x30);
  EXPECT_EQ(Port.Command(SimFrame(0x0D), 4), OKBytes);
  EXPECT_EQ(CVI(7391) & 0x30, 0);
  // Only the port is closed here; the StartSim below replaces the simulator.
  Port.Close();

  TMS7391SimOptions O;
  O.DeviceCode = 7363;
  O.ChequesEnabled = true;
  StartSim(O);
  // A 7363 started with cheques on has both bits set from the options. 0x0D is refused there with
  // four bytes other than OKBytes and leaves the bits as they were.
  EXPECT_EQ(CVI(7363) & 0x30, 0x30);
  const auto A = Port.Command(SimFrame(0x0D), 4);
  ASSERT_EQ(A.size(), 4u);
  EXPECT_NE(A, OKBytes);
  EXPECT_EQ(CVI(7363) & 0x30, 0x30);
}

TEST_F(SimCommandTest, BytesThatAreNoCommandAreIgnored) {
  StartSim();
  // Line noise, a broken prefix, a frame with an unknown command byte: no answer to any of them.
  Port.Write(Concat({Hex("00 FF 13 24 4D 24 24 4D 53 77 4F 4B"), SimFrame(0x06)}));
  EXPECT_EQ(ToHex(Port.Read(6)), "01234F4B0D0A");
  EXPECT_TRUE(Port.ReadUntilQuiet(std::chrono::milliseconds(200)).empty());
  // Only the real frame counts as a command; the noise and the broken prefix add nothing.
  EXPECT_EQ(Sim->CommandCount(), 1u);
}

TEST_F(SimCommandTest, FramesArrivingInPiecesAreJoined) {
  StartSim();
  const auto Read = SimReadFrame(0x0000, 0x0001);
  for (const uint8_t B : Read) {
    Port.Write(std::span<const uint8_t>(&B, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // separate arrivals, well inside the gap
  }
  // Addresses 0 and 1 of fresh memory come back as two zero bytes once the single-byte writes are
  // joined into one frame.
  EXPECT_EQ(SimBlockData(Port.Read(AnswerLenMemoryBlock + 4)), std::vector<uint8_t>(2, 0));
}

TEST_F(SimCommandTest, HalfAFrameIsDroppedAfterAPause) {
  StartSim();
  // The first five bytes of a frame, cut short. After FrameGap plus 300 ms they are dropped, so
  // the next full frame is not joined onto them and gets its normal answer.
  Port.Write(Hex("24 4D 53 04 00"));
  std::this_thread::sleep_for(TMS7391SimDevice::FrameGap + std::chrono::milliseconds(300));
  EXPECT_EQ(ToHex(Port.Command(SimFrame(0x06), 6)), "01234F4B0D0A");
}

} // namespace
