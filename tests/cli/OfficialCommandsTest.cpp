// "official update", "official show" and "table merge" run as a user would: downloads from the shipped
// data folder into a private XDG data folder, what the commands say, the files they leave, and the
// merge's refusal without --yes.
#include "CliTestSupport.h"

#include "../shell/DownloadTestSupport.h"
#include "dataset/DataSetIO.h"
#include "scale/Denom7391TestData.h"
#include "shell/OnlineResources.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path ShippedFolder = TT_TEST_DATA_DIR;

class OfficialCommands : public ::testing::Test {
protected:
  TTempFolder Dir;
  // These initializers use Dir.Path(), which works because members are initialized in declaration
  // order and Dir is declared first.
  TScopedEnv DataHome{"XDG_DATA_HOME", (Dir.Path() / "home").string()};
  TScopedEnv ConfigHome{"XDG_CONFIG_HOME", (Dir.Path() / "config").string()};
  TScopedEnv Base{"TABLETENDER_DOWNLOAD_BASE", ""};

  // For example, region 1 gives home/Tabletender/denominations1.dat under the temporary folder.
  fs::path Downloaded(int Region) const {
    return Dir.Path() / "home" / "Tabletender" / ("denominations" + std::to_string(Region) + ".dat");
  }
};

// Turns text into the bytes of a zip entry, as with the denoms.txt entries below.
TTestBytes TextBytes(const std::string& Text) {
  return TTestBytes(Text.begin(), Text.end());
}

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

} // namespace

