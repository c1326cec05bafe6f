// The ms7391-sim program: what it prints, its log and dump files, signals, and bad input.
#include "scale/MS7391Frame.h"
#include "scale/ScaleTestUtils.h"
#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment is handed on by posix_spawn, so the program sees the test's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs the simulator program with its standard output and error on pipes. The destructor kills and
// reaps a process that has not been waited for, then closes both read ends.
class TSimProcess {
public:
  explicit TSimProcess(std::vector<std::string> Args) {
    // The program path becomes argv[0] and is also the file that posix_spawn starts.
    Args.insert(Args.begin(), MS7391_SIM_PATH);
    int Out[2], Err[2];
    // Both pipes are close-on-exec, so the child keeps none of the test's ends. dup2 onto 1 and 2
    // gives copies without that flag, so only the write ends survive the exec, as stdout and
    // stderr.
    if (pipe2(Out, O_CLOEXEC) != 0 || pipe2(Err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t A;
    posix_spawn_file_actions_init(&A);
    posix_spawn_file_actions_adddup2(&A, Out[1], 1);
    posix_spawn_file_actions_adddup2(&A, Err[1], 2);
    std::vector<char*> Argv;
    // Argv points into the strings of Args, which live until the constructor returns, after the
    // spawn.
    for (std::string& S : Args)
      Argv.push_back(S.data());
    Argv.push_back(nullptr);
    if (posix_spawn(&FPid, Argv[0], &A, nullptr, Argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&A);
    ::close(Out[1]);
    ::close(Err[1]);
    FOut = Out[0];
    FErr = Err[0];
  }
  ~TSimProcess() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      Wait();
    }
    ::close(FOut);
    ::close(FErr);
  }

  // One line of standard output without its end; empty on time-out or end of output.
  std::string ReadLine(std::chrono::milliseconds Timeout = SimTestTimeout) {
    const auto End = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
      // Bytes after the first newline stay in FOutText for the next call, so no output is lost
      // between lines.
      const size_t Eol = FOutText.find('\n');
      if (Eol != std::string::npos) {
        std::string Line = FOutText.substr(0, Eol);
        FOutText.erase(0, Eol + 1);
        return Line;
      }
      // The time left is worked out again on every pass. Running out, a poll time-out or a poll
      // error all return an empty line.
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
      pollfd P{FOut, POLLIN, 0};
      if (Left.count() <= 0 || ::poll(&P, 1, static_cast<int>(Left.count())) <= 0) return {};
      char Buf[256];
      const ssize_t N = ::read(FOut, Buf, sizeof Buf);
      // Zero means the program closed its output.
      if (N <= 0) return {};
      FOutText.append(Buf, static_cast<size_t>(N));
    }
  }

  void Signal(int Sig) { ::kill(FPid, Sig); }

  // The exit status; -1 when it did not exit normally.
  int Wait() {
    int Status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
    }
    // FPid is set to -1 once the child is reaped, so the destructor does not kill it again.
    FPid = -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  // Reads until end of file, so it blocks until the program has exited or closed stderr; the tests
  // call it after Wait.
  std::string StdErr() {
    std::string R;
    char Buf[256];
    ssize_t N;
    while ((N = ::read(FErr, Buf, sizeof Buf)) > 0)
      R.append(Buf, static_cast<size_t>(N));
    return R;
  }
  std::string RestOfStdOut() {
    // Starts with the text already buffered by ReadLine, then reads until end of file.
    std::string R = FOutText;
    char Buf[256];
    ssize_t N;
    while ((N = ::read(FOut, Buf, sizeof Buf)) > 0)
      R.append(Buf, static_cast<size_t>(N));
    return R;
  }

private:
  pid_t FPid = -1;
  int FOut = -1, FErr = -1;
  std::string FOutText;
};

