// The data-set stream's short cuts: ASCII texts written and read without the general UTF-8 coder,
// values stored straight into fields outside indexes, and fields inside indexes still checked.
#include "dataset/DataSetIO.h"

#include <gtest/gtest.h>

namespace {

IMemDataSet Load(const TBytes& Bytes) {
  IMemDataSet DS;
  LoadDataSetFromBytes(Bytes, {}, nullptr, DS);
  return DS;
}

// The bytes of the one record of a data set with a single nullable text field holding Value.
TBytes RecordBytesOf(const UnicodeString& Value) {
  IMemDataSet DS = CreateDataSet();
  DS->AddField(mftUnicodeString, u"T", {mffNullable});
  const TBytes Empty = DataSetToBytes(DS);
  DS->AddRecord()->SetUnicodeStringField(0, Value);
  const TBytes Bytes = DataSetToBytes(DS);
  // Everything before the record count (the last byte of Empty) is the same.
  return TBytes(Bytes.begin() + static_cast<std::ptrdiff_t>(Empty.size() - 1), Bytes.end());
}

} // namespace

TEST(DataSetStreamFastPath, TextsOfEveryMixRoundTripWithTheirShorterForm) {
  const UnicodeString Long(70000, u'a'); // longer than the writer's buffer
  const UnicodeString Texts[] = {u"",
                                 u"plain ASCII 0123 ~\x7F",
                                 u"\x7F\x80",
                                 u"caf\u00E9",
                                 u"\u00E9abc",
                                 u"\u65E5\u672C",
                                 u"ab\u65E5",
                                 Long,
                                 Long + u"\u00E9",
                                 UnicodeString(1, u'\xD800') + u"x"};
  IMemDataSet DS = CreateDataSet();
  DS->AddField(mftUnicodeString, u"T", {mffNullable});
  for (const UnicodeString& T : Texts) DS->AddRecord()->SetUnicodeStringField(0, T);
  const TBytes Bytes = DataSetToBytes(DS);
  const IMemDataSet Back = Load(Bytes);
  ASSERT_EQ(Back->GetRecordCount(), int32_t(std::size(Texts)));
  const TMemRecord* R = Back->First();
  for (const UnicodeString& T : Texts) {
    EXPECT_FALSE(R->GetNull(0));
    EXPECT_TRUE(R->GetUnicodeStringField(0) == T) << "length " << T.size();
    R = R->Next();
  }
  EXPECT_EQ(DataSetToBytes(Back), Bytes);
  // The byte forms: count 1, null bits 0, then the zigzag length (negative: UTF-8) and the bytes.
  EXPECT_EQ(RecordBytesOf(u"ab"), (TBytes{1, 0, 3, 'a', 'b'}));
  EXPECT_EQ(RecordBytesOf(u"\u00E9"), (TBytes{1, 0, 2, 0xE9, 0x00})); // UTF-8 is not shorter
  EXPECT_EQ(RecordBytesOf(u"a\u00E9"), (TBytes{1, 0, 5, 'a', 0xC3, 0xA9}));
  EXPECT_EQ(RecordBytesOf(u"\u65E5"), (TBytes{1, 0, 2, 0xE5, 0x65}));
  EXPECT_EQ(RecordBytesOf(u""), (TBytes{1, 0, 0}));
}

TEST(DataSetStreamFastPath, FieldsInAndOutsideIndexesLoadAndUniqueIndexesRefuseDuplicates) {
  for (const TMemFieldType Type : {mftInteger, mftAnsiString, mftUnicodeString, mftGUID}) {
    IMemDataSet DS = CreateDataSet();
    DS->AddField(Type, u"Key", {mffNullable});
    DS->AddField(mftUnicodeString, u"Text", {mffNullable});
    DS->AddField(mftAnsiString, u"Code", {mffNullable});
    DS->AddIndex(u"ByKey", u"Key", mitOrderedNonUnique);
    for (int I = 0; I < 6; ++I) {
      TMemRecord* R = DS->AddRecord();
      // Keys 0, 1, 2, 0, 1, 2: duplicates for a unique index.
      TGUID G{};
      G.D1 = uint32_t(I % 3);
      switch (Type) {
      case mftInteger: R->SetIntField(0, I % 3); break;
      case mftAnsiString: R->SetAnsiStringField(0, std::to_string(I % 3)); break;
      case mftUnicodeString: R->SetUnicodeStringField(0, I % 3 ? u"\u00E9" + IntToStr(I % 3) : u"k"); break;
      default: R->SetGUIDField(0, G); break;
      }
      R->SetUnicodeStringField(1, u"text " + IntToStr(I));
      if (I % 2) R->SetAnsiStringField(2, "code");
    }
    const TBytes Bytes = DataSetToBytes(DS);
    const IMemDataSet Back = Load(Bytes);
    ASSERT_TRUE(Back);
    EXPECT_EQ(DataSetToBytes(Back), Bytes);
    int Count = 0;
    for (TMemRecord* R = Back->First(0); R; R = R->Next(0)) ++Count;
    EXPECT_EQ(Count, 6) << "every record is in the index";
    EXPECT_TRUE(Back->First()->GetNull(2));
    EXPECT_EQ(Back->First()->Next()->GetAnsiStringField(2), "code");

    // A unique index over the same key, added before the records: the load fails with the data
    // set's duplicate error, and the refused payloads are freed once (checked by the sanitizer builds).
    TMemStream M;
    M.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    M.SetPosition(0);
    TDataSetBinaryStreamer S;
    S.SetStream(&M);
    S.SetOnEditDataSet([](TDataSetBinaryStreamer& Sender) { Sender.DataSet()->AddIndex(u"Unique", u"Key", mitUnorderedUnique); });
    EXPECT_THROW(S.LoadFromStream(), EDatasetException) << MemFieldTypeName(Type);
    EXPECT_FALSE(S.DataSet());
  }
}
