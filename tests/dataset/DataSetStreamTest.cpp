// The data-set stream: exact bytes of the format, round trips of every field type, load options and
// events, the load and save routines with their messages, and truncated or damaged input.
#include "DataSetTestSupport.h"
#include "dataset/DataSetBinaryStreamer.h"
#include "dataset/DataSetIO.h"

#include "dataset/MemRecordAccess.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Reads each pair of hex digits as one byte and skips spaces and '|', which only group the parts
// visually. A pair must not be split by a separator. A lone digit at the very end is read as one
// byte of that value, and a non-hex character makes std::stoi throw.
TBytes Hex(std::string_view Text) {
  TBytes R;
  for (size_t I = 0; I < Text.size();) {
    if (Text[I] == ' ' || Text[I] == '|') {
      ++I;
      continue;
    }
    R.push_back(static_cast<uint8_t>(std::stoi(std::string(Text.substr(I, 2)), nullptr, 16)));
    I += 2;
  }
  return R;
}

// Without dlfQuiet, a refused input throws out of this helper. With dlfQuiet, the result is null,
// which the format-error tests check directly.
IMemDataSet Load(const TBytes& Bytes, TDataSetLoadFlags Flags = {}, TMemRecordClass Class = nullptr) {
  IMemDataSet DS;
  LoadDataSetFromBytes(Bytes, Flags, Class, DS);
  return DS;
}

// A stream that is not a memory stream, so the reader takes it item by item.
class TPlainStream : public TStream {
public:
  // Copies the bytes and rewinds, so the first read starts at byte zero just as a freshly filled
  // memory stream would.
  explicit TPlainStream(const TBytes& Bytes) {
    FData.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    FData.SetPosition(0);
  }
  // Every override forwards to FData. Only the dynamic type differs from a memory stream, which is
  // what makes the loader take its general path.
  int64_t Read(void* Buffer, int64_t Count) override { return FData.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return FData.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FData.Seek(Offset, Origin); }
  void SetSize(int64_t NewSize) override { FData.SetSize(NewSize); }

private:
  // Owns its own copy of the bytes, so the caller's vector may go away once the stream is built.
  TMemStream FData;
};

// Every part of the GUID holds distinct byte values, so the exact-bytes test can show the order in
// which each part is written.
const TGUID SampleGUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// One field of every type, all nullable, with a first record of ordinary values, a second of extreme
// ones and a third entirely null.
IMemDataSet AllTypes() {
  // A non-ASCII name and a fractional timestamp, so the name and time-stamp round trips are not
  // trivial.
  IMemDataSet DS = CreateDataSet(u"All types \u20AC", 45123.25);
  DS->SetTag(-77);
  // Eleven types. Each AddField returns the next index, so field F has the type Types[F], and the
  // per-record setters below rely on that order.
  const TMemFieldType Types[] = {mftInteger, mftInt64,    mftAnsiString, mftUnicodeString, mftSingle, mftDouble,
                                 mftCurrency, mftBoolean, mftGUID,       mftWord,          mftByte};
  for (TMemFieldType T : Types) {
    const int32_t F = DS->AddField(T, UTF8ToUnicode(MemFieldTypeName(T)), {mffNullable});
    // Distinct tags per field: field 0 gets -3, field 1 gets 997 and field 10 gets 9997, so a tag
    // written to the wrong field would show.
    DS->SetFieldTag(F, F * 1000 - 3);
  }
  TMemRecord* R = DS->AddRecord();
  R->SetIntField(0, 300);
  R->SetInt64Field(1, -5);
  // High bytes in an Ansi string must come back as the same raw bytes.
  R->SetAnsiStringField(2, "caf\xE9 \x80");
  // Mixes Latin-1 letters with a character outside the BMP that takes a surrogate pair.
  R->SetUnicodeStringField(3, u"Gr\u00FC\u00DFe \U0001F600");
  R->SetSingleField(4, 1.5f);
  R->SetDoubleField(5, -2.25);
  R->SetCurrencyField(6, Currency::FromScaled(-15000));
  R->SetBoolField(7, true);
  R->SetGUIDField(8, SampleGUID);
  R->SetWordField(9, 300);
  R->SetByteField(10, 7);
  R = DS->AddRecord();
  AnsiString AllBytes;
  // All 256 byte values, including zero, so embedded zero bytes must survive.
  for (int B = 0; B < 256; ++B) AllBytes += static_cast<char>(B);
  R->SetIntField(0, std::numeric_limits<int32_t>::min());
  R->SetInt64Field(1, std::numeric_limits<int64_t>::max());
  R->SetAnsiStringField(2, AllBytes);
  // Unpaired high and low surrogates, which the text test shows survive only in the UTF-16 form.
  R->SetUnicodeStringField(3, UnicodeString(u"lone \xD800 half ") + u'\xDC00' + u"\u4E2D\u6587");
  R->SetSingleField(4, -std::numeric_limits<float>::infinity());
  R->SetDoubleField(5, std::bit_cast<double>(uint64_t(0x7FF4000000000123))); // a NaN with a payload
  // The smallest scaled Currency value, an edge case for any signed variable-length encoding.
  R->SetCurrencyField(6, Currency::FromScaled(std::numeric_limits<int64_t>::min()));
  R->SetBoolField(7, false);
  R->SetGUIDField(8, TGUID{0xFFFFFFFF, 0xFFFF, 0, {0xFF, 0, 0, 0, 0, 0, 0, 0x80}});
  R->SetWordField(9, 65535);
  R->SetByteField(10, 255);
  // The third record stays entirely null, which every field allows since all of them are nullable.
  DS->AddRecord();
  return DS;
}