TEST_F(OfficialCommands, UpdateCopiesTheShippedArchivesAndSaysWhatChanged) {
  TCliResult R = RunCli({"official", "update", "--region", "1"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "official list: replaced")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "firmware texts: replaced")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "\"EUROPE\" of 2026-12-13, 15 denominations")) << R.Out;
  // The stored list is a byte-for-byte copy of the shipped archive, not an unpacked form of it.
  EXPECT_EQ(ReadBytes(Downloaded(1).string()), ReadBytes((ShippedFolder / "official" / "region1.zip").string()));
  EXPECT_EQ(ReadBytes((Dir.Path() / "home" / "Tabletender" / "firmwareversion.dat").string()),
            ReadBytes((ShippedFolder / "official" / "firmware.zip").string()));

  // A second update from the same source must report that nothing changed.
  R = RunCli({"official", "update", "--region", "1"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "official list: unchanged")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "no denomination changed")) << R.Out;

  // A base where nothing is published: the archives stay and the error says why.
  const std::vector<uint8_t> Before = ReadBytes(Downloaded(1).string());
  R = RunCli({"official", "update", "--region", "1", "--base", "file://" + (Dir.Path() / "nothing").string() + "/"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_TRUE(Contains(R.Err, "kept, the download of")) << R.Err;
  // The failed download leaves the earlier archive byte-for-byte in place.
  EXPECT_EQ(ReadBytes(Downloaded(1).string()), Before);
}

TEST_F(OfficialCommands, UpdateReportsTheDenominationsThatChanged) {
  // A newer list of region 2 published at a base of the test's own: one weight differs and one note
  // is gone.
  const TOfficialList Shipped = [] {
    TTestBytes Archive = ReadBytes((ShippedFolder / "official" / "region2.zip").string());
    return ReadOfficialListFromArchive(Archive);
  }();
  ASSERT_TRUE(Shipped.Denoms);
  // The edits below go to this copy, which becomes the newer published list.
  IMemDataSet Copy = CopyDataSetWithRecords(Shipped.Denoms);
  ASSERT_TRUE(TDenom7391::CheckDataset(Copy));
  auto* First = static_cast<TDenom7391*>(Copy->First());
  // The shipped first record weighs 3.56 g, as the expected "3.56 g -> 3.5 g" line shows.
  First->SetWeightRef1(3.5);
  // Deleting the last record is what the expected "removed: GBP Note 50" line relies on.
  delete static_cast<TMemRecord*>(Copy->Last());
  TTempFolder Published;
  // denoms.txt carries the list's date followed by its description, as in the shipped archives.
  WriteTestFile(Published.Path() / "official" / "region2.zip",
                MakeZip({{"denoms.mds", DataSetToBytes(Copy)}, {"denoms.txt", TextBytes("2030-01-01 newer")}}));
  // An update fetches the firmware texts as well, so the test's base also publishes the shipped
  // firmware archive.
  WriteTestFile(Published.Path() / "official" / "firmware.zip",
                ReadBytes((ShippedFolder / "official" / "firmware.zip").string()));

  const TCliResult R =
      RunCli({"official", "update", "--region", "2", "--base", "file://" + Published.Path().string() + "/"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "changed: GBP Coin 0.01 (3.56 g -> 3.5 g)")) << R.Out;
  EXPECT_TRUE(Contains(R.Out, "removed: GBP Note 50")) << R.Out;
}

TEST_F(OfficialCommands, ShowPrintsTheListWithItsDateAndDescription) {
  const TCliResult R = RunCli({"official", "show", "--region", "3", "--language", "frFR"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const json J = json::parse(R.Out);
  EXPECT_EQ(J["region"], 3);
  EXPECT_EQ(J["date"], "2026-12-13");
  // The list's name keeps its leading spaces in the JSON.
  EXPECT_EQ(J["name"], "   SWISS");
  EXPECT_TRUE(Contains(J["description"].get<std::string>(), "Suisse")) << J["description"];
  EXPECT_TRUE(Contains(J["version"].get<std::string>(), "2026-12-13 Switzerland"));
  ASSERT_EQ(J["denominations"].size(), 13u);
  EXPECT_EQ(J["denominations"][0]["currency"], "CHF");

  // With neither --region nor a stored region the command is bad input, and its error names the
  // option.
  const TCliResult NoRegion = RunCli({"official", "show"});
  EXPECT_EQ(NoRegion.ExitCode, 2);
  EXPECT_TRUE(Contains(NoRegion.Err, "--region")) << NoRegion.Err;

  // Without --region the stored region counts.
  ASSERT_EQ(RunCli({"settings", "set", "Region", "2"}).ExitCode, 0);
  const TCliResult Stored = RunCli({"official", "show"});
  ASSERT_EQ(Stored.ExitCode, 0) << Stored.Err;
  EXPECT_EQ(json::parse(Stored.Out)["region"], 2);
}

TEST_F(OfficialCommands, MergeRefusesWithoutYesAndMergesWithIt) {
  const std::string In = Dir.File("table.mds"), Out = Dir.File("merged.mds");
  SaveDataSetToFile(MakeEuroTable(), UTF8ToUnicode(In));

  // Without --yes the merge only prints its question, ends with status 3 and writes no output
  // file.
  TCliResult R = RunCli({"table", "merge", In, "-o", Out, "--region", "1"});
  EXPECT_EQ(R.ExitCode, 3) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "The table \"EUROPE\" of 2019-05-21 differs from the official list \"EUROPE\" of "
                              "2026-12-13. Merge it with the official list?"))
      << R.Out;
  EXPECT_FALSE(fs::exists(Out));

  R = RunCli({"table", "merge", In, "-o", Out, "--region", "1", "--yes"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const IMemDataSet Merged = TDenom7391::LoadFromFile(UTF8ToUnicode(Out));
  ASSERT_TRUE(TDenom7391::CheckDataset(Merged));
  // 15 is the record count of the region 1 list, as reported by the update test.
  EXPECT_EQ(Merged->GetRecordCount(), 15);
  EXPECT_EQ(Merged->GetTimestamp(), EncodeDate(2026, 12, 13));
  const TDenom7391* Coin = TDenom7391::FindKey(*Merged, CoinKey);
  ASSERT_NE(Coin, nullptr);
  EXPECT_DOUBLE_EQ(Coin->SDRef1(), 0.078) << "reference values from the official list";
  EXPECT_DOUBLE_EQ(Coin->WeightCal1(), 7.81) << "the calibration stays";
  EXPECT_EQ(Coin->PackageContent1(250), 40) << "the table's own packages stay";

  // Merging the result again asks nothing.
  R = RunCli({"table", "merge", Out, "-o", Dir.File("again.mds"), "--region", "1"});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "already up to date")) << R.Out;
}

TEST_F(OfficialCommands, NoPackagesKeepsTheOfficialPackagesOut) {
  // An official list with a roll for the 0.50 coin, published in a data folder of the test's own.
  TTempFolder Data;
  // Points the shipped data folder at the test's own folder, where region 7's archive is written
  // below.
  TScopedEnv Shipped{"TABLETENDER_DATA_DIR", Data.Path().string()};
  IMemDataSet List = CopyDataSetWithRecords(MakeEuroTable());
  ASSERT_TRUE(TDenom7391::CheckDataset(List));
  List->SetName(u"EUROAREA");
  auto* Coin = TDenom7391::FindKey(*List, CoinKey);
  Coin->SetPackageContent1(251, 0);
  IMemDataSet Table = MakeEuroTable();
  // The table's coin has package 250 set to 0, while the list keeps the euro table's value. The
  // merged value of 250 then shows which side it came from: 0 with --no-packages, 40 without.
  static_cast<TDenom7391*>(TDenom7391::FindKey(*Table, CoinKey))->SetPackageContent1(250, 0);
  WriteTestFile(Data.Path() / "official" / "region7.zip",
                MakeZip({{"denoms.mds", DataSetToBytes(List)}, {"denoms.txt", TextBytes("2024-03-01 test")}}));
  const std::string In = Dir.File("table.mds");
  SaveDataSetToFile(Table, UTF8ToUnicode(In));

  for (const bool NoPackages : {true, false}) {
    SCOPED_TRACE(NoPackages);
    const std::string Out = Dir / (NoPackages ? "without.mds" : "with.mds");
    std::vector<std::string> Args{"table", "merge", In, "-o", Out, "--region", "7", "--yes"};
    if (NoPackages) Args.push_back("--no-packages");
    const TCliResult R = RunCli(Args);
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const IMemDataSet Merged = TDenom7391::LoadFromFile(UTF8ToUnicode(Out));
    ASSERT_TRUE(TDenom7391::CheckDataset(Merged));
    EXPECT_EQ(TDenom7391::FindKey(*Merged, CoinKey)->PackageContent1(250), NoPackages ? 0 : 40);
    // Both runs take the name from the official list, not from the table.
    EXPECT_EQ(Merged->GetName(), u"EUROAREA");
  }
}

namespace {

// The first record of a shipped list as a table record of its own: a denomination the user counts.
void AddFirstOfShippedList(const IMemDataSet& Table, int Region, double WeightRef1, double WeightCal1) {
  // The shipped archive is read again on each call. The new record takes only the key and SDRef1
  // from the list's first record, uses the given weights, and has a zeroed second weight set.
  const TOfficialList List = ReadOfficialListFromArchive(
      ReadBytes((ShippedFolder / "official" / ("region" + std::to_string(Region) + ".zip")).string()));
  // An ASSERT in a void helper returns from the helper only, and the test goes on.
  ASSERT_TRUE(List.Denoms);
  const auto* First = static_cast<const TDenom7391*>(List.Denoms->First());
  auto* D = static_cast<TDenom7391*>(Table->AddRecord());
  D->SetKey(First->Key());
  D->SetWeightRef1(WeightRef1);
  D->SetSDRef1(First->SDRef1());
  D->SetWeightCal1(WeightCal1);
  D->SetSDCal1(0.01);
  D->SetWeightRef2(0);
  D->SetSDRef2(0);
  D->SetWeightCal2(0);
  D->SetSDCal2(0);
  D->SetSelectedActive(D->Active());
}

} // namespace

TEST_F(OfficialCommands, MergeSaysWhatChangesPerCurrencyAlsoWithYesAndInADryRun) {
  const std::string In = Dir.File("table.mds"), Out = Dir.File("merged.mds");
  SaveDataSetToFile(MakeEuroTable(), UTF8ToUnicode(In));

  // Both variants are dry runs, one without -o and one with -o and --yes. Each must print the
  // changes and write nothing.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"table", "merge", In, "--region", "1", "--dry-run"},
        std::vector<std::string>{"table", "merge", In, "-o", Out, "--region", "1", "--dry-run", "--yes"}}) {
    const TCliResult R = RunCli(Args);
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_TRUE(Contains(R.Out, "EUR: 13 added (")) << R.Out;
    EXPECT_TRUE(Contains(R.Out, "with reference weights replaced (EUR Coin 0.5")) << R.Out;
    EXPECT_TRUE(Contains(R.Out, "Nothing was written (--dry-run).")) << R.Out;
    EXPECT_FALSE(fs::exists(Out));
  }

  const TCliResult Yes = RunCli({"table", "merge", In, "-o", Out, "--region", "1", "--yes"});
  ASSERT_EQ(Yes.ExitCode, 0) << Yes.Err;
  EXPECT_TRUE(Contains(Yes.Out, "EUR: 13 added (")) << Yes.Out;
  EXPECT_TRUE(Contains(Yes.Out, "merged with the official list")) << Yes.Out;
  EXPECT_TRUE(fs::exists(Out));

  // --yes without -o is bad input, because a confirmed merge needs somewhere to write.
  const TCliResult NoOutput = RunCli({"table", "merge", In, "--region", "1", "--yes"});
  EXPECT_EQ(NoOutput.ExitCode, 2);
  EXPECT_TRUE(Contains(NoOutput.Err, "--output")) << NoOutput.Err;
}

