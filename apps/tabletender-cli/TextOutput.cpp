// Global options, output mode, success lines, progress and number formats of tabletender-cli.
#include "CliOutput.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#ifndef TABLETENDER_VERSION
// The version text used when the build does not define one.
#define TABLETENDER_VERSION "unknown"
#endif

TCliGlobals& CliGlobals() {
  // One instance per process, created on first use and shared by option parsing and all the output
  // helpers.
  static TCliGlobals Globals;
  return Globals;
}

void AddGlobalOptions(CLI::App& App) {
  TCliGlobals& G = CliGlobals();
  App.set_version_flag("--version", std::string("tabletender-cli ") + TABLETENDER_VERSION);
  CLI::Option* Json = App.add_flag("--json", G.Json, "Print JSON (the default when standard output is no terminal)");
  CLI::Option* Text = App.add_flag("--text", G.Text, "Print text for people (the default on a terminal)");
  // --json and --text cannot both be given.
  Json->excludes(Text);
  App.add_flag("-q,--quiet", G.Quiet, "Do not report success on standard error");
  App.add_option("--port", G.Ports,
                 "Serial port of the scale, PATH[=VID:PID[:MANUFACTURER]] (otherwise found by its USB "
                 "identifiers); repeatable with --all and for \"ports\"")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Options of the program are taken after a command's name as well.
  App.fallthrough();
}

bool CliTextOutput() {
  const TCliGlobals& G = CliGlobals();
  if (G.Text) return true;
  if (G.Json) return false;
  // --text wins, then --json; with neither, text goes to a terminal and JSON goes to a pipe or a
  // file.
  return ::isatty(STDOUT_FILENO) == 1;
}

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

void CliSay(const std::string& Line) {
  if (CliGlobals().Quiet) return;
  // Standard output is flushed first, so that when both streams reach one terminal the lines
  // appear in the order they were written.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", Line.c_str());
}

// Progress is drawn only when standard error is a terminal and --quiet is off.
TCliProgress::TCliProgress() : FEnabled(StderrIsTerminal() && !CliGlobals().Quiet) {}

void TCliProgress::Show(const char* What, int64_t Done, int64_t Expected) {
  if (!FEnabled || Expected <= 0) return;
  // For example, 16384 of 32768 bytes gives 50% and a bar with 15 of its 30 cells filled. The line
  // is redrawn only when the percentage or the label changes.
  const int Percent = static_cast<int>(std::clamp<int64_t>(Done * 100 / Expected, 0, 100));
  if (Percent == FLastPercent && FLastWhat == What) return;
  FLastPercent = Percent;
  FLastWhat = What;
  constexpr int Width = 30;
  const int Filled = Percent * Width / 100;
  std::string Bar(static_cast<size_t>(Filled), '#');
  Bar.append(static_cast<size_t>(Width - Filled), '-');
  // \r returns to the start of the line and \033[K clears what a longer earlier line left behind.
  std::fprintf(stderr, "\r%-9s [%s] %3d%%  %lld of %lld bytes\033[K", What, Bar.c_str(), Percent,
               static_cast<long long>(Done), static_cast<long long>(Expected));
  std::fflush(stderr);
  FShown = true;
}

void TCliProgress::Finish() {
  if (!FShown) return;
  // Clears the progress line only if one was drawn, and allows a later Show to draw again.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  FShown = false;
}

namespace {

// Currencies whose smallest unit is the whole unit.
int DecimalsOf(UnicodeStringView Currency) {
  // Any currency not in this list gets 2 decimals.
  static const char16_t* const Whole[] = {u"JPY", u"KRW", u"HUF", u"ISK", u"CLP", u"VND", u"PYG", u"UGX", u"XAF", u"XOF"};
  for (const char16_t* C : Whole)
    if (Currency == C) return 0;
  return 2;
}

std::string Fixed(double V, int Decimals) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, "%.*f", Decimals, V);
  return Buffer;
}

} // namespace

std::string FormatMoney(UnicodeStringView Currency, double Value) {
  int Decimals = DecimalsOf(Currency);
  // Notes and large coins are written without cents, as they are printed on them.
  if (Decimals > 0 && Value >= 5 && std::fabs(Value - std::round(Value)) < 1e-9) Decimals = 0;
  const std::string Number = Fixed(Value, Decimals);
  return Currency.empty() ? Number : UnicodeToUTF8(Currency) + " " + Number;
}

std::string FormatCents(UnicodeStringView Currency, int64_t Cents) {
  const int Decimals = DecimalsOf(Currency);
  // For a whole-unit currency Cents is printed as it is; otherwise it is divided by 100, so 250
  // prints "2.50".
  const std::string Number = Decimals == 0 ? std::to_string(Cents) : Fixed(static_cast<double>(Cents) / 100.0, 2);
  return Currency.empty() ? Number : UnicodeToUTF8(Currency) + " " + Number;
}

std::string FormatGrams(double Grams) {
  return Fixed(Grams, 3) + " g";
}

std::string FormatDateForPeople(TDateTime D) {
  return UnicodeToUTF8(FormatDateTime(u"yyyy-mm-dd hh:nn", D));
}

std::string Plural(int64_t N, const char* One, const char* Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}
