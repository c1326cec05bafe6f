// "dataset dump" and "dataset build": the JSON form of every field type, dump followed by build giving
// the same file byte for byte, hand-written JSON, and bad files and bad JSON refused with exit code 2,
// a message, and no output file.
#include "CliTestSupport.h"

#include "dataset/CSVImport.h"
#include "dataset/DataSetIO.h"
#include "dataset/DataSetTestSupport.h"
#include "scale/Denom7391TestData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <limits>

namespace {

using nlohmann::json;

// Every byte of the GUID differs, so the dumped text shows the order of D1, D2, D3 and the eight
// bytes.
const TGUID SampleGUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// Every field type, nullable, with ordinary values, then extreme ones, then all null. Texts stay free
// of unpaired surrogates, so that a plain JSON parser reads the dump.
IMemDataSet EveryTypeDataSet() {
  // The tag, timestamp and field tags are set so that metadata, not only values, must survive a
  // dump and build.
  IMemDataSet DS = AllTypesDataSet(u"Every type \u20AC");
  DS->SetTag(-77);
  DS->SetTimestamp(45123.25);
  for (int32_t F = 0; F < DS->GetFieldCount(); ++F)
    DS->SetFieldTag(F, F * 1000 - 3);
  TMemRecord* R = DS->AddRecord();
  R->SetIntField(0, 300);
  R->SetInt64Field(1, -5);
  // Byte 0x80 and the undefined byte 0x81 are dumped as U+20AC and U+0081.
  R->SetAnsiStringField(2, "caf\xE9 \x80 \x81");
  R->SetUnicodeStringField(3, u"Gr\u00FC\u00DFe \U0001F600 \"q\" \\ \n");
  // 0.1f is not exactly 0.1, so field 4 checks that a Single is dumped as the exact double value
  // of the float.
  R->SetSingleField(4, 0.1f);
  R->SetDoubleField(5, 0.1);
  R->SetCurrencyField(6, Currency::FromScaled(-123400));
  R->SetBoolField(7, true);
  R->SetGUIDField(8, SampleGUID);
  R->SetWordField(9, 300);
  R->SetByteField(10, 7);
  R = DS->AddRecord();
  R->SetIntField(0, std::numeric_limits<int32_t>::min());
  R->SetInt64Field(1, std::numeric_limits<int64_t>::max());
  R->SetAnsiStringField(2, "");
  R->SetUnicodeStringField(3, u"");
  // The smallest subnormal with its sign set tests that both sign and subnormal survive. The dump
  // test compares its bits.
  R->SetSingleField(4, -std::numeric_limits<float>::denorm_min());
  R->SetDoubleField(5, std::numeric_limits<double>::max());
  // The scaled int64 minimum dumps as "-922337203685477.5808", four decimal places.
  R->SetCurrencyField(6, Currency::FromScaled(std::numeric_limits<int64_t>::min()));
  R->SetBoolField(7, false);
  // Parts of this GUID are all ones, all zeros or have a single top bit set, so any mix-up of byte
  // order or signedness would show.
  R->SetGUIDField(8, TGUID{0xFFFFFFFF, 0xFFFF, 0, {0xFF, 0, 0, 0, 0, 0, 0, 0x80}});
  R->SetWordField(9, 65535);
  R->SetByteField(10, 255);
  // The third record is left empty, and the dump test expects every field of it to be null.
  DS->AddRecord();
  return DS;
}

// What JSON cannot hold as it is: every byte of the code page, unpaired surrogates and the tunnel's
// own mark character, NaNs with and without payload, infinities and negative zeros.
IMemDataSet HardValuesDataSet() {
  IMemDataSet DS = CreateDataSet(u"\xD800 lone name", 0);
  DS->AddField(mftAnsiString, u"A", {mffNullable});
  DS->AddField(mftUnicodeString, u"U\xDFFF", {mffNullable});
  DS->AddField(mftSingle, u"S", {mffNullable});
  DS->AddField(mftDouble, u"D", {mffNullable});
  AnsiString AllBytes;
  for (int B = 0; B < 256; ++B)
    AllBytes += static_cast<char>(B);
  // The texts hold a lone high surrogate, a reversed pair, and U+FDD0 both before ordinary
  // characters and before a lone surrogate. The dump test expects only the surrogates escaped.
  const UnicodeString Texts[] = {UnicodeString(u"a\xD800") + u"b", UnicodeString(u"\xDC00\xD800"),
                                 u"\uFDD0\uFDD1\uE000", UnicodeString(u"\uFDD0\xDBFF")};
  // The second Single and Double are NaNs whose bits differ from the default quiet NaN, so the
  // dump must write their bit patterns.
  const float Singles[] = {std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0xFFC00001u),
                           std::numeric_limits<float>::infinity(), -0.0f};
  const double Doubles[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::bit_cast<double>(0x7FF4000000000123ull),
                            -std::numeric_limits<double>::infinity(), -0.0};
  for (int I = 0; I < 4; ++I) {
    TMemRecord* R = DS->AddRecord();
    // Record 0 holds all 256 bytes. Records 1 to 3 hold the single byte 0x7F + I, that is 0x80,
    // 0x81 and 0x82.
    R->SetAnsiStringField(0, I == 0 ? AllBytes : AnsiString(1, static_cast<char>(0x7F + I)));
    R->SetUnicodeStringField(1, Texts[I]);
    R->SetSingleField(2, Singles[I]);
    R->SetDoubleField(3, Doubles[I]);
  }
  return DS;
}