// Field by field: the same null state and the same bits.
void ExpectSameRecords(const IMemDataSet& A, const IMemDataSet& B) {
  // Asserting the counts first keeps the parallel walk below from running past the end of B.
  ASSERT_EQ(A->GetRecordCount(), B->GetRecordCount());
  ASSERT_EQ(A->GetFieldCount(), B->GetFieldCount());
  TMemRecord* RB = B->First();
  // Walks both lists with Next in step. Records are compared by position, not by key.
  for (TMemRecord* RA = A->First(); RA; RA = RA->Next(), RB = RB->Next()) {
    for (int32_t F = 0; F < A->GetFieldCount(); ++F) {
      ASSERT_EQ(RA->GetNull(F), RB->GetNull(F)) << F;
      if (RA->GetNull(F)) continue;
      switch (A->GetFieldType(F)) {
      case mftInteger: EXPECT_EQ(RA->GetIntField(F), RB->GetIntField(F)); break;
      case mftInt64: EXPECT_EQ(RA->GetInt64Field(F), RB->GetInt64Field(F)); break;
      case mftAnsiString: EXPECT_EQ(RA->GetAnsiStringField(F), RB->GetAnsiStringField(F)); break;
      case mftUnicodeString: EXPECT_EQ(RA->GetUnicodeStringField(F), RB->GetUnicodeStringField(F)); break;
      case mftSingle:
        // Compares bit patterns, so NaN payloads and negative infinity match exactly where ==
        // would reject any NaN.
        EXPECT_EQ(std::bit_cast<uint32_t>(RA->GetSingleField(F)), std::bit_cast<uint32_t>(RB->GetSingleField(F)));
        break;
      case mftDouble:
        EXPECT_EQ(std::bit_cast<uint64_t>(RA->GetDoubleField(F)), std::bit_cast<uint64_t>(RB->GetDoubleField(F)));
        break;
      case mftCurrency: EXPECT_EQ(RA->GetCurrencyField(F), RB->GetCurrencyField(F)); break;
      case mftBoolean: EXPECT_EQ(RA->GetBoolField(F), RB->GetBoolField(F)); break;
      case mftGUID: EXPECT_EQ(RA->GetGUIDField(F), RB->GetGUIDField(F)); break;
      case mftWord: EXPECT_EQ(RA->GetWordField(F), RB->GetWordField(F)); break;
      case mftByte: EXPECT_EQ(RA->GetByteField(F), RB->GetByteField(F)); break;
      // A field of no type has no value to compare.
      case mftNone: break;
      }
    }
  }
}

// Counts every Validate call in a static counter shared by all instances, so a test must reset it
// before loading.
class TCountingRecord : public TMemRecord {
  TT_MEM_RECORD_CLASS(TCountingRecord, TMemRecord)
  bool Validate() const override {
    ++ValidateCalls;
    // Keeps the base class's answer, so counting does not change which records pass.
    return TMemRecord::Validate();
  }
  static inline int ValidateCalls = 0;
  int32_t Extra = 0;
};

// Gives each test a fresh temporary directory named with a random number, and removes it
// afterwards.
class DataSetFiles : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device Rd;
    Dir = fs::temp_directory_path() / ("tt-dsio-" + std::to_string(Rd()));
    fs::create_directories(Dir);
  }
  void TearDown() override {
    std::error_code Ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(Dir, Ec);
  }
  // Builds a path inside the test directory and converts it through UTF-8 for the data-set
  // routines.
  UnicodeString Name(const std::string& Leaf) const { return UTF8ToUnicode((Dir / Leaf).string()); }
  fs::path Dir;
};

} // namespace

// ---- exact bytes ----

TEST(DataSetStream, AnEmptyDataSetIsMagicNameTagTimestampAndThreeZeroCounts) {
  IMemDataSet DS = CreateDataSet();
  DS->SetTimestamp(1.5);
  // With no name, no tag, no fields and no records, the only bytes that are not zero are the magic
  // and the timestamp.
  EXPECT_EQ(DataSetToBytes(DS), Hex("C0 E0 80 81 01 | 00 | 00 | 00 00 00 00 00 00 F8 3F | 00 | 00 | 00 | 00"));
}

TEST(DataSetStream, TextIsUTF8WhenShorterElseUTF16) {
  // Each case pairs a name with the exact bytes expected for it.
  struct Case {
    UnicodeString Name;
    const char* Bytes;
  } Cases[] = {
      {u"Denominations", "19 44 65 6E 6F 6D 69 6E 61 74 69 6F 6E 73"},
      {u"\u4E2D\u6587", "04 2D 4E 87 65"},        // 6 UTF-8 bytes, 4 UTF-16 bytes
      {u"\u00E9", "02 E9 00"},                    // 2 and 2: not shorter, UTF-16
      {u"a\u00E9", "05 61 C3 A9"},                // 3 against 4
      {u"\U0001F600", "04 3D D8 00 DE"},          // a pair: 4 and 4
      {UnicodeString(u"x\xD800"), "04 78 00 00 D8"}, // an unpaired surrogate survives only as UTF-16
  };
  for (const auto& C : Cases) {
    IMemDataSet DS = CreateDataSet();
    DS->SetName(C.Name);
    const TBytes Bytes = DataSetToBytes(DS);
    const TBytes Expected = Hex(C.Bytes);
    // The name starts right after the five magic bytes. The assert keeps the slice below inside
    // the output.
    ASSERT_GE(Bytes.size(), 5 + Expected.size());
    EXPECT_EQ(TBytes(Bytes.begin() + 5, Bytes.begin() + 5 + std::ptrdiff_t(Expected.size())), Expected);
    // Loading gives back the same name, whichever form was written.
    EXPECT_EQ(Load(Bytes)->GetName(), C.Name);
  }
}

TEST(DataSetStream, ARecordOfIntegerBooleanAndNullTextIsTwoBytes) {
  IMemDataSet DS = CreateDataSet();
  DS->AddField(mftInteger, u"", {});
  DS->AddField(mftBoolean, u"", {});
  // Left unset, the nullable text stays null, so it adds only a null bit to the record.
  DS->AddField(mftUnicodeString, u"", {mffNullable});
  TMemRecord* R = DS->AddRecord();
  R->SetIntField(0, -1);
  R->SetBoolField(1, true);
  const TBytes Bytes = DataSetToBytes(DS);
  EXPECT_EQ(TBytes(Bytes.end() - 3, Bytes.end()), Hex("01 0C 01")); // R = 1, then the record
}

TEST(DataSetStream, TenNullFieldsTakeTwoBitStringBytes) {
  IMemDataSet DS = CreateDataSet();
  // Ten nullable integers, all left null, need ten null bits, which take two bytes.
  for (int I = 0; I < 10; ++I) DS->AddField(mftInteger, u"", {mffNullable});
  DS->AddRecord();
  const TBytes Bytes = DataSetToBytes(DS);
  EXPECT_EQ(TBytes(Bytes.end() - 3, Bytes.end()), Hex("01 FF 03"));
}

