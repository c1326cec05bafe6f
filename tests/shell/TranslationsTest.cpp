// Translation lookups over small tables: loading from the source (which rebuilds Translations.dat and
// its digest) or from Translations.dat, the fallbacks for empty texts and missing keys, the rows added
// to the source, placeholders, line breaks, bracketed captions, languages and language IDs.
#include "ShellTestSupport.h"

#include "dataset/DataSetIO.h"
#include "platform/Streams.h"
#include "shell/Sha256.h"
#include "shell/Translations.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A source file as the developer keeps it: UTF-16LE with its mark, CR LF, TAB between fields.
std::string SourceBytes(const std::vector<std::u16string>& Lines) {
  // Lines are joined by CR LF with no line end after the last one; each UTF-16 unit is written low
  // byte first after the FF FE mark, so u"A" becomes FF FE 41 00.
  std::u16string Text;
  for (size_t I = 0; I < Lines.size(); ++I) Text += (I ? u"\r\n" : u"") + Lines[I];
  std::string Bytes = "\xFF\xFE";
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<char>(C & 0xFF));
    Bytes.push_back(static_cast<char>(C >> 8));
  }
  return Bytes;
}

// The header names the key column, enEN, deDE, a two-letter column XY and a trailing empty field.
// The LangEN row gives each column's language name, and the other rows each exercise one lookup
// rule.
const std::vector<std::u16string> SampleSource = {
    u"Key\tenEN\tdeDE\tXY\t",
    u"LangEN\tEnglish\tDeutsch\tnone",
    u"Save\tSave\tSpeichern",
    u"OnlyEnglish\tEnglish text\t",
    u"SomeHint\tEnglish hint\t",
    u"Version_App\tVersion {VERSION}\tVersion {VERSION}",
    u"Tag\tbold {b} text\t",
    u"Braces\tx}y{VERSION}\t",
    u"Lines\tone<br>two<BR>three\t",
    u"  Padded  \t  padded text  \t",
};

class TranslationsTest : public ::testing::Test {
protected:
  // Any table left loaded is dropped, so that each test loads from its own source in its own
  // temporary folder. Diagnostics go to a function-local static vector that the captureless lambda
  // can reach.
  void SetUp() override {
    ReleaseTranslations();
    FOldSource = GetTranslationSource();
    SetTranslationSource(FTemp / "source" / "Translations.txt");
    SetTranslationDiagnostic([](const UnicodeString& Text) { Diagnostics().push_back(UnicodeToUTF8(Text)); });
    Diagnostics().clear();
  }
  // Restores the previous source path and removes the hook, so later tests neither write into this
  // folder nor report here.
  void TearDown() override {
    ReleaseTranslations();
    SetTranslationSource(FOldSource);
    SetTranslationDiagnostic(nullptr);
  }
  static std::vector<std::string>& Diagnostics() {
    static std::vector<std::string> Lines;
    return Lines;
  }
  void WriteSource(const std::vector<std::u16string>& Lines = SampleSource) {
    WriteAll(GetTranslationSource(), SourceBytes(Lines));
  }

  TTempFolder FTemp;
  // Declared after FTemp, so the folder exists before the current folder moves into it, and
  // destroyed first, so the old current folder is back before the temporary folder is removed.
  TScopedCurrentFolder FCwd{FTemp.Path()};
  fs::path FOldSource;
};

} // namespace