// Required, primary-key and naturally collated fields under every index kind, a name written as
// UTF-16 (characters beyond U+07FF) and tags everywhere.
IMemDataSet IndexedDataSet() {
  // Each character of the name needs three UTF-8 bytes, beyond U+07FF.
  IMemDataSet DS = CreateDataSet(u"\u4E2D\u6587\u540D", 44000.5);
  DS->SetTag(123456);
  DS->AddField(mftInteger, u"Hash", {mffPrimaryKey});
  DS->AddField(mftUnicodeString, u"Tree", {mffCollateNatural});
  DS->AddField(mftInt64, u"Multi", {mffNullable});
  DS->AddField(mftAnsiString, u"StaticUnique", {mffCollateNatural, mffNullable});
  DS->AddField(mftDouble, u"StaticMulti", {});
  // The field name is empty, and its tag is the only negative field tag here.
  DS->AddField(mftWord, u"", {mffNullable}); // unnamed
  DS->SetFieldTag(5, -1);
  DS->AddIndex(u"ByHash", 0, mitUnorderedUnique);
  DS->AddIndex(u"Tree", 1, mitOrderedUnique);
  // This index has no name.
  DS->AddIndex(u"", 2, mitOrderedNonUnique);
  DS->AddIndex(u"SU", 3, mitOrderedUniqueStatic);
  DS->AddIndex(u"SM", 4, mitOrderedNonUniqueStatic);
  // Hash gets -10, -3, 4, 11 and 18, all distinct for the unique hash index. Tree gets "item 10"
  // down to "item 6". Multi alternates 0 and 1, so its non-unique index holds duplicates. The last
  // value fills the unnamed Word field.
  for (int I = 0; I < 5; ++I)
    DS->AddRecord({I * 7 - 10, UnicodeString(u"item ") + IntToStr(10 - I), int64_t{I % 2},
                   "s" + std::to_string(I), I * 0.5, I});
  DS->RebuildIndexes();
  return DS;
}

