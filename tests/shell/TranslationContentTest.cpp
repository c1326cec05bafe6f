// The shipped translation table, as generated into the build tree: every key the program asks for is
// there in English, German, Dutch and French; links, region names, version numbers and the printf
// conversions of the messages are what the code relies on; and every key written literally in the
// sources is on the program's list of keys.
#include "ShellTestSupport.h"

#include "dataset/DataSetIO.h"
#include "platform/Streams.h"
#include "shell/Sha256.h"
#include "shell/TranslationKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

// The four column names that every program text must fill.
const char16_t* const Languages[] = {u"enEN", u"deDE", u"nlNL", u"frFR"};

// The table is loaded once in SetUpTestSuite, shared by all the tests of the suite through Row and
// Text, and dropped in TearDownTestSuite.
class TranslationContent : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const fs::path File = fs::path(TT_TEST_DATA_DIR) / "Translations.dat";
    LoadDataSetFromFile(UTF8ToUnicode(File.string()), {}, nullptr, Table);
  }
  static void TearDownTestSuite() { Table.Reset(); }

  // The row of Key, or none; a key present twice fails the test.
  static TMemRecord* Row(const UnicodeString& Key) {
    TMemRecord* Found = nullptr;
    // Walks every row instead of stopping at the first match, so that a duplicate key is reported;
    // each lookup is therefore linear in the table size.
    for (TMemRecord* R = Table->First(); R; R = R->Next())
      if (R->GetUnicodeStringField(0) == Key) {
        EXPECT_EQ(Found, nullptr) << "key twice: " << UnicodeToUTF8(Key);
        Found = R;
      }
    return Found;
  }
  static UnicodeString Text(const UnicodeString& Key, const char16_t* Language) {
    TMemRecord* R = Row(Key);
    // A missing key yields an empty string, just as an empty text does, so the tests that must
    // tell the two apart call Row first.
    return R ? R->GetUnicodeStringField(Table->GetFieldIndexRaise(Language)) : UnicodeString();
  }

  static IMemDataSet Table;
};
IMemDataSet TranslationContent::Table;

// The printf conversions of a text in order ("%s", "%d", ...); "%%" is none.
std::vector<std::string> Conversions(const UnicodeString& Text) {
  std::vector<std::string> Result;
  const std::string S = UnicodeToUTF8(Text);
  // "%%" is tried first as an alternative, so an escaped percent sign is consumed whole and never
  // starts a conversion; otherwise flags, width and precision come before a letter, so "%5.2f of
  // %%" gives just {"%5.2f"}.
  static const std::regex Conversion("%%|%[-0-9.]*[a-zA-Z]");
  for (auto It = std::sregex_iterator(S.begin(), S.end(), Conversion); It != std::sregex_iterator(); ++It)
    if (It->str() != "%%") Result.push_back(It->str());
  return Result;
}

