// "csv import": the options reach the engine's CSV import, the output is the engine's stream of the
// result, and bad files and options are refused.
#include "CliTestSupport.h"

#include "dataset/CSVImport.h"
#include "dataset/DataSetIO.h"
#include "dataset/DataSetTestSupport.h"

#include <gtest/gtest.h>

namespace {

IMemDataSet LoadFile(const std::string& Path) {
  IMemDataSet DS;
  LoadDataSetFromFile(UTF8ToUnicode(Path), {}, nullptr, DS);
  return DS;
}

} // namespace

TEST(CSVCommand, OptionsReachTheImport) {
  TTempDir Dir;
  WriteText(Dir / "in.csv", "Code;Name;Note\n\"b;1\";caf\xE9;-\na2; x ;\"say \"\"hi\"\"\"\n");
  const TCliResult R = RunCli({"csv", "import", Dir / "in.csv", Dir / "out.dat", "--separator", ";",
                               "--quote", "\"", "--index-column", "1", "--upper", "--null-text", "-"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out, "");
  const IMemDataSet DS = LoadFile(Dir / "out.dat");
  EXPECT_EQ(DS->GetName(), u"CSV");
  ASSERT_EQ(DS->GetFieldCount(), 3);
  EXPECT_EQ(DS->GetFieldName(2), u"Note");
  ASSERT_EQ(DS->GetIndexCount(), 1);
  EXPECT_EQ(DS->GetIndexType(0), mitOrderedNonUnique);
  EXPECT_EQ(DS->GetIndexField(0), 0);
  ASSERT_EQ(DS->GetRecordCount(), 2);
  const TMemRecord* A = DS->First();
  EXPECT_EQ(Utf8(A->GetUnicodeStringField(0)), "B;1");
  EXPECT_EQ(Utf8(A->GetUnicodeStringField(1)), "CAF\u00E9") << "ASCII letters only";
  EXPECT_TRUE(A->GetNull(2)) << "the null text";
  const TMemRecord* B = A->Next();
  EXPECT_EQ(Utf8(B->GetUnicodeStringField(1)), "X");
  EXPECT_EQ(Utf8(B->GetUnicodeStringField(2)), "SAY \"HI\"");

  // Byte for byte what the engine saves for the same import.
  IMemDataSet Engine;
  LoadCSVDataSetFromFile(UTF8ToUnicode(Dir / "in.csv"), true, true, Engine, {'"'}, true, u"-", 1, ';');
  SaveDataSetToFile(Engine, UTF8ToUnicode(Dir / "engine.dat"));
  EXPECT_EQ(ReadBytes(Dir / "out.dat"), ReadBytes(Dir / "engine.dat"));
}

TEST(CSVCommand, DefaultsAreTabsAndAHeaderLine) {
  TTempDir Dir;
  WriteText(Dir / "in.txt", "Key\tenEN\t\nHello\t\"Hi\"\t\n");
  ASSERT_EQ(RunCli({"csv", "import", Dir / "in.txt", Dir / "out.dat"}).ExitCode, 0);
  const IMemDataSet DS = LoadFile(Dir / "out.dat");
  ASSERT_EQ(DS->GetFieldCount(), 2);
  EXPECT_EQ(DS->GetFieldName(1), u"enEN");
  EXPECT_EQ(DS->GetIndexCount(), 0);
  ASSERT_EQ(DS->GetRecordCount(), 1);
  EXPECT_EQ(Utf8(DS->First()->GetUnicodeStringField(1)), "\"Hi\"") << "no quotes by default";
}

TEST(CSVCommand, WithoutAHeaderTheFirstLineIsData) {
  TTempDir Dir;
  WriteText(Dir / "in.csv", "a,b\nc\n");
  const TCliResult R =
      RunCli({"csv", "import", Dir / "in.csv", Dir / "out.dat", "--no-header", "--separator", ","});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const IMemDataSet DS = LoadFile(Dir / "out.dat");
  ASSERT_EQ(DS->GetFieldCount(), 2);
  EXPECT_EQ(DS->GetFieldName(0), u"Column1");
  EXPECT_EQ(DS->GetFieldName(1), u"Column2");
  ASSERT_EQ(DS->GetRecordCount(), 2);
  EXPECT_EQ(Utf8(DS->First()->GetUnicodeStringField(0)), "a");
  EXPECT_TRUE(DS->Last()->GetNull(1));
}

TEST(CSVCommand, EncodingOptionReadsFilesWithoutAMark) {
  TTempDir Dir;
  WriteText(Dir / "ansi.csv", "N\nGr\xF6\xDF" "e\n");
  WriteText(Dir / "utf8.csv", "N\nGr\xC3\xB6\xC3\x9F" "e\n");
  WriteText(Dir / "utf16.csv", std::string("N\0\n\0G\0r\0\xF6\0\xDF\0" "e\0\n\0", 16));
  WriteText(Dir / "marked.csv", "\xEF\xBB\xBFN\nGr\xC3\xB6\xC3\x9F" "e\n");
  const struct {
    const char* File;
    std::vector<std::string> Options;
  } Cases[] = {
      {"ansi.csv", {}},
      {"ansi.csv", {"--encoding", "ansi"}},
      {"utf8.csv", {"--encoding", "utf-8"}},
      {"utf8.csv", {"--encoding", "UTF-8"}},
      {"utf16.csv", {"--encoding", "utf-16"}},
      {"marked.csv", {}},
      {"marked.csv", {"--encoding", "utf-16"}}, // the mark decides
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.File) + (C.Options.empty() ? "" : " " + C.Options[1]));
    std::vector<std::string> Args{"csv", "import", Dir / C.File, Dir / "out.dat"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    const TCliResult R = RunCli(Args);
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const IMemDataSet DS = LoadFile(Dir / "out.dat");
    ASSERT_EQ(DS->GetRecordCount(), 1);
    EXPECT_EQ(DS->First()->GetUnicodeStringField(0), u"Gr\u00F6\u00DFe");
  }
  const TCliResult Bad = RunCli({"csv", "import", Dir / "ansi.csv", Dir / "out.dat", "--encoding", "latin1"});
  EXPECT_EQ(Bad.ExitCode, 2);
  EXPECT_NE(Bad.Err.find("--encoding"), std::string::npos) << Bad.Err;
}

TEST(CSVCommand, BadFilesAndOptionsAreRefusedWithoutOutput) {
  TTempDir Dir;
  WriteText(Dir / "empty.csv", "");
  WriteText(Dir / "quotes.csv", "A\n\"x\"y\n");
  WriteText(Dir / "ok.csv", "A\n1\n");
  const std::vector<std::string> Inputs = Dir.Files();
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } Cases[] = {
      {{Dir / "missing.csv"}, "Cannot load dataset from file: file \""},
      {{Dir / "empty.csv"}, "holds no lines"},
      {{Dir / "quotes.csv", "--quote", "\""}, "TCSVParser: Syntax error on line 2."},
      {{Dir / "ok.csv", "--separator", ";;"}, "--separator: expected one character"},
      {{Dir / "ok.csv", "--separator", "\xE2\x82\xAC\xC4\x80"}, "without a Windows-1252 byte"},
      {{Dir / "ok.csv", "--index-column", "-1"}, "--index-column"},
      {{Dir / "ok.csv", "--index-column", "x"}, "--index-column"},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Args{"csv", "import", C.Args[0], Dir / "out.dat"};
    Args.insert(Args.end(), C.Args.begin() + 1, C.Args.end());
    SCOPED_TRACE(C.Message);
    const TCliResult R = RunCli(Args);
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    EXPECT_EQ(Dir.Files(), Inputs);
  }
}
