// The table read and write of tabletender-cli when things go wrong: a write cut by an unplugged scale
// says what the scale holds, where the backup is and how to restore it, and the same command run again
// finishes the write; Ctrl-C and SIGTERM during a transfer stop it safely and unlock the scale; a
// backup must be a whole image; a half-written table is still saved as its image; stored count block 0
// exists.
#include "CliTestSupport.h"
#include "WaitFor.h"

#include "dataset/DataSetIO.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/Denom7391.h"
#include "scale/Denom7391TestData.h"
#include "scale/MS7391MemoryMap.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

// The process environment, passed to posix_spawn so the child sees the same variables as the test.
extern char** environ;

namespace {

using nlohmann::json;

// Bytes of the image a write compares and sets.
constexpr size_t WriteCompareEnd = 32766;

// Polls every 10 ms until Condition holds and returns false once the deadline has passed;
// Condition is checked at least once, even with a zero timeout.
bool Eventually(const std::function<bool()>& Condition, int64_t TimeoutMs = 30000) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Coins of made-up currencies, enough for a write of many pieces.
IMemDataSet ManyCoins(int Count) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(u"MANYLAND");
  DS->SetTimestamp(TableMoment());
  for (int N = 0; N < Count; ++N) {
    // Three 5-bit fields, the upper two from 1 to 26, so the first 676 counts give different
    // codes; with N = 27 both upper fields are 2, and the largest, 26 << 10 | 26 << 5 | 3, still
    // fits in 15 bits.
    const uint32_t Code = uint32_t(1 + N / 26 % 26) << 10 | uint32_t(1 + N % 26) << 5 | 3u;
    auto* D = static_cast<TDenom7391*>(DS->AddRecord());
    // Type 1 xored with 0x80 in the top byte, bit 23 as the active flag, the currency code shifted
    // up 8 bits, and value code 0x15 in the low byte.
    D->SetKey(static_cast<int32_t>(uint32_t(1 ^ 0x80) << 24 | 0x800000u | Code << 8 | 0x15));
    D->SetWeightRef1(7.5);
    D->SetSDRef1(0.02);
    // Kinds 250 and 251 get slot-1 data, so each coin adds package pieces to the write.
    for (const uint8_t Kind : {uint8_t(250), uint8_t(251)}) {
      D->SetPackageWeight1(Kind, 12.5);
      D->SetPackageSD1(Kind, 0.1);
      D->SetPackageContent1(Kind, 40);
    }
  }
  return DS;
}

// The program running beside the test, to be sent signals.
class TRunningCli {
public:
  // Starts the CLI without waiting for it; stdin reads /dev/null, and stdout and stderr go to
  // files in Io, so Err can be read while the CLI runs.
  explicit TRunningCli(const std::vector<std::string>& Args) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, Io.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, Io.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Argv owns the strings and CArgs only points into them, so both must outlive the posix_spawn
    // call.
    std::vector<std::string> Argv{TABLETENDER_CLI_PATH};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> CArgs;
    for (std::string& A : Argv)
      CArgs.push_back(A.data());
    CArgs.push_back(nullptr);
    const int Rc = posix_spawn(&FPid, CArgs[0], &Actions, nullptr, CArgs.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    // posix_spawn reports failure as its return value, not through errno.
    if (Rc != 0) throw std::runtime_error("cannot start " + std::string(TABLETENDER_CLI_PATH));
  }
  // A child still running is killed and reaped here; Io is a member and is destroyed after this
  // body, so its files outlive the child.
  ~TRunningCli() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Wait();
    }
  }
  void Signal(int S) const { kill(FPid, S); }
  std::string Err() { return ReadText(Io.File("stderr")); }
  int Wait() {
    int Status = 0;
    // waitpid is called again while it fails, as when a signal interrupts it.
    while (waitpid(FPid, &Status, 0) < 0) {
    }
    FPid = -1;
    // As a shell reports it: a normal exit gives its status, and death by signal gives 128 plus
    // the signal number, 137 for SIGKILL.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }

private:
  TTempFolder Io;
  // -1 means there is no child to signal or reap; Wait sets it, so the destructor does nothing
  // more.
  pid_t FPid = -1;
};

