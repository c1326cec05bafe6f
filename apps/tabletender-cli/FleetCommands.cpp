// One child process of tabletender-cli per scale, started together and waited for together; their JSON
// results and error lines become one summary.
#include "FleetCommands.h"

#include "CliCommon.h"
#include "CliOutput.h"
#include "JsonText.h"
#include "PortCheck.h"

#include "base/DateTime.h"
#include "scale/MS7391Handler.h"
#include "serial/PortList.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <filesystem>
#include <iostream>
#include <set>

// The environment handed unchanged to each child process through posix_spawn, so the children see
// the same TABLETENDER_PORTS and other variables as this process.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The parent's exit status when any scale fails or none is found; it is also stored as a child's
// status when that child cannot be started.
constexpr int FleetExitFailed = 3;

// Bound to --all by AddAllOption, so any command that registers the flag sets this one variable.
bool GAll = false;

// A port to work on: the path and the declaration handed to the child as its --port.
struct TFleetPort {
  // The device path: used to drop duplicates, to name table files and as "port" in the summary.
  std::string Path;
  // The --port text given to the child: the user's own --port entry for named ports, and the plain
  // path for discovered or TABLETENDER_PORTS ports.
  std::string Declaration;
};

// The ports named with --port, else every scale discovery sees and every port of TABLETENDER_PORTS.
std::vector<TFleetPort> FleetPorts() {
  std::vector<TFleetPort> Ports;
  // Duplicates are decided by path alone, so the first entry seen for a path wins. A port that
  // discovery finds and TABLETENDER_PORTS also names appears once.
  std::set<std::string> Seen;
  const auto Add = [&](const std::string& Path, const std::string& Declaration) {
    if (Seen.insert(Path).second) Ports.push_back({Path, Declaration});
  };
  const std::vector<TDeclaredPort> Named = DeclaredPortOptions();
  if (!Named.empty()) {
    // Each parsed entry is paired with the --port text at the same index of CliGlobals().Ports.
    // Returning here means discovery and TABLETENDER_PORTS are not consulted when --port is given.
    for (size_t I = 0; I < Named.size(); ++I) Add(Named[I].Path, CliGlobals().Ports[I]);
    return Ports;
  }
  std::vector<TDeclaredPort> FromEnvironment;
  try {
    FromEnvironment = EnvironmentPorts();
  } catch (const EArgumentException& E) {
    // An unparsable TABLETENDER_PORTS stops the command, and the message names the variable.
    CliFail(std::string("TABLETENDER_PORTS: ") + E.what());
  }
  // These declarations are made before ListComPorts runs, so the listing below sees them.
  for (const TDeclaredPort& P : FromEnvironment) DeclarePort(P);
  const IMemDataSet List = ListComPorts();
  for (TMemRecord* R : List->All()) {
    const auto* P = static_cast<const TComportRecord*>(R);
    // Only ports whose hardware ID maps to a non-empty scale product ID count as scales.
    if (!TMS7391Handler::ScaleProductID(P->HardwareID()).empty()) Add(UnicodeToUTF8(P->Filename()), UnicodeToUTF8(P->Filename()));
  }
  // Declared ports are the user's word that a scale is there, with or without its identifiers.
  for (const TDeclaredPort& P : FromEnvironment) Add(P.Path, P.Path);
  // No message is written here. PortsOrFail catches this exit, prints the "no scale found" text
  // and rethrows it, so the status stays 3.
  if (Ports.empty())
    throw ECliExit(FleetExitFailed); // reported by the caller
  return Ports;
}

// Resolves /proc/self/exe so that every child runs this same binary, whatever the current
// directory or PATH is.
std::string SelfPath() {
  std::error_code Error;
  const fs::path P = fs::read_symlink("/proc/self/exe", Error);
  if (Error) CliFail("cannot find this program's own file to start one process per scale: " + Error.message());
  return P.string();
}

// One per port. Out and Err are the descriptors of the child's output buffers. ExitCode stays -1
// until Wait. ErrText may already hold a start failure, and Wait appends the buffer to it rather
// than replacing it.
struct TChild {
  TFleetPort Port;
  pid_t Pid = -1;
  int Out = -1;
  int Err = -1;
  int ExitCode = -1;
  std::string OutText, ErrText;
};

