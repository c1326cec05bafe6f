// "settings show" and "settings set" against a settings store in a temporary configuration folder:
// the effective values as JSON, changes that reach the store, values of others kept, refused input,
// and a damaged store.
#include "CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder, and SetUp points the CLI at it through two environment
// variables, so the store it reads and writes is FStore and its data folder is FData.
class SettingsCommands : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(FData);
    // The store's folder is made up front, so a test can write a store file there before the first
    // run.
    fs::create_directories(FStore.parent_path());
    // The third argument, 1, replaces any value already set, so a run never reaches the user's own
    // configuration; FStore lies under this folder.
    setenv("XDG_CONFIG_HOME", FTemp.Path().c_str(), 1);
    setenv("TABLETENDER_DATA_DIR", FData.c_str(), 1);
  }
  void TearDown() override {
    // Environment variables belong to the whole process, and the temporary paths die with FTemp,
    // so they are cleared for the tests that run later.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("TABLETENDER_DATA_DIR");
  }
  // A non-zero exit only marks the test failed; parsing still runs on whatever stdout holds.
  nlohmann::json Show() {
    const TCliResult R = RunCli({"settings", "show"});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return nlohmann::json::parse(R.Out);
  }
  // Reads raw bytes, so line endings and untouched lines compare exactly; a store that does not
  // exist reads as an empty string.
  std::string Store() const {
    std::ifstream In(FStore, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  // FTemp is declared first because FData and FStore are initialised from its path, and members
  // are built in declaration order.
  TTempFolder FTemp;
  fs::path FData = FTemp.Path() / "data folder";
  fs::path FStore = FTemp.Path() / "Brinmoor/DKT/4.reg";
};

// The opening of a store in the registry export text format: the version line, a blank line, then
// the key section; tests append value lines after it.
const std::string Head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Brinmoor\\DKT\\4]\n";

} // namespace

TEST_F(SettingsCommands, ShowPrintsTheDefaultsOnAFirstRun) {
  const nlohmann::json J = Show();
  EXPECT_EQ(J["Database"], "DKT.fdb");
  EXPECT_EQ(J["Backup"], "");
  EXPECT_EQ(J["Language"], "");
  EXPECT_EQ(J["UseDenoms"], 0);
  EXPECT_EQ(J["Serial"], 0);
  EXPECT_EQ(J["Region"], 0);
  // By default the download base is the data folder as a file URL with a trailing slash, and the
  // space in "data folder" is written as %20.
  EXPECT_EQ(J["DownloadBase"], "file://" + FTemp.Path().string() + "/data%20folder/");
  EXPECT_TRUE(J["IntValues"].empty());
  EXPECT_TRUE(J["StrValues"].empty());
  EXPECT_FALSE(fs::exists(FStore)) << "show writes nothing";
}