TEST(DataSetStream, ASmallDataSetHasExactlyTheseBytes) {
  IMemDataSet DS = CreateDataSet(u"T", 1.5);
  DS->SetTag(-2);
  DS->AddField(mftInteger, u"ID", {});
  DS->SetFieldTag(DS->AddField(mftUnicodeString, u"Name", {mffNullable}), -1);
  DS->AddIndex(u"ID", u"ID", mitUnorderedUnique);
  TMemRecord* R = DS->AddRecord();
  R->SetIntField(0, 300);
  R->SetUnicodeStringField(1, u"\u00E9\u20AC");
  DS->AddRecord()->SetIntField(0, -1);
  const TBytes Expected = Hex("C0 E0 80 81 01 | 01 54 | 03 | 00 00 00 00 00 00 F8 3F | 00 | 02 |"
                              "00 03 49 44 00 00 | 03 07 4E 61 6D 65 01 01 | 01 | 01 03 49 44 00 | 02 |"
                              "00 D8 04 04 E9 00 AC 20 | 02 01");
  EXPECT_EQ(DataSetToBytes(DS), Expected);
  IMemDataSet Back = Load(Expected);
  ASSERT_TRUE(Back);
  // After the exact byte check, the same bytes must load into equal metadata.
  EXPECT_TRUE(Back->IsMetaDataEqual(DS));
  // Looks up by index 0, the unordered unique ID index, so the index must be rebuilt during the
  // load.
  EXPECT_EQ(Back->ByInteger(0, 300)->GetUnicodeStringField(1), u"\u00E9\u20AC");
  // The second record set only ID, so its nullable Name must load as null.
  EXPECT_TRUE(Back->ByInteger(0, -1)->GetNull(1));
}

TEST(DataSetStream, EveryFixedWidthAndVariableValueHasItsBytes) {
  IMemDataSet DS = CreateDataSet();
  // The types are listed in a different order from the enumeration, so every type appears in the
  // field table in its own position.
  for (TMemFieldType T : {mftGUID, mftSingle, mftCurrency, mftWord, mftByte, mftInt64, mftAnsiString, mftBoolean})
    DS->AddField(T, u"", {});
  TMemRecord* R = DS->AddRecord();
  R->SetGUIDField(0, SampleGUID);
  R->SetSingleField(1, 1.0f);
  R->SetCurrencyField(2, Currency::FromScaled(-15000));
  R->SetWordField(3, 300);
  R->SetByteField(4, 255);
  R->SetInt64Field(5, -(int64_t(1) << 40));
  R->SetAnsiStringField(6, "\x80\xFF");
  R->SetBoolField(7, false);
  const TBytes Expected = Hex("C0 E0 80 81 01 00 00 00 00 00 00 00 00 00 00 00 | 08 |"
                              "08 00 00 00 | 04 00 00 00 | 06 00 00 00 | 09 00 00 00 | 0A 00 00 00 |"
                              "01 00 00 00 | 02 00 00 00 | 07 00 00 00 | 00 | 01 | 00 00 |"
                              "04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F 10 | 00 00 80 3F | AF EA 01 | AC 02 |"
                              "FF | FF FF FF FF FF 3F | 02 80 FF");
  EXPECT_EQ(DataSetToBytes(DS), Expected);
  // Compares the loaded values bit for bit with the originals, not only the bytes.
  ExpectSameRecords(DS, Load(Expected));
}

TEST(DataSetStream, AMultiFieldIndexIsWrittenWithKeyFieldMinusOne) {
  IMemDataSet DS = CreateDataSet();
  DS->AddField(mftInteger, u"A", {});
  DS->AddField(mftInteger, u"B", {});
  // An index over two fields, {0, 1}, which the writer can only record with the placeholder key
  // field named in the test.
  DS->AddIndex(u"AB", {0, 1}, mitOrderedUnique);
  const TBytes Bytes = DataSetToBytes(DS);
  // The last eleven bytes hold the index count, the single index entry and the record count.
  EXPECT_EQ(TBytes(Bytes.end() - 11, Bytes.end()), Hex("01 | 02 03 41 42 FF FF FF FF 0F | 00"));
  // Saving such an index succeeds, but loading its bytes fails because no field -1 exists.
  EXPECT_THROW(Load(Bytes), EDatasetException); // the key field -1 does not exist
}

TEST(DataSetStream, TheReaderAcceptsUTF16WhereUTF8WouldBeShorter) {
  // The name is stored in UTF-16 although UTF-8 would be shorter, a form the writer never produces
  // but the reader must accept.
  const TBytes Bytes = Hex("C0 E0 80 81 01 | 04 61 00 62 00 | 00 | 00 00 00 00 00 00 00 00 | 03 78 79 7A | 00 00 00");
  IMemDataSet DS = Load(Bytes);
  ASSERT_TRUE(DS);
  EXPECT_EQ(DS->GetName(), u"ab"); // and a non-empty reserved string is skipped
}

// ---- round trips ----

TEST(DataSetStream, EveryFieldTypeRoundTripsWithNullsAndMetadata) {
  const IMemDataSet DS = AllTypes();
  const IMemDataSet Back = Load(DataSetToBytes(DS));
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->GetName(), DS->GetName());
  // The negative tag and the fractional timestamp both survive the round trip.
  EXPECT_EQ(Back->GetTag(), -77);
  EXPECT_EQ(Back->GetTimestamp(), 45123.25);
  EXPECT_TRUE(Back->IsMetaDataEqual(DS));
  ExpectSameRecords(DS, Back);
  // "lone " is five code units long, so position 5 is the unpaired high surrogate. It must come
  // back unchanged.
  EXPECT_EQ(Back->First()->Next()->GetUnicodeStringField(3).substr(5, 1), UnicodeString(1, u'\xD800'));
  // Saving the loaded copy must give identical bytes, so a load followed by a save is stable.
  EXPECT_EQ(DataSetToBytes(Back), DataSetToBytes(DS));
}