// The keys a source text asks for literally: Translate, TranslateMultiLine and TranslateCaption of a
// quoted key (a quoted prefix followed by "+" gives the prefix, ending in "*"), and bracketed captions.
std::set<std::string> LiteralKeys(const std::string& Source) {
  std::set<std::string> Keys;
  // Group 1 captures the quoted key, allowing escaped characters; group 2 is an optional "+" after
  // the closing quote, which marks the literal as a prefix completed at run time.
  static const std::regex Call(R"re(Translate(?:MultiLine|Caption)?\(\s*u?"((?:[^"\\]|\\.)*)"\s*(\+)?)re");
  // A caption is a whole quoted string of letters, digits, underscores, spaces, dots or percent
  // signs in brackets, so "[0-9]" (hyphen) and "[HKEY\\X]" (backslash) are not keys.
  static const std::regex Caption(R"re(u?"\[([A-Za-z0-9_ .%]+)\]")re");
  for (auto It = std::sregex_iterator(Source.begin(), Source.end(), Call); It != std::sregex_iterator(); ++It) {
    std::string Key = (*It)[1].str();
    // A bracketed caption passed to a call, like "[Settings]", is stripped to its key; "[]" is too
    // short and is kept as it is.
    if (Key.size() > 2 && Key.front() == '[' && Key.back() == ']') Key = Key.substr(1, Key.size() - 2);
    Keys.insert((*It)[2].matched ? Key + "*" : Key);
  }
  for (auto It = std::sregex_iterator(Source.begin(), Source.end(), Caption); It != std::sregex_iterator(); ++It)
    Keys.insert((*It)[1].str());
  return Keys;
}

} // namespace

TEST_F(TranslationContent, TheDigestFileMatchesTheDataFile) {
  const fs::path Folder = TT_TEST_DATA_DIR;
  const TBytes Data = ReadFileBytes(UTF8ToUnicode((Folder / "Translations.dat").string()));
  // Compares the whole file, so the digest file must hold the hex digits and nothing else, not
  // even a line end.
  EXPECT_EQ(ReadAll(Folder / "Translation.sha256"), SHA256HexUpper(Data));
}

TEST_F(TranslationContent, EveryKeyOfTheProgramHasATextInEveryLanguage) {
  ASSERT_TRUE(Table);
  // Column 0 holds the keys, so each language needs an index of at least 1.
  for (const char16_t* Language : Languages)
    ASSERT_GE(Table->GetFieldIndex(Language), 1) << "no column " << UnicodeToUTF8(Language);
  for (const UnicodeString& Key : ProgramTranslationKeys()) {
    ASSERT_NE(Row(Key), nullptr) << "missing key " << UnicodeToUTF8(Key);
    for (const char16_t* Language : Languages)
      EXPECT_FALSE(Text(Key, Language).empty()) << UnicodeToUTF8(Key) << " has no " << UnicodeToUTF8(Language) << " text";
  }
}

TEST_F(TranslationContent, MessagesKeepTheirConversionsInEveryLanguage) {
  for (const UnicodeString& Key : ProgramTranslationKeys()) {
    // A key that names its conversions must have them; the others keep the English ones.
    std::vector<std::string> Expected = Conversions(Key);
    if (Expected.empty()) Expected = Conversions(Text(Key, u"enEN"));
    for (const char16_t* Language : Languages)
      EXPECT_EQ(Conversions(Text(Key, Language)), Expected) << UnicodeToUTF8(Key) << " " << UnicodeToUTF8(Language);
  }
  // The merge message is formatted with four string arguments.
  EXPECT_EQ(Conversions(Text(u"Merge_OK", u"enEN")), std::vector<std::string>(4, "%s"));
}

TEST_F(TranslationContent, RegionsLinksAndVersions) {
  for (const char16_t* Language : Languages) {
    for (int32_t Region = 1; Region <= RegionCount; ++Region) {
      const UnicodeString Name = Text(RegionNameKey(Region), Language);
      EXPECT_EQ(Name.find(u'_'), UnicodeString::npos) << "an underscore would end the region list";
      // Each region's download link is the same relative path in every language, numbered by
      // region.
      EXPECT_EQ(Text(RegionLinkKey(Region), Language), u"official/region" + IntToStr(Region) + u".zip");
    }
    EXPECT_EQ(Text(u"FirmwareLink", Language), u"official/firmware.zip");
    for (const char16_t* Link : {u"FirmwareDownloadLink", u"OnlineURL", u"ManualURL", u"ServiceSupportURL",
                                 u"ServiceSupportURL2", u"CheckForUpdatesURL", u"CheckForUpdatesURL_Tabletender"})
      EXPECT_TRUE(Text(Link, Language).starts_with(u"docs/")) << UnicodeToUTF8(Link);
    // Every scale device code needs a minimum write version of the form major.minor in each
    // language.
    for (int32_t Code : ScaleDeviceCodes)
      EXPECT_TRUE(std::regex_match(UnicodeToUTF8(Text(MinWriteVersionKey(Code), Language)), std::regex("[0-9]+\\.[0-9]+")));
  }
  // The region list is read until a name key is missing, so the row after the last region must not
  // exist.
  EXPECT_EQ(Row(RegionNameKey(RegionCount + 1)), nullptr) << "the region list ends after the last region";
  EXPECT_EQ(Text(u"Region_1", u"enEN"), u"Euro area");
  EXPECT_EQ(Text(u"Region_2", u"deDE"), u"Vereinigtes Königreich");
  EXPECT_EQ(Text(u"Region_3", u"frFR"), u"Suisse");
  EXPECT_EQ(Text(u"Region_4", u"nlNL"), u"Verenigde Staten");
  for (const char16_t* Language : Languages)
    EXPECT_EQ(Text(u"LangEN", Language).empty(), false);
}

TEST(TranslationKeyScan, FindsCallsPrefixesAndCaptions) {
  const std::string Sample = R"(Caption = TranslateMultiLine(u"Merge_OK");
    Link = Translate(u"RegionLink_" + IntToStr(N));
    Label->setText(TranslateCaption(u"[Settings]"));
    Button("[Save]"); Other("[0-9]"); Path("[HKEY\\X]");)";
  // Covers a plain call, a "+" prefix, a stripped caption argument found by both patterns and
  // merged by the set, a bare caption, and two bracketed strings that are rejected.
  EXPECT_EQ(LiteralKeys(Sample), (std::set<std::string>{"Merge_OK", "RegionLink_*", "Settings", "Save"}));
}

TEST(TranslationKeyScan, EveryLiteralKeyInTheSourcesIsOnTheProgramsList) {
  std::set<std::string> Known;
  for (const UnicodeString& Key : ProgramTranslationKeys()) Known.insert(UnicodeToUTF8(Key));
  size_t Files = 0;
  for (const char* Folder : {"src", "apps"}) {
    const fs::path Root = fs::path(TT_TEST_SOURCE_DIR) / Folder;
    // Scans every .cpp, .h and .ui file below src and apps in the source tree.
    for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
      const std::string Ext = Entry.path().extension().string();
      if (Ext != ".cpp" && Ext != ".h" && Ext != ".ui") continue;
      ++Files;
      for (const std::string& Key : LiteralKeys(ReadAll(Entry.path()))) {
        // A prefix key counts as listed when any known key starts with it; "RegionLink_*", for
        // example, is matched by a key like "RegionLink_1".
        const bool Listed = Key.ends_with('*')
            ? std::any_of(Known.begin(), Known.end(),
                          [&](const std::string& K) { return K.starts_with(Key.substr(0, Key.size() - 1)); })
            : Known.contains(Key);
        EXPECT_TRUE(Listed) << Entry.path().string() << " asks for \"" << Key
                            << "\", which is not in ProgramTranslationKeys (src/shell/TranslationKeys.cpp)";
      }
    }
  }
  // Guards against a wrong source path, where an empty scan would pass vacuously.
  EXPECT_GT(Files, 10u) << "the scan found the sources";
}
