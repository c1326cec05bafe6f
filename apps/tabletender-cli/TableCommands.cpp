// "table show", "table image" and "table convert": denominations files (.mds, a data-set stream) and
// weight-table files (.bin, the scale's table image), read and written through the denomination model.
#include "CliCommon.h"
#include "CliOutput.h"
#include "TableEdit.h"
#include "JsonText.h"
#include "TableFiles.h"

#include "dataset/DataSetIO.h"
#include "scale/Denom7391.h"
#include "scale/Denom7391TableFile.h"
#include "scale/MS7391MemoryMap.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace {

// The only codes --device accepts, checked by CLI::IsMember on "image" and "convert". CLI11 runs
// the check only when the option is given, so convert's default of 0 is never checked here;
// RunConvert refuses 0 itself when it must write an image.
const std::vector<int32_t> DeviceCodes = {7391, 7363, 7377};

// Encodes the table with its own timestamp for the chosen device. Any result that is not exactly
// TableImageSize bytes, an empty buffer included, fails with the device code named, so a short
// image never reaches a file.
TBytes TableImage(const IMemDataSet& DS, int32_t DeviceCode) {
  TBytes Image = TDenom7391::ToBytes(DS, DS->GetTimestamp(), DeviceCode);
  if (Image.size() != TableImageSize) CliFail("no table image for device code " + std::to_string(DeviceCode));
  return Image;
}

// ---- show ----------------------------------------------------------------------------------------------

TJson NullableDouble(const TMemRecord& R, int32_t Field) {
  // A negative field index or a null value becomes JSON null, so a script can tell "absent" from
  // 0.
  return Field < 0 || R.GetNull(Field) ? TJson(nullptr) : DoubleToJson(R.GetDoubleField(Field));
}

// One object per package kind from FirstPackageKind to LastPackageKind, keyed by the kind's number
// as text. weight1/sd1 come from the kind's reference fields and weight2/sd2 from its calibrated
// fields, each looked up by name in the record's data set.
TJson PackagesToJson(const TDenom7391& D) {
  TMemDataSet& DS = *D.Dataset();
  TJson Packages = TJson::object();
  for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
    const auto Kind = static_cast<uint8_t>(K);
    TJson P = TJson::object();
    P["content1"] = D.PackageContent1(Kind);
    P["subText1"] = D.PackageSubText1(Kind);
    P["weight1"] = NullableDouble(D, DS.GetFieldIndex(TDenom7391::WeightRefFieldName(Kind)));
    P["sd1"] = NullableDouble(D, DS.GetFieldIndex(TDenom7391::SDRefFieldName(Kind)));
    P["content2"] = D.PackageContent2(Kind);
    P["subText2"] = D.PackageSubText2(Kind);
    P["weight2"] = NullableDouble(D, DS.GetFieldIndex(TDenom7391::WeightCalFieldName(Kind)));
    P["sd2"] = NullableDouble(D, DS.GetFieldIndex(TDenom7391::SDCalFieldName(Kind)));
    Packages[std::to_string(K)] = std::move(P);
  }
  return Packages;
}

// Records are written in the data set's order, and each one is read as a TDenom7391, so every
// record of a loaded table is taken to be of that class.
TJson TableToJson(const IMemDataSet& DS) {
  TJson Out = TJson::object();
  Out["name"] = JsonString(DS->GetName());
  Out["timestamp"] = DoubleToJson(DS->GetTimestamp());
  TJson Denoms = TJson::array();
  for (TMemRecord* R : DS->All()) {
    const auto& D = *static_cast<const TDenom7391*>(R);
    // Currency and value exist for coins and notes only, as in the table's calculated fields.
    const bool CoinOrNote = D.Typ() == 1 || D.Typ() == 2;
    TJson J = TJson::object();
    J["key"] = D.Key();
    J["typ"] = D.Typ();
    J["currency"] = CoinOrNote ? JsonString(D.Currency()) : TJson(nullptr);
    J["value"] = CoinOrNote ? DoubleToJson(D.DenomValue()) : TJson(nullptr);
    // Both flags are written: "active" is the state stored in the file and "selectedActive" the
    // state chosen for it, which "table set" changes first.
    J["active"] = D.Active();
    J["selectedActive"] = D.SelectedActive();
    J["weightRef1"] = NullableDouble(D, dfWeightRef1);
    J["sdRef1"] = NullableDouble(D, dfSDRef1);
    J["weightCal1"] = NullableDouble(D, dfWeightCal1);
    J["sdCal1"] = NullableDouble(D, dfSDCal1);
    J["weightRef2"] = NullableDouble(D, dfWeightRef2);
    J["sdRef2"] = NullableDouble(D, dfSDRef2);
    J["weightCal2"] = NullableDouble(D, dfWeightCal2);
    J["sdCal2"] = NullableDouble(D, dfSDCal2);
    J["ridudValue"] = NullableDouble(D, dfRidudValue);
    J["packages"] = PackagesToJson(D);
    Denoms.push_back(std::move(J));
  }
  Out["denominations"] = std::move(Denoms);
  return Out;
}

// ---- commands ------------------------------------------------------------------------------------------

