// "tabletender-cli receipts": parse prints a file's receipts as a JSON array, one per line, and fails
// with status 2 for bad usage; listen reads a pseudo-terminal fed at the speed of a 9600 baud line,
// prints each receipt as the link reports it (a 630-T count only once its 2 s have passed), and ends
// after --count receipts or at SIGTERM.
#include "CliTestSupport.h"
#include "ReceiptTestSupport.h"
#include "ScopedEnv.h"
#include "SerialTestSupport.h"

#include "database/MS7391Database.h"
#include "printerlink/ReceiptStore.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// posix_spawn below hands this environment to the child, so variables changed before the spawn,
// such as the XDG ones in the store test, reach the command line.
extern char** environ;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so
// polling output the child has not written yet simply finds nothing.
std::string ReadText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Splits at '\n' without keeping it. A trailing newline adds no empty entry, but an unfinished
// last line still counts, so a half-written line of output is already one line.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) Out.push_back(L);
  return Out;
}

// The output brackets the array on lines of their own and puts each receipt on one line, separated
// by ",\n". A cut-off count has a null total and totalOk false, and only the 630-T receipt carries
// serials and a time.
TEST(ReceiptsParse, PrintsEachReceiptAsOneLineOfAJsonArray) {
  TTempFolder Dir;
  // A count, one cut off (thrown away by the next header), a 9416 count and a 630-T count with serials.
  WriteText(Dir.File("printout.bin"), R8753 + "DENO\n----\nEUR 5 10 50\n" + R9416 + R630T);
  const TCliResult R = RunCli({"receipts", "parse", Dir.File("printout.bin")});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out,
            "[\n"
            "{\"source\":\"8753\",\"currency\":\"EUR\",\"lines\":[{\"denom\":500,\"count\":10,\"value\":5000},"
            "{\"denom\":1000,\"count\":2,\"value\":2000}],\"total\":7000,\"totalOk\":true,\"serials\":[],\"when\":null},\n"
            "{\"source\":\"8753\",\"currency\":\"EUR\",\"lines\":[{\"denom\":500,\"count\":10,\"value\":5000}],"
            "\"total\":null,\"totalOk\":false,\"serials\":[],\"when\":null},\n"
            "{\"source\":\"9416\",\"currency\":\"EUR\",\"lines\":[{\"denom\":500,\"count\":10,\"value\":5000}],"
            "\"total\":5000,\"totalOk\":true,\"serials\":[],\"when\":null},\n"
            "{\"source\":\"630-T\",\"currency\":\"EUR\",\"lines\":[{\"denom\":500,\"count\":10,\"value\":5000},"
            "{\"denom\":1000,\"count\":2,\"value\":2000}],\"total\":7000,\"totalOk\":true,\"serials\":["
            "{\"denomValue\":5000,\"currency\":\"EUR\",\"serial\":\"AB1234567*\"},"
            "{\"denomValue\":1000,\"currency\":\"EUR\",\"serial\":\"CD7654321\"}],\"when\":\"2024-05-01T12:30:00\"}\n"
            "]\n");
}

TEST(ReceiptsParse, AFileWithoutReceiptsGivesAnEmptyArray) {
  TTempFolder Dir;
  // Both an empty file and one with text and non-ASCII bytes but no header must give "[]\n", never
  // an error.
  for (const std::string& Content : {std::string(), std::string("NO RECEIPT HERE\n\x01\x02\xff\n")}) {
    WriteText(Dir.File("printout.bin"), Content);
    const TCliResult R = RunCli({"receipts", "parse", Dir.File("printout.bin")});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out, "[]\n");
  }
}