// Calculated fields are written flagged as calculated, with their values.
IMemDataSet CalculatedDataSet() {
  // The dump test shows that field N from this spec has no flags and an ordered unique index named
  // N.
  IMemDataSet DS = CreateDataSet(u"Calc", u"N:int*", nullptr, 0);
  // Twice is null when N is negative, so N = -1 dumps null while N = 0 dumps 0.
  DS->AddCalcIntegerField(u"Twice", [](TMemRecord* Rec, int32_t, bool& IsNull, int32_t& Value) {
    IsNull = Rec->GetIntField(0) < 0;
    Value = Rec->GetIntField(0) * 2;
  });
  // The stored field After sits between calculated fields, so records in the dump mix stored and
  // calculated values in field order.
  DS->AddField(mftUnicodeString, u"After", {mffNullable});
  DS->AddCalcBooleanField(u"Odd", [](TMemRecord* Rec, int32_t, bool& IsNull, bool& Value) {
    IsNull = false;
    Value = Rec->GetIntField(0) % 2 != 0;
  });
  DS->AddCalcStringField(u"Text", [](TMemRecord* Rec, int32_t, bool& IsNull, UnicodeString& Value) {
    IsNull = Rec->GetIntField(0) == 0;
    Value = u"#" + IntToStr(Rec->GetIntField(0));
  });
  DS->AddRecord()->SetIntField(0, 21);
  DS->Last()->SetUnicodeStringField(2, u"x");
  DS->AddRecord()->SetIntField(0, -1);
  DS->AddRecord()->SetIntField(0, 0);
  return DS;
}

IMemDataSet CSVDataSet() {
  // The CSV text has an empty last column, a padded value, a blank line and a line with one value.
  // Whatever the import makes of them is saved and must survive dump and build.
  const std::string Text = "Key\tName\tNote\n1\tone\t\n2\t two \tx\n\n3\n";
  TReadOnlyExternalBufferStream S(Text.data(), static_cast<int64_t>(Text.size()));
  IMemDataSet DS;
  // Index column 1, as in the CSV command test.
  LoadCSVDataSetFromStream(&S, true, DS, {}, false, {}, 1);
  return DS;
}

struct TFixture {
  const char* Name;
  IMemDataSet (*Make)();
};

// Besides the sets above, the fixtures take the denominations table as built and after a save and
// load, the table from CreateDataset, a data set with no fields, and one with fields but no
// records.
const TFixture Fixtures[] = {
    {"every type", EveryTypeDataSet},
    {"hard values", HardValuesDataSet},
    {"every index kind", IndexedDataSet},
    {"calculated fields", CalculatedDataSet},
    {"denominations table", MakeEuroTable},
    {"denominations table read back",
     [] { return TDenom7391::LoadFromBytes(DataSetToBytes(MakeEuroTable())); }},
    {"empty table", TDenom7391::CreateDataset},
    {"CSV import", CSVDataSet},
    {"no fields", [] { return CreateDataSet(u"", 0); }},
    {"fields without records",
     [] { return CreateDataSet(u"Schema only", u"ID:guid#Name:astr+", nullptr, 1.5); }},
};

// Saves DS into Dir under Leaf and returns the full path for the command line.
std::string SaveFixture(const TTempFolder& Dir, const IMemDataSet& DS, const std::string& Leaf = "in.dat") {
  const std::string Path = Dir.File(Leaf);
  SaveDataSetToFile(DS, UTF8ToUnicode(Path));
  return Path;
}

IMemDataSet LoadFile(const std::string& Path) {
  IMemDataSet DS;
  LoadDataSetFromFile(UTF8ToUnicode(Path), {}, nullptr, DS);
  return DS;
}

} // namespace

