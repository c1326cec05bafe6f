// "csv import": the options reach the engine's CSV import, the output is the engine's stream of the
// result, and bad files and options are refused.
#include "CliTestSupport.h"

#include "dataset/CSVImport.h"
#include "dataset/DataSetIO.h"
#include "dataset/DataSetTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Reads the data set file written by the command, so the tests can check its fields and records
// rather than its bytes.
IMemDataSet LoadFile(const std::string& Path) {
  IMemDataSet DS;
  LoadDataSetFromFile(UTF8ToUnicode(Path), {}, nullptr, DS);
  return DS;
}

} // namespace

TEST(CSVCommand, OptionsReachTheImport) {
  TTempFolder Dir;
  // The input has a separator inside the quoted "b;1", the single byte E9 for é, a value padded
  // with spaces, doubled quotes inside a quoted value, and "-" where the null text is expected.
  WriteText(Dir.File("in.csv"), "Code;Name;Note\n\"b;1\";caf\xE9;-\na2; x ;\"say \"\"hi\"\"\"\n");
  const TCliResult R = RunCli({"csv", "import", Dir.File("in.csv"), Dir.File("out.dat"), "--separator", ";",
                               "--quote", "\"", "--index-column", "1", "--upper", "--null-text", "-"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out, "");
  const IMemDataSet DS = LoadFile(Dir.File("out.dat"));
  // The data set is named "CSV", not after the input file.
  EXPECT_EQ(DS->GetName(), u"CSV");
  ASSERT_EQ(DS->GetFieldCount(), 3);
  EXPECT_EQ(DS->GetFieldName(2), u"Note");
  ASSERT_EQ(DS->GetIndexCount(), 1);
  // --index-column 1 gives an ordered non-unique index on field 0.
  EXPECT_EQ(DS->GetIndexType(0), mitOrderedNonUnique);
  EXPECT_EQ(DS->GetIndexField(0), 0);
  ASSERT_EQ(DS->GetRecordCount(), 2);
  const TMemRecord* A = DS->First();
  EXPECT_EQ(Utf8(A->GetUnicodeStringField(0)), "B;1");
  EXPECT_EQ(Utf8(A->GetUnicodeStringField(1)), "CAF\u00E9") << "ASCII letters only";
  EXPECT_TRUE(A->GetNull(2)) << "the null text";
  const TMemRecord* B = A->Next();
  // The padded value " x " comes back as "X".
  EXPECT_EQ(Utf8(B->GetUnicodeStringField(1)), "X");
  EXPECT_EQ(Utf8(B->GetUnicodeStringField(2)), "SAY \"HI\"");

  // Byte for byte what the engine saves for the same import.
  IMemDataSet Engine;
  // The engine is called directly with the quote character, the null text "-", index column 1 and
  // separator ';' from the command line. Equal bytes show that the command's output file is the
  // engine's own save.
  LoadCSVDataSetFromFile(UTF8ToUnicode(Dir.File("in.csv")), true, true, Engine, {'"'}, true, u"-", 1, ';');
  SaveDataSetToFile(Engine, UTF8ToUnicode(Dir.File("engine.dat")));
  EXPECT_EQ(ReadBytes(Dir.File("out.dat")), ReadBytes(Dir.File("engine.dat")));
}

TEST(CSVCommand, DefaultsAreTabsAndAHeaderLine) {
  TTempFolder Dir;
  // The header line ends in a tab, yet two fields result. Without --quote, the quotes around Hi
  // stay part of the value.
  WriteText(Dir.File("in.txt"), "Key\tenEN\t\nHello\t\"Hi\"\t\n");
  ASSERT_EQ(RunCli({"csv", "import", Dir.File("in.txt"), Dir.File("out.dat")}).ExitCode, 0);
  const IMemDataSet DS = LoadFile(Dir.File("out.dat"));
  ASSERT_EQ(DS->GetFieldCount(), 2);
  EXPECT_EQ(DS->GetFieldName(1), u"enEN");
  EXPECT_EQ(DS->GetIndexCount(), 0);
  ASSERT_EQ(DS->GetRecordCount(), 1);
  EXPECT_EQ(Utf8(DS->First()->GetUnicodeStringField(1)), "\"Hi\"") << "no quotes by default";
}

TEST(CSVCommand, WithoutAHeaderTheFirstLineIsData) {
  TTempFolder Dir;
  // Without a header the columns are named Column1 and Column2. The line "c" has no second value,
  // so that field is null.
  WriteText(Dir.File("in.csv"), "a,b\nc\n");
  const TCliResult R =
      RunCli({"csv", "import", Dir.File("in.csv"), Dir.File("out.dat"), "--no-header", "--separator", ","});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const IMemDataSet DS = LoadFile(Dir.File("out.dat"));
  ASSERT_EQ(DS->GetFieldCount(), 2);
  EXPECT_EQ(DS->GetFieldName(0), u"Column1");
  EXPECT_EQ(DS->GetFieldName(1), u"Column2");
  ASSERT_EQ(DS->GetRecordCount(), 2);
  EXPECT_EQ(Utf8(DS->First()->GetUnicodeStringField(0)), "a");
  EXPECT_TRUE(DS->Last()->GetNull(1));
}

TEST(CSVCommand, EncodingOptionReadsFilesWithoutAMark) {
  TTempFolder Dir;
  WriteText(Dir.File("ansi.csv"), "N\nGr\xF6\xDF" "e\n");
  WriteText(Dir.File("utf8.csv"), "N\nGr\xC3\xB6\xC3\x9F" "e\n");
  // The UTF-16 text is little-endian with no mark. Its length of 16 is given because the bytes
  // contain NULs that would otherwise end the literal.
  WriteText(Dir.File("utf16.csv"), std::string("N\0\n\0G\0r\0\xF6\0\xDF\0" "e\0\n\0", 16));
  // The file begins with the UTF-8 byte order mark EF BB BF, which the read must skip.
  WriteText(Dir.File("marked.csv"), "\xEF\xBB\xBFN\nGr\xC3\xB6\xC3\x9F" "e\n");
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
    // The trace names the file and, when there is one, the encoding value in Options[1], so
    // failing cases can be told apart.
    SCOPED_TRACE(std::string(C.File) + (C.Options.empty() ? "" : " " + C.Options[1]));
    std::vector<std::string> Args{"csv", "import", Dir.File(C.File), Dir.File("out.dat")};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    const TCliResult R = RunCli(Args);
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const IMemDataSet DS = LoadFile(Dir.File("out.dat"));
    ASSERT_EQ(DS->GetRecordCount(), 1);
    EXPECT_EQ(DS->First()->GetUnicodeStringField(0), u"Gr\u00F6\u00DFe");
  }
  // An unknown encoding name is an option error: exit code 2 and a message naming the option.
  const TCliResult Bad = RunCli({"csv", "import", Dir.File("ansi.csv"), Dir.File("out.dat"), "--encoding", "latin1"});
  EXPECT_EQ(Bad.ExitCode, 2);
  EXPECT_NE(Bad.Err.find("--encoding"), std::string::npos) << Bad.Err;
}