bool WaitForFile(const std::string& Path, uintmax_t Size) {
  const auto End = std::chrono::steady_clock::now() + SimTestTimeout;
  std::error_code E;
  while (std::chrono::steady_clock::now() < End) {
    // A missing file sets E and does not count; only the exact size ends the wait early, checked
    // every 20 ms until SimTestTimeout.
    if (std::filesystem::file_size(Path, E) == Size && !E) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

TEST(SimProgramTest, ReadyLinkLogDumpAndACleanStopOnEachSignal) {
  // Each of SIGTERM and SIGINT must give the same clean stop, exit 0 and a final dump.
  for (const int Sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(Sig);
    TTempFolder Dir;
    const std::string Link = Dir.File("scale"), Log = Dir.File("log.jsonl"), Dump = Dir.File("memory.bin");
    TSimProcess P({"--device", "7377", "--link", Link, "--log", Log, "--dump", Dump});
    // The program first prints the slave path and then "ready"; the link must point at that path.
    const std::string Slave = P.ReadLine();
    ASSERT_EQ(Slave.rfind("/dev/", 0), 0u) << Slave;
    ASSERT_EQ(P.ReadLine(), "ready");
    EXPECT_EQ(std::filesystem::read_symlink(Link).string(), Slave);

    TSimHostPort Port(Link);
    ASSERT_EQ(Port.Command(SimFrame(0x09), 4), OKBytes);
    const TWriteFrame7391 F = BuildWriteFrame(0x0041, Hex("AA BB"));
    ASSERT_EQ(Port.Command(F, 4), OKBytes);
    TWriteFrame7391 Broken = F;
    // Changing byte 62 breaks the frame's check, which is why the log shows this write with crc
    // false and accepted false.
    Broken[62] ^= 0xFF;
    ASSERT_NE(Port.Command(Broken, 4), OKBytes);
    // 259 bytes is the block plus the handshake. Reading 0x40 to 0x43 shows the two written bytes
    // between untouched zero bytes.
    ASSERT_EQ(SimBlockData(Port.Command(SimReadFrame(0x0040, 0x0043), 259)), Hex("00 AA BB 00"));

    // SIGUSR1 writes all 64 KiB of memory to the dump file. Waiting for the exact size means the
    // file is not read half written.
    P.Signal(SIGUSR1);
    ASSERT_TRUE(WaitForFile(Dump, 0x10000));
    const std::vector<uint8_t> Dumped = FileBytes(Dump);
    ASSERT_EQ(Dumped.size(), 0x10000u);
    EXPECT_EQ(ToHex(std::span(Dumped).subspan(0x41, 2)), "AABB");
    // The dump is removed, so a dump found after the stop proves a second one was written on exit.
    std::filesystem::remove(Dump);

    P.Signal(Sig);
    EXPECT_EQ(P.Wait(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(Link));
    EXPECT_EQ(FileBytes(Dump).size(), 0x10000u) << "dumped on exit";
    EXPECT_EQ(P.StdErr(), "");

    std::ifstream In(Log);
    std::vector<nlohmann::ordered_json> Lines;
    // The log holds one JSON object per line.
    for (std::string L; std::getline(In, L);)
      Lines.push_back(nlohmann::ordered_json::parse(L));
    // Four commands in order: lock, write, broken write and read.
    ASSERT_EQ(Lines.size(), 4u);
    std::vector<std::string> Keys;
    for (const auto& [K, V] : Lines[1].items())
      Keys.push_back(K);
    // ordered_json keeps the keys in the order the program wrote them, so this checks their order
    // too.
    EXPECT_EQ(Keys, (std::vector<std::string>{"command", "start", "length", "crc", "accepted", "time"}));
    EXPECT_EQ(Lines[0]["command"], "lock");
    // A lock has no address or CRC, so those fields are null rather than left out.
    EXPECT_TRUE(Lines[0]["crc"].is_null());
    EXPECT_TRUE(Lines[0]["start"].is_null());
    EXPECT_EQ(Lines[1]["command"], "write");
    EXPECT_EQ(Lines[1]["start"], 0x41);
    EXPECT_EQ(Lines[1]["length"], 2);
    EXPECT_EQ(Lines[1]["crc"], true);
    EXPECT_EQ(Lines[1]["accepted"], true);
    EXPECT_EQ(Lines[2]["crc"], false);
    EXPECT_EQ(Lines[2]["accepted"], false);
    EXPECT_EQ(Lines[3]["command"], "read");
    EXPECT_EQ(Lines[3]["length"], 4);
    EXPECT_TRUE(Lines[3]["time"].is_string());
  }
}

TEST(SimProgramTest, ReenumerationIsPrintedAgain) {
  TTempFolder Dir;
  // A short reboot delay keeps the wait for the second enumeration brief.
  TSimProcess P({"--link", Dir.File("scale"), "--reboot-delay", "100"});
  ASSERT_FALSE(P.ReadLine().empty());
  ASSERT_EQ(P.ReadLine(), "ready");
  TSimHostPort Port(Dir.File("scale"));
  ASSERT_EQ(Port.Command(SimFrame(0x0F), 4), OKBytes);
  // After reset command 0x0F the new slave path is printed and then "ready" again, and the link
  // follows it.
  const std::string Second = P.ReadLine();
  EXPECT_EQ(P.ReadLine(), "ready");
  EXPECT_EQ(std::filesystem::read_symlink(Dir.File("scale")).string(), Second);
  P.Signal(SIGTERM);
  EXPECT_EQ(P.Wait(), 0);
}

TEST(SimProgramTest, BadInputExitsWithStatus2AndOneLine) {
  TTempFolder Dir;
  std::ofstream(Dir.File("damaged.mds")) << "not a data set";
  std::ofstream(Dir.File("bad-live.txt")) << "count coin EUR\n";
  std::ofstream(Dir.File("file")) << "a file";
  // Each case is a bad device code, an unreadable or missing table or live script, a bad value, a
  // link path already taken by a plain file, or an unknown option.
  const std::vector<std::vector<std::string>> Cases = {
      {"--device", "7300"},
      {"--device", "abc"},
      {"--table", Dir.File("damaged.mds")},
      {"--table", Dir.File("missing.bin")},
      {"--live", Dir.File("missing.txt")},
      {"--live", Dir.File("bad-live.txt")},
      {"--version", "99"},
      {"--corrupt-kind", "some"},
      {"--link", Dir.File("file")},
      {"--no-such-option"},
  };
  for (const auto& Args : Cases) {
    SCOPED_TRACE(Args[0] + " " + (Args.size() > 1 ? Args[1] : ""));
    TSimProcess P(Args);
    // Wait comes before StdErr, so reading stderr reaches end of file instead of blocking.
    EXPECT_EQ(P.Wait(), 2);
    const std::string Err = P.StdErr();
    // The single error line starts with the program name, and nothing at all is written to stdout.
    EXPECT_EQ(Err.rfind("ms7391-sim: ", 0), 0u) << Err;
    EXPECT_EQ(std::count(Err.begin(), Err.end(), '\n'), 1) << Err;
    EXPECT_EQ(P.RestOfStdOut(), "");
  }
}

} // namespace