// Each fixture gets a fresh folder, so files of one cannot satisfy another's checks.
TEST(DataSetCommands, DumpThenBuildGivesTheSameFileByteForByte) {
  for (const TFixture& F : Fixtures) {
    SCOPED_TRACE(F.Name);
    TTempFolder Dir;
    const std::string In = SaveFixture(Dir, F.Make());
    // The dump goes to standard output. It is written to a file so that build reads it as a user
    // would.
    const TCliResult Dump = RunCli({"dataset", "dump", In});
    ASSERT_EQ(Dump.ExitCode, 0) << Dump.Err;
    EXPECT_EQ(Dump.Err, "");
    WriteText(Dir.File("dump.json"), Dump.Out);
    const TCliResult Build = RunCli({"dataset", "build", Dir.File("dump.json"), Dir.File("out.dat")});
    ASSERT_EQ(Build.ExitCode, 0) << Build.Err;
    EXPECT_EQ(Build.Out, "");
    // Byte equality means the JSON kept everything the file holds, tags, timestamp, NaN bits and
    // index kinds included.
    EXPECT_EQ(ReadBytes(Dir.File("out.dat")), ReadBytes(In));
    // The indented form reads back the same.
    const TCliResult Pretty = RunCli({"dataset", "dump", "--pretty", In});
    ASSERT_EQ(Pretty.ExitCode, 0) << Pretty.Err;
    // The argument "-" makes build read the JSON from standard input, here the indented dump.
    const TCliResult Again = RunCli({"dataset", "build", "-", Dir.File("again.dat")}, Pretty.Out);
    ASSERT_EQ(Again.ExitCode, 0) << Again.Err;
    EXPECT_EQ(ReadBytes(Dir.File("again.dat")), ReadBytes(In));
  }
}

TEST(DataSetCommands, DumpShowsMetadataAndEveryValueForm) {
  TTempFolder Dir;
  const TCliResult R = RunCli({"dataset", "dump", SaveFixture(Dir, EveryTypeDataSet())});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // The output ends in its only newline, so the compact dump is a single line.
  ASSERT_EQ(R.Out.back(), '\n');
  EXPECT_EQ(R.Out.find('\n'), R.Out.size() - 1) << "one line";
  const json J = json::parse(R.Out);
  EXPECT_EQ(J["name"], "Every type \u20AC");
  EXPECT_EQ(J["tag"], -77);
  EXPECT_EQ(J["timestamp"].get<double>(), 45123.25);
  ASSERT_EQ(J["fields"].size(), 11u);
  EXPECT_EQ(J["fields"][0],
            json::parse(R"({"name":"I","type":"mftInteger","flags":["mffNullable"],"tag":-3})"));
  EXPECT_EQ(J["fields"][10]["type"], "mftByte");
  EXPECT_EQ(J["fields"][10]["tag"], 9997);
  EXPECT_EQ(J["indexes"], json::array());
  ASSERT_EQ(J["records"].size(), 3u);

  const json& A = J["records"][0];
  EXPECT_EQ(A[0], 300);
  EXPECT_EQ(A[1], -5);
  EXPECT_EQ(A[2], "caf\u00E9 \u20AC \u0081"); // Windows-1252, its undefined bytes as C1 controls
  EXPECT_EQ(A[3], "Gr\u00FC\u00DFe \U0001F600 \"q\" \\ \n");
  EXPECT_EQ(static_cast<float>(A[4].get<double>()), 0.1f);
  EXPECT_EQ(A[4].get<double>(), static_cast<double>(0.1f)) << "a Single as the double it is exactly";
  EXPECT_EQ(A[5].get<double>(), 0.1);
  // Currency is dumped as a string with four decimals: the scaled -123400 becomes "-12.3400".
  EXPECT_EQ(A[6], "-12.3400");
  EXPECT_EQ(A[7], true);
  EXPECT_EQ(A[8], "{01020304-0506-0708-090A-0B0C0D0E0F10}");
  EXPECT_EQ(A[9], 300);
  EXPECT_EQ(A[10], 7);

  const json& B = J["records"][1];
  EXPECT_EQ(B[0], std::numeric_limits<int32_t>::min());
  EXPECT_EQ(B[1], std::numeric_limits<int64_t>::max());
  EXPECT_EQ(B[2], "");
  // The bits are compared because a value comparison could not tell the sign and subnormal apart
  // from nearby values.
  EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(B[4].get<double>())),
            std::bit_cast<uint32_t>(-std::numeric_limits<float>::denorm_min()));
  EXPECT_EQ(B[5].get<double>(), std::numeric_limits<double>::max());
  EXPECT_EQ(B[6], "-922337203685477.5808");
  EXPECT_EQ(B[7], false);
  EXPECT_EQ(B[8], "{FFFFFFFF-FFFF-0000-FF00-000000000080}");
  EXPECT_EQ(B[9], 65535);
  EXPECT_EQ(B[10], 255);
  // A record with every field null is an array of eleven nulls.
  EXPECT_EQ(J["records"][2], json(std::vector<std::nullptr_t>(11, nullptr)));
}