TEST(DataSetStream, EmptyStringsStayNonNull) {
  IMemDataSet DS = CreateDataSet();
  DS->AddField(mftAnsiString, u"A", {mffNullable});
  DS->AddField(mftUnicodeString, u"U", {mffNullable});
  TMemRecord* R = DS->AddRecord();
  // An empty text is a value, not null. The null bit and the zero length must stay apart in the
  // format.
  R->SetAnsiStringField(0, "");
  R->SetUnicodeStringField(1, u"");
  const IMemDataSet Back = Load(DataSetToBytes(DS));
  EXPECT_FALSE(Back->First()->GetNull(0));
  EXPECT_FALSE(Back->First()->GetNull(1));
}

TEST(DataSetStream, CalculatedFieldsComeBackStoredWithTheirValues) {
  IMemDataSet DS = CreateDataSet(u"", u"N:int", nullptr, 0);
  DS->AddCalcIntegerField(u"Twice", [](TMemRecord* Rec, int32_t, bool& IsNull, int32_t& Value) {
    // Negative inputs give a null result, so the record holding -1 tests a null calculated value.
    IsNull = Rec->GetIntField(0) < 0;
    Value = Rec->GetIntField(0) * 2;
  });
  DS->AddRecord()->SetIntField(0, 21);
  DS->AddRecord()->SetIntField(0, -1);
  const IMemDataSet Back = Load(DataSetToBytes(DS));
  ASSERT_TRUE(Back);
  // The loaded field is stored, no longer calculated, but stays nullable so the null value can be
  // kept.
  EXPECT_FALSE(Back->GetFieldFlags(1).Contains(mffCalculated));
  EXPECT_TRUE(Back->GetFieldFlags(1).Contains(mffNullable));
  EXPECT_EQ(Back->First()->GetIntField(1), 42);
  EXPECT_TRUE(Back->Last()->GetNull(1));
  // Setting the field must now be allowed, because it is stored.
  Back->First()->SetIntField(1, 5); // a stored field now
}

TEST(DataSetStream, StreamerKeepsTheFlagBytesAsWritten) {
  IMemDataSet DS = CreateDataSet(u"", u"N:int", nullptr, 0);
  DS->AddCalcIntegerField(u"Twice", [](TMemRecord* Rec, int32_t, bool& IsNull, int32_t& Value) {
    IsNull = false;
    Value = Rec->GetIntField(0) * 2;
  });
  DS->AddField(mftAnsiString, u"S", TMemFieldFlags{mffNullable});
  const TBytes Bytes = DataSetToBytes(DS);
  TDataSetBinaryStreamer Streamer;
  Streamer.LoadFromMemory(Bytes.data(), Bytes.size());
  std::vector<uint8_t> Expected;
  // Three fields, N, Twice and S. The calculated flag of Twice is part of the expected byte.
  for (int32_t F = 0; F < 3; ++F) Expected.push_back(static_cast<uint8_t>(DS->GetFieldFlags(F).Bits()));
  EXPECT_EQ(Streamer.WrittenFieldFlags(), Expected);
  EXPECT_TRUE(DS->GetFieldFlags(1).Contains(mffCalculated));
  // The saved flags keep the calculated bit, while the loaded data set drops it.
  EXPECT_FALSE(Streamer.DataSet()->GetFieldFlags(1).Contains(mffCalculated));

  // A failed load leaves no flags of an earlier one behind.
  EXPECT_ANY_THROW(Streamer.LoadFromMemory(Bytes.data(), 0));
  EXPECT_TRUE(Streamer.WrittenFieldFlags().empty());
}

TEST(DataSetStream, StaticIndexOptionMakesOrderedIndexesStatic) {
  IMemDataSet DS = CreateDataSet();
  for (int I = 0; I < 5; ++I) DS->AddField(mftInteger, u"F" + IntToStr(I), {});
  // Kinds and StaticKinds are parallel arrays. The unordered index keeps its kind, ordered ones
  // become static, and static ones stay static.
  const TMemIndexType Kinds[] = {mitUnorderedUnique, mitOrderedUnique, mitOrderedNonUnique, mitOrderedUniqueStatic,
                                 mitOrderedNonUniqueStatic};
  const TMemIndexType StaticKinds[] = {mitUnorderedUnique, mitOrderedUniqueStatic, mitOrderedNonUniqueStatic,
                                       mitOrderedUniqueStatic, mitOrderedNonUniqueStatic};
  for (int32_t I = 0; I < 5; ++I) DS->AddIndex(u"I" + IntToStr(I), I, Kinds[I]);
  // Values 3, 1, 2 arrive out of order, so an ordered index must sort them.
  for (int32_t V : {3, 1, 2}) DS->AddRecord({V, V, V, V, V});
  DS->RebuildIndexes();
  const TBytes Bytes = DataSetToBytes(DS);
  const IMemDataSet Plain = Load(Bytes);
  const IMemDataSet Static = Load(Bytes, {dlfStaticIndexes});
  for (int32_t I = 0; I < 5; ++I) {
    EXPECT_EQ(Plain->GetIndexType(I), Kinds[I]);
    EXPECT_EQ(Static->GetIndexType(I), StaticKinds[I]);
    // The static indexes are built and searchable after the load.
    ASSERT_NE(Static->ByInteger(I, 2), nullptr) << I;
    EXPECT_EQ(Static->ByInteger(I, 2)->GetIntField(0), 2);
  }
  // The first record of the ordered index 1 holds the smallest value, 1.
  EXPECT_EQ(Static->First(1)->GetIntField(1), 1);
  const IMemDataSet Schema = CreateDataSet(u"", u"Key:int*", nullptr, 0);
  // The index declared by the schema string comes back as mitOrderedUniqueStatic, as an ordered
  // unique index does.
  EXPECT_EQ(Load(DataSetToBytes(Schema), {dlfStaticIndexes})->GetIndexType(0), mitOrderedUniqueStatic);
}

