// The command line for people: text on a terminal and JSON when piped (or as --json and --text say),
// --version, option errors that name the program, --port before or after the command, and the
// immediate errors for a port that cannot be the scale's.
#include "CliTestSupport.h"

#include "dataset/DataSetIO.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "platform/SerialPort.h"
#include "scale/Denom7391TestData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// Declared here so both execve calls can hand the program this test process's own environment
// unchanged.
extern char** environ;

namespace {

using nlohmann::json;

// Builds the null-terminated argument array execve expects, pointing into the strings of Args
// rather than copying them. Args must therefore outlive the result and must not grow or be
// reassigned meanwhile, or the pointers dangle. The reference is non-const because execve takes
// char* entries.
std::vector<char*> ArgvOf(std::vector<std::string>& Args) {
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  return Argv;
}

// Runs the program with its standard output and error on a pseudo-terminal; Out holds both.
TCliResult RunOnTerminal(std::vector<std::string> Args) {
  // The program's path goes first so that Argv[0] is both the file execve runs and the name the
  // program sees as its own.
  Args.insert(Args.begin(), TABLETENDER_CLI_PATH);
  std::vector<char*> Argv = ArgvOf(Args);
  int Master = -1;
  // forkpty makes the new terminal the child's standard input, output and error, so the program's
  // check for a terminal succeeds and both of its output streams arrive interleaved on Master.
  const pid_t Pid = forkpty(&Master, nullptr, nullptr, nullptr);
  if (Pid < 0) throw std::runtime_error("forkpty failed");
  if (Pid == 0) {
    execve(Argv[0], Argv.data(), environ);
    // Reached only when execve fails. _exit leaves the child without running exit handlers copied
    // from the test process, and 127 shows up as the exit code.
    _exit(127);
  }
  TCliResult R;
  char Buffer[4096];
  for (;;) {
    const ssize_t N = read(Master, Buffer, sizeof Buffer);
    if (N > 0) R.Out.append(Buffer, static_cast<size_t>(N));
    else if (N < 0 && errno == EINTR) continue;
    else break; // EIO once the program has closed the terminal
  }
  // The master is closed only after reading has ended, so no output is lost, and before waiting
  // for a child that may already be gone.
  close(Master);
  int Status = 0;
  // waitpid is retried when a signal interrupts it, so Status always belongs to the finished
  // child.
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  // A normal exit gives its own code, and a death by signal is reported as 128 plus the signal
  // number. So a kill by signal 9 gives 137 and can never be mistaken for exit code 0.
  R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  return R;
}

// Every test gets a fresh temporary folder holding euro.mds, written from MakeEuroTable before the
// test body runs; Table is its path for the command lines.
class CliTextAndErrors : public ::testing::Test {
protected:
  void SetUp() override {
    Table = Dir.File("euro.mds");
    SaveDataSetToFile(MakeEuroTable(), UTF8ToUnicode(Table));
  }
  TTempFolder Dir;
  std::string Table;
};

TEST_F(CliTextAndErrors, TextOrJsonByTerminalAndFlags) {
  // Piped: today's JSON.
  TCliResult R = RunCli({"table", "show", Table});
  // RunCli gives the program no terminal, so without a flag the output must parse as JSON.
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(json::parse(R.Out)["denominations"].size(), 2u);
  // --text forces text where JSON would be the default.
  R = RunCli({"table", "show", Table, "--text"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // json::accept rejecting the whole output shows that --text produced no JSON at all, not just
  // different JSON.
  EXPECT_FALSE(json::accept(R.Out));
  EXPECT_NE(R.Out.find("Table \"EUROPE\" of 2019-05-21 13:45, 2 denominations (EUR)"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("EUR        0.50 coin"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("7.810 g"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("roll 40, bag 500"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("EUR          10 note"), std::string::npos) << R.Out;
  // On a terminal: text, unless --json.
  R = RunOnTerminal({"table", "show", Table});
  // Standard error shares the terminal with standard output here, so failures print Out, which
  // holds both.
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_NE(R.Out.find("Table \"EUROPE\""), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("\"denominations\""), std::string::npos) << R.Out;
  // --json before the subcommands is taken as a program-wide option.
  R = RunOnTerminal({"--json", "table", "show", Table});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_NE(R.Out.find("\"denominations\""), std::string::npos) << R.Out;
  // Both at once is a contradiction.
  R = RunCli({"table", "show", Table, "--json", "--text"});
  // Usage errors exit with 2. rfind at position 0 tests only whether Err starts with the program's
  // name prefix.
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_EQ(R.Err.rfind("tabletender-cli: ", 0), 0u) << R.Err;
}

// Success notes go to standard error so standard output stays empty for piping. --quiet, placed
// before the command, silences them entirely.
TEST_F(CliTextAndErrors, SuccessIsReportedOnStandardError) {
  TCliResult R = RunCli({"table", "convert", Table, Dir.File("euro.bin"), "--device", "7391"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_TRUE(R.Out.empty());
  EXPECT_EQ(R.Err, "converted 2 denominations (EUR) to " + Dir.File("euro.bin") + "\n");
  R = RunCli({"--quiet", "table", "image", Table, "--device", "7391", "-o", Dir.File("image.bin")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
}

TEST(CliProgramOptions, VersionAndOptionErrors) {
  TCliResult R = RunCli({"--version"});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out.rfind("tabletender-cli ", 0), 0u) << R.Out;
  // The output must be longer than the bare name plus a newline, so an empty version string fails.
  EXPECT_GT(R.Out.size(), std::string("tabletender-cli \n").size());
  // Each argument list must be refused as a usage error, with exit code 2 and the program's name
  // prefix.
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"table", "show"}, {"table", "show", "a", "--frobnicate"}, {"frobnicate"}, {"count", "get", "x"}}) {
    R = RunCli(Args);
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_EQ(R.Err.rfind("tabletender-cli: ", 0), 0u) << R.Err;
  }
}

TEST(CliProgramOptions, AFileThatIsNoTableIsNamedInWords) {
  TTempFolder Dir;
  WriteText(Dir.File("junk.mds"), "junk");
  for (const char* Command : {"show", "diff"}) {
    std::vector<std::string> Args{"table", Command, Dir.File("junk.mds")};
    // diff takes two files, so the same junk file is given twice.
    if (std::string(Command) == "diff") Args.push_back(Dir.File("junk.mds"));
    const TCliResult R = RunCli(Args);
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_EQ(R.Err.rfind("tabletender-cli: " + Dir.File("junk.mds") + ": cannot be read as a table", 0), 0u) << R.Err;
    // The message must not expose the internal data set class name.
    EXPECT_EQ(R.Err.find("MemDataSet"), std::string::npos) << R.Err;
  }
}

TEST(CliProgramOptions, PortIsAcceptedBeforeAndAfterTheCommand) {
  // A declared port is listed while its path exists.
  const std::string Path = "/tmp/tt-global-" + std::to_string(::getpid());
  std::ofstream(Path).put('\n');
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"--port", Path + "=04D8:000A", "ports"}, {"ports", "--port", Path + "=04D8:000A"}}) {
    const TCliResult R = RunCli(Args);
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    bool Found = false;
    for (const json& P : json::parse(R.Out)) Found |= P["file"] == Path && P["vid"] == "04D8";
    EXPECT_TRUE(Found) << R.Out;
  }
  std::remove(Path.c_str());
}

// ---- ports that cannot be the scale's -------------------------------------------------------------------

struct TPty {
  // openpty writes the slave's path into Name. A failure throws, so a test without a terminal
  // stops at once.
  TPty() {
    if (openpty(&Master, &Slave, Name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  }
  // Both ends stay open for the object's lifetime, which keeps the terminal in existence while the
  // program under test tries it.
  ~TPty() {
    close(Slave);
    close(Master);
  }
  int Master = -1, Slave = -1;
  char Name[256] = {};
};

// Exit code 3 marks a refused port. The message must name the path and the reason and must not
// fall back to the generic no-scale message, and nothing may reach standard output.
void ExpectPortError(const TCliResult& R, const std::string& Path, const std::string& Reason) {
  EXPECT_EQ(R.ExitCode, 3) << R.Err;
  EXPECT_EQ(R.Err.rfind("tabletender-cli: ", 0), 0u) << R.Err;
  EXPECT_NE(R.Err.find(Path), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find(Reason), std::string::npos) << R.Err;
  EXPECT_EQ(R.Err.find("no scale answers"), std::string::npos) << R.Err;
  EXPECT_TRUE(R.Out.empty());
}

TEST(CliPortErrors, EachReasonIsSaidAtOnceWithItsRemedy) {
  TTempFolder Dir;
  WriteText(Dir.File("regular"), "not a device");
  std::filesystem::create_directory(Dir.File("folder"));
  // Each case pairs a path with the reason and the hint the message must hold. A missing path
  // points to the ports command and the others to an example device path. /dev/null exists and is
  // a device, but not a serial one.
  const struct {
    std::string Path, Reason, Remedy;
  } Cases[] = {
      {Dir.File("missing"), "does not exist", "tabletender-cli ports"},
      {Dir.File("regular"), "is not a serial device but a regular file", "/dev/ttyACM0"},
      {Dir.File("folder"), "is a directory", "/dev/ttyACM0"},
      {"/dev/null", "is not a serial device", "/dev/ttyACM0"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Path);
    const TCliResult R = RunCli({"scale", "info", "--port", C.Path});
    ExpectPortError(R, C.Path, C.Reason);
    EXPECT_NE(R.Err.find(C.Remedy), std::string::npos) << R.Err;
  }
}

TEST(CliPortErrors, ABusyPortIsNamedBusy) {
  TPty Pty;
  // While Holder keeps the terminal open in this process, the program started next must call it
  // busy, point to fuser, and not create its output file.
  const std::unique_ptr<TTtyPort> Holder = TTtyPort::Open(Pty.Name);
  // The vendor and product suffix declares the path as a scale port, so the command goes on to
  // open it.
  const TCliResult R = RunCli({"--port", std::string(Pty.Name) + "=04D8:000A", "table", "read", "-o", "/tmp/tt-unused.bin"});
  ExpectPortError(R, Pty.Name, "is busy");
  EXPECT_NE(R.Err.find("fuser"), std::string::npos) << R.Err;
  EXPECT_FALSE(std::filesystem::exists("/tmp/tt-unused.bin"));
}

TEST(CliPortErrors, APortWithoutPermissionSaysHowToGetIt) {
  TPty Pty;
  // 0600 leaves access to the owner only, which shuts out the other user the program runs as under
  // root. Without root, mode 0 shuts out the owner too.
  ASSERT_EQ(chmod(Pty.Name, 0600), 0);
  std::vector<std::string> Args{TABLETENDER_CLI_PATH, "scale", "info", "--port", Pty.Name};
  const bool Root = geteuid() == 0;
  if (!Root) {
    ASSERT_EQ(chmod(Pty.Name, 0), 0);
  }
  // As root the program runs as "nobody", for whom the terminal is closed.
  TTempFolder Io;
  const std::string ErrPath = Io.File("stderr");
  // Standard error goes to a file because the parent reads it only after waitpid. A pipe could
  // fill up and block the child before it exits.
  const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(Err, 0);
  const pid_t Pid = fork();
  ASSERT_GE(Pid, 0);
  if (Pid == 0) {
    dup2(Err, STDERR_FILENO);
    // The group is dropped before the user, since after setuid the process could no longer change
    // its group; 125 marks that failure.
    if (Root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    std::vector<char*> Argv = ArgvOf(Args);
    execve(Argv[0], Argv.data(), environ);
    _exit(127);
  }
  close(Err);
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  const int Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  // Codes from 125 up, which include the child's 125 and 127 above, mean the program did not run
  // as intended, so the test is skipped rather than failed.
  if (Code >= 125) GTEST_SKIP() << "cannot run the program as another user here (" << Code << ")";
  TCliResult R;
  R.ExitCode = Code;
  const std::vector<uint8_t> Written = ReadBytes(ErrPath);
  R.Err.assign(Written.begin(), Written.end());
  ExpectPortError(R, Pty.Name, "No permission");
  // Besides the reason, the message must name both group membership through usermod and a udev
  // rule as ways to gain access.
  EXPECT_NE(R.Err.find("usermod -aG"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("udev"), std::string::npos) << R.Err;
}

// A port that opens: the scale is asked, whichever side of the command --port stands on.
TEST(CliPortErrors, AWorkingPortAfterTheCommandReachesTheScale) {
  TTempFolder Dir;
  TMS7391SimOptions O;
  // The simulator holds the euro table as device 7391's memory image and appears at LinkPath.
  // Start must come before the program tries the port.
  O.TableImage = TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), 7391);
  O.LinkPath = Dir.File("scale");
  TMS7391Simulator Sim(O);
  Sim.Start();
  // Here --port follows the command and carries a vendor and product suffix. The second run leaves
  // the suffix out and asks for text.
  TCliResult R = RunCli({"scale", "info", "--port", Dir.File("scale") + "=04D8:000A"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  json Info = json::parse(R.Out);
  EXPECT_EQ(Info["deviceCode"], 7391);
  EXPECT_EQ(Info["tableName"], "EUROPE");
  EXPECT_EQ(Info["cheques"], false);
  R = RunCli({"scale", "info", "--text", "--port", Dir.File("scale")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_NE(R.Out.find("Device:     MS7391 on " + Dir.File("scale")), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("Firmware:   2.91"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("Table:      2019-05-21 13:45, \"EUROPE\""), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("Cheques:    off"), std::string::npos) << R.Out;
  // One scale per process: two ports for a single-scale command are refused.
  R = RunCli({"scale", "info", "--port", Dir.File("scale"), "--port", Dir.File("other")});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Err.find("--all"), std::string::npos) << R.Err;
}

} // namespace
