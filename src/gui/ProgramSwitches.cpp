// Switch files and options of the desktop program.
#include "gui/ProgramSwitches.h"

#include "platform/DataFolders.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// The error_code overload never throws; a path that cannot be checked counts as missing, and an
// empty path is never looked up.
bool Exists(const fs::path& File) {
  std::error_code Error;
  return !File.empty() && fs::exists(File, Error);
}

// The first of the candidates that exists, else empty.
fs::path FirstExisting(std::initializer_list<fs::path> Candidates) {
  // Order matters: the file beside the program wins over the one in the user folder.
  for (const fs::path& P : Candidates)
    if (Exists(P)) return P;
  return {};
}

} // namespace

fs::path SwitchFileBeside(const fs::path& Program, const std::string& Extension) {
  // For "/opt/tt/tabletender.bin" and ".log" this gives "/opt/tt/tabletender.log"; for
  // "/opt/tt/tabletender" the extension is appended, giving the same.
  fs::path Result = Program;
  // The text after the last "." of the file name; a name without one gets the extension appended.
  if (Result.has_extension()) Result.replace_extension(Extension);
  else Result += Extension;
  return Result;
}

fs::path UserSwitchFolder() { return UserConfigHome() / "Tabletender"; }

TProgramSwitches ReadProgramSwitches(const fs::path& Program, const std::vector<std::string>& Args) {
  TProgramSwitches S;
  const fs::path User = UserSwitchFolder();
  const std::string Base = Program.stem().string();
  S.LogFile = FirstExisting({SwitchFileBeside(Program, ".log"), User / (Base + ".log")});
  // A switch file can only turn the printer off; --no-printer below does the same, and nothing
  // turns it back on.
  S.NoPrinter = !FirstExisting({SwitchFileBeside(Program, ".noprinter"), User / (Base + ".noprinter")}).empty();
  S.SerialTrace = FirstExisting({Program.parent_path() / "serial.log", User / "serial.log"});
  // NODOWNLOAD counts only as the first argument, which the loop then skips; anywhere else it
  // lands in Unknown.
  S.NoDownload = !Args.empty() && Args.front() == "NODOWNLOAD";
  for (size_t I = S.NoDownload ? 1 : 0; I < Args.size(); ++I) {
    const std::string& A = Args[I];
    auto Value = [&](const std::string& Name) -> std::string {
      const std::string Prefix = Name + "=";
      if (A.starts_with(Prefix)) return A.substr(Prefix.size());
      if (I + 1 < Args.size()) return Args[++I];
      S.Unknown.push_back(A + " (needs a value)");
      return {};
    };
    // Options are read in order, so a later --log or --port overrides an earlier one.
    if (A == "--help" || A == "-h") S.ShowHelp = true;
    else if (A == "--version") S.ShowVersion = true;
    else if (A == "--no-printer") S.NoPrinter = true;
    else if (A == "--no-download") S.NoDownload = true;
    else if (A == "--log" || A.starts_with("--log=")) S.LogFile = Value("--log");
    else if (A == "--port" || A.starts_with("--port=")) S.Port = Value("--port");
    else S.Unknown.push_back(A);
  }
  return S;
}

std::string ProgramUsage(const std::string& ProgramName) {
  return "Usage: " + ProgramName + " [NODOWNLOAD] [options]\n"
         "The desktop program for the MS7391 money-counting scale.\n"
         "\n"
         "Options:\n"
         "  --port PATH     the scale's serial port (or the emulator's link), when discovery cannot see it\n"
         "  --log FILE      write a verbose log to FILE\n"
         "  --no-printer    do not start the printer link\n"
         "  --no-download   fetch the official lists but keep the archives as they are (also NODOWNLOAD\n"
         "                  as the first argument)\n"
         "  --help          show this text and exit\n"
         "  --version       show the version and exit\n"
         "\n"
         "Switch files have the same effect: " + ProgramName + ".log, " + ProgramName + ".noprinter and\n"
         "serial.log beside the program or in ${XDG_CONFIG_HOME:-~/.config}/Tabletender/.\n"
         "Ports the system cannot announce are also read from TABLETENDER_PORTS=\"PATH=04D8:000A\".\n"
         "Qt's own options (-platform, -style, ...) are accepted as well.\n";
}
