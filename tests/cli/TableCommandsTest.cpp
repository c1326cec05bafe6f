// "table show", "table image" and "table convert" on denominations files (.mds) and weight-table files
// (.bin) made with the engine: the JSON of a table, the device image per device code, conversions both
// ways and back, and files that are no table.
#include "CliTestSupport.h"

#include "dataset/DataSetIO.h"
#include "scale/Denom7391TestData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The device codes each image test runs through; 7390 is refused with a --device message in the
// last test.
const int32_t DeviceCodes[] = {7391, 7363, 7377};

// Writes the engine's Euro table as a denominations file in Dir and returns the UTF-8 path that is
// given to the CLI; the engine call takes the path converted by UTF8ToUnicode.
std::string SaveMds(const TTempFolder& Dir, const std::string& Leaf = "table.mds") {
  SaveDataSetToFile(MakeEuroTable(), UTF8ToUnicode(Dir.File(Leaf)));
  return Dir.File(Leaf);
}

// Stamped with TableMoment, the timestamp the denominations file carries, so images made from that
// file and from this call can be compared byte for byte.
std::vector<uint8_t> EuroImage(int32_t DeviceCode) {
  return TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), DeviceCode);
}

// The weight-table file is always the 7391 image; the image test shows that the CLI still makes
// the image of the requested device from it.
std::string SaveBin(const TTempFolder& Dir, const std::string& Leaf = "table.bin") {
  WriteBytes(Dir.File(Leaf), EuroImage(7391));
  return Dir.File(Leaf);
}

// The image the engine makes of the table in a denominations file.
std::vector<uint8_t> EngineImageOfMds(const std::string& Path, int32_t DeviceCode) {
  // Loads through the engine, not the CLI, so the CLI's output is checked against an image made
  // apart from it; the image takes the data set's own timestamp.
  const IMemDataSet DS = TDenom7391::LoadFromFile(UTF8ToUnicode(Path));
  EXPECT_TRUE(TDenom7391::CheckDataset(DS));
  return TDenom7391::ToBytes(DS, DS->GetTimestamp(), DeviceCode);
}

// A failed run returns null JSON, so the lookups that follow fail as expectations instead of parse
// throwing on the error text.
json Show(const std::string& File) {
  const TCliResult R = RunCli({"table", "show", File});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  return R.ExitCode == 0 ? json::parse(R.Out) : json();
}

// The expected JSON of one package kind; the second weight and SD are json, so a test can pass
// nullptr where there is no second version, which the CLI prints as null.
json Package(double Weight1, double SD1, int Content1, int SubText1, json Weight2, json SD2, int Content2,
             int SubText2) {
  return {{"content1", Content1}, {"subText1", SubText1}, {"weight1", Weight1}, {"sd1", SD1},
          {"content2", Content2}, {"subText2", SubText2}, {"weight2", Weight2}, {"sd2", SD2}};
}

// A package kind the table holds no data for: zero contents and null weights in both slots.
const json EmptyPackage = {{"content1", 0}, {"subText1", 0}, {"weight1", nullptr}, {"sd1", nullptr},
                           {"content2", 0}, {"subText2", 0}, {"weight2", nullptr}, {"sd2", nullptr}};

} // namespace

TEST(TableCommands, ShowOfADenominationsFile) {
  TTempFolder Dir;
  const json J = Show(SaveMds(Dir));
  // The name keeps its leading spaces as stored.
  EXPECT_EQ(J["name"], "  EUROPE");
  EXPECT_EQ(J["timestamp"].get<double>(), TableMoment());
  ASSERT_EQ(J["denominations"].size(), 2u);

  const json& Note = J["denominations"][0]; // data-set order: the note was added first
  EXPECT_EQ(Note["key"], NoteKey);
  EXPECT_LT(Note["key"].get<int64_t>(), 0) << "the key is a signed 32-bit number";
  EXPECT_EQ(Note["typ"], 2);
  EXPECT_EQ(Note["currency"], "EUR");
  EXPECT_EQ(Note["value"], 10.0);
  EXPECT_EQ(Note["active"], true);
  EXPECT_EQ(Note["selectedActive"], true);
  EXPECT_EQ(Note["weightRef1"], 0.7);
  EXPECT_EQ(Note["sdRef1"], 0.005);
  EXPECT_EQ(Note["weightCal1"], 0.702);
  EXPECT_EQ(Note["sdCal1"], 0.004);
  EXPECT_EQ(Note["weightRef2"], 0.69);
  EXPECT_EQ(Note["sdRef2"], 0.006);
  // A second calibration of zero prints as 0.0, while the coin's missing second reference weight
  // prints as null.
  EXPECT_EQ(Note["weightCal2"], 0.0);
  EXPECT_EQ(Note["sdCal2"], 0.0);
  EXPECT_EQ(Note["ridudValue"], nullptr);
  const json& NotePackages = Note["packages"];
  // Nine kinds, 247 through 255; nlohmann::json keeps object keys sorted, and all keys have three
  // digits, so the first key is the lowest kind.
  ASSERT_EQ(NotePackages.size(), 9u);
  EXPECT_EQ(NotePackages.begin().key(), "247");
  EXPECT_EQ(NotePackages["253"], Package(2.0, 0.1, 100, 1, 2.1, 0.2, 100, 2));
  EXPECT_EQ(NotePackages["255"], Package(5.0, 0, 50, 3, nullptr, nullptr, 0, 0));
  EXPECT_EQ(NotePackages["247"], EmptyPackage);

  const json& Coin = J["denominations"][1];
  EXPECT_EQ(Coin["key"], CoinKey);
  EXPECT_EQ(Coin["typ"], 1);
  EXPECT_EQ(Coin["currency"], "EUR");
  EXPECT_EQ(Coin["value"], 0.5);
  EXPECT_EQ(Coin["weightRef2"], nullptr);
  EXPECT_EQ(Coin["packages"]["250"], Package(1.5, 0.05, 40, 0, 1.52, 0.04, 40, 0));
  EXPECT_EQ(Coin["packages"]["251"], Package(20.0, 0.5, 500, 0, nullptr, nullptr, 0, 0));
}