TEST_F(OfficialCommands, MergeKeepsOtherCurrenciesAndTakesSeveralRegions) {
  const std::string In = Dir.File("table.mds"), Out = Dir.File("merged.mds");
  IMemDataSet Table = MakeEuroTable();
  AddFirstOfShippedList(Table, 2, 3.4, 3.45); // a pound coin, calibrated
  SaveDataSetToFile(Table, UTF8ToUnicode(In));
  // The pound's key is kept so its record can be found in the merged table.
  const int32_t PoundKey = static_cast<const TDenom7391*>(Table->Last())->Key();

  TCliResult R = RunCli({"table", "merge", In, "-o", Out, "--region", "1", "--yes"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "kept as they are (not in the official list): GBP")) << R.Out;
  IMemDataSet Merged = TDenom7391::LoadFromFile(UTF8ToUnicode(Out));
  const TDenom7391* Pound = TDenom7391::FindKey(*Merged, PoundKey);
  ASSERT_NE(Pound, nullptr) << "the euro list leaves the pound alone";
  EXPECT_DOUBLE_EQ(Pound->WeightRef1(), 3.4);
  // 16 is the 15 euro records of the list plus the pound, kept unchanged.
  EXPECT_EQ(Merged->GetRecordCount(), 16);

  // Regions are given as a comma-separated list, and a space after the comma is accepted.
  R = RunCli({"table", "merge", In, "-o", Out, "--region", "1, 2", "--yes"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "GBP: ")) << R.Out;
  Merged = TDenom7391::LoadFromFile(UTF8ToUnicode(Out));
  Pound = TDenom7391::FindKey(*Merged, PoundKey);
  ASSERT_NE(Pound, nullptr);
  EXPECT_DOUBLE_EQ(Pound->WeightRef1(), 3.56) << "the pound from the list of region 2";
  EXPECT_DOUBLE_EQ(Pound->WeightCal1(), 3.45) << "its calibration stays";
  // The two lists add 15 and 12 records. The pound is merged into its entry of the region 2 list
  // instead of being added again.
  EXPECT_EQ(Merged->GetRecordCount(), 15 + 12);

  // A non-number, a zero and an empty element each make the region list bad input.
  for (const char* Bad : {"1,x", "0", "1,,2"}) {
    R = RunCli({"table", "merge", In, "-o", Out, "--region", Bad, "--yes"});
    EXPECT_EQ(R.ExitCode, 2) << Bad;
    EXPECT_TRUE(Contains(R.Err, "--region")) << R.Err;
  }
}