// Anonymous in-memory files are used instead of pipes, so a child never blocks on a full pipe
// while the parent is still waiting for an earlier child. MFD_CLOEXEC keeps each buffer out of the
// other children. The dup2 onto descriptors 1 and 2 gives the copies no close-on-exec flag.
int AnonymousFile(const char* Name) {
  const int Fd = memfd_create(Name, MFD_CLOEXEC);
  if (Fd < 0) CliFail(std::string("cannot create a buffer for a child's output: ") + std::strerror(errno));
  return Fd;
}

// The child wrote through a duplicate of this descriptor, which shares the file offset, so the
// offset sits at the end and must go back to 0. A read error ends the loop with the text read so
// far. The descriptor is closed, so each one may be read back only once.
std::string ReadBack(int Fd) {
  std::string Text;
  ::lseek(Fd, 0, SEEK_SET);
  char Buffer[4096];
  for (ssize_t N; (N = ::read(Fd, Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, static_cast<size_t>(N));
  ::close(Fd);
  return Text;
}

void Start(TChild& C, const std::string& Self, const std::vector<std::string>& Command) {
  C.Out = AnonymousFile("stdout");
  C.Err = AnonymousFile("stderr");
  // Global options come before the command words, so the child parses them as options of the
  // program and not of the subcommand.
  std::vector<std::string> Args{Self, "--json", "--quiet", "--port", C.Port.Declaration};
  Args.insert(Args.end(), Command.begin(), Command.end());
  std::vector<char*> Argv;
  // Argv points into Args, which stays alive until posix_spawn has returned.
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // Stdin is /dev/null so that no child competes with the others for terminal input.
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, C.Out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, C.Err, STDERR_FILENO);
  const int Rc = posix_spawn(&C.Pid, Self.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // When the spawn fails, the buffers stay open. Wait skips waitpid, reads them back empty, closes
  // them and keeps this message.
  if (Rc != 0) {
    C.Pid = -1;
    C.ExitCode = FleetExitFailed;
    C.ErrText = std::string("tabletender-cli: cannot start a process for this scale: ") + std::strerror(Rc);
  }
}

void Wait(TChild& C) {
  if (C.Pid > 0) {
    int Status = 0;
    // The wait is retried when a signal interrupts it.
    while (::waitpid(C.Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gets 128 plus the signal number, as shells report it. For
    // example, SIGKILL (9) gives 137.
    C.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  if (C.Out >= 0) C.OutText = ReadBack(C.Out);
  if (C.Err >= 0) C.ErrText += ReadBack(C.Err);
}

// Runs Command once per port, all at the same time; CommandFor gives a port's own arguments.
std::vector<TChild> RunAll(const std::vector<TFleetPort>& Ports,
                           const std::function<std::vector<std::string>(const TFleetPort&)>& CommandFor) {
  const std::string Self = SelfPath();
  // Children[I] belongs to Ports[I]. RunFleetRead depends on this index match.
  std::vector<TChild> Children(Ports.size());
  for (size_t I = 0; I < Ports.size(); ++I) {
    Children[I].Port = Ports[I];
    // CommandFor is called once per port, in port order. RunFleetRead's counter relies on that
    // order.
    Start(Children[I], Self, CommandFor(Ports[I]));
  }
  // Every child is started before any is waited for, so the scales run in parallel. Waiting in
  // order only delays reading: the output already sits in the buffers.
  for (TChild& C : Children) Wait(C);
  return Children;
}

// The child's reason for failing: its last error line without the program's name.
std::string FailureOf(const TChild& C) {
  // Example: ErrText "note\ntabletender-cli: port busy\r\n" loses its line ends, keeps its last
  // line and drops the prefix, giving "port busy". An empty ErrText after a kill gives "ended with
  // status 137".
  std::string Text = C.ErrText;
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
  if (const size_t Line = Text.rfind('\n'); Line != std::string::npos) Text = Text.substr(Line + 1);
  const std::string Prefix = "tabletender-cli: ";
  if (Text.rfind(Prefix, 0) == 0) Text = Text.substr(Prefix.size());
  if (Text.empty()) Text = "ended with status " + std::to_string(C.ExitCode);
  return Text;
}

std::vector<TFleetPort> PortsOrFail() {
  try {
    return FleetPorts();
  } catch (const ECliExit&) {
    // Stdout is flushed first so earlier output appears before this error when both streams go to
    // one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "tabletender-cli: no scale found (USB vendor 04D8, product 000A or 000B): connect them, or "
                         "name their ports with --port or TABLETENDER_PORTS\n");
    throw;
  }
}

// Prints the summary and ends with 0 only when every scale succeeded.
void Finish(TJson Results, int Succeeded, int Failed, const char* Done) {
  // Each result must hold the strings "port", "result" and "message", which both Run functions
  // set. In JSON mode one object is printed: the scales, then the succeeded and failed counts.
  TJson J = TJson::object();
  J["scales"] = std::move(Results);
  J["succeeded"] = Succeeded;
  J["failed"] = Failed;
  if (CliTextOutput()) {
    for (const TJson& R : J["scales"]) {
      std::cout << R["port"].get<std::string>() << ": ";
      if (R["result"] == "failed") std::cout << "FAILED: " << R["message"].get<std::string>() << "\n";
      else std::cout << R["message"].get<std::string>() << "\n";
    }
  } else {
    std::cout << DumpJson(J) << '\n';
  }
  // Example: 2 succeeded and 1 failed print "1 of 3 scales failed" and end with status 3. Three
  // successes say Done followed by the count of 3 scales.
  const int Total = Succeeded + Failed;
  if (Failed == 0) {
    CliSay(std::string(Done) + " " + Plural(Total, "scale", "scales"));
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "tabletender-cli: %d of %d scales failed\n", Failed, Total);
  throw ECliExit(FleetExitFailed);
}

// A file name for a port's table: its device name, numbered when two ports share it.
std::string FileNameFor(const std::string& Path, std::set<std::string>& Taken, const std::string& Extension) {
  // Example: "/dev/ttyACM0" gives "ttyACM0.bin". Another port whose name also ends in ttyACM0
  // gives "ttyACM0-2.bin". A path ending in a separator has an empty file name, so "scale" is
  // used. Taken must be shared across the calls of one command.
  std::string Base = fs::path(Path).filename().string();
  if (Base.empty()) Base = "scale";
  std::string Name = Base + Extension;
  for (int N = 2; !Taken.insert(Name).second; ++N) Name = Base + "-" + std::to_string(N) + Extension;
  return Name;
}

} // namespace

void AddAllOption(CLI::App* Command) {
  Command->add_flag("--all", GAll,
                    "Every scale: those discovery finds and TABLETENDER_PORTS names, or each --port given; one "
                    "process per scale, in parallel, with one summary");
}

bool FleetAll() {
  return GAll;
}

void RunFleetWrite(const TFleetWriteArgs& A) {
  std::error_code Error;
  // The file and the backup folder are checked before any port is looked for or any child is
  // started.
  if (!fs::is_regular_file(A.File, Error)) CliFail(Quoted(A.File) + " is no file");
  const std::string File = fs::absolute(A.File).string();
  std::string Folder;
  if (!A.BackupFolder.empty()) {
    if (!fs::is_directory(A.BackupFolder, Error))
      CliFail("with --all, --backup names a folder for the backups of every scale; " + Quoted(A.BackupFolder) +
              " is none");
    Folder = fs::absolute(A.BackupFolder).string();
  }
  const std::vector<TFleetPort> Ports = PortsOrFail();
  std::set<std::string> Names;
  // One timestamp serves every backup of this run, so each backup is named like
  // "ttyACM0-<yyyymmdd-hhnnss>.bin".
  const std::string Stamp = UnicodeToUTF8(FormatDateTime(u"yyyymmdd-hhnnss", Now()));
  const std::vector<TChild> Children = RunAll(Ports, [&](const TFleetPort& P) {
    std::vector<std::string> Command{"table", "write", File};
    if (A.DryRun) Command.push_back("--dry-run");
    if (!A.CC.empty()) Command.insert(Command.end(), {"--cc", A.CC});
    if (!Folder.empty())
      Command.insert(Command.end(), {"--backup", (fs::path(Folder) / FileNameFor(P.Path, Names, "-" + Stamp + ".bin")).string()});
    return Command;
  });
  TJson Results = TJson::array();
  int Succeeded = 0, Failed = 0;
  for (const TChild& C : Children) {
    TJson R = TJson::object();
    R["port"] = C.Port.Path;
    TJson Written;
    // ParseJson reports bad text as ECliError. Catching it marks that scale as failed instead of
    // ending the whole summary.
    try {
      if (C.ExitCode == 0) Written = ParseJson(C.OutText);
    } catch (const ECliError&) {
      Written = TJson();
    }
    // A child that exits with 0 but prints no JSON object still counts as failed.
    const bool Ok = C.ExitCode == 0 && Written.is_object();
    R["device"] = Ok && Written.contains("deviceCode") ? Written["deviceCode"] : TJson(nullptr);
    R["result"] = Ok ? (A.DryRun ? "checked" : "written") : "failed";
    R["backup"] = Ok ? Written.value("backup", TJson()) : TJson(nullptr);
    R["verified"] = Ok && Written.value("verified", false);
    if (Ok) {
      // "changes" is counted by its elements. A missing member counts as 0.
      const size_t Changes = Written.contains("changes") ? Written["changes"].size() : 0;
      const std::string Bytes = Plural(Written.value("bytes", 0), "byte", "bytes");
      R["message"] = std::string(A.DryRun ? "would write " : (R["verified"].get<bool>() ? "written and verified: " : "written: ")) +
                     Plural(static_cast<int64_t>(Changes), "denomination", "denominations") + " changed, " + Bytes +
                     (R["backup"].is_string() ? "; backup " + R["backup"].get<std::string>() : std::string());
      R["bytes"] = Written.value("bytes", 0);
      ++Succeeded;
    } else {
      R["message"] = FailureOf(C);
      ++Failed;
    }
    Results.push_back(std::move(R));
  }
  Finish(std::move(Results), Succeeded, Failed, A.DryRun ? "checked" : "written to");
}

void RunFleetRead(const std::string& Folder) {
  std::error_code Error;
  // An error from create_directories is ignored, because the is_directory check below decides.
  fs::create_directories(Folder, Error);
  if (!fs::is_directory(Folder, Error))
    CliFail("with --all, -o names a folder for one table per scale; " + Quoted(Folder) + " is none and cannot be made");
  const std::vector<TFleetPort> Ports = PortsOrFail();
  std::set<std::string> Names;
  std::vector<std::string> Files;
  // Every target file is named and checked before any child starts, so an existing file stops the
  // run with nothing read.
  for (const TFleetPort& P : Ports) {
    const fs::path File = fs::absolute(fs::path(Folder) / FileNameFor(P.Path, Names, ".bin"));
    if (fs::exists(File, Error)) CliFail(Quoted(File.string()) + " exists already; choose an empty folder");
    Files.push_back(File.string());
  }
  size_t Next = 0;
  // Next hands out Files in call order, which is port order, so each child writes the file at its
  // own index.
  const std::vector<TChild> Children = RunAll(Ports, [&](const TFleetPort&) {
    return std::vector<std::string>{"table", "read", "-o", Files[Next++]};
  });
  TJson Results = TJson::array();
  int Succeeded = 0, Failed = 0;
  for (size_t I = 0; I < Children.size(); ++I) {
    const TChild& C = Children[I];
    TJson R = TJson::object();
    R["port"] = C.Port.Path;
    const bool Ok = C.ExitCode == 0;
    R["file"] = Ok ? TJson(Files[I]) : TJson(nullptr);
    R["result"] = Ok ? "read" : "failed";
    R["message"] = Ok ? "read into " + Files[I] : FailureOf(C);
    (Ok ? Succeeded : Failed)++;
    Results.push_back(std::move(R));
  }
  Finish(std::move(Results), Succeeded, Failed, "read from");
}
