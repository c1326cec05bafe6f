// "dataset dump" prints a data-set stream file as JSON; "dataset build" writes the stream of such a
// JSON text, so that a dump followed by a build gives the same file back.
#include "CliCommon.h"
#include "CliOutput.h"
#include "DataSetJson.h"

#include "dataset/DataSetBinaryStreamer.h"
#include "dataset/DataSetIO.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <iterator>
#include <memory>

namespace {

struct TDumpOptions {
  std::string File;
  bool Pretty = false;
};

struct TBuildOptions {
  std::string JsonFile;
  std::string OutFile;
};

// Reads the whole file into memory before loading it. The streamer's WrittenFieldFlags are passed
// along because the loaded data set no longer shows mffCalculated. --pretty indents by 2;
// otherwise the indent is -1.
void RunDump(const TDumpOptions& O) {
  const UnicodeString File = PathArg(O.File);
  // Checked first so the message names the path exactly as the user typed it.
  if (!FileExists(File)) CliFail("Cannot load dataset from file: file \"" + O.File + "\" does not exist");
  const TBytes Bytes = ReadFileBytes(File);
  TDataSetBinaryStreamer Streamer;
  Streamer.LoadFromMemory(Bytes.data(), Bytes.size());
  std::cout << DumpJson(DataSetToJson(*Streamer.DataSet(), Streamer.WrittenFieldFlags()), O.Pretty ? 2 : -1)
            << '\n';
}

// "-" reads standard input to its end; anything else is a file name, converted to UnicodeString
// for the engine.
std::string ReadJsonText(const std::string& File) {
  if (File == "-")
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  const TBytes Bytes = ReadFileBytes(PathArg(File));
  return std::string(Bytes.begin(), Bytes.end());
}

void RunBuild(const TBuildOptions& O) {
  // Parsing, shape checking and building all happen before anything is written, so a bad JSON text
  // leaves OUTFILE untouched.
  const IMemDataSet DS = DataSetFromJson(ParseJson(ReadJsonText(O.JsonFile)));
  SaveDataSetToFile(DS, PathArg(O.OutFile));
  CliSay("wrote " + Plural(DS->GetRecordCount(), "record", "records") + " to " + O.OutFile);
}

} // namespace

void AddDataSetCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Group = App.add_subcommand("dataset", "Data-set stream files (.mds and others) as JSON");
  Group->require_subcommand(1);

  // The options live in a shared_ptr because the callback and the action it stores both outlive
  // this function.
  auto Dump = std::make_shared<TDumpOptions>();
  CLI::App* DumpCmd = Group->add_subcommand("dump", "Print the data set in FILE as one JSON object");
  DumpCmd->add_option("FILE", Dump->File, "Data-set stream file")->required();
  DumpCmd->add_flag("--pretty", Dump->Pretty, "Indent the JSON text");
  // The callback only stores the work in Action. main runs it after parsing, inside its error
  // handling.
  DumpCmd->callback([&Action, Dump] { Action = [Dump] { RunDump(*Dump); }; });

  auto Build = std::make_shared<TBuildOptions>();
  CLI::App* BuildCmd = Group->add_subcommand(
      "build", "Write the data set described by JSONFILE (as dump prints it) to OUTFILE");
  BuildCmd->add_option("JSONFILE", Build->JsonFile, "JSON text, or - for standard input")->required();
  BuildCmd->add_option("OUTFILE", Build->OutFile, "Data-set stream file to write")->required();
  BuildCmd->callback([&Action, Build] { Action = [Build] { RunBuild(*Build); }; });
}