TEST(DataSetCommands, DumpWritesWhatJSONCannotHoldAsEscapesAndStrings) {
  TTempFolder Dir;
  const TCliResult R = RunCli({"dataset", "dump", SaveFixture(Dir, HardValuesDataSet())});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  for (const char* Part :
       {R"("name":"\ud800 lone name")", R"("name":"U\udfff")", R"("a\ud800b")", R"("\udc00\ud800")",
        "\"\uFDD0\uFDD1\uE000\"", "\"\uFDD0\\udbff\"", R"("NaN")", R"("NaN:0xFFC00001")",
        R"("NaN:0x7FF4000000000123")", R"("Infinity")", R"("-Infinity")", "-0.0,", "\"\\u0000\\u0001"})
    EXPECT_NE(R.Out.find(Part), std::string::npos) << Part << " in " << R.Out;
}

TEST(DataSetCommands, CalculatedFieldsKeepTheirFlagInTheDump) {
  TTempFolder Dir;
  const TCliResult R = RunCli({"dataset", "dump", SaveFixture(Dir, CalculatedDataSet())});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const json J = json::parse(R.Out);
  EXPECT_EQ(J["fields"][0]["flags"], json::array());
  // A calculated field carries exactly mffNullable and mffCalculated, and the stored field N
  // carries none.
  EXPECT_EQ(J["fields"][1]["flags"], json::parse(R"(["mffNullable","mffCalculated"])"));
  EXPECT_EQ(J["indexes"], json::parse(R"([{"name":"N","kind":"mitOrderedUnique","field":0}])"));
  // N = 21 gives 42, odd true and "#21". N = -1 gives a null Twice. N = 0 gives 0, false and a
  // null Text, and After is null where it was not set.
  EXPECT_EQ(J["records"],
            json::parse(R"([[21,42,"x",true,"#21"],[-1,null,null,true,"#-1"],[0,0,null,false,null]])"));
}

TEST(DataSetCommands, BuildReadsHandWrittenJSON) {
  TTempFolder Dir;
  // The JSON leaves out the tag and some flags and tags, writes GUIDs in lower case, currency as
  // the strings "7" and "-0.05", and "-Infinity" for a Single, and uses € in an AnsiString.
  WriteText(Dir.File("in.json"), R"({
    "name": "Hand \u00e9crit", "timestamp": 43000,
    "fields": [
      {"name": "ID", "type": "mftGUID", "flags": ["mffPrimaryKey"]},
      {"name": "Price", "type": "mftCurrency", "flags": ["mffNullable"], "tag": 5},
      {"name": "Ratio", "type": "mftSingle"},
      {"name": "Label", "type": "mftAnsiString", "flags": ["mffNullable"]}
    ],
    "indexes": [{"name": "ID", "kind": "mitUnorderedUnique", "field": 0}],
    "records": [
      ["{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}", "7", 0.1, "\u20ac 5"],
      ["{00000000-0000-0000-0000-000000000001}", "-0.05", "-Infinity", null]
    ]})");
  const TCliResult R = RunCli({"dataset", "build", Dir.File("in.json"), Dir.File("out.dat")});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const IMemDataSet DS = LoadFile(Dir.File("out.dat"));
  EXPECT_EQ(DS->GetName(), u"Hand \u00E9crit");
  EXPECT_EQ(DS->GetTimestamp(), 43000.0);
  // A missing tag is read as 0.
  EXPECT_EQ(DS->GetTag(), 0);
  EXPECT_EQ(DS->GetFieldFlags(0), TMemFieldFlags{mffPrimaryKey});
  EXPECT_EQ(DS->GetFieldTag(1), 5);
  EXPECT_EQ(DS->GetIndexType(0), mitUnorderedUnique);
  ASSERT_EQ(DS->GetRecordCount(), 2);
  const TMemRecord* A = DS->First();
  EXPECT_EQ(Utf8(GUIDToString(A->GetGUIDField(0))), "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  // "7" gives 70000 and "-0.05" gives -500, four implied decimal places.
  EXPECT_EQ(A->GetCurrencyField(1).Scaled, 70000);
  EXPECT_EQ(A->GetSingleField(2), 0.1f);
  // € is stored as its Windows-1252 byte 0x80.
  EXPECT_EQ(A->GetAnsiStringField(3), "\x80 5");
  const TMemRecord* B = A->Next();
  EXPECT_EQ(B->GetCurrencyField(1).Scaled, -500);
  EXPECT_EQ(B->GetSingleField(2), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(B->GetNull(3));
}

TEST(DataSetCommands, BadJSONIsRefusedWithoutAnOutputFile) {
  const struct {
    const char* Json;
    const char* Message;
  } Cases[] = {
      {R"({"fields": [)", "invalid JSON"},
      {R"([1, 2])", "data set: expected an object"},
      {R"({"fields": [], "record": []})", "unknown member \"record\""},
      {R"({"fields": {}})", "data set.fields: expected an array"},
      {R"({"tag": 2147483648, "fields": []})", "data set.tag: expected a 32-bit integer"},
      {R"({"fields": [{"type": "mftNone"}]})", "fields[0].type: expected one of the type names"},
      {R"({"fields": [{"name": "P", "type": "mftInteger", "kind": 1}]})",
       "fields[0]: unknown member \"kind\""},
      {R"({"fields": [{"type": "mftInteger", "flags": ["mffHidden"]}]})",
       "fields[0].flags: expected flag names"},
      {R"({"fields": [{"type": "mftInteger", "flags": ["mffCalculated"]}]})",
       "a calculated field has exactly the flags mffNullable and mffCalculated"},
      {R"({"fields": [{"type": "mftInteger"}, {"type": "mftByte"}], "records": [[1]]})",
       "records[0]: expected an array of 2 values"},
      {R"({"fields": [{"type": "mftByte"}], "records": [[256]]})",
       "records[0][0]: expected an integer from 0 to 255"},
      {R"({"fields": [{"type": "mftWord"}], "records": [[-1]]})",
       "records[0][0]: expected an integer from 0 to 65535"},
      {R"({"fields": [{"type": "mftInteger"}], "records": [[1.5]]})",
       "records[0][0]: expected a 32-bit integer"},
      {R"({"fields": [{"type": "mftInt64"}], "records": [[9223372036854775808]]})",
       "expected a 64-bit integer"},
      {R"({"fields": [{"type": "mftUnicodeString"}], "records": [[5]]})", "records[0][0]: expected a string"},
      {R"({"fields": [{"type": "mftAnsiString"}], "records": [["\u0100"]]})",
       "U+0100 has no Windows-1252 byte"},
      {R"({"fields": [{"type": "mftCurrency"}], "records": [["1.23456"]]})", "expected a currency text"},
      {R"({"fields": [{"type": "mftCurrency"}], "records": [[1.5]]})", "expected a currency text"},
      {R"({"fields": [{"type": "mftCurrency"}], "records": [["922337203685477.5808"]]})",
       "expected a currency text"},
      {R"({"fields": [{"type": "mftSingle"}], "records": [[1e39]]})",
       "expected a number in the Single range"},
      {R"({"fields": [{"type": "mftDouble"}], "records": [["NaN:0x3FF0000000000000"]]})",
       "expected a number"},
      {R"({"fields": [{"type": "mftDouble"}], "records": [[1e400]]})",
       "invalid JSON: [json.exception.out_of_range.406]"},
      {R"({"fields": [{"type": "mftDouble"}], "records": [["nan"]]})", "expected a number"},
      {R"({"fields": [{"type": "mftBoolean"}], "records": [[1]]})", "expected true, false or null"},
      {R"({"fields": [{"type": "mftGUID"}], "records": [["{1234}"]]})", "expected a GUID"},
      {R"({"fields": [{"type": "mftInteger"}], "indexes": [{"kind": "mitHash", "field": 0}]})",
       "indexes[0].kind: expected one of the index kinds"},
      {R"({"fields": [{"type": "mftInteger"}], "indexes": [{"kind": "mitOrderedUnique"}]})",
       "indexes[0]: missing member \"field\""},
      {R"({"fields": [{"type": "mftInteger"}], "indexes": [{"kind": "mitOrderedUnique", "field": 3}]})",
       "Field index out of range"},
      {R"({"fields": [{"name": "K", "type": "mftInteger"}], "indexes": [{"kind": "mitUnorderedUnique", "field": 0}],
          "records": [[1], [1]]})",
       "Duplicate value in unique index"},
      {R"({"fields": [{"name": "A", "type": "mftInteger"}, {"name": "A", "type": "mftByte"}]})",
       "Fieldname already in use."},
      {R"({"fields": [{"name": "C", "type": "mftInteger", "flags": ["mffNullable", "mffCalculated"]}],
          "indexes": [{"kind": "mitOrderedUnique", "field": 0}]})",
       "Indexes on calculated fields are not supported."},
  };
  // Each case gets a fresh folder, so the check of its files sees only this case's run.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Json);
    TTempFolder Dir;
    WriteText(Dir.File("in.json"), C.Json);
    const TCliResult R = RunCli({"dataset", "build", Dir.File("in.json"), Dir.File("out.dat")});
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    // rfind from position 0 only matches at the start, so every message must begin with the
    // program prefix.
    EXPECT_EQ(R.Err.rfind("tabletender-cli: ", 0), 0u) << R.Err;
    // The folder holds only the input, so a refused build left no output or other file.
    EXPECT_EQ(Dir.Files(), std::vector<std::string>{"in.json"});
  }
}

