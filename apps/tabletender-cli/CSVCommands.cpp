// "csv import": a delimited text file into a data-set stream file, through the engine's CSV import
// (one nullable text field per column).
#include "CliCommon.h"
#include "CliOutput.h"

#include "dataset/CSVImport.h"
#include "dataset/DataSetIO.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace {

// Holds the raw command-line texts until the command runs. The separator defaults to backslash-t,
// which AnsiCharsArg turns into TAB.
struct TImportOptions {
  std::string File;
  std::string OutFile;
  std::string Separator = "\\t";
  std::string Quotes;
  bool NoHeader = false;
  int32_t IndexColumn = 0;
  bool Upper = false;
  std::string NullText;
  std::string Encoding = "ansi";
};

// The 8-bit characters of an argument: "\t" or "tab" is TAB, other text is taken character by
// character in Windows-1252.
AnsiString AnsiCharsArg(const std::string& Utf8, const char* Option) {
  if (Utf8 == "\\t" || Utf8 == "tab") return "\t";
  AnsiString Chars;
  for (const char16_t C : UTF8ToUnicode(Utf8)) {
    uint8_t B;
    // Any character without a Windows-1252 byte ends the command through CliFail.
    if (!UnicodeCharToAnsi(C, B))
      CliFail(std::string(Option) + ": \"" + Utf8 + "\" has a character without a Windows-1252 byte");
    Chars += static_cast<char>(B);
  }
  return Chars;
}

void RunImport(const TImportOptions& O) {
  const AnsiString Separator = AnsiCharsArg(O.Separator, "--separator");
  // The separator must come out as exactly one byte: "tab" and ";" pass, ";;" fails. An empty
  // --quote gives an empty set, so no quoting.
  if (Separator.size() != 1) CliFail("--separator: expected one character, not \"" + O.Separator + "\"");
  TAnsiCharSet Quotes;
  for (const char C : AnsiCharsArg(O.Quotes, "--quote"))
    Quotes.Include(static_cast<uint8_t>(C));

  IMemDataSet DS;
  LoadCSVDataSetFromFile(PathArg(O.File), true, !O.NoHeader, DS, Quotes, O.Upper, UTF8ToUnicode(O.NullText),
                         O.IndexColumn, Separator[0],
                         O.Encoding == "utf-8" ? ceUTF8 : O.Encoding == "utf-16" ? ceUTF16 : ceAnsi);
  // An empty result ends the command before any output file is written.
  if (!DS) CliFail("CSV file " + Quoted(O.File) + " holds no lines");
  SaveDataSetToFile(DS, PathArg(O.OutFile));
  CliSay("imported " + Plural(DS->GetRecordCount(), "record", "records") + " from " + O.File + " into " + O.OutFile);
}

} // namespace

// The options live in a shared_ptr because CLI11 keeps references into them after this function
// returns. The callback only stores the action, so the import runs after all parsing is done.
void AddCSVCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Group = App.add_subcommand("csv", "Delimited text files");
  // "csv" alone, with no subcommand after it, is a parse error.
  Group->require_subcommand(1);

  auto Import = std::make_shared<TImportOptions>();
  CLI::App* Cmd =
      Group->add_subcommand("import", "Read a delimited text FILE into a data set and save it as OUTFILE");
  Cmd->add_option("FILE", Import->File, "Delimited text file")->required();
  Cmd->add_option("OUTFILE", Import->OutFile, "Data-set stream file to write")->required();
  Cmd->add_option("--separator", Import->Separator,
                  "Field separator: one character, \\t or tab (default TAB)");
  Cmd->add_option("--quote", Import->Quotes, "Quote character(s) (default none)");
  Cmd->add_flag("--no-header", Import->NoHeader,
                "The first line is data; fields are named Column1, Column2, ...");
  Cmd->add_option("--index-column", Import->IndexColumn,
                  "Column (from 1) that gets an ordered index; 0 for none")
      ->check(CLI::NonNegativeNumber);
  Cmd->add_flag("--upper", Import->Upper, "Upper-case the field texts");
  Cmd->add_option("--null-text", Import->NullText, "Field text that stands for null");
  Cmd->add_option("--encoding", Import->Encoding,
                  "Encoding of a file without a byte-order mark: ansi (Windows-1252, the default), utf-8 or "
                  "utf-16 (little-endian); a mark always decides")
      ->transform(CLI::IsMember({"ansi", "utf-8", "utf-16"}, CLI::ignore_case));
  Cmd->callback([&Action, Import] { Action = [Import] { RunImport(*Import); }; });
}