TEST(Sha256, KnownDigests) {
  const std::string Abc = "abc";
  EXPECT_EQ(SHA256HexUpper(std::span(reinterpret_cast<const uint8_t*>(Abc.data()), Abc.size())),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // The digest of an empty span.
  EXPECT_EQ(SHA256HexUpper({}), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST_F(TranslationsTest, BlankKeysAreEmptyAndLoadNothing) {
  WriteSource();
  EXPECT_EQ(Translate(u""), u"");
  EXPECT_EQ(Translate(u" \t "), u"");
  // Blank keys return before any load, so no data file is written.
  EXPECT_FALSE(fs::exists(FTemp / "Translations.dat")) << "the table is loaded on the first real lookup";
}

TEST_F(TranslationsTest, TheSourceRebuildsTheDataFileAndItsDigest) {
  WriteSource();
  EXPECT_EQ(Translate(u"Save"), u"Save");
  ASSERT_TRUE(fs::exists(FTemp / "Translations.dat"));
  const TBytes Data = ReadFileBytes(UTF8ToUnicode((FTemp / "Translations.dat").string()));
  // The digest file must hold exactly the hex digest of the data file just written.
  EXPECT_EQ(ReadAll(FTemp / "Translation.sha256"), SHA256HexUpper(Data)) << "64 digits, no line end";
  EXPECT_EQ(Diagnostics(), std::vector<std::string>{"Translations DAT file created"});

  // Without the source the program reads the data file it wrote.
  fs::remove(GetTranslationSource());
  ReleaseTranslations();
  CurrentLanguage = u"deDE";
  EXPECT_EQ(Translate(u"Save"), u"Speichern");
  // The lang_ rows are generated from the LangEN row, one per language column.
  EXPECT_EQ(Translate(u"lang_deDE"), u"Deutsch");
}

// CurrentLanguage selects the column for each lookup; the cases show which fallback applies when
// that column is missing or empty.
TEST_F(TranslationsTest, LookupsUseTheCurrentLanguageWithTheirFallbacks) {
  WriteSource();
  struct TCase { const char16_t* Language; const char16_t* Key; const char16_t* Expected; };
  const TCase Cases[] = {
    {u"deDE", u"Save", u"Speichern"},
    {u"deDE", u"OnlyEnglish", u"English text"},  // empty in German: the first language's text
    {u"deDE", u"SomeHint", u""},                 // but not for hints
    {u"enEN", u"SomeHint", u"English hint"},
    {u"", u"Save", u"Save"},                     // no language: field 1
    {u"frFR", u"Save", u"Save"},                 // a language without column: field 1
    {u"Key", u"Save", u"Save"},                  // the key column is no language
    {u"enEN", u"  Padded  ", u"  Padded  "},    // keys are matched as given; the source's are trimmed
    {u"enEN", u"Padded", u"padded text"},
    {u"deDE", u"lang_enEN", u"English"},         // generated rows carry each language's own name
    {u"deDE", u"lang_deDE", u"Deutsch"},
  };
  for (const TCase& Case : Cases) {
    CurrentLanguage = Case.Language;
    EXPECT_EQ(Translate(Case.Key), Case.Expected) << UnicodeToUTF8(Case.Language) << " " << UnicodeToUTF8(Case.Key);
  }
  // Runs with the last case's language still set; XY gets no generated row, so the key falls back
  // to itself.
  EXPECT_EQ(Translate(u"lang_XY"), u"lang_XY") << "a column whose name is not 4 characters is no language";
}

// A missing key shows the text after its last dot, or the whole key when it has no dot, so
// "Trailing." gives an empty text. Keys ending in "Hint" give an empty text and are not added to
// the source.
TEST_F(TranslationsTest, MissingKeysShowTheirLastPartAndAreAddedToTheSource) {
  WriteSource();
  const std::string Before = ReadAll(GetTranslationSource());
  struct TCase { const char16_t* Key; const char16_t* Expected; };
  const TCase Cases[] = {
    {u"Region_7", u"Region_7"},
    {u"frmMain.miFile.Caption", u"Caption"},
    {u"Trailing.", u""},
    {u"ExplainRightMouseButtonHint", u""},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Translate(Case.Key), Case.Expected) << UnicodeToUTF8(Case.Key);
    // The second lookup is answered by the row added in memory, so nothing is appended twice.
    EXPECT_EQ(Translate(Case.Key), Case.Expected) << "again, now from the added row";
  }
  // One line per missing key that is no hint, each added once.
  EXPECT_EQ(ReadAll(GetTranslationSource()),
            Before + SourceBytes({u"", u"Region_7\tRegion_7", u"frmMain.miFile.Caption\tCaption", u"Trailing.\t"})
                         .substr(2));
  // One message for the file creation, then one for each of the three appended rows.
  EXPECT_EQ(Diagnostics().size(), 4u) << "created, then one per added line";
  EXPECT_EQ(Diagnostics()[1], "Translate: Region_7");
}

// With no source file, a missing key is still answered, but no source is created to record it.
TEST_F(TranslationsTest, MissingKeysLeaveTheSourceAloneWhenThereIsNone) {
  WriteSource();
  Translate(u"Save"); // builds Translations.dat in the current folder
  fs::remove(GetTranslationSource());
  ReleaseTranslations();
  EXPECT_EQ(Translate(u"Region_7"), u"Region_7");
  EXPECT_FALSE(fs::exists(GetTranslationSource()));
}

TEST_F(TranslationsTest, PlaceholdersLineBreaksAndCaptions) {
  WriteSource();
  EXPECT_TRUE(std::regex_match(UnicodeToUTF8(GetFileVersionText()), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
  EXPECT_EQ(Translate(u"Version_App"), u"Version " + GetFileVersionText());
  EXPECT_EQ(Translate(u"Tag"), u"bold <b> text");
  // Expansion stops at the first closing brace, so a placeholder after it is left alone.
  EXPECT_EQ(Translate(u"Braces"), u"x}y{VERSION}") << "a closing brace first stops the expansion";
  EXPECT_EQ(ExpandPlaceholder(u"VERSION"), GetFileVersionText());
  // Placeholder names are case-sensitive; an unknown name becomes the name in angle brackets, the
  // same way {b} becomes <b>.
  EXPECT_EQ(ExpandPlaceholder(u"version"), u"<version>");

  // Only the lowercase <br> becomes CR LF; <BR> stays as written.
  EXPECT_EQ(TranslateMultiLine(u"Lines"), u"one\r\ntwo<BR>three");
  EXPECT_EQ(TranslateCaption(u"[Save]"), u"Save");
  EXPECT_EQ(TranslateCaption(u"[Lines]"), u"one\r\ntwo<BR>three");
  // Only a text with a non-empty key in brackets at both ends is translated; every other form is
  // returned as given.
  EXPECT_EQ(TranslateCaption(u"[]"), u"[]");
  EXPECT_EQ(TranslateCaption(u"Save"), u"Save");
  EXPECT_EQ(TranslateCaption(u"[Save"), u"[Save");
  EXPECT_EQ(TranslateCaption(u""), u"");
}

TEST_F(TranslationsTest, LanguagesAndTheirIDs) {
  WriteSource();
  // Only four-character columns count as languages, in column order, with their names from the
  // LangEN row; Key and XY are left out.
  IMemDataSet Languages = GetLanguages();
  EXPECT_EQ(Languages->GetName(), u"Languages");
  ASSERT_EQ(Languages->GetRecordCount(), 2);
  TMemRecord* First = Languages->First();
  EXPECT_EQ(First->GetIntField(0), LanguageCodeToID("enEN"));
  EXPECT_EQ(First->GetUnicodeStringField(1), u"English");
  EXPECT_EQ(First->Next()->GetIntField(0), LanguageCodeToID("deDE"));
  EXPECT_EQ(First->Next()->GetUnicodeStringField(1), u"Deutsch");

  // The ID of a code is a fixed number that converts back to the same code. Codes that are not
  // exactly four characters give 0, and IDs of 0 or below give an empty code.
  EXPECT_EQ(LanguageCodeToID("enEN"), 0x4E456E65);
  EXPECT_EQ(LanguageIDToCode(0x4E456E65), "enEN");
  EXPECT_EQ(LanguageIDToCode(LanguageCodeToID("frFR")), "frFR");
  EXPECT_EQ(LanguageCodeToID("enE"), 0);
  EXPECT_EQ(LanguageCodeToID("enENx"), 0);
  EXPECT_EQ(LanguageIDToCode(0), "");
  EXPECT_EQ(LanguageIDToCode(-5), "");
}

TEST_F(TranslationsTest, WithoutALanguageNameRowTheCodesNameTheLanguages) {
  WriteSource({u"Key\tenEN\tnlNL", u"Save\tSave\tOpslaan"});
  IMemDataSet Languages = GetLanguages();
  ASSERT_EQ(Languages->GetRecordCount(), 2);
  EXPECT_EQ(Languages->First()->GetUnicodeStringField(1), u"enEN");
  EXPECT_EQ(Languages->Last()->GetUnicodeStringField(1), u"nlNL");
  // The lang_ rows are only generated from a LangEN row.
  EXPECT_EQ(Translate(u"lang_nlNL"), u"lang_nlNL") << "no name rows without the LangEN row";
}

TEST_F(TranslationsTest, TheDataFileIsLookedForInTheCurrentFolderThenTheDataFolders) {
  // A data file in a data folder, and a different one in the current folder.
  WriteSource({u"Key\tenEN", u"LangEN\tEnglish", u"Where\tdata folder"});
  const fs::path DataFolder = FTemp / "data";
  fs::create_directories(DataFolder);
  // Writes the data and digest files straight from the parsed source, without any lookup.
  WriteTranslationFiles(ReadTranslationSource(GetTranslationSource()), DataFolder / "Translations.dat",
                        DataFolder / "Translation.sha256");
  WriteSource({u"Key\tenEN", u"LangEN\tEnglish", u"Where\tcurrent folder"});
  WriteTranslationFiles(ReadTranslationSource(GetTranslationSource()), FTemp / "Translations.dat",
                        FTemp / "Translation.sha256");
  // With the source gone, lookups must read one of the data files.
  fs::remove(GetTranslationSource());

  TScopedEnv DataDir("TABLETENDER_DATA_DIR", DataFolder.c_str());
  ASSERT_EQ(TranslationFileCandidates().at(0), fs::path("Translations.dat"));
  // The bare name in the current folder comes first, then the file in TABLETENDER_DATA_DIR.
  ASSERT_EQ(TranslationFileCandidates().at(1), DataFolder / "Translations.dat");
  EXPECT_EQ(Translate(u"Where"), u"current folder");

  ReleaseTranslations();
  fs::remove(FTemp / "Translations.dat");
  // Once the current folder's file is gone, the data folder's copy is used.
  EXPECT_EQ(Translate(u"Where"), u"data folder") << "a program started from any folder finds its texts";
}

TEST_F(TranslationsTest, ADamagedDataFileFailsEveryLookupUntilItIsMended) {
  const fs::path DataFolder = FTemp / "empty-data";
  fs::create_directories(DataFolder);
  TScopedEnv DataDir("TABLETENDER_DATA_DIR", DataFolder.c_str());
  // No source exists here, and the data folder is empty, so the damaged file is the only
  // candidate.
  WriteAll(FTemp / "Translations.dat", "not a data-set stream");
  EXPECT_ANY_THROW(Translate(u"Save"));
  EXPECT_ANY_THROW(Translate(u"Save")) << "the table stays unloaded and the next lookup tries again";

  WriteSource({u"Key\tenEN", u"Save\tSave it"});
  // A source present again is loaded in place of the damaged data file.
  EXPECT_EQ(Translate(u"Save"), u"Save it");
}