TEST(DataSetStream, StaticIndexOptionKeepsOrderedGUIDIndexesAsTrees) {
  // GUID fields have no static kind; their ordered indexes load as they were saved.
  IMemDataSet DS = CreateDataSet(u"G", u"ID:guid*Ref:guid+Hash:guid#N:int*", nullptr, 0);
  // A sorts before B, which the First(0) check below relies on.
  const TGUID A{1, 0, 0, {}}, B{2, 0, 0, {}};
  // Values are passed as GUID strings. Record 1 has ID B and record 2 has ID A, so insertion order
  // differs from key order.
  DS->AddRecord({GUIDToString(B), GUIDToString(A), GUIDToString(B), 2});
  DS->AddRecord({GUIDToString(A), GUIDToString(A), GUIDToString(A), 1});
  const IMemDataSet Static = Load(DataSetToBytes(DS), {dlfStaticIndexes});
  ASSERT_TRUE(Static);
  // The three GUID indexes keep the kinds they were saved with. Only the integer index at position
  // 3 turns static.
  EXPECT_EQ(Static->GetIndexType(0), mitOrderedUnique);
  EXPECT_EQ(Static->GetIndexType(1), mitOrderedNonUnique);
  EXPECT_EQ(Static->GetIndexType(2), mitUnorderedUnique);
  EXPECT_EQ(Static->GetIndexType(3), mitOrderedUniqueStatic);
  EXPECT_EQ(Static->First(0)->GetGUIDField(0), A);
  EXPECT_EQ(Static->ByGUID(0, B)->GetIntField(3), 2);
  EXPECT_EQ(Static->ByGUID(1, A)->GetGUIDField(1), A);
  // Both records have Ref A, so a non-unique lookup for B finds nothing.
  EXPECT_EQ(Static->ByGUID(1, B), nullptr);
  EXPECT_EQ(Static->ByInteger(3, 1)->GetGUIDField(0), A);
}

TEST(DataSetStream, NaturalCollationOptionMarksStringFieldsOnly) {
  const IMemDataSet DS = AllTypes();
  const IMemDataSet Back = Load(DataSetToBytes(DS), {dlfCollateNatural});
  for (int32_t F = 0; F < Back->GetFieldCount(); ++F) {
    // Only the two string types may receive the flag. Every other type must stay without it.
    const bool IsString = Back->GetFieldType(F) == mftAnsiString || Back->GetFieldType(F) == mftUnicodeString;
    EXPECT_EQ(Back->GetFieldFlags(F).Contains(mffCollateNatural), IsString) << F;
  }
}

TEST(DataSetStream, StringSharingGivesEqualAnsiTextsOnePayload) {
  IMemDataSet DS = CreateDataSet(u"", u"A:astr;B:astr", nullptr, 0);
  // Records 0 and 2 hold "same" in both fields, and record 1 has "other" in B.
  for (int I = 0; I < 3; ++I) DS->AddRecord({"same", I == 1 ? "other" : "same"});
  const TBytes Bytes = DataSetToBytes(DS);
  // Reads the payload pointer stored in a field's slot through the record's raw bytes. memcpy
  // avoids assuming the slot is aligned for a pointer.
  const auto Payload = [](TMemRecord* R, int32_t F) {
    const uint8_t* Slot = TMemRecordAccess::Bytes(R) + R->Dataset()->GetFieldDescriptor(F).FieldOffset;
    const void* P;
    std::memcpy(&P, Slot, sizeof P);
    return P;
  };
  const IMemDataSet Shared = Load(Bytes, {dlfUnDouble});
  TMemRecord* First = Shared->First();
  // With dlfUnDouble, equal texts within one record share one payload.
  EXPECT_EQ(Payload(First, 0), Payload(First, 1));
  // Sharing also reaches across records: the last record's A is the same payload.
  EXPECT_EQ(Payload(First, 0), Payload(Shared->Last(), 0));
  // The distinct text "other" keeps its own payload.
  EXPECT_NE(Payload(First, 0), Payload(First->Next(), 1));
  ExpectSameRecords(DS, Shared);
  const IMemDataSet Separate = Load(Bytes);
  // Without the flag, each field gets its own payload even for equal texts.
  EXPECT_NE(Payload(Separate->First(), 0), Payload(Separate->First(), 1));
}

TEST(DataSetStream, RecordClassIsInstalledAndEveryRecordValidated) {
  IMemDataSet DS = CreateDataSet(u"", u"A:int", nullptr, 0);
  for (int I = 0; I < 4; ++I) DS->AddRecord({I});
  TCountingRecord::ValidateCalls = 0;
  // Loads four records with the counting class. Each must be created as that class and validated
  // once.
  const IMemDataSet Back = Load(DataSetToBytes(DS), {}, TCountingRecord::StaticClass());
  EXPECT_EQ(Back->GetRecordClass(), TCountingRecord::StaticClass());
  EXPECT_EQ(TCountingRecord::ValidateCalls, 4);
  EXPECT_EQ(Back->Last()->ClassType(), TCountingRecord::StaticClass());
  // A copy with records keeps the record class of its source.
  const IMemDataSet Copy = CopyDataSetWithRecords(Back);
  EXPECT_EQ(Copy->GetRecordClass(), TCountingRecord::StaticClass());
  ExpectSameRecords(Back, Copy);
}

// ---- events ----

TEST(DataSetStream, SaveEventsChooseIndexesAndRecords) {
  // The schema declares one index per field, named after the field, at positions 0, 1 and 2, as
  // the checks on Asked and GetIndexName show.
  IMemDataSet DS = CreateDataSet(u"", u"A:int#B:int*C:int+", nullptr, 0);
  for (int I = 0; I < 6; ++I) DS->AddRecord({I, I * 10, I % 2});
  std::vector<std::pair<UnicodeString, int32_t>> Asked;
  TMemStream M;
  SaveDataSetToStream(
      DS, &M, {dsfRewind},
      [&](const UnicodeString& Name, int32_t Index, bool& Save) {
        Asked.emplace_back(Name, Index);
        // Refuses only index B, so indexes A and C are written.
        Save = Name != u"B";
      },
      [](TMemRecord* Rec, bool& Process) { Process = Rec->GetIntField(0) % 3 != 0; });
  // Asked once to count and once while writing.
  EXPECT_EQ(Asked.size(), 6u);
  // Three indexes asked twice gives six calls. The second call of the first pass is B at position
  // 1.
  EXPECT_EQ(Asked[1], std::make_pair(UnicodeString(u"B"), 1));
  IMemDataSet Back;
  LoadDataSetFromStream(&M, {}, nullptr, Back);
  ASSERT_EQ(Back->GetIndexCount(), 2);
  // With B dropped, C moves to position 1 but still covers field 2.
  EXPECT_EQ(Back->GetIndexName(1), u"C");
  EXPECT_EQ(Back->GetIndexField(1), 2);
  EXPECT_EQ(Back->AsIntegerArray(0), std::vector<int32_t>({1, 2, 4, 5}));
}

