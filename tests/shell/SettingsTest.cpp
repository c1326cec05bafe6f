// The settings object: defaults, Load and Save over the store, the open-ended value sets, list layouts,
// the privilege rule, the download base, and the handling of damaged or wrongly typed files.
#include "ShellTestSupport.h"

#include "base/FormatSettings.h"
#include "platform/OSError.h"
#include "platform/SettingsStore.h"
#include "shell/Settings.h"
#include "shell/Translations.h"

#include <gtest/gtest.h>

#include <vector>

namespace fs = std::filesystem;

namespace {

// The first three lines of every store text: the export header, a blank line and the key line.
// Save writes them before the values.
const std::string Head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Brinmoor\\DKT\\4]\n";

class SettingsTest : public ::testing::Test {
protected:
  // Releasing translations before and after each test keeps a language loaded by one test's Load
  // from reaching the next.
  void SetUp() override { ReleaseTranslations(); }
  void TearDown() override { ReleaseTranslations(); }

  // A loaded settings object over the store file; warnings are collected.
  std::unique_ptr<TSettings> Loaded() {
    // Each call builds and loads a fresh object over the same file; all of them append to the one
    // FWarnings, so warning counts add up across calls within a test.
    auto S = std::make_unique<TSettings>(FFile);
    S->OnWarning = [this](const UnicodeString& Text) { FWarnings.push_back(UnicodeToUTF8(Text)); };
    S->Load();
    return S;
  }

  TTempFolder FTemp;
  // The store file inside the temporary folder; it does not exist until a test writes it or calls
  // Save.
  fs::path FFile = FTemp / "config/Brinmoor/DKT/4.reg";
  std::vector<std::string> FWarnings;
};

} // namespace

// Save writes exactly these six values in this order; Product is stored under UseDenoms, while
// LoggedOn and Privilege are not written.
TEST_F(SettingsTest, FirstRunHasTheDefaultsAndSaveWritesTheSixFixedValues) {
  CurrentLanguage = u"enEN";
  auto S = Loaded();
  EXPECT_EQ(S->GetDatabase(), u"DKT.fdb");
  EXPECT_EQ(S->GetRegion(), 0);
  EXPECT_EQ(S->GetLanguage(), u"");
  EXPECT_EQ(S->GetDatabaseBackup(), u"");
  EXPECT_EQ(S->GetProduct(), 0);
  EXPECT_EQ(S->GetSerial(), 0);
  EXPECT_EQ(S->GetLoggedOn(), -1);
  EXPECT_EQ(S->GetPrivilege(), 0);
  // Without a store file Load leaves CurrentLanguage alone; a store without a Language value sets
  // it to empty instead (next test).
  EXPECT_EQ(CurrentLanguage, u"enEN") << "without a store the lookup language stays";
  EXPECT_TRUE(FWarnings.empty());
  EXPECT_FALSE(fs::exists(FFile)) << "Load creates nothing";
  EXPECT_EQ(UserFormatSettings().ShortTimeFormat, u"hh:mm");
  EXPECT_EQ(UserFormatSettings().LongTimeFormat, u"hh:mm:ss");

  S->Save();
  EXPECT_EQ(ReadAll(FFile), Head +
                                "\"Database\"=\"DKT.fdb\"\n"
                                "\"Backup\"=\"\"\n"
                                "\"Language\"=\"\"\n"
                                "\"UseDenoms\"=dword:00000000\n"
                                "\"Serial\"=dword:00000000\n"
                                "\"Region\"=dword:00000000\n");
}

TEST_F(SettingsTest, AStoreWithoutLanguageLeavesTheLookupLanguageEmpty) {
  WriteAll(FFile, Head + "\"Region\"=dword:00000002\n");
  CurrentLanguage = u"enEN";
  auto S = Loaded();
  EXPECT_EQ(S->GetLanguage(), u"");
  EXPECT_EQ(CurrentLanguage, u"");
  EXPECT_EQ(S->GetRegion(), 2);
}