class TableTransferFaultsTest : public ::testing::Test {
protected:
  // The simulator serves the scale at the link path Dir/"scale", the port that every run is given;
  // Pace is set by the tests that signal the CLI during a transfer.
  void Start(const std::vector<uint8_t>& Image, bool Pace = false) {
    TMS7391SimOptions O;
    O.TableImage = Image;
    O.LinkPath = Dir.File("scale");
    O.RebootDelayMs = 300;
    O.Pace = Pace;
    Sim = std::make_unique<TMS7391Simulator>(O);
    Sim->Start();
  }
  // --port goes ahead of the command words.
  std::vector<std::string> Args(std::vector<std::string> A) const {
    A.insert(A.begin(), {"--port", Dir.File("scale")});
    return A;
  }
  TCliResult Run(const std::vector<std::string>& A) { return RunCli(Args(A)); }
  bool SimSaw(const std::string& Command) const {
    const auto C = Sim->Commands();
    return std::any_of(C.begin(), C.end(), [&](const TSimCommandRecord& R) { return R.Command == Command; });
  }
  // Only the first WriteCompareEnd bytes, the range a write sets, are compared; Image must be at
  // least that long.
  bool SimHolds(const std::vector<uint8_t>& Image) const {
    const std::vector<uint8_t> M = Sim->ReadMemory(0, WriteCompareEnd);
    return std::equal(M.begin(), M.end(), Image.begin());
  }

  TTempFolder Dir;
  std::unique_ptr<TMS7391Simulator> Sim;
};

TEST_F(TableTransferFaultsTest, ACutWriteTellsHowToRestoreAndTheSameCommandFinishesIt) {
  const std::vector<uint8_t> Empty(TableImageSize, 0);
  Start(Empty);
  const IMemDataSet Table = ManyCoins(12);
  SaveDataSetToFile(Table, UTF8ToUnicode(Dir.File("table.mds")));
  const std::string Backup = Dir.File("before.bin");
  TMS7391SimFaults F;
  // With the cut at 600 bytes the write has begun but is unfinished.
  F.UnplugAfterBytes = 600; // the reads and a few pieces
  Sim->SetFaults(F);
  TCliResult R = Run({"table", "write", Dir.File("table.mds"), "--backup", Backup});
  ASSERT_EQ(R.ExitCode, 3) << R.Out << R.Err;
  EXPECT_NE(R.Err.find("partly written"), std::string::npos) << R.Err;
  EXPECT_EQ(R.Err.find("csFailed"), std::string::npos) << "no internal state names: " << R.Err;
  EXPECT_NE(R.Err.find(Backup), std::string::npos) << R.Err;
  // The advice gives the exact restore command: a write of the backup to the same port.
  EXPECT_NE(R.Err.find("tabletender-cli table write " + Backup + " --port " + Dir.File("scale")), std::string::npos)
      << R.Err;
  // The backup holds the scale as it was before the cut write: the empty image.
  EXPECT_EQ(ReadBytes(Backup), Empty);

  Sim->SetFaults({});
  // The same command once the scale is back (a port that is gone fails at once).
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Dir.File("scale")); }, 20000));
  R = Run({"table", "write", Dir.File("table.mds"), "--backup", Backup});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const json J = json::parse(R.Out);
  EXPECT_EQ(J["verified"], true);
  // before.bin already exists, so the second backup goes to before-1.bin and the first is not
  // overwritten.
  EXPECT_EQ(J["backup"], Dir.File("before-1.bin")) << "the first backup is kept";
  EXPECT_EQ(ReadBytes(Backup), Empty);
  // No device code is given on the command line, yet the scale ends up holding the 7391 image of
  // the table.
  EXPECT_TRUE(SimHolds(TDenom7391::ToBytes(Table, Table->GetTimestamp(), 7391)));
}

