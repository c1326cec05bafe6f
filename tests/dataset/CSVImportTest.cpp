// Importing delimited text into a data set: header and numbered columns, the index column, trimming,
// upper case and null text, short and blank lines, and the file and stream routines with their messages.
#include "DataSetTestSupport.h"
#include "dataset/CSVImport.h"
#include "dataset/DataSetBinaryStreamer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Options for Import. Unless a test overrides them, the header is read, there are no quotes, the
// separator is a tab and IndexColumn is 0.
struct TImport {
  bool HasHeader = true;
  TAnsiCharSet Quotes = {};
  bool UpperCase = false;
  UnicodeString NullText = {};
  // Counts columns from 1: column 1 indexes field 0 and column 3 indexes field 2.
  int32_t IndexColumn = 0;
  char Separator = '\t';
};

// Writes Text into a memory stream and rewinds it, so the load starts at the first byte.
IMemDataSet Import(const std::string& Text, const TImport& O = {}) {
  TMemStream M;
  M.WriteBuffer(Text.data(), int64_t(Text.size()));
  M.SetPosition(0);
  // DS stays empty when the loader makes no data set.
  IMemDataSet DS;
  LoadCSVDataSetFromStream(&M, O.HasHeader, DS, O.Quotes, O.UpperCase, O.NullText, O.IndexColumn, O.Separator);
  return DS;
}

std::vector<UnicodeString> FieldNames(const IMemDataSet& DS) {
  std::vector<UnicodeString> Names;
  for (int32_t F = 0; F < DS->GetFieldCount(); ++F) Names.push_back(DS->GetFieldName(F));
  return Names;
}

// Each record as its field texts, "<null>" for a null field.
std::vector<std::vector<UnicodeString>> Rows(const IMemDataSet& DS) {
  std::vector<std::vector<UnicodeString>> Result;
  // Walks the records in stored order through Next.
  for (TMemRecord* R = DS->First(); R; R = R->Next()) {
    Result.emplace_back();
    for (int32_t F = 0; F < DS->GetFieldCount(); ++F)
      Result.back().push_back(R->GetNull(F) ? UnicodeString(u"<null>") : R->GetUnicodeStringField(F));
  }
  return Result;
}

using TRows = std::vector<std::vector<UnicodeString>>;

} // namespace

// The tab after enEN makes a third column with an empty name, and as the last column it makes no
// field. Each field is a nullable Unicode string, and the index is ordered and allows duplicates.
TEST(CSVImport, AHeaderWithATrailingTabNamesTwoFieldsAndIndexesTheFirst) {
  const IMemDataSet DS = Import("Key\tenEN\t\r\nb\tB\r\na\tA1\r\na\tA2\r\n", {.IndexColumn = 1});
  ASSERT_TRUE(DS);
  EXPECT_EQ(DS->GetName(), u"CSV");
  EXPECT_EQ(FieldNames(DS), std::vector<UnicodeString>({u"Key", u"enEN"}));
  for (int32_t F = 0; F < 2; ++F) {
    EXPECT_EQ(DS->GetFieldType(F), mftUnicodeString);
    EXPECT_EQ(DS->GetFieldFlags(F), TMemFieldFlags{mffNullable});
  }
  ASSERT_EQ(DS->GetIndexCount(), 1);
  EXPECT_EQ(DS->GetIndexType(0), mitOrderedNonUnique);
  EXPECT_EQ(DS->GetIndexName(0), u"Key");
  EXPECT_EQ(DS->GetIndexField(0), 0);
  // Duplicate keys are allowed; the index orders by key.
  EXPECT_EQ(DS->AsStringArray(0, 0), std::vector<UnicodeString>({u"a", u"a", u"b"}));
  // Looking up "b" finds the row whose second column is B.
  EXPECT_EQ(DS->ByUnicodeString(0, u"b")->GetUnicodeStringField(1), u"B");
  EXPECT_EQ(DS->GetRecordCount(), 3);
}

// Without a header, the fields are named ColumnN counting from 1. The trailing ";" adds a third
// column, and the last line is read even though no break ends it.
TEST(CSVImport, WithoutAHeaderColumnsAreNumberedAndTheFirstLineIsData) {
  const IMemDataSet DS = Import("x;y;\ny", {.HasHeader = false, .IndexColumn = 3, .Separator = ';'});
  EXPECT_EQ(FieldNames(DS), std::vector<UnicodeString>({u"Column1", u"Column2", u"Column3"}));
  EXPECT_EQ(DS->GetIndexName(0), u"Column3");
  // Any field a line does not reach stays null.
  EXPECT_EQ(Rows(DS), TRows({{u"x", u"y", u"<null>"}, {u"y", u"<null>", u"<null>"}}));
}