// Serial 0x3039 is 12345. The lower-case "region" still feeds the fixed Region value. Only Foo
// reaches the integer set and only Bar the text set: the fixed names, in any case, are not copied,
// nor are the hex and hex(2) values, which Save nevertheless writes back unchanged.
TEST_F(SettingsTest, FixedAndOpenValuesAreReadAndWrittenBack) {
  WriteAll(FFile, Head +
                      "\"Database\"=\"counts.fdb\"\n"
                      "\"Backup\"=\"/backup\"\n"
                      "\"Language\"=\"deDE\"\n"
                      "\"UseDenoms\"=dword:00000001\n"
                      "\"Serial\"=dword:00003039\n"
                      "\"region\"=dword:00000003\n"
                      "\"Foo\"=dword:0000002a\n"
                      "\"Bar\"=\"text\"\n"
                      "\"Blob\"=hex:00,01\n"
                      "\"Expand\"=hex(2):25,00,00,00\n");
  auto S = Loaded();
  EXPECT_EQ(S->GetDatabase(), u"counts.fdb");
  EXPECT_EQ(S->GetDatabaseBackup(), u"/backup");
  EXPECT_EQ(S->GetLanguage(), u"deDE");
  EXPECT_EQ(CurrentLanguage, u"deDE");
  EXPECT_EQ(S->GetProduct(), 1);
  EXPECT_EQ(S->GetSerial(), 12345);
  EXPECT_EQ(S->GetRegion(), 3) << "value names are case-insensitive";
  EXPECT_EQ(S->GetSettingI(u"Foo"), 42);
  EXPECT_EQ(S->GetSettingS(u"Bar"), u"text");
  EXPECT_EQ(S->GetSettingI(u"foo"), 0) << "the value sets match names exactly";
  EXPECT_EQ(S->GetIntValues()->GetRecordCount(), 1) << "a fixed name in another case is not copied";
  EXPECT_EQ(S->GetStrValues()->GetRecordCount(), 1) << "values of other types are not copied";

  // A region chosen while the program runs is what Save writes.
  S->SetRegion(4);
  // Save keeps the name as the file spelled it, lower-case "region", and replaces only its value.
  S->Save();
  const std::string Text = ReadAll(FFile);
  EXPECT_NE(Text.find("\"region\"=dword:00000004\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\"Foo\"=dword:0000002a\n"), std::string::npos);
  EXPECT_NE(Text.find("\"Bar\"=\"text\"\n"), std::string::npos);
  EXPECT_NE(Text.find("\"Blob\"=hex:00,01\n"), std::string::npos) << "other types stay untouched";
  EXPECT_NE(Text.find("\"Expand\"=hex(2):25,00,00,00\n"), std::string::npos);

  ReleaseTranslations();
  auto Again = Loaded();
  EXPECT_EQ(Again->GetRegion(), 4);
}

TEST_F(SettingsTest, NamedValuesDefaultToZeroOrEmptyAndAreAppended) {
  auto S = Loaded();
  EXPECT_EQ(S->GetSettingI(u"ExportCSV.cbDelimiter"), 0);
  EXPECT_EQ(S->GetSettingS(u"ExportCSV.edDelimiter"), u"");
  // A second Set of the same name replaces the record rather than adding one; nothing reaches the
  // file until Save.
  S->SetSettingI(u"ExportCSV.cbDelimiter", 2);
  S->SetSettingI(u"ExportCSV.cbDelimiter", 3);
  S->SetSettingS(u"ExportCSV.edDelimiter", u";");
  EXPECT_EQ(S->GetSettingI(u"ExportCSV.cbDelimiter"), 3);
  EXPECT_EQ(S->GetIntValues()->GetRecordCount(), 1) << "setting twice replaces";
  EXPECT_FALSE(fs::exists(FFile)) << "nothing reaches the store before Save";
  S->Save();
  auto Again = Loaded();
  EXPECT_EQ(Again->GetSettingI(u"ExportCSV.cbDelimiter"), 3);
  EXPECT_EQ(Again->GetSettingS(u"ExportCSV.edDelimiter"), u";");
}