TEST(DataSetStream, ASaveIndexEventThatChangesItsAnswerFailsTheSave) {
  IMemDataSet DS = CreateDataSet(u"", u"A:int#B:int*", nullptr, 0);
  DS->AddRecord({1, 2});
  for (const bool FirstPassApproves : {true, false}) {
    int Calls = 0;
    TMemStream M;
    // Approves index 0 in one pass only; the count would no longer match the entries written.
    EXPECT_THROW(SaveDataSetToStream(DS, &M, {},
                                     [&](const UnicodeString&, int32_t Index, bool& Save) {
                                       // The first two calls are the counting pass. Approving
                                       // index 0 only there gives a count of 2 but one written
                                       // entry, and the reverse gives 1 and 2.
                                       const bool FirstPass = Calls++ < 2;
                                       Save = Index == 1 || FirstPass == FirstPassApproves;
                                     }),
                 EAssertionFailed);
  }
}

TEST(DataSetStream, EditEventAddsFieldsAndIndexesBeforeTheRecords) {
  IMemDataSet DS = CreateDataSet(u"", u"A:int", nullptr, 0);
  DS->AddRecord({1});
  DS->AddRecord({1});
  TMemStream M;
  SaveDataSetToStream(DS, &M, {dsfRewind});
  TDataSetBinaryStreamer S;
  S.SetStream(&M);
  S.SetOnEditDataSet([](TDataSetBinaryStreamer& Sender) {
    // The event runs after the fields are read and before any record is added.
    EXPECT_EQ(Sender.DataSet()->GetRecordCount(), 0);
    Sender.DataSet()->AddField(mftUnicodeString, u"Extra", {mffNullable});
    // A non-unique index accepts the two records with the same value 1.
    Sender.DataSet()->AddIndex(u"A", u"A", mitOrderedNonUnique);
  });
  S.LoadFromStream();
  ASSERT_EQ(S.DataSet()->GetFieldCount(), 2);
  // The field added by the event is absent from the stream, so every record loads with it null.
  EXPECT_TRUE(S.DataSet()->First()->GetNull(1));
  EXPECT_EQ(S.DataSet()->First(0)->GetIntField(0), 1);

  // A unique index over duplicate values fails the load, with the data set's own error.
  M.SetPosition(0);
  S.SetOnEditDataSet([](TDataSetBinaryStreamer& Sender) { Sender.DataSet()->AddIndex(u"A", u"A", mitUnorderedUnique); });
  EXPECT_THROW(S.LoadFromStream(), EDatasetException);
  // A failed load leaves the streamer without a data set.
  EXPECT_FALSE(S.DataSet());
}

// ---- positions ----

TEST(DataSetStream, ReadingLeavesTheStreamRightAfterTheDataSet) {
  TMemStream Two;
  const IMemDataSet A = AllTypes();
  const IMemDataSet B = CreateDataSet(u"second", u"X:int", nullptr, 0);
  B->AddRecord({9});
  // Writes A and then B back to back. Between marks where A ends.
  SaveDataSetToStream(A, &Two);
  const int64_t Between = Two.Position();
  SaveDataSetToStream(B, &Two, {dsfRewind});
  // dsfRewind moves the position back to the start after writing.
  EXPECT_EQ(Two.Position(), 0);
  // The same bytes are read through a memory stream, a plain stream and an external buffer, so
  // every kind of reader is covered.
  const TBytes All(Two.Buffer(), Two.Buffer() + Two.Size());
  TPlainStream Plain(All);
  TReadOnlyExternalBufferStream External(All);
  for (TStream* S : std::initializer_list<TStream*>{&Two, &Plain, &External}) {
    IMemDataSet First, Second;
    LoadDataSetFromStream(S, {}, nullptr, First);
    // Each reader must stop exactly at the end of the first data set, so the second load starts at
    // the right byte.
    EXPECT_EQ(S->Position(), Between);
    LoadDataSetFromStream(S, {}, nullptr, Second);
    EXPECT_EQ(First->GetName(), A->GetName());
    EXPECT_EQ(Second->GetName(), u"second");
    EXPECT_EQ(S->Position(), int64_t(All.size()));
    ExpectSameRecords(B, Second);
  }
}

TEST(DataSetStream, RewindFlagsSeekToTheStart) {
  TMemStream M;
  SaveDataSetToStream(AllTypes(), &M);
  IMemDataSet DS;
  // After the save the position is at the end, so reading without rewinding finds no bytes, fails
  // and leaves DS null.
  EXPECT_THROW(LoadDataSetFromStream(&M, {}, nullptr, DS), EReadError);
  EXPECT_FALSE(DS);
  LoadDataSetFromStream(&M, {dlfRewind}, nullptr, DS);
  EXPECT_TRUE(DS);
}

// ---- routines and messages ----

TEST(DataSetStream, RoutinesRefuseMissingArguments) {
  IMemDataSet DS = CreateDataSet();
  TMemStream M;
  // Out starts non-null, so the test shows that a refused load clears it.
  IMemDataSet Out = DS;
  EXPECT_EQ(MessageOf<EDataSetIOException>([&] { LoadDataSetFromStream(nullptr, {}, nullptr, Out); }),
            "Cannot load dataset from stream: stream not assigned");
  EXPECT_FALSE(Out);
  Out = DS;
  // With dlfQuiet, the same refusal does not throw but still clears the output.
  LoadDataSetFromStream(nullptr, {dlfQuiet}, nullptr, Out);
  EXPECT_FALSE(Out);
  EXPECT_EQ(MessageOf<EDataSetIOException>([&] { SaveDataSetToStream(nullptr, &M); }),
            "Cannot save dataset to stream: dataset not assigned");
  EXPECT_EQ(MessageOf<EDataSetIOException>([&] { SaveDataSetToStream(DS, nullptr); }),
            "Cannot save dataset to stream: stream not assigned");
  EXPECT_EQ(MessageOf<EDataSetIOException>([&] { SaveDataSetToFile(nullptr, u"x.mds"); }),
            "Cannot save dataset to file: dataset not assigned");
  // Bytes of a null data set are empty rather than an exception.
  EXPECT_TRUE(DataSetToBytes(nullptr).empty());
  EXPECT_FALSE(CopyDataSetWithRecords(nullptr));
}