TEST(CSVImport, FieldTextsAreTrimmedUpperCasedAndNulled) {
  // Trimming removes spaces and control bytes but keeps 0x7F. The null text is matched after
  // trimming and after upper casing. The é is written as two bytes, which import as two characters
  // that upper casing leaves unchanged.
  struct Case {
    const char* Name;
    std::string Data;
    TImport Options;
    TRows Expected;
  } Cases[] = {
      {"short lines leave fields null", "a;b;c\n1\n", {.Separator = ';'}, {{u"1", u"<null>", u"<null>"}}},
      {"spaces only is null", "a;b\n  ;x\n", {.Separator = ';'}, {{u"<null>", u"x"}}},
      {"spaces and controls are trimmed", "a;b\n \x01 v w\x02 ; \x7F\n", {.Separator = ';'}, {{u"v w", u"\x7F"}}},
      {"extra fields are ignored", "a\n1;2;3\n", {.Separator = ';'}, {{u"1"}}},
      {"a blank line is a record of nulls", "a;b\n\n1;2\n", {.Separator = ';'}, {{u"<null>", u"<null>"}, {u"1", u"2"}}},
      {"upper case", "a\nmixed Case \u00e9\n", {.UpperCase = true, .Separator = ';'}, {{u"MIXED CASE \u00C3\u00A9"}}},
      {"null text after trimming", "a;b\n NULL ;null\n", {.NullText = u"NULL", .Separator = ';'}, {{u"<null>", u"null"}}},
      {"null text after upper case", "a\nnull\n", {.UpperCase = true, .NullText = u"NULL", .Separator = ';'}, {{u"<null>"}}},
      {"quotes", "a;b\n\"1;2\";\" \"\"x\"\" \"\n", {.Quotes = {'"'}, .Separator = ';'}, {{u"1;2", u"\"x\""}}},
      {"a header only", "a;b\n", {.Separator = ';'}, {}},
  };
  // Each case imports its text with its own options and compares every record's field texts.
  for (const auto& C : Cases) {
    const IMemDataSet DS = Import(C.Data, C.Options);
    ASSERT_TRUE(DS) << C.Name;
    EXPECT_EQ(Rows(DS), C.Expected) << C.Name;
  }
}

// An empty header name still makes a field, except in the last column, where it makes none. Data
// fields beyond the header, here the fifth, are dropped.
TEST(CSVImport, EmptyHeaderNamesMakeFieldsExceptTheLast) {
  const IMemDataSet DS = Import(";b;;\n1;2;3;4;5\n", {.IndexColumn = 3, .Separator = ';'});
  EXPECT_EQ(FieldNames(DS), std::vector<UnicodeString>({u"", u"b", u""}));
  ASSERT_EQ(DS->GetIndexCount(), 1);
  // Column 3 becomes field 2, because the empty first name still counted.
  EXPECT_EQ(DS->GetIndexField(0), 2);
  EXPECT_EQ(Rows(DS), TRows({{u"1", u"2", u"3"}}));
  // The index column of a skipped last field makes no index.
  EXPECT_EQ(Import("a;\n", {.IndexColumn = 2, .Separator = ';'})->GetIndexCount(), 0);
}

// Loading leaves the stream's bytes unchanged, so a rewind and a second load give the same result.
// A doubled quote inside quotes becomes one quote.
TEST(CSVImport, AMemoryStreamCanBeImportedTwice) {
  const std::string Text = "a;b\n\"say \"\"hi\"\"\";\"x\"\"\"\n";
  TMemStream M;
  M.WriteBuffer(Text.data(), int64_t(Text.size()));
  for (int Round = 0; Round < 2; ++Round) {
    M.SetPosition(0);
    IMemDataSet DS;
    LoadCSVDataSetFromStream(&M, true, DS, {'"'}, false, {}, 0, ';');
    ASSERT_TRUE(DS) << Round;
    EXPECT_EQ(Rows(DS), TRows({{u"say \"hi\"", u"x\""}})) << Round;
    EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(M.Memory()), size_t(M.Size())) == Text);
  }
}