struct TShowOptions {
  std::string File;
  bool Pretty = false;
};

struct TImageOptions {
  std::string File;
  int32_t Device = 0;
  std::string OutFile;
};

struct TConvertOptions {
  std::string InFile;
  std::string OutFile;
  int32_t Device = 0;
};

// Text is printed only in text mode without --pretty, so --pretty gives indented JSON even on a
// terminal. Without it, DumpJson gets -1 instead of 2.
void RunShow(const TShowOptions& O) {
  const IMemDataSet DS = LoadTableForUser(O.File);
  if (CliTextOutput() && !O.Pretty) std::cout << TableText(DS);
  else std::cout << DumpJson(TableToJson(DS), O.Pretty ? 2 : -1) << '\n';
}

// The input may be either kind of file. The image is written before the success line, which
// --quiet suppresses.
void RunImage(const TImageOptions& O) {
  const IMemDataSet DS = LoadTableForUser(O.File);
  WriteFileBytes(PathArg(O.OutFile), TableImage(DS, O.Device));
  CliSay("wrote the image of " + TableSummary(DS) + " for device " + std::to_string(O.Device) + " to " + O.OutFile);
}

void RunConvert(const TConvertOptions& O) {
  // The input's kind decides the direction; the output name is only checked against it.
  const TTableFileKind Kind = TableFileKindOf(PathArg(O.InFile));
  // The output is always the other kind; a name that says otherwise is a mistake, not a wish.
  const std::string OutExt = LowerExtension(O.OutFile);
  // Only the extension of the wrong kind is refused. For example, in.mds to out.mds fails, while
  // in.mds to out.img passes and writes an image.
  if ((Kind == tfkDenominations && OutExt == ".mds") || (Kind == tfkWeightTable && OutExt == ".bin"))
    CliFail("convert writes a " +
            std::string(Kind == tfkDenominations ? "weight-table image" : "denominations file") + ", not " +
            Quoted(O.OutFile));
  // Device stays 0 when --device is not given; only the denominations-to-image direction needs it.
  if (Kind == tfkDenominations && O.Device == 0)
    CliFail("--device is required to write a weight-table image");
  // The kind found above is passed on, so the file is read as that kind.
  const IMemDataSet DS = LoadTableFile(PathArg(O.InFile), Kind);
  if (Kind == tfkDenominations)
    WriteFileBytes(PathArg(O.OutFile), TableImage(DS, O.Device));
  else
    SaveDataSetToFile(DS, PathArg(O.OutFile));
  CliSay("converted " + TableSummary(DS) + " to " + O.OutFile);
}

} // namespace

// Exported so that other command groups print the same object as "table show".
TJson TableJsonOf(const IMemDataSet& DS) {
  return TableToJson(DS);
}

void AddTableCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Group = App.add_subcommand("table", "Denominations files (.mds) and weight-table files (.bin)");
  // A bare "table" with no subcommand is an error.
  Group->require_subcommand(1);

  // The options live in shared_ptrs that the stored action captures, so they outlive this
  // function. The callback only stores the action in Action during parsing; the command runs when
  // the caller invokes Action.
  auto Show = std::make_shared<TShowOptions>();
  CLI::App* ShowCmd =
      Group->add_subcommand("show", "Print the denomination table in FILE: text on a terminal, else one JSON object");
  ShowCmd->add_option("FILE", Show->File, "Denominations file (.mds) or weight-table file (.bin)")
      ->required();
  ShowCmd->add_flag("--pretty", Show->Pretty, "Indent the JSON text");
  ShowCmd->callback([&Action, Show] { Action = [Show] { RunShow(*Show); }; });

  auto Image = std::make_shared<TImageOptions>();
  CLI::App* ImageCmd =
      Group->add_subcommand("image", "Write the 32768-byte device image of the table in FILE");
  ImageCmd->add_option("FILE", Image->File, "Denominations file (.mds) or weight-table file (.bin)")
      ->required();
  ImageCmd->add_option("--device", Image->Device, "Device code: 7391, 7363 or 7377")
      ->required()
      ->check(CLI::IsMember(DeviceCodes));
  ImageCmd->add_option("-o,--output", Image->OutFile, "Image file to write")->required();
  ImageCmd->callback([&Action, Image] { Action = [Image] { RunImage(*Image); }; });

  auto Convert = std::make_shared<TConvertOptions>();
  CLI::App* ConvertCmd = Group->add_subcommand(
      "convert",
      "Turn a weight-table file (.bin) into a denominations file, or a denominations file (.mds) into "
      "a weight-table image (needs --device)");
  ConvertCmd->add_option("IN", Convert->InFile, "Denominations file (.mds) or weight-table file (.bin)")
      ->required();
  ConvertCmd->add_option("OUT", Convert->OutFile, "File to write")->required();
  // Not required here, because only one direction needs it; RunConvert enforces it for that
  // direction.
  ConvertCmd->add_option("--device", Convert->Device, "Device code of the image: 7391, 7363 or 7377")
      ->check(CLI::IsMember(DeviceCodes));
  ConvertCmd->callback([&Action, Convert] { Action = [Convert] { RunConvert(*Convert); }; });
}