TEST_F(SettingsTest, SaveKeepsValuesOthersWroteMeanwhile) {
  WriteAll(FFile, Head + "\"Region\"=dword:00000001\n");
  auto S = Loaded();
  // Another program (or another instance) writes a value after our Load.
  TSettingsStore Other(FFile);
  ASSERT_TRUE(Other.Open());
  Other.WriteText(u"Later", u"kept");
  Other.Save();

  S->SetRegion(2);
  S->Save();
  TSettingsStore Check(FFile);
  ASSERT_TRUE(Check.Open());
  ASSERT_NE(Check.Find(u"Later"), nullptr);
  EXPECT_EQ(Check.Find(u"Later")->Text, u"kept");
  EXPECT_EQ(Check.Find(u"Region")->Integer, 2);
}

TEST_F(SettingsTest, ListLayoutsLiveInTheStoreAndSurviveTheNextSave) {
  auto NoStore = Loaded();
  // Without a store file SetListLayout writes nothing and GetListLayout returns an empty text.
  NoStore->SetListLayout(20041, u"ignored");
  EXPECT_FALSE(fs::exists(FFile)) << "a list layout does not create the store";
  EXPECT_EQ(NoStore->GetListLayout(20041), u"");

  // The layout value name is "List", the language and the list id: with Language enEN and id 20041
  // that is ListenEN20041.
  WriteAll(FFile, Head + "\"Language\"=\"enEN\"\n\"ListenEN20041\"=\"old\"\n");
  auto S = Loaded();
  EXPECT_EQ(S->GetListLayout(20041), u"old");
  EXPECT_EQ(S->GetSettingS(u"ListenEN20041"), u"old") << "Load copies text values";
  S->SetListLayout(20041, u"new");
  S->SetListLayout(20042, u"");
  EXPECT_EQ(S->GetListLayout(20041), u"new");
  S->Save();
  auto Again = Loaded();
  // SetListLayout writes into the store at once, and the later Save must not bring back the value
  // Load had copied.
  EXPECT_EQ(Again->GetListLayout(20041), u"new") << "the layout written after start-up is not undone by Save";
  TSettingsStore Check(FFile);
  ASSERT_TRUE(Check.Open());
  ASSERT_NE(Check.Find(u"ListenEN20042"), nullptr) << "an empty layout is written as an empty text";
  EXPECT_EQ(Check.Find(u"ListenEN20042")->Text, u"");
}

TEST_F(SettingsTest, PrivilegeOnlyRises) {
  TSettings S(FFile);
  // SetPrivilege keeps the larger value: 5 then 3 leaves 5.
  S.SetPrivilege(5);
  S.SetPrivilege(3);
  EXPECT_EQ(S.GetPrivilege(), 5);
}

TEST_F(SettingsTest, ADamagedStoreIsReportedOnceAndReplacedOnlyBySave) {
  // No registry export text at all: nothing of it can be read.
  const std::string Damaged = "Region=3\nLanguage=frFR\n";
  // The text has no export header, so the store cannot be read at all.
  WriteAll(FFile, Damaged);
  CurrentLanguage = u"enEN";
  auto S = Loaded();
  ASSERT_EQ(FWarnings.size(), 1u);
  // One warning naming the first line; the object keeps defaults and the language stays enEN.
  EXPECT_NE(FWarnings[0].find("line 1"), std::string::npos) << FWarnings[0];
  EXPECT_EQ(S->GetRegion(), 0) << "defaults in memory";
  EXPECT_EQ(CurrentLanguage, u"enEN");
  S->SetListLayout(20040, u"layout");
  // List layouts are not written into a store that could not be read, so the layout reads back
  // empty.
  EXPECT_EQ(S->GetListLayout(20040), u"");
  EXPECT_EQ(ReadAll(FFile), Damaged) << "nothing overwrites the file before a save";
  EXPECT_EQ(FWarnings.size(), 1u) << "reported once";

  S->SetRegion(2);
  S->Save();
  // Save first keeps the damaged file beside the store as .damaged and warns with that name, then
  // writes a new store.
  EXPECT_EQ(ReadAll(FFile.string() + ".damaged"), Damaged) << "the damaged file is kept beside";
  ASSERT_EQ(FWarnings.size(), 2u);
  EXPECT_NE(FWarnings[1].find("4.reg.damaged"), std::string::npos) << FWarnings[1];
  auto Again = Loaded();
  EXPECT_EQ(Again->GetRegion(), 2);
  EXPECT_EQ(FWarnings.size(), 2u);

  // A second damaged file never overwrites the first copy: each gets a name of its own.
  const std::string Other = "something else entirely\n";
  WriteAll(FFile, Other);
  auto Third = Loaded();
  Third->Save();
  EXPECT_EQ(ReadAll(FFile.string() + ".damaged"), Damaged);
  // The earlier copy already holds .damaged, so the second damaged file goes to .damaged.2.
  EXPECT_EQ(ReadAll(FFile.string() + ".damaged.2"), Other);
}