TEST(CSVCommand, BadFilesAndOptionsAreRefusedWithoutOutput) {
  TTempFolder Dir;
  WriteText(Dir.File("empty.csv"), "");
  WriteText(Dir.File("quotes.csv"), "A\n\"x\"y\n");
  WriteText(Dir.File("ok.csv"), "A\n1\n");
  // Inputs lists the folder before any run, so each case can check that no output or other file
  // was left behind.
  const std::vector<std::string> Inputs = Dir.Files();
  // Each case's Args start with the input file, and any further entries are options. Messages are
  // matched as substrings of standard error.
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } Cases[] = {
      {{Dir.File("missing.csv")}, "Cannot load dataset from file: file \""},
      {{Dir.File("empty.csv")}, "holds no lines"},
      {{Dir.File("quotes.csv"), "--quote", "\""}, "TCSVParser: Syntax error on line 2."},
      {{Dir.File("ok.csv"), "--separator", ";;"}, "--separator: expected one character"},
      {{Dir.File("ok.csv"), "--separator", "\xE2\x82\xAC\xC4\x80"}, "without a Windows-1252 byte"},
      {{Dir.File("ok.csv"), "--index-column", "-1"}, "--index-column"},
      {{Dir.File("ok.csv"), "--index-column", "x"}, "--index-column"},
  };
  for (const auto& C : Cases) {
    // The input and output paths come first, then the case's remaining arguments.
    std::vector<std::string> Args{"csv", "import", C.Args[0], Dir.File("out.dat")};
    Args.insert(Args.end(), C.Args.begin() + 1, C.Args.end());
    SCOPED_TRACE(C.Message);
    const TCliResult R = RunCli(Args);
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    // After a refusal the folder holds exactly the three input files, so no partial out.dat
    // exists.
    EXPECT_EQ(Dir.Files(), Inputs);
  }
}
