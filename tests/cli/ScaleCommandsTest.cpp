// The scale commands of tabletender-cli against the emulator running in this process: the JSON of
// "scale info", "scale display", "count get" and "live", the table read into both file kinds, a write
// with its pieces, backup and verification, memory reads, and the exit codes for bad input (2) and for
// a scale that fails (3).
#include "CliTestSupport.h"

#include "dataset/DataSetIO.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/Denom7391TestData.h"
#include "scale/MS7391MemoryMap.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;

// Runs the scale commands through the command-line program against one in-process emulator per
// test. The emulator is started on a link file in a temporary folder, and every command reaches it
// through the --port option that Run prepends. Start must come before Run. It fixes the device
// code the emulator reports, the table image it holds, any faults, and a log file the live test
// prints on failure. Tests compare the program's output and files with the emulator's own view
// through ReadMemory, Locked and InLiveMode.
std::string ReadText(const std::string& Path) {
  const std::vector<uint8_t> B = ReadBytes(Path);
  return std::string(B.begin(), B.end());
}

std::vector<uint8_t> EuroImage(int32_t DeviceCode) {
  return TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), DeviceCode);
}

class ScaleCommandsTest : public ::testing::Test {
protected:
  // Assigning Sim destroys any emulator a previous Start created.
  void Start(int32_t DeviceCode, const std::vector<uint8_t>& Image, const TMS7391SimFaults& Faults = {}) {
    TMS7391SimOptions O;
    O.DeviceCode = DeviceCode;
    O.TableImage = Image;
    O.LinkPath = Dir.File("scale");
    O.RebootDelayMs = 300;
    O.Faults = Faults;
    O.LogPath = Dir.File("sim.log");
    Sim = std::make_unique<TMS7391Simulator>(O);
    Sim->Start();
  }
  TCliResult Run(std::vector<std::string> Args) {
    // --port is inserted ahead of the command words, as an option of the program as a whole.
    Args.insert(Args.begin(), {"--port", Dir.File("scale")});
    return RunCli(Args);
  }

  TTempFolder Dir;
  std::unique_ptr<TMS7391Simulator> Sim;
};

