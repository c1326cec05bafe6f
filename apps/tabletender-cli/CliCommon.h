// Pieces every command of tabletender-cli shares: the error for bad input the program finds itself,
// text and path conversions of arguments, and the registration of the command groups with main.
#pragma once

#include "base/Exceptions.h"
#include "base/Text.h"
#include "dataset/MemTypes.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

// Bad input found by the program (arguments, JSON shape, file kinds); the engine's own errors pass
// through unchanged. main reports both the same way.
TT_DECLARE_EXCEPTION(ECliError, Exception);

inline constexpr int CliExitSuccess = 0;
inline constexpr int CliExitBadInput = 2;
// A question the command would have had to ask was answered No by the absence of its flag.
inline constexpr int CliExitDeclined = 3;

// Ends the program with ExitCode after what it has printed, without an error line.
class ECliExit : public std::exception {
public:
  explicit ECliExit(int AExitCode) : FExitCode(AExitCode) {}
  int ExitCode() const noexcept { return FExitCode; }
  const char* what() const noexcept override { return "exit"; }

private:
  int FExitCode;
};

// Raises ECliError with a UTF-8 text.
[[noreturn]] void CliFail(std::string_view Utf8Message);

// The extension of a file name with its dot, in lower case (".mds"); empty when there is none.
std::string LowerExtension(const std::string& File);

// Arguments arrive as UTF-8; the engine takes file names as UnicodeString.
inline UnicodeString PathArg(const std::string& Utf8) {
  return UTF8ToUnicode(Utf8);
}
// "name" with its quotes, for messages.
inline std::string Quoted(const std::string& Utf8) {
  return "\"" + Utf8 + "\"";
}

// The work of the subcommand the user chose; a command group's callbacks set it while parsing, main
// runs it afterwards inside its error handling.
using TCliAction = std::function<void()>;

void AddDataSetCommands(CLI::App& App, TCliAction& Action);
void AddCSVCommands(CLI::App& App, TCliAction& Action);
void AddTableCommands(CLI::App& App, TCliAction& Action);
void AddWireCommands(CLI::App& App, TCliAction& Action);
void AddPortCommands(CLI::App& App, TCliAction& Action);
void AddSettingsCommands(CLI::App& App, TCliAction& Action);
void AddOfficialCommands(CLI::App& App, TCliAction& Action);
// Needs the "table" group of AddTableCommands.
void AddScaleCommands(CLI::App& App, TCliAction& Action);
void AddDatabaseCommands(CLI::App& App, TCliAction& Action);
void AddReceiptCommands(CLI::App& App, TCliAction& Action);