TEST_F(SettingsTest, OneUnreadableLineKeepsEveryOtherSetting) {
  // Ten hex digits do not fit a dword, so this line cannot be read.
  const std::string Bad = "\"Serial\"=dword:123456789a";
  WriteAll(FFile, Head + "\"Database\"=\"shop.fdb\"\n\"Language\"=\"deDE\"\n\"Region\"=dword:00000003\n" + Bad +
                      "\n\"Foo\"=dword:00000007\n");
  auto S = Loaded();
  ASSERT_EQ(FWarnings.size(), 1u);
  EXPECT_NE(FWarnings[0].find("line 7 cannot be read"), std::string::npos) << FWarnings[0];
  EXPECT_EQ(S->GetDatabase(), u"shop.fdb");
  EXPECT_EQ(S->GetLanguage(), u"deDE");
  EXPECT_EQ(S->GetRegion(), 3);
  EXPECT_EQ(S->GetSettingI(u"Foo"), 7);

  S->SetRegion(1);
  S->Save();
  EXPECT_FALSE(fs::exists(FFile.string() + ".damaged")) << "nothing was lost, nothing to keep aside";
  const std::string Saved = ReadAll(FFile);
  // The unreadable line is written back as it was, and no .damaged copy is made because the rest
  // was read.
  EXPECT_NE(Saved.find(Bad + "\n"), std::string::npos) << "the line stays for the user to mend: " << Saved;
  auto Again = Loaded();
  EXPECT_EQ(Again->GetRegion(), 1);
  EXPECT_EQ(Again->GetDatabase(), u"shop.fdb");
  EXPECT_EQ(Again->GetLanguage(), u"deDE");
}

TEST_F(SettingsTest, ListLayoutsDoNothingWhenTheStoreCannotBeRead) {
  // A folder where the file should be: reading fails with the system's error, as for a file the user
  // may not read (which a test running as root cannot show).
  WriteAll(FFile, Head);
  auto S = Loaded();
  // A folder replaces the file after Load, so the next read of the store fails with an OS error.
  fs::remove(FFile);
  fs::create_directories(FFile);
  // SetListLayout swallows that error, writes nothing and leaves the folder in place.
  EXPECT_NO_THROW(S->SetListLayout(20040, u"layout"));
  EXPECT_EQ(S->GetListLayout(20040), u"");
  EXPECT_TRUE(fs::is_directory(FFile));
}

TEST_F(SettingsTest, AFixedValueOfTheWrongTypeKeepsItsDefault) {
  WriteAll(FFile, Head + "\"Region\"=\"3\"\n\"Database\"=dword:00000001\n\"Language\"=\"frFR\"\n");
  auto S = Loaded();
  EXPECT_EQ(S->GetRegion(), 0);
  EXPECT_EQ(S->GetDatabase(), u"DKT.fdb");
  EXPECT_EQ(S->GetLanguage(), u"frFR") << "the other values load";
  // Region is text and Database a dword, so both keep their defaults with one warning each, while
  // Language loads.
  ASSERT_EQ(FWarnings.size(), 2u);
  EXPECT_NE(FWarnings[0].find("\"Database\" is not a text"), std::string::npos) << FWarnings[0];
  EXPECT_NE(FWarnings[1].find("\"Region\" is not a dword"), std::string::npos) << FWarnings[1];
  S->Save();
  TSettingsStore Check(FFile);
  ASSERT_TRUE(Check.Open());
  // Save writes Region as a dword again, replacing the text value.
  EXPECT_EQ(Check.Find(u"Region")->Type, svtInteger) << "Save writes the fixed value with its type";
}