TEST_F(ScaleCommandsTest, InfoDisplayMemoryAndKeys) {
  Start(7377, EuroImage(7377));
  TCliResult R = Run({"scale", "info"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const json Info = json::parse(R.Out);
  EXPECT_EQ(Info["port"], Dir.File("scale"));
  EXPECT_DOUBLE_EQ(Info["softwareVersion"].get<double>(), 2.91);
  EXPECT_EQ(Info["protocolMode"], "pm7363AndAbove");
  EXPECT_EQ(Info["deviceCode"], 7377);
  EXPECT_EQ(Info["tableVersion"], "2019-05-21T13:45:30");
  EXPECT_EQ(Info["machineData"].get<std::string>().size(), 98u);

  R = Run({"scale", "display"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(json::parse(R.Out)["hex"].get<std::string>().size(), 80u);

  R = Run({"mem", "read", "0x7FF0", "16"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // mem read prints the bytes as one hex line followed by a newline.
  EXPECT_EQ(R.Out, ToHex(Sim->ReadMemory(0x7FF0, 16)) + "\n");
  // Longer than one answer holds.
  R = Run({"mem", "read", "0", "600"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out, ToHex(Sim->ReadMemory(0, 600)) + "\n");

  EXPECT_EQ(Run({"scale", "lock"}).ExitCode, 0);
  EXPECT_TRUE(Sim->Locked());
  EXPECT_EQ(Run({"scale", "unlock"}).ExitCode, 0);
  EXPECT_FALSE(Sim->Locked());
  EXPECT_EQ(Run({"scale", "key", "clr"}).ExitCode, 0);

  R = Run({"count", "get", "1"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(json::parse(R.Out)["block"], 1);
}

TEST_F(ScaleCommandsTest, BadInputIsRefusedWithStatusTwo) {
  Start(7391, EuroImage(7391));
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"count", "get", "31"},
           {"scale", "key", "nokey"},
           {"mem", "read", "0xFFFF", "2"},
           {"mem", "read", "x", "1"},
           {"table", "read", "-o", Dir.File("table.txt")},
           {"table", "write", Dir.File("missing.mds")}}) {
    const TCliResult R = Run(Args);
    // Every case has at least three words, so Args[2] exists.
    EXPECT_EQ(R.ExitCode, 2) << Args[0] << " " << Args[1] << " " << Args[2];
    EXPECT_EQ(R.Err.rfind("tabletender-cli: ", 0), 0u) << R.Err;
    EXPECT_TRUE(R.Out.empty());
  }
}

TEST_F(ScaleCommandsTest, ReadWriteAndRestoreATable) {
  Start(7391, EuroImage(7391));
  TCliResult R = Run({"table", "read", "-o", Dir.File("read.bin")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // A table read into a file prints nothing on standard output.
  EXPECT_TRUE(R.Out.empty());
  const std::vector<uint8_t> Before = ReadBytes(Dir.File("read.bin"));
  EXPECT_EQ(Before, EuroImage(7391));
  R = Run({"table", "read", "-o", Dir.File("read.mds")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;

  // A changed table: the coin switched off.
  IMemDataSet Changed = MakeEuroTable();
  for (TMemRecord* Rec : Changed->All())
    if (static_cast<TDenom7391*>(Rec)->Key() == CoinKey) static_cast<TDenom7391*>(Rec)->SetActive(false);
  SaveDataSetToFile(Changed, UTF8ToUnicode(Dir.File("changed.mds")));
  // The expected image uses the table's own timestamp, the one saved with changed.mds.
  const std::vector<uint8_t> After = TDenom7391::ToBytes(Changed, Changed->GetTimestamp(), 7391);

  R = Run({"table", "write", Dir.File("changed.mds"), "--dry-run"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  json J = json::parse(R.Out);
  EXPECT_FALSE(J["pieces"].empty());
  // A dry run reports no backup and no verification, and leaves memory as it was.
  EXPECT_EQ(J["backup"], nullptr);
  EXPECT_EQ(J["verified"], false);
  EXPECT_EQ(Sim->ReadMemory(0, TableImageSize), Before);

  R = Run({"table", "write", Dir.File("changed.mds"), "--backup", Dir.File("backup.bin")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  J = json::parse(R.Out);
  EXPECT_EQ(J["verified"], true);
  EXPECT_EQ(J["backup"], Dir.File("backup.bin"));
  // The reported byte count must equal the sum of the piece lengths.
  int64_t Bytes = 0;
  for (const json& P : J["pieces"])
    Bytes += P["length"].get<int64_t>();
  EXPECT_EQ(J["bytes"], Bytes);
  EXPECT_EQ(ReadBytes(Dir.File("backup.bin")), Before);
  std::vector<uint8_t> Now = Sim->ReadMemory(0, TableImageSize);
  EXPECT_TRUE(std::equal(Now.begin(), Now.begin() + 32766, After.begin()));

  // The backup written back restores the table with its name and date.
  R = Run({"table", "write", Dir.File("backup.bin")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  Now = Sim->ReadMemory(0, TableImageSize);
  EXPECT_TRUE(std::equal(Now.begin(), Now.begin() + 32766, Before.begin()));
}

TEST_F(ScaleCommandsTest, AFailingScaleEndsWithStatusThreeAndNoFile) {
  TMS7391SimFaults F;
  // Every second read returns a corrupted answer, so the table read fails with status 3 and no
  // partial file is left.
  F.CorruptReadEvery = 2;
  F.CorruptKind = scRange;
  Start(7391, EuroImage(7391), F);
  const TCliResult R = Run({"table", "read", "-o", Dir.File("read.bin")});
  EXPECT_EQ(R.ExitCode, 3);
  EXPECT_NE(R.Err.find("tabletender-cli: table read"), std::string::npos) << R.Err;
  EXPECT_FALSE(std::filesystem::exists(Dir.File("read.bin")));
}

TEST_F(ScaleCommandsTest, LiveUnitsAsJsonLines) {
  Start(7391, EuroImage(7391));
  // --records 2 ends the program after two lines, each one JSON object with a "unit" field.
  const TCliResult R = Run({"live", "--records", "2"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  std::istringstream Lines(R.Out);
  std::string Line;
  int N = 0;
  while (std::getline(Lines, Line)) {
    EXPECT_TRUE(json::parse(Line).contains("unit")) << Line;
    ++N;
  }
  EXPECT_EQ(N, 2);
  // The emulator may take the stop a moment after the program has gone.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 5 ms, for at most 10 seconds, until the emulator leaves live mode.
  while (Sim->InLiveMode() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(Sim->InLiveMode()) << "live mode is stopped on exit\n" << R.Err << ReadText(Dir.File("sim.log"));
}

} // namespace
