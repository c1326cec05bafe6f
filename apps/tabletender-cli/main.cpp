// tabletender-cli: data-set files, CSV import, table files and images, and write frames, from the
// command line. Every error ends the program with exit code 2 and one line on standard error; an
// output file is only ever replaced whole (the engine writes it beside and renames it into place).
#include "CliCommon.h"
#include "CliOutput.h"
#include "TableEdit.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <exception>
#include <string>

void CliFail(std::string_view Utf8Message) {
  throw ECliError(UTF8ToUnicode(Utf8Message));
}

std::string LowerExtension(const std::string& File) {
  return AsciiLowerCase(std::filesystem::path(File).extension().string());
}

namespace {

void ReportError(const char* Utf8Message) {
  std::fflush(stdout);
  std::fprintf(stderr, "tabletender-cli: %s\n", Utf8Message);
}

} // namespace

int main(int argc, char** argv) {
  CLI::App App("Data-set files, CSV import, denomination tables and scale write frames.", "tabletender-cli");
  App.require_subcommand(1);
  AddGlobalOptions(App);
  TCliAction Action;
  AddDataSetCommands(App, Action);
  AddCSVCommands(App, Action);
  AddTableCommands(App, Action);
  AddWireCommands(App, Action);
  AddPortCommands(App, Action);
  AddSettingsCommands(App, Action);
  AddOfficialCommands(App, Action);
  AddScaleCommands(App, Action);
  AddTableEditCommands(App, Action);
  AddDatabaseCommands(App, Action);
  AddReceiptCommands(App, Action);

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    // --help and --version are "parse errors" with exit code 0; every real one is bad input.
    if (E.get_exit_code() == 0) return App.exit(E);
    ReportError((std::string(E.what()) + "\nRun \"tabletender-cli --help\" for the commands and options.").c_str());
    return CliExitBadInput;
  }

  try {
    if (Action) Action();
    if (std::fflush(stdout) != 0) {
      ReportError("cannot write to standard output");
      return CliExitBadInput;
    }
    return CliExitSuccess;
  } catch (const ECliExit& E) {
    std::fflush(stdout);
    return E.ExitCode();
  } catch (const std::exception& E) {
    // Engine errors (Exception) carry their UTF-8 text in what(); allocation failures for absurd sizes
    // in a damaged file are bad input as well.
    ReportError(E.what());
  } catch (...) {
    ReportError("unknown error");
  }
  return CliExitBadInput;
}