TEST_F(OfficialCommands, MergeWithNoCurrencyInCommonIsRefusedWithoutYes) {
  const std::string In = Dir.File("pounds.mds"), Out = Dir.File("merged.mds");
  IMemDataSet Table = TDenom7391::CreateDataset();
  Table->SetName(u"  MYSHOP");
  AddFirstOfShippedList(Table, 2, 3.4, 3.45);
  SaveDataSetToFile(Table, UTF8ToUnicode(In));

  TCliResult R = RunCli({"table", "merge", In, "-o", Out, "--region", "1"});
  EXPECT_EQ(R.ExitCode, 3) << R.Err;
  EXPECT_TRUE(Contains(R.Out, "no currency in common with the official list (its currencies: GBP; the list's: EUR)"))
      << R.Out;
  EXPECT_TRUE(Contains(R.Out, "run again with --yes")) << R.Out;
  EXPECT_FALSE(fs::exists(Out));

  R = RunCli({"table", "merge", In, "-o", Out, "--region", "1", "--yes"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // 16 is the euro list's 15 records plus the pound.
  EXPECT_EQ(TDenom7391::LoadFromFile(UTF8ToUnicode(Out))->GetRecordCount(), 16);
}

TEST_F(OfficialCommands, RegionsAndLanguagesThatDoNotExistAreNamedWithTheOnesThatDo) {
  TCliResult R = RunCli({"official", "show", "--region", "5"});
  EXPECT_EQ(R.ExitCode, 2);
  // The error lists the regions that have a list and does not suggest running an update.
  EXPECT_TRUE(Contains(R.Err, "no official list for region 5; the regions with a list are 1 ")) << R.Err;
  EXPECT_FALSE(Contains(R.Err, "official update")) << R.Err;

  R = RunCli({"official", "update", "--region", "5"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_TRUE(Contains(R.Err, "there is no sales region 5")) << R.Err;
  // The region is checked before any download, so no firmware file appears.
  EXPECT_FALSE(fs::exists(Dir.Path() / "home" / "Tabletender" / "firmwareversion.dat"))
      << "nothing is downloaded for a region that does not exist";

  SaveDataSetToFile(MakeEuroTable(), UTF8ToUnicode(Dir.File("table.mds")));
  // One unknown region among several rejects the whole merge with status 2.
  R = RunCli({"table", "merge", Dir.File("table.mds"), "-o", Dir.File("out.mds"), "--region", "1,5"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_TRUE(Contains(R.Err, "no official list for region 5")) << R.Err;

  R = RunCli({"official", "show", "--region", "1", "--language", "xx"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_TRUE(Contains(R.Err, "\"xx\" is not a language of the translation table (enEN, deDE, nlNL, frFR)")) << R.Err;
}