TEST_F(SettingsTest, ASaveThatCannotWriteRaises) {
  // A file stands where the store's folder must be, so Save cannot create the folder; Load
  // succeeds and Save throws EOSError.
  WriteAll(FTemp / "blocker", "a file where the folder should be");
  TSettings S(FTemp / "blocker" / "4.reg");
  S.Load();
  EXPECT_THROW(S.Save(), EOSError);
}

TEST_F(SettingsTest, DownloadBaseDefaultsToTheDataFolderAndTakesAbsoluteAddresses) {
  const fs::path Data = FTemp / "shipped data";
  fs::create_directories(Data);
  TScopedEnv DataDir("TABLETENDER_DATA_DIR", Data.c_str());
  // The default base is the data folder as a file URL, with the space escaped as %20 and a final
  // slash.
  const UnicodeString Expected = UTF8ToUnicode("file://" + FTemp.Path().string() + "/shipped%20data/");
  EXPECT_EQ(TSettings::DefaultDownloadBase(), Expected);

  auto S = Loaded();
  EXPECT_EQ(S->GetDownloadBase(), Expected);
  S->SetDownloadBase(u"https://downloads.example.org/tabletender");
  // A trailing slash is added so links resolve below the given folder.
  EXPECT_EQ(S->GetDownloadBase(), u"https://downloads.example.org/tabletender/");
  // Refused: no scheme, a scheme other than http or https, no host, a bare path, a space; each
  // refusal leaves the earlier base.
  for (const char16_t* Bad : {u"downloads.example.org/", u"ftp://host/", u"https://", u"/local/folder/",
                              u"https://host/with space/"})
    EXPECT_THROW(S->SetDownloadBase(Bad), EArgumentException) << UnicodeToUTF8(Bad);
  EXPECT_EQ(S->GetDownloadBase(), u"https://downloads.example.org/tabletender/");
  S->Save();
  EXPECT_EQ(Loaded()->GetDownloadBase(), u"https://downloads.example.org/tabletender/");

  // An empty base returns to the data-folder default.
  S->SetDownloadBase(u"");
  EXPECT_EQ(S->GetDownloadBase(), Expected) << "empty returns to the default";
}

TEST_F(SettingsTest, DownloadsFollowTheStoredRegionAndTheTranslatedLinks) {
  TScopedEnv DataHome("XDG_DATA_HOME", (FTemp / "home").c_str());
  auto S = Loaded();
  // Region 0 means no region: nothing is fetched.
  EXPECT_EQ(S->GetLatestDenominations().State, dlsSkipped) << "no region chosen, nothing fetched";

  S->SetRegion(3);
  const TDownloadOutcome List = S->GetLatestDenominations();
  ASSERT_EQ(List.State, dlsReplaced) << UnicodeToUTF8(List.Reason);
  // Region 3's link comes from the real translations and the stored download base; the archive
  // lands in the redirected data home as denominations3.dat.
  EXPECT_TRUE(UnicodeToUTF8(List.URL).ends_with("/official/region3.zip")) << UnicodeToUTF8(List.URL);
  EXPECT_EQ(List.File, FTemp / "home/Tabletender/denominations3.dat");
  EXPECT_TRUE(fs::exists(List.File));

  // NODOWNLOAD: the request is made, the file stays as it was (here: absent).
  const TDownloadOutcome Firmware = S->GetLatestFirmware(true);
  EXPECT_EQ(Firmware.State, dlsKept) << UnicodeToUTF8(Firmware.Reason);
  EXPECT_FALSE(fs::exists(FTemp / "home/Tabletender/firmwareversion.dat"));
}
