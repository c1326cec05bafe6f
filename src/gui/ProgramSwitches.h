// The switches of the desktop program. Each file switch is looked for beside the program (its full
// path with the extension replaced: "tabletender.log", "tabletender.noprinter", and "serial.log" in
// its folder) and, because an installed program's folder is not the user's to write, under the same
// names in ${XDG_CONFIG_HOME:-~/.config}/Tabletender/. Only a file's existence counts. The command line
// gives the same switches as options; the first argument "NODOWNLOAD" is the download switch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct TProgramSwitches {
  // The log file to write (verbose, flushed every 5000 ms), or none.
  std::filesystem::path LogFile;
  bool NoPrinter = false;
  // Downloads happen, their results are discarded.
  bool NoDownload = false;
  // The start-up trace file to append to, or none.
  std::filesystem::path SerialTrace;
  // The scale's port given with --port (the serial device or the emulator's link).
  std::string Port;
  bool ShowHelp = false;
  bool ShowVersion = false;
  // Arguments Qt and we do not know, for the error message.
  std::vector<std::string> Unknown;
};

// The path of the running program with its extension replaced by Extension (".log"); appended when the
// name has none.
std::filesystem::path SwitchFileBeside(const std::filesystem::path& Program, const std::string& Extension);
// The folder of the per-user switch files: ${XDG_CONFIG_HOME:-~/.config}/Tabletender.
std::filesystem::path UserSwitchFolder();

// Reads the switch files for the program file Program, then the options of Args (without the program
// name): --log FILE, --no-printer, --no-download, --port PATH, --help, --version, and NODOWNLOAD as the
// first argument.
TProgramSwitches ReadProgramSwitches(const std::filesystem::path& Program, const std::vector<std::string>& Args);

// The text --help prints.
std::string ProgramUsage(const std::string& ProgramName);