TEST(ReceiptsParse, ATextOutsideAsciiIsWrittenAsUtf8) {
  TTempFolder Dir;
  // The currency line of a 630-T receipt in the machines' 8-bit code page: "\xA3" is the pound sign.
  WriteText(Dir.File("printout.bin"), "2024-05-01 12:30\n\xA3UK\nDENO\n----\n5 1 5\n----\nTOT 1 5\n");
  const TCliResult R = RunCli({"receipts", "parse", Dir.File("printout.bin")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // The byte 0xA3 has to become the two UTF-8 bytes C2 A3 (U+00A3), or the output would not parse
  // as JSON.
  const nlohmann::json J = nlohmann::json::parse(R.Out);
  ASSERT_EQ(J.size(), 1u);
  EXPECT_EQ(J[0]["currency"], "\xC2\xA3UK");
}

// The cases are a missing FILE argument, a file that does not exist, a folder instead of a file,
// no subcommand and a negative count. Each must print nothing on stdout and name the bad part on
// stderr.
TEST(ReceiptsParse, BadUsageAndUnreadableFilesExitWithTwo) {
  TTempFolder Dir;
  const struct {
    std::vector<std::string> Args;
    std::string ErrorPart;
  } Cases[] = {
      {{"receipts", "parse"}, "FILE"},
      {{"receipts", "parse", Dir.File("missing.bin")}, "missing.bin"},
      {{"receipts", "parse", Dir.Path().string()}, Dir.Path().filename().string()},
      {{"receipts"}, "subcommand"},
      {{"receipts", "listen", "--count", "-1"}, "--count"},
  };
  for (const auto& C : Cases) {
    // Labels each failure by the last argument of its case.
    SCOPED_TRACE(C.Args.back());
    const TCliResult R = RunCli(C.Args);
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_TRUE(R.Out.empty()) << R.Out;
    EXPECT_NE(R.Err.find(C.ErrorPart), std::string::npos) << R.Err;
  }
}

// The command line running in the background, its output in files that the test reads as it goes.
class TListenProcess {
public:
  // stdin comes from /dev/null, and stdout and stderr go to files in this object's own temporary
  // folder. If the spawn fails, FPid stays -1 and the destructor does nothing.
  explicit TListenProcess(const std::vector<std::string>& Args) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn does not search PATH, so the program path is both what runs and argv[0].
    std::vector<std::string> Argv{TABLETENDER_CLI_PATH};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> CArgs;
    // data() of a non-const string gives the char* that argv needs. Argv owns these strings and
    // lives until after the spawn.
    for (std::string& A : Argv) CArgs.push_back(A.data());
    CArgs.push_back(nullptr);
    if (posix_spawn(&FPid, CArgs[0], &Actions, nullptr, CArgs.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
  }
  // Kills and then reaps a child that is still running, so no process outlives the test. After a
  // successful Wait, FPid is already -1 and this is skipped.
  ~TListenProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Wait(10000);
    }
  }
  // Each call rereads the whole file, so a test can poll it while the child keeps writing.
  std::string Out() const { return ReadText(OutPath); }
  std::string Err() const { return ReadText(ErrPath); }
  void Signal(int Sig) const { kill(FPid, Sig); }
  // The exit status, or -1 when the program is still running after TimeoutMs.
  int Wait(int64_t TimeoutMs) {
    // Polls waitpid without blocking until the child ends or TimeoutMs passes. A signal death is
    // reported as 128 plus its number, so SIGKILL (9) gives 137.
    const bool Ended = WaitFor(
        [this] {
          int Status = 0;
          const pid_t Done = waitpid(FPid, &Status, WNOHANG);
          if (Done == FPid) FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
          return Done == FPid;
        },
        TimeoutMs);
    // Clearing FPid stops the destructor from signalling a pid the system may already have reused.
    if (Ended) FPid = -1;
    return Ended ? FStatus : -1;
  }

private:
  // Must stay declared before OutPath and ErrPath: members are initialised in declaration order,
  // and both paths call Io.File.
  TTempFolder Io;
  const std::string OutPath = Io.File("stdout");
  const std::string ErrPath = Io.File("stderr");
  pid_t FPid = -1;
  int FStatus = -1;
};

// Until the program holds the port (its lock), which it takes when it opens it.
bool WaitUntilHeld(const TPtyPair& Pty) {
  return WaitFor([&] {
    // A failed non-blocking lock means the program already holds the port. Otherwise the lock is
    // dropped at once so the program can take it, and polling goes on every 20 ms.
    if (flock(Pty.PortSide(), LOCK_EX | LOCK_NB) != 0) return true;
    flock(Pty.PortSide(), LOCK_UN);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  });
}

// Writes at the pace of a 9600 baud line, 8N1: 960 bytes a second, in small pieces.
void PutAt9600Baud(TPtyPair& Pty, const std::string& Data) {
  // 8N1 sends 10 bits per byte, so 9600 baud is 960 bytes a second.
  constexpr size_t Piece = 8;
  const auto Start = std::chrono::steady_clock::now();
  for (size_t At = 0; At < Data.size(); At += Piece) {
    // Each piece waits until an absolute time measured from Start, so late wake-ups do not add up.
    // For example, the piece at offset 960 goes out one second after Start.
    std::this_thread::sleep_until(Start + std::chrono::microseconds(static_cast<int64_t>(At) * 1000000 / 960));
    Pty.Put(std::string_view(Data).substr(At, Piece));
  }
}

TEST(ReceiptsListen, PrintsEachReceiptWhenTheLinkReportsIt) {
  TPtyPair Pty;
  // With --count 2 the program must exit by itself after the second receipt.
  TListenProcess Cli({"receipts", "listen", "--port", Pty.Path(), "--count", "2"});
  // Writing only once the port is held keeps bytes from arriving before the program reads them.
  ASSERT_TRUE(WaitUntilHeld(Pty)) << Cli.Err();
  PutAt9600Baud(Pty, R630T);
  // A pause past the 2 s readiness: the 630-T count is finished by the timer, with nothing after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // The line must appear before the 9416 receipt is sent, which shows that the timer, not a
  // following header, finished the 630-T count.
  ASSERT_TRUE(WaitFor([&] { return Lines(Cli.Out()).size() == 1; })) << Cli.Out() << Cli.Err();
  PutAt9600Baud(Pty, R9416);
  // The 9416 count ends at its TOTAL line, and that second receipt makes the program exit with 0.
  ASSERT_EQ(Cli.Wait(20000), 0) << Cli.Err();
  const std::vector<std::string> Printed = Lines(Cli.Out());
  ASSERT_EQ(Printed.size(), 2u);
  const nlohmann::json First = nlohmann::json::parse(Printed[0]);
  EXPECT_EQ(First["source"], "630-T");
  EXPECT_EQ(First["total"], 7000);
  EXPECT_EQ(First["totalOk"], true);
  EXPECT_EQ(First["serials"].size(), 2u);
  EXPECT_EQ(First["when"], "2024-05-01T12:30:00");
  const nlohmann::json Second = nlohmann::json::parse(Printed[1]);
  EXPECT_EQ(Second["source"], "9416");
  EXPECT_EQ(Second["lines"], nlohmann::json::parse(R"([{"denom":500,"count":10,"value":5000}])"));
  // Both messages go to stderr, which keeps stdout to receipts alone.
  EXPECT_NE(Cli.Err().find("Listening for receipts on " + Pty.Path()), std::string::npos) << Cli.Err();
  EXPECT_NE(Cli.Err().find("No count database"), std::string::npos) << Cli.Err();
}

TEST(ReceiptsListen, EndsAtSigterm) {
  TPtyPair Pty;
  TListenProcess Cli({"receipts", "listen", "--port", Pty.Path()});
  ASSERT_TRUE(WaitUntilHeld(Pty)) << Cli.Err();
  // SIGTERM must end the run with status 0, print no receipt and release the port lock, which the
  // next check takes back.
  Cli.Signal(SIGTERM);
  EXPECT_EQ(Cli.Wait(20000), 0) << Cli.Err();
  EXPECT_EQ(Cli.Out(), "");
  // The port is free again.
  EXPECT_EQ(flock(Pty.PortSide(), LOCK_EX | LOCK_NB), 0);
}

TEST(ReceiptsListen, StoreKeepsEachFinishedCountWithItsSerialNumbers) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "Firebird's embedded engine is not instrumented: the thread sanitizer reports its own locks";
#endif
  TTempFolder Dir;
  // Points the program's data and config folders into the temporary folder, so the run touches
  // nothing outside it.
  TScopedEnv DataHome("XDG_DATA_HOME", Dir.File("data"));
  TScopedEnv ConfigHome("XDG_CONFIG_HOME", Dir.File("config"));
  const std::string File = Dir.File("counts.fdb");
  TPtyPair Pty;
  TListenProcess Cli({"receipts", "listen", "--port", Pty.Path(), "--count", "1", "--store", "--database", File});
  ASSERT_TRUE(WaitUntilHeld(Pty)) << Cli.Err();
  PutAt9600Baud(Pty, R630T);
  // The single 630-T count is only finished 2 s after its last byte, so the wait is longer than in
  // the other tests.
  ASSERT_EQ(Cli.Wait(30000), 0) << Cli.Err();
  EXPECT_EQ(Cli.Err().find("not stored"), std::string::npos) << Cli.Err();
  // Opens the same database file the program wrote, to read back what it stored.
  TDatabaseConfig Config;
  Config.Name = UTF8ToUnicode(File);
  TMSDatabase7391 Database(Config);
  const IMemDataSet Counts = Database.CountList();
  ASSERT_EQ(Counts->GetRecordCount(), 1);
  TMemRecord* Row = Counts->First();
  EXPECT_EQ(Row->GetIntFieldN(u"STATUS"), 1);
  EXPECT_EQ(Row->GetIntFieldN(u"TOTAL"), 7000);
  EXPECT_EQ(Row->GetAnsiStringFieldN(u"CURRENCY"), "EUR");
  EXPECT_EQ(Row->GetAnsiStringFieldN(u"SOURCE"), "630-T");
  EXPECT_EQ(Row->GetAnsiStringFieldN(u"DETAILS"), CountDetailsJson({{500, 10, 5000}, {1000, 2, 2000}}));
  const IMemDataSet Serials = Database.SerialList(Row->GetIntFieldN(u"ID"));
  EXPECT_EQ(Serials->GetRecordCount(), 2);
  // "CD765*" finds the count by the start of the serial CD7654321, and the found ID must be the
  // stored count's.
  const IMemDataSet Found = Database.CountIDs(u"CD765*");
  ASSERT_EQ(Found->GetRecordCount(), 1);
  EXPECT_EQ(Found->First()->GetIntField(0), Row->GetIntFieldN(u"ID"));
}

TEST(ReceiptsListen, DatabaseWithoutStoreIsBadUsage) {
  TPtyPair Pty;
  // --database without --store is rejected as bad usage with status 2, and the error must name
  // --store.
  const TCliResult R = RunCli({"receipts", "listen", "--port", Pty.Path(), "--database", "/tmp/x.fdb"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Err.find("--store"), std::string::npos) << R.Err;
}

} // namespace
