// The command line's database commands, run as the built program against a temporary database: their
// JSON, the setting and --database, and the exit codes.
#include "DatabaseTestSupport.h"
#include "TempFolder.h"
#include "database/MS7391Database.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using json = nlohmann::json;

// Env points the configuration and data folders into the temporary folder, so settings and the
// default database never touch the user's own; every command below runs with it.
class DatabaseCommandsTest : public ::testing::Test {
protected:
  TTempFolder Folder{"tt-dbcli"};
  std::map<std::string, std::string> Env{{"XDG_CONFIG_HOME", Folder.File("config")},
                                         {"XDG_DATA_HOME", Folder.File("data")}};

  // The program's path is put first to form the full argument list.
  TProgramResult Cli(std::vector<std::string> Args) {
    Args.insert(Args.begin(), TABLETENDER_CLI_PATH);
    return RunProgram(Args, Env);
  }
  // The database named explicitly with --database, apart from the default one in the data folder.
  std::string File() const { return Folder.File("cli.fdb"); }
};

// The first db info creates the file the default setting names under the data folder and reports
// created. The second run finds that file and reports false.
TEST_F(DatabaseCommandsTest, DbInfoCreatesTheDatabaseOfTheSettingOnce) {
  TProgramResult R = Cli({"db", "info"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  json J = json::parse(R.Out);
  const std::string Expected = Folder.File("data") + "/Tabletender/DKT.fdb";
  EXPECT_EQ(J["database"], Expected);
  EXPECT_EQ(J["mode"], "embedded");
  EXPECT_EQ(J["created"], true);
  EXPECT_EQ(J["tables"], json({"COUNTS", "DRAWERS", "LOCATIONS", "SERIALS", "USERS"}));
  EXPECT_TRUE(std::filesystem::exists(Expected));

  R = Cli({"db", "info"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(json::parse(R.Out)["created"], false);
}

TEST_F(DatabaseCommandsTest, TheSettingNamesTheDatabaseAndTheOptionOverridesIt) {
  const std::string FromSetting = Folder.File("setting.fdb");
  // The stored setting is read by later commands run with the same Env. So the add without
  // --database writes to FromSetting, and db info then reports that file as existing.
  TProgramResult R = Cli({"settings", "set", "Database", FromSetting});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  R = Cli({"serials", "add", "1", "EUR", "500", "FROM-SETTING"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  R = Cli({"db", "info"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(json::parse(R.Out)["database"], FromSetting);
  EXPECT_EQ(json::parse(R.Out)["created"], false);

  // --database points at a different file, where the serial added above is not found. Without the
  // option the setting applies again, and count 1 is found.
  R = Cli({"serials", "find", "FROM-*", "--database", File()});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(json::parse(R.Out), json::array()) << "the option's database is another file";
  R = Cli({"serials", "find", "FROM-*"});
  EXPECT_EQ(json::parse(R.Out), json({1}));
}

TEST_F(DatabaseCommandsTest, SerialsAreAddedListedAndFound) {
  TProgramResult R = Cli({"serials", "add", "42", "EUR", "5000", "AB1234567*", "--database", File()});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // The add returns the new row's ID, needed to build the expected list entry.
  const int ID = json::parse(R.Out)["id"];
  R = Cli({"serials", "add", "43", "EUR", "10000", "\xCE\xA9-10%", "--database", File()});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;

  R = Cli({"serials", "list", "42", "--database", File()});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // list prints the count's rows with upper-case column names and the denomination as given.
  EXPECT_EQ(json::parse(R.Out),
            json::parse(R"([{"ID":)" + std::to_string(ID) +
                        R"(,"COUNTID":42,"CURRENCY":"EUR","DENOMVALUE":5000,"SERIAL":"AB1234567*"}])"));
  R = Cli({"serials", "list", "43", "--database", File()});
  EXPECT_EQ(json::parse(R.Out)[0]["SERIAL"], "\xCE\xA9-10%");

  // Patterns match anywhere in a serial and ignore case, so "ab*" finds AB1234567*, "10%" finds
  // the serial ending in it, and "*" finds both counts. A pattern that matches nothing gives an
  // empty array.
  const std::pair<const char*, json> Searches[] = {
      {"ab*", json({42})}, {"10%", json({43})}, {"*", json({42, 43})}, {"\xCF\x89*", json({43})}, {"Q", json::array()}};
  for (const auto& [Pattern, Expected] : Searches) {
    R = Cli({"serials", "find", Pattern, "--database", File()});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(json::parse(R.Out), Expected) << Pattern;
  }
}

TEST_F(DatabaseCommandsTest, CountsListShowsEveryColumn) {
  {
    TDatabaseConfig C;
    C.Name = UTF8ToUnicode(File());
    TMSDatabase7391 D(C);
    TStoredCount Count;
    Count.When = 1765700000;
    Count.Total = 2500;
    Count.Currency = u"EUR";
    Count.Source = u"9416";
    Count.Details = u"{\"note\":\"K\u00E4se\"}";
    D.StoreCount(Count);
  }
  TProgramResult R = Cli({"counts", "list", "--database", File()});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  json J = json::parse(R.Out);
  ASSERT_EQ(J.size(), 1u);
  EXPECT_EQ(J[0]["STATUS"], 1);
  EXPECT_EQ(J[0]["WHEN"], 1765700000);
  EXPECT_EQ(J[0]["TOTAL"], 2500);
  EXPECT_EQ(J[0]["SOURCE"], "9416");
  EXPECT_EQ(J[0]["DETAILS"], "{\"note\":\"K\xC3\xA4se\"}");
  EXPECT_TRUE(J[0]["BANK"].is_null());
  // All twelve COUNTS columns appear, with unset ones such as BANK as JSON null.
  EXPECT_EQ(J[0].size(), 12u);
}

// Malformed arguments exit with 2 and name the offending column. Open failures exit with their
// codes cut to the low byte a process exit status holds, so 1003 arrives as 235, 1001 as 233 and
// 1002 as 234.
TEST_F(DatabaseCommandsTest, BadInputAndUnopenableDatabasesExitWithTheirCodes) {
  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    const char* Message;
  };
  const std::string Missing = Folder.File("missing") + "/x.fdb";
  std::ofstream(Folder.File("garbage.fdb")) << std::string(4096, 'g');
  const TCase Cases[] = {
      {{"serials", "add", "x", "EUR", "100", "S", "--database", File()}, 2, "COUNTID"},
      {{"serials", "add", "1", "EUR", "0", "S", "--database", File()}, 2, "DENOMCENTS"},
      {{"serials", "add", "1", "EURO-DOLLAR-YEN", "100", "S", "--database", File()}, 2, "CURRENCY"},
      {{"serials", "list", "--database", File()}, 2, "COUNTID"},
      // 1003 and 1001 arrive modulo 256.
      {{"db", "info", "--database", Missing}, 1003 % 256, "does not exist"},
      {{"counts", "list", "--database", Folder.File("garbage.fdb")}, 1001 % 256, "cannot be opened"},
      {{"db", "info", "--database", "127.0.0.1/1:" + File()}, 1002 % 256, "Start the Firebird server"},
  };
  for (const TCase& C : Cases) {
    TProgramResult R = Cli(C.Args);
    EXPECT_EQ(R.ExitCode, C.ExitCode) << C.Args[0] << " " << R.Err;
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    // Errors print nothing on standard output.
    EXPECT_TRUE(R.Out.empty()) << R.Out;
  }
}

} // namespace