TEST(TableCommands, ShowOfAWeightTableFile) {
  TTempFolder Dir;
  const std::string Bin = SaveBin(Dir);
  const json J = Show(Bin);
  EXPECT_EQ(J["name"], "  EUROPE") << "the region name of a whole image";
  // The timestamp read back from the image need only agree within 0.5 / 86400000, half a
  // millisecond when counted in days.
  EXPECT_NEAR(J["timestamp"].get<double>(), TableMoment(), 0.5 / 86400000);
  ASSERT_EQ(J["denominations"].size(), 2u);
  // Device order, and every value as the engine reads the image.
  const IMemDataSet DS = TDenom7391::LoadFromBin(ReadBytes(Bin), {dbfWithTimestamp});
  ASSERT_TRUE(DS);
  TDenom7391::CheckDataset(DS);
  size_t I = 0;
  for (TMemRecord* R : DS->All()) {
    const auto& D = *static_cast<const TDenom7391*>(R);
    const json& E = J["denominations"][I++];
    EXPECT_EQ(E["key"], D.Key());
    EXPECT_EQ(E["weightRef1"], D.WeightRef1());
    EXPECT_EQ(E["sdCal1"], D.SDCal1());
    EXPECT_EQ(E["weightRef2"], D.WeightRef2());
    // Every package kind from FirstPackageKind to LastPackageKind is compared, not only the ones
    // the table fills.
    for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
      const json& P = E["packages"][std::to_string(K)];
      EXPECT_EQ(P["content1"], D.PackageContent1(static_cast<uint8_t>(K))) << K;
      EXPECT_EQ(P["subText2"], D.PackageSubText2(static_cast<uint8_t>(K))) << K;
    }
  }
  const json& Coin = J["denominations"][0];
  EXPECT_EQ(Coin["key"], CoinKey);
  EXPECT_EQ(Coin["value"], 0.5);
  // Compared within a few ulps, because this value was read back from the binary image.
  EXPECT_DOUBLE_EQ(Coin["weightRef1"].get<double>(), 7.8);
  EXPECT_EQ(Coin["ridudValue"], nullptr);
  EXPECT_EQ(Coin["packages"]["251"]["content1"], 500);
  EXPECT_EQ(J["denominations"][1]["key"], NoteKey);
  EXPECT_EQ(J["denominations"][1]["packages"]["255"]["subText1"], 3);
}

TEST(TableCommands, ImageForEachDeviceCodeIsTheEnginesImage) {
  TTempFolder Dir;
  const std::string Mds = SaveMds(Dir);
  const std::string Bin = SaveBin(Dir);
  for (const int32_t Device : DeviceCodes) {
    SCOPED_TRACE(Device);
    // One output file per device code, which the run from the weight-table file below overwrites.
    const std::string Out = Dir / ("out" + std::to_string(Device) + ".img");
    const TCliResult R = RunCli({"table", "image", Mds, "--device", std::to_string(Device), "-o", Out});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const std::vector<uint8_t> Image = ReadBytes(Out);
    // Every device code gives an image of 32768 bytes.
    ASSERT_EQ(Image.size(), 32768u);
    EXPECT_EQ(Image, EngineImageOfMds(Mds, Device));
    // Equal to EuroImage for the same device, so the table's own name and timestamp go into the
    // image, not the time of the run.
    EXPECT_EQ(Image, EuroImage(Device)) << "the table's own name and date are in it";
    // From the weight-table file of the same table: the same image.
    const TCliResult FromBin = RunCli({"table", "image", Bin, "--device", std::to_string(Device), "-o", Out});
    ASSERT_EQ(FromBin.ExitCode, 0) << FromBin.Err;
    EXPECT_EQ(ReadBytes(Out), Image);
  }
}

