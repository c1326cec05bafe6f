// How tabletender-cli speaks: the options every command takes before or after its name (--json,
// --text, --quiet, --port), the choice between text for people and JSON for scripts, the one-line
// success reports on standard error, the progress bar, and numbers as people read them.
#pragma once

#include "base/DateTime.h"
#include "base/Text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

struct TCliGlobals {
  std::vector<std::string> Ports; // --port, repeatable: PATH[=VID:PID[:MANUFACTURER]]
  bool Json = false;
  bool Text = false;
  bool Quiet = false;
};
TCliGlobals& CliGlobals();

// Adds --version, --json, --text, --quiet and --port to the program, all accepted after a command too.
void AddGlobalOptions(CLI::App& App);

// Text for people: with --text, or on a terminal without --json. JSON otherwise, as scripts know it.
bool CliTextOutput();
// Prints a one-line report of success on standard error, unless --quiet.
void CliSay(const std::string& Line);
bool StderrIsTerminal();

// A bar with the bytes done on standard error, redrawn in place; shown only on a terminal.
class TCliProgress {
public:
  TCliProgress();
  void Show(const char* What, int64_t Done, int64_t Expected);
  // Ends the bar's line, when one was drawn.
  void Finish();

private:
  bool FEnabled;
  bool FShown = false;
  int FLastPercent = -1;
  std::string FLastWhat;
};

// A denomination's value in its currency's notation: "0.50", "2.00", "500"; with the currency before
// it when Currency is not empty ("EUR 0.50").
std::string FormatMoney(UnicodeStringView Currency, double Value);
// An amount in cents (or the smallest unit) of a currency as money: 12345 → "123.45".
std::string FormatCents(UnicodeStringView Currency, int64_t Cents);
// Grams with three decimals: "7.810 g".
std::string FormatGrams(double Grams);
// "2019-05-21 13:45".
std::string FormatDateForPeople(TDateTime D);
// "1 denomination", "3 denominations".
std::string Plural(int64_t N, const char* One, const char* Many);