TEST_F(TableTransferFaultsTest, ABackupIsAWholeImageAndCountBlockZeroExists) {
  Start(TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), 7391));
  SaveDataSetToFile(MakeEuroTable(), UTF8ToUnicode(Dir.File("euro.mds")));
  TCliResult R = Run({"table", "write", Dir.File("euro.mds"), "--backup", Dir.File("backup.mds")});
  // The backup name must end in .bin; the run is refused with exit code 2 before the scale is ever
  // locked.
  EXPECT_EQ(R.ExitCode, 2) << R.Err;
  EXPECT_NE(R.Err.find(".bin"), std::string::npos) << R.Err;
  EXPECT_FALSE(SimSaw("lock"));

  // Block 0 is a count block that can be read.
  R = Run({"count", "get", "0"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(json::parse(R.Out)["block"], 0);
}

TEST_F(TableTransferFaultsTest, AHalfWrittenTableIsSavedAsItsImage) {
  std::vector<uint8_t> Image = TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), 7391);
  Image[15600 + 2] ^= 0x40; // a package record of no denomination: no table the model reads
  Start(Image);
  TCliResult R = Run({"table", "read", "-o", Dir.File("read.mds")});
  // Exit code 3 when the bytes read cannot become a denominations file.
  EXPECT_EQ(R.ExitCode, 3) << R.Err;
  R = Run({"table", "read", "-o", Dir.File("read.bin")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // Saved as .bin, the raw bytes are kept unchanged, flipped bit included.
  EXPECT_EQ(ReadBytes(Dir.File("read.bin")), Image);
}

TEST_F(TableTransferFaultsTest, CtrlCTwiceStopsAWriteAfterThePieceInFlightAndUnlocks) {
  // Paced, with 40 coins, so the write is still running when the signals arrive.
  Start(std::vector<uint8_t>(TableImageSize, 0), true);
  SaveDataSetToFile(ManyCoins(40), UTF8ToUnicode(Dir.File("table.mds")));
  TRunningCli Cli(Args({"table", "write", Dir.File("table.mds"), "--backup", Dir.File("b.bin")}));
  ASSERT_TRUE(Eventually([&] { return SimSaw("write"); }, 60000));
  // A first Ctrl-C does not stop the run at once; the CLI reports that it is finishing the write
  // safely.
  Cli.Signal(SIGINT);
  ASSERT_TRUE(Eventually([&] { return Cli.Err().find("finishing the write safely") != std::string::npos; }))
      << Cli.Err();
  // A second Ctrl-C ends the run after the piece in flight, with exit code 3.
  Cli.Signal(SIGINT);
  EXPECT_EQ(Cli.Wait(), 3);
  const std::string Err = Cli.Err();
  EXPECT_NE(Err.find("interrupted after"), std::string::npos) << Err;
  EXPECT_NE(Err.find("partly written"), std::string::npos) << Err;
  EXPECT_TRUE(Eventually([&] { return !Sim->Locked(); })) << "the scale is unlocked";
}

TEST_F(TableTransferFaultsTest, SigtermStopsAReadAndUnlocks) {
  Start(TDenom7391::ToBytes(ManyCoins(200), TableMoment(), 7391), true);
  TRunningCli Cli(Args({"table", "read", "-o", Dir.File("read.bin")}));
  // Signalled only once the scale is locked and being read, so that the unlock below is tested.
  ASSERT_TRUE(Eventually([&] { return SimSaw("read") && Sim->Locked(); }, 60000));
  Cli.Signal(SIGTERM);
  // One SIGTERM is enough to stop a read, with exit code 3.
  EXPECT_EQ(Cli.Wait(), 3);
  EXPECT_NE(Cli.Err().find("interrupted"), std::string::npos) << Cli.Err();
  EXPECT_TRUE(Eventually([&] { return !Sim->Locked(); })) << "the scale is unlocked";
  // No partial read.bin is left behind.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("read.bin")));
}

} // namespace