TEST(TableCommands, ConvertBothWaysAndBack) {
  TTempFolder Dir;
  const std::string Mds = SaveMds(Dir);
  const std::string Bin = SaveBin(Dir);

  // Denominations file to image.
  TCliResult R = RunCli({"table", "convert", Mds, Dir.File("made.bin"), "--device", "7377"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(ReadBytes(Dir.File("made.bin")), EngineImageOfMds(Mds, 7377));

  // Weight-table file to denominations file: a table file the engine accepts, showing the same table.
  R = RunCli({"table", "convert", Bin, Dir.File("made.mds")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const IMemDataSet Made = TDenom7391::LoadFromFile(UTF8ToUnicode(Dir.File("made.mds")));
  ASSERT_TRUE(TDenom7391::CheckDataset(Made));
  EXPECT_EQ(Made->GetName(), u"  EUROPE");
  EXPECT_EQ(Made->GetRecordCount(), 2);
  // Both files show the same JSON, so nothing of the table is lost on the way from image to
  // denominations file.
  EXPECT_EQ(Show(Dir.File("made.mds")), Show(Bin));

  // And back: the image is the one the table came from.
  R = RunCli({"table", "convert", Dir.File("made.mds"), Dir.File("back.bin"), "--device", "7391"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // The round trip through made.mds gives back the original weight-table file byte for byte.
  EXPECT_EQ(ReadBytes(Dir.File("back.bin")), ReadBytes(Bin));
}

TEST(TableCommands, FilesThatAreNoTableAreRefusedWithoutOutput) {
  TTempFolder Dir;
  const std::vector<uint8_t> Image = EuroImage(7391);
  // One byte more than the 32768-byte image.
  std::vector<uint8_t> TooLong = Image;
  TooLong.push_back(0);
  WriteBytes(Dir.File("long.bin"), TooLong);
  WriteBytes(Dir.File("bad.bin"), std::vector<uint8_t>(21, 0x01));
  WriteBytes(Dir.File("empty.bin"), {});
  // A valid data-set file with other fields: a data set, but no denominations file.
  SaveDataSetToFile(CreateDataSet(u"Other", u"Key:int*Name:str", nullptr, 0),
                    UTF8ToUnicode(Dir.File("other.mds")));
  const std::vector<uint8_t> Stream = DataSetToBytes(MakeEuroTable());
  // The first 100 bytes of a valid denominations stream, which the engine reports as a stream read
  // error.
  WriteBytes(Dir.File("cut.mds"), std::vector<uint8_t>(Stream.begin(), Stream.begin() + 100));
  // A valid image under a .txt name, refused because the kind of input is taken from the
  // extension.
  WriteBytes(Dir.File("table.txt"), Image);
  WriteBytes(Dir.File("table.bin"), Image);
  // The folder listing before any run; every case must leave it unchanged, so no refused command
  // leaves an output file, whole or partial.
  const std::vector<std::string> Inputs = Dir.Files();

  // A missing or invalid --device is reported ahead of anything wrong with the input, as bad.bin
  // with 7390 and other.mds with no device show; the output extension, matched regardless of case
  // as out.MDS shows, picks the kind written, and converting to the input's own kind is refused.
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } Cases[] = {
      {{"table", "show", Dir.File("missing.mds")}, "missing.mds"},
      {{"table", "show", Dir.File("missing.bin")}, "missing.bin"},
      {{"table", "show", Dir.File("long.bin")}, "is longer than 32768 bytes"},
      {{"table", "show", Dir.File("bad.bin")}, "is not a valid weight table"},
      {{"table", "show", Dir.File("empty.bin")}, "is empty"},
      {{"table", "show", Dir.File("other.mds")}, "is not a denominations file"},
      {{"table", "show", Dir.File("cut.mds")}, "Stream read error"},
      {{"table", "show", Dir.File("table.txt")},
       "neither a denominations file (.mds) nor a weight-table file (.bin)"},
      {{"table", "image", Dir.File("long.bin"), "--device", "7391", "-o", Dir.File("out.img")}, "is longer than"},
      {{"table", "image", Dir.File("other.mds"), "--device", "7391", "-o", Dir.File("out.img")},
       "not a denominations file"},
      {{"table", "image", Dir.File("bad.bin"), "--device", "7390", "-o", Dir.File("out.img")}, "--device"},
      {{"table", "image", Dir.File("bad.bin"), "-o", Dir.File("out.img")}, "--device is required"},
      {{"table", "convert", Dir.File("bad.bin"), Dir.File("out.mds")}, "is not a valid weight table"},
      {{"table", "convert", Dir.File("cut.mds"), Dir.File("out.bin"), "--device", "7363"}, "Stream read error"},
      {{"table", "convert", Dir.File("other.mds"), Dir.File("out.bin")}, "--device is required"},
      {{"table", "convert", Dir.File("table.bin"), Dir.File("out.bin")}, "convert writes a denominations file, not"},
      {{"table", "convert", Dir.File("other.mds"), Dir.File("out.MDS"), "--device", "7391"},
       "convert writes a weight-table image"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Args[1] + " " + C.Args[2]);
    const TCliResult R = RunCli(C.Args);
    // Exit code 2 for every refusal, whether the arguments or the file are at fault.
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(Dir.Files(), Inputs);
  }
}