// A UTF-8 mark decides the encoding whatever the default. Without a mark, the default decides, so
// with ceAnsi each UTF-8 byte becomes its own character.
TEST(CSVImport, TheEncodingComesFromTheMarkOrTheDefault) {
  const std::string Body = "Name\nGr\xC3\xB6\xC3\x9F" "e\n";
  const auto ImportAs = [](const std::string& Text, TCSVEncoding Default) {
    TMemStream M;
    M.WriteBuffer(Text.data(), int64_t(Text.size()));
    M.SetPosition(0);
    IMemDataSet DS;
    LoadCSVDataSetFromStream(&M, true, DS, {}, false, {}, 0, '\t', Default);
    return Rows(DS);
  };
  EXPECT_EQ(ImportAs("\xEF\xBB\xBF" + Body, ceAnsi), TRows({{u"Gr\u00F6\u00DF" u"e"}}));
  EXPECT_EQ(ImportAs(Body, ceUTF8), TRows({{u"Gr\u00F6\u00DF" u"e"}}));
  EXPECT_EQ(ImportAs(Body, ceAnsi), TRows({{u"Gr\u00C3\u00B6\u00C3\u0178" u"e"}}));
  // UTF-16 little endian without a mark, selected only by the default. The code units are N, LF
  // and ö.
  EXPECT_EQ(ImportAs(std::string("N\0\n\0\xF6\0", 6), ceUTF16), TRows({{u"\u00F6"}}));

  const fs::path File = fs::temp_directory_path() / "tt-csv-import-utf8.txt";
  std::ofstream(File, std::ios::binary) << Body;
  IMemDataSet DS;
  // The file routine takes the same encoding default. The first flag decides whether a missing
  // file is an error, as the last test shows.
  LoadCSVDataSetFromFile(UTF8ToUnicode(File.string()), true, true, DS, {}, false, u"", 0, '\t', ceUTF8);
  fs::remove(File);
  EXPECT_EQ(Rows(DS), TRows({{u"Gr\u00F6\u00DF" u"e"}}));
}

// A header alone still makes a data set. No lines at all, even a file that is only a UTF-8 mark,
// give none.
TEST(CSVImport, NoLinesGiveNoDataSet) {
  IMemDataSet DS = Import("a\n");
  EXPECT_TRUE(DS);
  EXPECT_FALSE(Import(""));
  EXPECT_FALSE(Import("\xEF\xBB\xBF"));
}

// Each failure raises its own exception type. A failed load leaves DS empty even when DS held a
// data set before the call.
TEST(CSVImport, ErrorsPassOnAndLeaveNoDataSet) {
  IMemDataSet DS = CreateDataSet();
  EXPECT_EQ(MessageOf<EDataSetIOException>([&] { LoadCSVDataSetFromStream(nullptr, true, DS); }),
            "Cannot load dataset from stream: stream not assigned");
  EXPECT_FALSE(DS);
  EXPECT_EQ(MessageOf<ECSVParserException>([] { Import("a\n\"x\"y\n", {.Quotes = {'"'}}); }),
            "TCSVParser: Syntax error on line 2.");
  // Two columns with the same name clash. Only the start of the message is compared.
  EXPECT_EQ(MessageOf<EDatasetException>([] { Import("a\ta\n"); }).rfind("Fieldname already in use. Dataset: [\"CSV\"]", 0), 0u);
}

TEST(CSVImport, FilesAreReadWholeAndMissingOnesAreAnErrorOnlyWhenRequired) {
  const fs::path File = fs::temp_directory_path() / "tt-csv-import-translations.txt";
  // The translation table's form: UTF-16 with a mark, tab-separated, a header, the key in column 1.
  std::u16string Text = u"Key\tenEN\tnlNL\r\nHello\tHello\tHallo\r\nBye\tBye, \u20AC\t\r\n";
  std::string Bytes = "\xFF\xFE";
  // Writes each code unit low byte first, to match the FF FE mark.
  for (char16_t C : Text) Bytes += {static_cast<char>(C & 0xFF), static_cast<char>(C >> 8)};
  std::ofstream(File, std::ios::binary) << Bytes;
  IMemDataSet DS;
  LoadCSVDataSetFromFile(UTF8ToUnicode(File.string()), true, true, DS, {}, false, u"", 1, '\t');
  ASSERT_TRUE(DS);
  EXPECT_EQ(FieldNames(DS), std::vector<UnicodeString>({u"Key", u"enEN", u"nlNL"}));
  EXPECT_EQ(DS->ByUnicodeString(0, u"Bye")->GetUnicodeStringField(1), u"Bye, \u20AC");
  // The Bye row's empty last column is null.
  EXPECT_TRUE(DS->ByUnicodeString(0, u"Bye")->GetNull(2));
  fs::remove(File);

  const UnicodeString Missing = UTF8ToUnicode(File.string());
  // With the first flag set, a missing file raises an error that names the path.
  EXPECT_EQ(MessageOf<EDataSetIOException>([&] { LoadCSVDataSetFromFile(Missing, true, true, DS); }),
            "Cannot load dataset from file: file \"" + File.string() + "\" does not exist");
  EXPECT_FALSE(DS);
  DS = CreateDataSet();
  // With the first flag false, a missing file is no error, but DS is still cleared.
  LoadCSVDataSetFromFile(Missing, false, true, DS);
  EXPECT_FALSE(DS);
}