TEST(DataSetStream, UnknownMagicTypesAndKindsAreFormatErrors) {
  const TBytes Good = DataSetToBytes(CreateDataSet(u"", u"K:int*", nullptr, 0));
  // magic, name, tag, 8 time-stamp bytes, reserved, F = 1, field type at 13, ... index kind after it.
  const size_t TypeAt = 5 + 1 + 1 + 8 + 1 + 1;
  // The asserts check the offsets land on the type and kind bytes, so a layout change fails here
  // instead of corrupting some other byte.
  ASSERT_EQ(Good[TypeAt], 0);
  const size_t KindAt = TypeAt + 1 + 2 + 1 + 1 + 1;
  ASSERT_EQ(Good[KindAt], mitOrderedUnique);
  struct Case {
    size_t At;
    uint8_t Value;
    const char* Message;
  } Cases[] = {{0, 0xC1, SUnknownVersion},         {4, 0x02, SUnknownVersion},     {TypeAt, 11, SInvalidFileFormat},
               {TypeAt, 12, SInvalidFileFormat},     {KindAt, 6, SInvalidFileFormat}, {KindAt, 0x7F, SInvalidFileFormat}};
  for (const auto& C : Cases) {
    TBytes Bad = Good;
    // Each case changes one byte of a valid stream, so the error comes from that byte alone.
    Bad[C.At] = C.Value;
    EXPECT_EQ(MessageOf<EDataSetIOException>([&] { Load(Bad); }), C.Message) << C.At << " " << int(C.Value);
    // The same inputs loaded with dlfQuiet give null without throwing.
    EXPECT_FALSE(Load(Bad, {dlfQuiet}));
  }
}

TEST(DataSetStream, EveryTruncationIsAReadErrorAndNeverADataSet) {
  const TBytes Full = DataSetToBytes(AllTypes());
  // Every prefix shorter than the full output, including zero bytes, must fail.
  for (size_t Length = 0; Length < Full.size(); ++Length) {
    const TBytes Part(Full.begin(), Full.begin() + std::ptrdiff_t(Length));
    // DS starts non-null each time so the test shows that every failed path clears it.
    IMemDataSet DS = CreateDataSet();
    EXPECT_EQ(MessageOf<EReadError>([&] { LoadDataSetFromBytes(Part, {}, nullptr, DS); }), SReadError) << Length;
    EXPECT_FALSE(DS);
    TPlainStream Plain(Part);
    DS = CreateDataSet();
    EXPECT_THROW(LoadDataSetFromStream(&Plain, {}, nullptr, DS), EReadError) << Length;
    EXPECT_FALSE(DS);
    TPlainStream Quiet(Part);
    LoadDataSetFromStream(&Quiet, {dlfQuiet}, nullptr, DS);
    EXPECT_FALSE(DS);
    // The streamer with read-ahead takes the plain stream in blocks, a fourth reading path that
    // must also stop at the truncation.
    TPlainStream Blocks(Part);
    TDataSetBinaryStreamer S;
    S.SetStream(&Blocks);
    S.SetReadAhead(true);
    EXPECT_THROW(S.LoadFromStream(), EReadError) << Length;
    EXPECT_FALSE(S.DataSet());
  }
  // The untruncated bytes load, so the failures above come from truncation alone.
  EXPECT_TRUE(Load(Full));
}

TEST(DataSetStream, DamagedBytesGiveAnErrorOrADataSetButNeverACrash) {
  const TBytes Full = DataSetToBytes(AllTypes());
  int Loaded = 0, Refused = 0;
  for (size_t At = 0; At < Full.size(); ++At) {
    // Five replacements per position: zero, all ones, a lone high bit, the original with its low
    // bit flipped, and 0x7F.
    for (uint8_t Value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80), uint8_t(Full[At] ^ 0x01), uint8_t(0x7F)}) {
      TBytes Bad = Full;
      Bad[At] = Value;
      IMemDataSet DS;
      try {
        LoadDataSetFromBytes(Bad, {}, nullptr, DS);
        EXPECT_TRUE(DS);
        ++Loaded;
      } catch (const Exception& E) {
        // A refusal may be any data-set exception except an internal assertion.
        EXPECT_EQ(dynamic_cast<const EAssertionFailed*>(&E), nullptr) << E.what();
        EXPECT_FALSE(DS);
        ++Refused;
      }
    }
  }
  // Both outcomes must occur, so the loop cannot pass by refusing or accepting everything.
  EXPECT_GT(Refused, 0);
  EXPECT_GT(Loaded, 0);
}

TEST(DataSetStream, OverlongIntegersAndHugeCountsAreRefused) {
  // A header with an empty name, zero tag and zero timestamp. Each tail starts at the field count.
  const std::string Head = "C0 E0 80 81 01 | 00 | 00 | 00 00 00 00 00 00 00 00 | 00 |";
  struct Case {
    const char* Tail;
    const char* Message;
  } Cases[] = {
      {"80 80 80 80 80 00", SInvalidFileFormat},    // a count in six bytes
      {"FF FF FF FF 1F", SInvalidFileFormat},       // more than 32 bits
      {"00 | 00 | FF FF FF FF 0F", SInvalidFileFormat}, // four billion records without fields
      {"01 09 00 00 00 | 00 | 01 | 00 | 80 80 04", SInvalidFileFormat}, // a Word of 65536
  };
  for (const auto& C : Cases) {
    const TBytes Bytes = Hex(Head + C.Tail);
    EXPECT_EQ(MessageOf<EDataSetIOException>([&] { Load(Bytes); }), C.Message) << C.Tail;
  }
  // Field-less records take no bytes; a reasonable number of them is fine.
  EXPECT_EQ(Load(Hex(Head + "00 | 00 | 05"))->GetRecordCount(), 5);
  // A text or string length far beyond the data is a read error, not an allocation of that size.
  EXPECT_THROW(Load(Hex("C0 E0 80 81 01 | FE FF FF FF 0F")), EReadError);
  EXPECT_THROW(Load(Hex("C0 E0 80 81 01 | FF FF FF FF 0F")), EReadError);
  EXPECT_THROW(Load(Hex(Head + "01 02 00 00 00 | 00 | 01 | 00 | FF FF FF FF 0F")), EReadError);
}