TEST_F(SettingsCommands, SetChangesTheStoreAndKeepsWhatElseIsThere) {
  // Blob is a hex value that settings neither shows nor sets, and it must survive every save
  // below.
  WriteText(FStore.string(), Head + "\"Foo\"=dword:00000007\n\"Bar\"=\"text\"\n\"Blob\"=hex:01,02\n");
  // "region" in lower case is accepted and saved as Region, as the store check below shows; Foo
  // and Bar are already in the store, unlike the refused Colour of the next test, and they keep
  // their dword and string types.
  const std::vector<std::vector<std::string>> Changes = {
      {"region", "3"},          {"Language", "frFR"}, {"Serial", "-12"},     {"UseDenoms", "1"},
      {"Database", "my.fdb"},   {"Backup", "/backup"}, {"Foo", "42"},        {"Bar", "other"},
      {"DownloadBase", "https://downloads.example.org/tt"},
  };
  for (const auto& Change : Changes) {
    const TCliResult R = RunCli({"settings", "set", Change[0], Change[1]});
    EXPECT_EQ(R.ExitCode, 0) << Change[0] << ": " << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  const nlohmann::json J = Show();
  EXPECT_EQ(J["Region"], 3);
  EXPECT_EQ(J["Language"], "frFR");
  EXPECT_EQ(J["Serial"], -12);
  EXPECT_EQ(J["UseDenoms"], 1);
  EXPECT_EQ(J["Database"], "my.fdb");
  EXPECT_EQ(J["Backup"], "/backup");
  EXPECT_EQ(J["IntValues"], nlohmann::json({{"Foo", 42}}));
  EXPECT_EQ(J["StrValues"], nlohmann::json({{"Bar", "other"}})) << "DownloadBase shows once, at the top";
  // A trailing slash is added, so ".../tt" shows as ".../tt/".
  EXPECT_EQ(J["DownloadBase"], "https://downloads.example.org/tt/");
  EXPECT_NE(Store().find("\"Blob\"=hex:01,02\n"), std::string::npos) << Store();
  EXPECT_NE(Store().find("\"Region\"=dword:00000003\n"), std::string::npos) << Store();

  // An empty value puts DownloadBase back to its default.
  ASSERT_EQ(RunCli({"settings", "set", "DownloadBase", ""}).ExitCode, 0);
  EXPECT_EQ(Show()["DownloadBase"], "file://" + FTemp.Path().string() + "/data%20folder/");
}

TEST_F(SettingsCommands, BadNamesAndValuesAreRefusedAndNothingIsWritten) {
  // The store has content, so the byte comparison at the end proves that no refused set rewrote
  // it.
  WriteText(FStore.string(), Head + "\"Region\"=dword:00000001\n");
  const std::string Before = Store();
  // 99999999999 is above 2147483647, the 32-bit maximum, and a Database of one space counts as
  // empty.
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } Cases[] = {
      {{"settings", "set", "Colour", "blue"}, "unknown setting \"Colour\""},
      {{"settings", "set", "Region", "5"}, "Region: 5 is not a region number (0 for none, or 1 Euro area, 2 United Kingdom"},
      {{"settings", "set", "Region", "-1"}, "Region: -1 is not a region number"},
      {{"settings", "set", "Region", "two"}, "Region: \"two\" is not a 32-bit integer"},
      {{"settings", "set", "Serial", "99999999999"}, "Serial: \"99999999999\" is not a 32-bit integer"},
      {{"settings", "set", "Language", "enUS"}, "Language: \"enUS\" is not a language of the translation table (enEN, deDE, nlNL, frFR)"},
      {{"settings", "set", "Database", " "}, "Database: the name of the count database cannot be empty"},
      {{"settings", "set", "DownloadBase", "ftp://host/"}, "DownloadBase must be an absolute"},
  };
  for (const auto& Case : Cases) {
    const TCliResult R = RunCli(Case.Args);
    EXPECT_EQ(R.ExitCode, 2) << Case.Args[2];
    // rfind from position 0 can only match at the start, so this checks that stderr begins with
    // the program prefix.
    EXPECT_EQ(R.Err.rfind("tabletender-cli: ", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find(Case.Message), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  EXPECT_EQ(RunCli({"settings", "set", "Region"}).ExitCode, 2) << "a value is required";
  EXPECT_EQ(RunCli({"settings"}).ExitCode, 2);
  // Not one of the refused commands, including those with a missing value or subcommand, changed a
  // byte.
  EXPECT_EQ(Store(), Before);
}

TEST_F(SettingsCommands, AnUnreadableLineIsReportedAndKeptWhileTheRestIsUsed) {
  // The header line, the blank line, the key line and the Region line come first, which makes the
  // dword:xyz line number 5.
  const std::string Damaged = Head + "\"Region\"=dword:00000002\n\"Broken\"=dword:xyz\n";
  WriteText(FStore.string(), Damaged);
  const TCliResult R = RunCli({"settings", "show"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_NE(R.Err.find("4.reg: line 5 cannot be read (a dword value"), std::string::npos) << R.Err;
  // A single newline in stderr means the damaged line is reported once in a run.
  EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << "reported once: " << R.Err;
  EXPECT_EQ(nlohmann::json::parse(R.Out)["Region"], 2) << "the readable values count";
  EXPECT_EQ(Store(), Damaged);

  ASSERT_EQ(RunCli({"settings", "set", "Region", "4"}).ExitCode, 0);
  EXPECT_EQ(Show()["Region"], 4);
  // A set rewrites the store but copies the unreadable line through unchanged.
  EXPECT_NE(Store().find("\"Broken\"=dword:xyz\n"), std::string::npos) << "the line stays for the user to mend";
  EXPECT_FALSE(std::filesystem::exists(FStore.string() + ".damaged")) << "nothing was lost";

  // A file that is no settings file at all is copied aside before a save replaces it.
  WriteText(FStore.string(), "not a settings file\n");
  // Unlike one bad line, a file with no header is replaced by the save after it is copied to
  // 4.reg.damaged, and stderr names that copy.
  const TCliResult Set = RunCli({"settings", "set", "Region", "3"});
  ASSERT_EQ(Set.ExitCode, 0) << Set.Err;
  EXPECT_NE(Set.Err.find("4.reg.damaged"), std::string::npos) << Set.Err;
  std::ifstream Kept(FStore.string() + ".damaged", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Kept), std::istreambuf_iterator<char>()),
            "not a settings file\n");
}