TEST(DataSetCommands, AFailedBuildLeavesAnExistingFileAsItWas) {
  TTempFolder Dir;
  // 999 is out of the Byte range in the second record, so the build fails after reading a valid
  // first one, while out.dat already holds other bytes.
  WriteText(Dir.File("in.json"), R"({"fields": [{"type": "mftByte"}], "records": [[1], [999]]})");
  WriteText(Dir.File("out.dat"), "old content");
  const TCliResult R = RunCli({"dataset", "build", Dir.File("in.json"), Dir.File("out.dat")});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_EQ(ReadBytes(Dir.File("out.dat")),
            (std::vector<uint8_t>{'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
  EXPECT_EQ(Dir.Files(), (std::vector<std::string>{"in.json", "out.dat"}));
}

TEST(DataSetCommands, BadStreamFilesAreRefused) {
  TTempFolder Dir;
  const std::string Good = SaveFixture(Dir, EveryTypeDataSet(), "good.dat");
  const std::vector<uint8_t> Bytes = ReadBytes(Good);

  TCliResult R = RunCli({"dataset", "dump", Dir.File("missing.dat")});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Err.find("does not exist"), std::string::npos) << R.Err;
  EXPECT_EQ(R.Out, "");

  WriteText(Dir.File("text.dat"), "Key\tValue\n");
  R = RunCli({"dataset", "dump", Dir.File("text.dat")});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Err.find("MemDataSet: Invalid file format: unknown version."), std::string::npos) << R.Err;

  // Cut in the header, in the field entries and inside the records.
  for (const size_t Length : {size_t{3}, size_t{20}, Bytes.size() / 2, Bytes.size() - 1}) {
    SCOPED_TRACE(Length);
    WriteBytes(Dir.File("cut.dat"),
               std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + static_cast<long>(Length)));
    R = RunCli({"dataset", "dump", Dir.File("cut.dat")});
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Err.find("Stream read error"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
  }

  R = RunCli({"dataset", "build", Dir.File("missing.json"), Dir.File("out.dat")});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Err.find("missing.json"), std::string::npos) << R.Err;
  // A missing JSON input is refused before any output file is created.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("out.dat")));
}