// ---- files ----

TEST_F(DataSetFiles, SaveAndLoadFiles) {
  const IMemDataSet DS = AllTypes();
  SaveDataSetToFile(DS, Name("a.mds"));
  IMemDataSet Back;
  LoadDataSetFromFile(Name("a.mds"), {dlfRewind}, nullptr, Back); // rewinding does not apply to files
  ASSERT_TRUE(Back);
  ExpectSameRecords(DS, Back);
  EXPECT_EQ(ReadFileBytes(Name("a.mds")), DataSetToBytes(DS));
  SaveDataSetToFile(CreateDataSet(), Name("a.mds"), {dsfRewind}); // replaced; rewinding does not apply
  LoadDataSetFromFile(Name("a.mds"), {}, nullptr, Back);
  EXPECT_EQ(Back->GetFieldCount(), 0);
  // After replacing, the directory holds only that one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), {}), 1);
}

TEST_F(DataSetFiles, ALargeFileLoadsThroughTheBuffer) {
  IMemDataSet DS = CreateDataSet(u"", u"I:int;S:str;A:astr", nullptr, 0);
  // Twenty thousand records with varied texts make a file of several hundred kilobytes.
  for (int I = 0; I < 20000; ++I) DS->AddRecord({I, IntToStr(I * 7919), "x"});
  SaveDataSetToFile(DS, Name("big.mds"));
  // The size check makes sure the file really spans several buffer refills during the load.
  EXPECT_GT(fs::file_size(Dir / "big.mds"), 65536u * 3);
  IMemDataSet Back;
  // With dlfUnDouble, the repeated "x" texts share payloads while loading through the buffer.
  LoadDataSetFromFile(Name("big.mds"), {dlfUnDouble}, nullptr, Back);
  ExpectSameRecords(DS, Back);
}

TEST_F(DataSetFiles, FileMessages) {
  const IMemDataSet DS = CreateDataSet();
  IMemDataSet Out;
  const UnicodeString Missing = Name("missing.mds");
  EXPECT_EQ(MessageOf<EDataSetIOException>([&] { LoadDataSetFromFile(Missing, {}, nullptr, Out); }),
            "Cannot load dataset from file: file \"" + UnicodeToUTF8(Missing) + "\" does not exist");
  // With dlfQuiet, a missing file gives null instead of the message.
  LoadDataSetFromFile(Missing, {dlfQuiet}, nullptr, Out);
  EXPECT_FALSE(Out);
  // The magic followed by one more byte, so the file ends inside the header.
  WriteFileAnsi(Name("damaged.mds"), "\xC0\xE0\x80\x81\x01\x05");
  LoadDataSetFromFile(Name("damaged.mds"), {dlfQuiet}, nullptr, Out);
  EXPECT_FALSE(Out);
  EXPECT_THROW(LoadDataSetFromFile(Name("damaged.mds"), {}, nullptr, Out), EReadError);

  SaveDataSetToFile(DS, Name("kept.mds"));
  // dsfNoOverwrite refuses an existing file and leaves it alone.
  EXPECT_EQ(MessageOf<EDataSetIOException>([&] { SaveDataSetToFile(DS, Name("kept.mds"), {dsfNoOverwrite}); }),
            "Cannot save dataset to file: file \"" + UnicodeToUTF8(Name("kept.mds")) + "\" already exists");
  {
    // A reader that denies writing keeps the file from being replaced.
    TFileStream Reader(Name("kept.mds"), fmOpenRead, fmShareDenyWrite);
    // While the reader holds the file with write denied, the old file cannot be deleted, so the
    // save fails.
    EXPECT_EQ(MessageOf<EDataSetIOException>([&] { SaveDataSetToFile(AllTypes(), Name("kept.mds")); }),
              "Cannot save dataset to file: existing file \"" + UnicodeToUTF8(Name("kept.mds")) +
                  "\" could not be deleted");
  }
  // After the reader closes, the file still holds the first save's bytes.
  EXPECT_EQ(ReadFileBytes(Name("kept.mds")), DataSetToBytes(DS));

  // Without dsfForceDirectories, missing directories are not created and the save fails.
  EXPECT_THROW(SaveDataSetToFile(DS, Name("new/deeper/x.mds")), EFCreateError);
  EXPECT_FALSE(fs::exists(Dir / "new"));
  SaveDataSetToFile(DS, Name("new/deeper/x.mds"), {dsfForceDirectories});
  EXPECT_TRUE(fs::exists(Dir / "new/deeper/x.mds"));
  // A file where a directory is needed makes forced creation fail with its own message.
  WriteFileAnsi(Name("plain"), "a file, not a folder");
  EXPECT_EQ(MessageOf<EDataSetIOException>([&] { SaveDataSetToFile(DS, Name("plain/sub/x.mds"), {dsfForceDirectories}); }),
            "Cannot save dataset to file: directory \"" + UnicodeToUTF8(Name("plain/sub")) + "\" could not be created");
}

TEST_F(DataSetFiles, AFailedSaveLeavesTheOldFile) {
  const IMemDataSet Old = AllTypes();
  SaveDataSetToFile(Old, Name("t.mds"));
  IMemDataSet DS = CreateDataSet(u"", u"A:int", nullptr, 0);
  DS->AddRecord({1});
  // The calculated field throws while its value is computed, so the save fails partway.
  DS->AddCalcIntegerField(u"Bad", [](TMemRecord*, int32_t, bool&, int32_t&) { throw Exception(std::string_view("boom")); });
  EXPECT_THROW(SaveDataSetToFile(DS, Name("t.mds")), Exception);
  IMemDataSet Back;
  LoadDataSetFromFile(Name("t.mds"), {}, nullptr, Back);
  // The old file still loads with all its records.
  ExpectSameRecords(Old, Back);
  // The failed save leaves no other file in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), {}), 1);
}
