// The denomination record: the packed key, the "Denominations" data set and its calculated fields,
// the package slots, parsing and writing 20-byte records, device order, package normalisation and the
// detail rows.
#include "scale/Denom7391.h"

#include "base/Exceptions.h"
#include "base/FormatSettings.h"
#include "dataset/DataSetIO.h"
#include "scale/Denom7391TestData.h"
#include "scale/MS7391Codes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

// The new record has every field null until it is set, and it stays in DS even if a later Parse
// fails.
TDenom7391* AddDenom(const IMemDataSet& DS) {
  return static_cast<TDenom7391*>(DS->AddRecord());
}

// A record of DS parsed from the spaced hexadecimal text; fails the test when parsing fails.
TDenom7391* AddParsed(const IMemDataSet& DS, const char* Spaced) {
  const std::vector<uint8_t> Bytes = Hex(Spaced);
  TDenom7391* D = AddDenom(DS);
  EXPECT_TRUE(D->Parse(RecordOf(Bytes))) << Spaced;
  return D;
}

std::string BlobOf(const TDenom7391& D, uint8_t ATyp, bool& Valid) {
  std::array<uint8_t, DenomRecordSize> Buffer;
  // Filling with 0xEE shows in the hex which bytes ToBlob wrote. A buffer left untouched reads as
  // 40 'E' characters, two for each of the 20 bytes.
  Buffer.fill(0xEE);
  Valid = D.ToBlob(ATyp, Buffer);
  return ToHex(Buffer);
}

// Key with the given type byte (plain, as in a device record), Active bit, currency and value code.
int32_t KeyOf(uint8_t Typ, bool Active, const char16_t* Currency, uint8_t ValueCode) {
  uint16_t Code = 0;
  EXPECT_TRUE(TryEncodeCurrencyCode(Currency, Code));
  return static_cast<int32_t>((uint32_t(Typ ^ 0x80) << 24) | (Active ? 0x00800000u : 0) |
                              (uint32_t(Code) << 8) | ValueCode);
}

} // namespace

// ---- key and properties ----

TEST(DenomKey, TheBytes0196B215AreAnActiveEuroCoinOfFiftyCents) {
  const std::vector<uint8_t> Bytes = Hex(CoinRecord);
  EXPECT_EQ(TDenom7391::GetKey(RecordOf(Bytes)), CoinKey);
  // The key is read straight from the first four bytes. Only the top bit of the type byte flips,
  // so 0x01 becomes 0x81 and the unsigned 0x8196B215 becomes a negative int32.
  EXPECT_EQ(CoinKey, -2120830443); // 0x8196B215: the type byte 01 with its top bit flipped

  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* D = AddParsed(DS, CoinRecord);
  EXPECT_EQ(D->Key(), CoinKey);
  EXPECT_EQ(D->Typ(), 1);
  EXPECT_TRUE(D->Active());
  EXPECT_TRUE(D->SelectedActive());
  EXPECT_EQ(D->Currency(), u"EUR");
  EXPECT_DOUBLE_EQ(D->DenomValue(), 0.5);
  // The value code sits in the low byte, and 0x15 is worth 0.5 for a coin.
  EXPECT_EQ(D->Key() & 0xFF, 0x15);
}

TEST(DenomKey, TypAndActiveReplaceOnlyTheirBits) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* D = AddDenom(DS);
  D->SetKey(CoinKey);
  D->SetTyp(250);
  // SetActive(false) later clears only 0x00800000, which turns 0x96 into 0x16 and leaves type,
  // currency and value unchanged.
  EXPECT_EQ(static_cast<uint32_t>(D->Key()), 0x7A96B215u); // 250 xor 0x80 = 0x7A
  EXPECT_EQ(D->Typ(), 250);
  D->SetTyp(2);
  EXPECT_EQ(static_cast<uint32_t>(D->Key()), 0x8296B215u);
  D->SetActive(false);
  EXPECT_EQ(static_cast<uint32_t>(D->Key()), 0x8216B215u);
  EXPECT_FALSE(D->Active());
  EXPECT_EQ(D->Currency(), u"EUR");
  D->SetActive(true);
  EXPECT_EQ(static_cast<uint32_t>(D->Key()), 0x8296B215u);
}

// Read as a signed byte, 1 to 6 are regular items, -9 to -4 (0xF7 to 0xFC) are coin packages and
// -3 to -1 (0xFD to 0xFF) are note packages. 0, 7 and everything up to 0xF6 are invalid.
TEST(DenomKey, RawRecordsAreClassifiedByTheirFirstByteAsASignedByte) {
  struct Case {
    uint8_t First;
    TDenom7391Type Type;
  } Cases[] = {
      {0x00, dtNotValid},           {0x01, dtValidRegular},       {0x02, dtValidRegular},
      {0x06, dtValidRegular},       {0x07, dtNotValid},           {0x7F, dtNotValid},
      {0x80, dtNotValid},           {0xF6, dtNotValid},           {0xF7, dtValidContainerCoin},
      {0xFA, dtValidContainerCoin}, {0xFC, dtValidContainerCoin}, {0xFD, dtValidContainerNote},
      {0xFF, dtValidContainerNote},
  };
  // Every other byte is fixed at 0x11, so only the first byte decides each case.
  std::vector<uint8_t> Bytes(DenomRecordSize, 0x11);
  for (const Case& C : Cases) {
    Bytes[0] = C.First;
    EXPECT_EQ(TDenom7391::GetDenomType(RecordOf(Bytes)), C.Type) << int(C.First);
  }
}

// One code is worth different amounts by type. 0x22 is 2 for type 1, 200 for types 2 and 255, and
// 20 for type 3. Package kinds 247 to 252 value codes like coins and 253 to 255 like notes, and
// types 3 to 6 give ten times the coin value for these codes.
TEST(DenomKey, DenomValueScalesTheValueCodeByType) {
  struct Case {
    uint8_t Typ;
    uint8_t Code;
    double Value;
  } Cases[] = {
      {1, 0x15, 0.5},    {1, 0x01, 0.01},  {1, 0x22, 2},   {1, 0x1A, 0.125},
      {1, 0x66, 600000}, {2, 0x11, 10},    {2, 0x22, 200}, {2, 0x35, 5000},
      {250, 0x15, 0.5},  {247, 0x12, 0.2}, {252, 0x21, 1}, {253, 0x11, 10},
      {255, 0x22, 200},  {3, 0x22, 20},    {4, 0x15, 5},   {6, 0x01, 0.1},
  };
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* D = AddDenom(DS);
  for (const Case& C : Cases) {
    D->SetKey(KeyOf(C.Typ, false, u"EUR", C.Code));
    EXPECT_DOUBLE_EQ(D->DenomValue(), C.Value) << int(C.Typ) << " " << int(C.Code);
  }
  D->SetKey(KeyOf(1, false, u"EUR", 0x17)); // mantissa index 7 is invalid
  // DenomValue reports an invalid code with a negative result, while SetDenomValue throws
  // EAssertionFailed.
  EXPECT_LT(D->DenomValue(), 0);
  EXPECT_THROW(D->SetDenomValue(1.0), EAssertionFailed);
}

// ItemSeq returns the low byte for types 3 to 6 and for 247. For 1, 2, 248, 250, 253 and 255 it
// throws an Exception with the message "ItemSeq not for Typ".
TEST(DenomKey, ItemSeqIsTheLowByteOfOtherItemsOnly) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* D = AddDenom(DS);
  for (const uint8_t Typ : {3, 4, 5, 6, 247}) {
    D->SetKey(KeyOf(Typ, true, u"EUR", 0x2C));
    EXPECT_EQ(D->ItemSeq(), 0x2C) << int(Typ);
  }
  for (const uint8_t Typ : {1, 2, 248, 250, 253, 255}) {
    D->SetKey(KeyOf(Typ, true, u"EUR", 0x2C));
    try {
      D->ItemSeq();
      ADD_FAILURE() << int(Typ);
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), u"ItemSeq not for Typ");
    }
  }
}

// ---- the data set ----

TEST(DenomDataSet, HasTheSchemaFieldsThenCalculatedThenPackageFields) {
  const TDateTime Before = Now();
  IMemDataSet DS = TDenom7391::CreateDataset();
  EXPECT_EQ(DS->GetName(), u"Denominations");
  EXPECT_EQ(DS->GetRecordClass(), TDenom7391::StaticClass());
  // The timestamp is set to the current time at creation. One second, which is 1/86400 of a day,
  // is allowed on each side.
  EXPECT_GE(DS->GetTimestamp(), Before - 1.0 / 86400);
  EXPECT_LE(DS->GetTimestamp(), Now() + 1.0 / 86400);

  // There are 10 stored fields and 4 calculated ones, then five fields for each kind from 247 to
  // 255 (45), then nine CContent2 fields, giving 68 in all.
  std::vector<std::pair<UnicodeString, TMemFieldType>> Expected = {
      {u"Key", mftInteger},       {u"WeightRef1", mftDouble}, {u"SDRef1", mftDouble},
      {u"WeightCal1", mftDouble}, {u"SDCal1", mftDouble},     {u"WeightRef2", mftDouble},
      {u"SDRef2", mftDouble},     {u"WeightCal2", mftDouble}, {u"SDCal2", mftDouble},
      {u"RidudValue", mftDouble}, {u"Typ", mftByte},          {u"Currency", mftUnicodeString},
      {u"Value", mftDouble},      {u"Active", mftBoolean}};
  for (int K = 247; K <= 255; ++K) {
    const UnicodeString N = IntToStr(K);
    Expected.push_back({u"CContent" + N, mftWord});
    Expected.push_back({u"CWeightRef" + N, mftDouble});
    Expected.push_back({u"CSDRef" + N, mftDouble});
    Expected.push_back({u"CWeightCal" + N, mftDouble});
    Expected.push_back({u"CSDCal" + N, mftDouble});
  }
  for (int K = 247; K <= 255; ++K)
    Expected.push_back({u"CContent2" + IntToStr(K), mftWord});
  ASSERT_EQ(DS->GetFieldCount(), static_cast<int32_t>(Expected.size()));
  for (int32_t F = 0; F < DS->GetFieldCount(); ++F) {
    EXPECT_EQ(DS->GetFieldName(F), Expected[F].first) << F;
    EXPECT_EQ(DS->GetFieldType(F), Expected[F].second) << F;
    EXPECT_EQ(DS->GetFieldFlags(F).Contains(mffCalculated), F >= 10 && F <= 13) << F;
  }
  // The single index is ordered and unique on Key, which is why a second record with the same key
  // is rejected.
  ASSERT_EQ(DS->GetIndexCount(), 1);
  EXPECT_EQ(DS->GetIndexField(0), 0);
  EXPECT_EQ(DS->GetIndexType(0), mitOrderedUnique);
  EXPECT_TRUE(TDenom7391::IsDenominationDataSet(*DS));
}

TEST(DenomDataSet, CalculatedFieldsFollowTheKeyAndTheUsersChoice) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* Coin = AddParsed(DS, CoinRecord);
  EXPECT_EQ(Coin->GetByteFieldN(u"Typ"), 1);
  EXPECT_EQ(Coin->GetUnicodeStringFieldN(u"Currency"), u"EUR");
  EXPECT_DOUBLE_EQ(Coin->GetDoubleFieldN(u"Value"), 0.5);
  EXPECT_TRUE(Coin->GetBoolFieldN(u"Active"));
  // The calculated Active field reports the user's choice, not the key bit, so the two can
  // disagree.
  Coin->SetSelectedActive(false);
  EXPECT_FALSE(Coin->GetBoolFieldN(u"Active"));
  EXPECT_TRUE(Coin->Active()) << "the key bit is not the user's choice";

  TDenom7391* Voucher = AddDenom(DS);
  Voucher->SetKey(KeyOf(3, false, u"EUR", 0x07));
  EXPECT_EQ(Voucher->GetByteFieldN(u"Typ"), 3);
  // Type 3 has no currency or value, so those calculated fields read as null.
  EXPECT_TRUE(Voucher->GetNullN(u"Currency"));
  EXPECT_TRUE(Voucher->GetNullN(u"Value"));

  TDenom7391* Blank = AddDenom(DS);
  EXPECT_TRUE(Blank->GetNullN(u"Typ"));
  EXPECT_TRUE(Blank->GetNullN(u"Currency"));
  // Active is not null even on a record without a key.
  EXPECT_FALSE(Blank->GetNullN(u"Active"));
}

// ---- package slots ----

TEST(DenomPackages, ContentAndMarkerShareOneWordWithoutDisturbingEachOther) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* D = AddDenom(DS);
  D->SetKey(CoinKey);
  D->SetPackageContent1(250, 40);
  D->SetPackageSubText1(250, 3);
  // Marker and content share one word as marker × 1000 + content, so marker 3 with content 40
  // gives 3040.
  EXPECT_EQ(D->GetWordFieldN(u"CContent250"), 3040);
  EXPECT_EQ(D->PackageContent1(250), 40);
  EXPECT_EQ(D->PackageSubText1(250), 3);
  D->SetPackageContent1(250, 25);
  EXPECT_EQ(D->GetWordFieldN(u"CContent250"), 3025);
  D->SetPackageSubText2(250, 2);
  D->SetPackageContent2(250, 999);
  EXPECT_EQ(D->GetWordFieldN(u"CContent2250"), 2999);
  EXPECT_EQ(D->PackageContent2(250), 999);
  EXPECT_EQ(D->PackageSubText2(250), 2);

  D->SetPackageWeight1(251, 1.25);
  D->SetPackageSD1(251, 0.01);
  D->SetPackageWeight2(251, 1.5);
  D->SetPackageSD2(251, 0.02);
  // Slot 1 of a package uses the CWeightRef and CSDRef fields, and slot 2 uses CWeightCal and
  // CSDCal.
  EXPECT_EQ(D->GetDoubleFieldN(u"CWeightRef251"), 1.25);
  EXPECT_EQ(D->GetDoubleFieldN(u"CSDRef251"), 0.01);
  EXPECT_EQ(D->GetDoubleFieldN(u"CWeightCal251"), 1.5);
  EXPECT_EQ(D->GetDoubleFieldN(u"CSDCal251"), 0.02);
  EXPECT_EQ(D->PackageWeight2(251), 1.5);
  EXPECT_EQ(D->PackageSD2(251), 0.02);
  EXPECT_EQ(D->PackageContent1(252), 0) << "a null slot reads as empty";
}

TEST(DenomPackages, ValuesTheWordCannotHoldAreRefusedAndLowKindsAreAssertions) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* D = AddDenom(DS);
  D->SetKey(CoinKey);
  D->SetPackageSubText1(250, 1);
  D->SetPackageContent1(250, 40);
  // Content must stay below 1000, and a refused set leaves the word unchanged at 1040.
  EXPECT_THROW(D->SetPackageContent1(250, 1000), ERangeError); // would read back as marker 2, content 0
  EXPECT_THROW(D->SetPackageSubText1(250, 66), ERangeError);   // 66040 does not fit 16 bits
  EXPECT_EQ(D->GetWordFieldN(u"CContent250"), 1040);
  // Marker 65 still fits, since 65 × 1000 + 40 = 65040 is at most 65535.
  D->SetPackageSubText1(250, 65);
  EXPECT_EQ(D->PackageSubText1(250), 65);
  // Kinds below 247 are not package kinds, so getters and setters assert.
  EXPECT_THROW(D->PackageContent1(246), EAssertionFailed);
  EXPECT_THROW(D->SetPackageWeight2(0, 1.0), EAssertionFailed);
}

// ---- parsing ----

TEST(DenomParse, ReadsWeightsInMilligramsAndDeviationsInHundredThousandthsOfAGram) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* Coin = AddParsed(DS, CoinRecord);
  // Going by the pair test, 7.8 g and 0.025 g are stored as 0x1E78 (7800 mg) and 0x09C4 (2500
  // units of 0.00001 g).
  EXPECT_DOUBLE_EQ(Coin->WeightRef1(), 7.8);
  EXPECT_DOUBLE_EQ(Coin->SDRef1(), 0.025);
  EXPECT_DOUBLE_EQ(Coin->WeightCal1(), 7.81);
  EXPECT_DOUBLE_EQ(Coin->SDCal1(), 0.02);
  EXPECT_EQ(Coin->WeightRef2(), 0);
  // A coin without a second version reads its second pair as 0, not null, while RidudValue stays
  // null.
  EXPECT_FALSE(Coin->GetNull(dfWeightRef2));
  EXPECT_TRUE(Coin->GetNull(dfRidudValue));

  TDenom7391* Note = AddParsed(DS, NoteRecord);
  EXPECT_EQ(Note->Typ(), 2);
  EXPECT_DOUBLE_EQ(Note->DenomValue(), 10);
  EXPECT_DOUBLE_EQ(Note->WeightRef1(), 0.7);
  EXPECT_DOUBLE_EQ(Note->SDRef1(), 0.005);
  EXPECT_DOUBLE_EQ(Note->WeightCal1(), 0.702);
  EXPECT_DOUBLE_EQ(Note->SDCal1(), 0.004);
  EXPECT_DOUBLE_EQ(Note->WeightRef2(), 0.69);
  EXPECT_DOUBLE_EQ(Note->SDRef2(), 0.006);
  EXPECT_EQ(Note->WeightCal2(), 0);
  EXPECT_EQ(Note->SDCal2(), 0);
  EXPECT_EQ(TDenom7391::FindKey(*DS, NoteKey), Note);
}

TEST(DenomParse, OtherItemsReadTheirMoneyValueInsteadOfASecondVersion) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  // Voucher, inactive: bytes 12-14 = 0x000102 (258) x 0.01 x 256 = 660.48, plus byte 15 (3).
  TDenom7391* V = AddParsed(DS, "03 16 B2 07 00 64 00 0A 00 00 00 00 00 01 02 03 AA BB CC DD");
  EXPECT_EQ(V->Typ(), 3);
  EXPECT_FALSE(V->Active());
  EXPECT_FALSE(V->SelectedActive());
  EXPECT_EQ(V->ItemSeq(), 0x07);
  // 0x0064 is 100 mg, which is 0.1 g, and 0x000A is 10 units, which is 0.0001 g. The
  // second-version fields stay null for this type.
  EXPECT_DOUBLE_EQ(V->WeightRef1(), 0.1);
  EXPECT_DOUBLE_EQ(V->SDRef1(), 0.0001);
  EXPECT_NEAR(V->RidudValue(), 663.48, 1e-9);
  EXPECT_TRUE(V->GetNull(dfWeightRef2));
  EXPECT_TRUE(V->GetNull(dfSDCal2));
}

TEST(DenomParse, RefusesRecordsThatAreNoDenomination) {
  struct Case {
    const char* Bytes;
    // Keys of all 00 or all FF are refused before the key is stored. The other cases store the key
    // first and refuse afterwards.
    bool KeyStored; // whether the key was taken before the refusal
    const char* Why;
  } Cases[] = {
      {"00 00 00 00 1E 78 09 C4 00 00 00 00 00 00 00 00 00 00 00 00", false, "key bytes all 00"},
      {"FF FF FF FF 1E 78 09 C4 00 00 00 00 00 00 00 00 00 00 00 00", false, "key bytes all FF"},
      {"01 96 B2 15 00 00 00 00 1E 82 07 D0 00 00 00 00 00 00 00 00", true, "first pair all 00"},
      {"01 96 B2 15 FF FF FF FF 1E 82 07 D0 00 00 00 00 00 00 00 00", true, "first pair all FF"},
      {"07 96 B2 15 1E 78 09 C4 00 00 00 00 00 00 00 00 00 00 00 00", true, "type 7"},
      {"FA 96 B2 15 1E 78 09 C4 00 00 00 00 00 00 00 00 00 00 00 00", true, "a package record"},
      {"00 96 B2 15 1E 78 09 C4 00 00 00 00 00 00 00 00 00 00 00 00", true, "type 0"},
  };
  for (const Case& C : Cases) {
    IMemDataSet DS = TDenom7391::CreateDataset();
    const std::vector<uint8_t> Bytes = Hex(C.Bytes);
    TDenom7391* D = AddDenom(DS);
    // The preset key 12345 shows that a refusal before the key step turns the key into null rather
    // than leaving the old value.
    D->SetKey(12345);
    EXPECT_FALSE(D->Parse(RecordOf(Bytes))) << C.Why;
    EXPECT_EQ(D->GetNull(dfKey), !C.KeyStored) << C.Why;
    // On every refusal no weight is stored.
    EXPECT_TRUE(D->GetNull(dfWeightRef1)) << C.Why;
  }
}

TEST(DenomParse, ADuplicateKeyIsRefusedAndLeavesTheRecordWithoutKey) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* First = AddParsed(DS, CoinRecord);
  TDenom7391* Second = AddDenom(DS);
  const std::vector<uint8_t> Bytes = Hex(CoinRecord);
  // The unique index refuses the second key, and the record is left without a key while the first
  // one stays findable.
  EXPECT_FALSE(Second->Parse(RecordOf(Bytes)));
  EXPECT_TRUE(Second->GetNull(dfKey));
  EXPECT_EQ(TDenom7391::FindKey(*DS, CoinKey), First);
  // The same denomination with the other Active bit is another key.
  TDenom7391* Inactive = AddParsed(DS, "01 16 B2 15 1E 78 09 C4 1E 82 07 D0 00 00 00 00 00 00 00 00");
  EXPECT_EQ(static_cast<uint32_t>(Inactive->Key()), 0x8116B215u);
  EXPECT_FALSE(Inactive->SelectedActive());
}

TEST(DenomParse, StoresTheCalculatedValuesWhereATableFromAFileHoldsThemAsFields) {
  // A data set loaded from bytes stores Typ, Currency, Value and Active as ordinary fields, so
  // Parse has to write them. For a voucher, Active is stored as false rather than left null.
  IMemDataSet Loaded = TDenom7391::LoadFromBytes(DataSetToBytes(TDenom7391::CreateDataset()));
  ASSERT_TRUE(Loaded);
  ASSERT_FALSE(Loaded->GetFieldFlags(Loaded->GetFieldIndex(u"Typ")).Contains(mffCalculated));
  TDenom7391* Coin = AddParsed(Loaded, CoinRecord);
  EXPECT_EQ(Coin->GetByteFieldN(u"Typ"), 1);
  EXPECT_EQ(Coin->GetUnicodeStringFieldN(u"Currency"), u"EUR");
  EXPECT_DOUBLE_EQ(Coin->GetDoubleFieldN(u"Value"), 0.5);
  EXPECT_TRUE(Coin->GetBoolFieldN(u"Active"));
  TDenom7391* Voucher = AddParsed(Loaded, "03 16 B2 07 00 64 00 0A 00 00 00 00 00 00 01 00 00 00 00 00");
  EXPECT_EQ(Voucher->GetByteFieldN(u"Typ"), 3);
  EXPECT_TRUE(Voucher->GetNullN(u"Currency"));
  EXPECT_TRUE(Voucher->GetNullN(u"Value"));
  EXPECT_FALSE(Voucher->GetBoolFieldN(u"Active"));
  EXPECT_FALSE(Voucher->GetNullN(u"Active"));
}

// ---- package records into their parent ----

TEST(DenomUpdateParent, StoresWeightsMarkersAndContentsInThePackageSlots) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* Note = AddParsed(DS, NoteRecord);
  const std::vector<uint8_t> Bundle = Hex(BundleRecord), Sleeve = Hex(SleeveRecord);
  // Each package record finds its parent by key and fills its slot. Kind 255 gets the word 3050 in
  // slot 1 and 0 in slot 2, and kind 254 stays null.
  ASSERT_TRUE(TDenom7391::UpdateParent(RecordOf(Bundle), DS));
  ASSERT_TRUE(TDenom7391::UpdateParent(RecordOf(Sleeve), DS));
  EXPECT_DOUBLE_EQ(Note->PackageWeight1(253), 2.0);
  EXPECT_DOUBLE_EQ(Note->PackageSD1(253), 0.1);
  EXPECT_DOUBLE_EQ(Note->PackageWeight2(253), 2.1);
  EXPECT_DOUBLE_EQ(Note->PackageSD2(253), 0.2);
  EXPECT_EQ(Note->PackageSubText1(253), 1);
  EXPECT_EQ(Note->PackageContent1(253), 100);
  EXPECT_EQ(Note->PackageSubText2(253), 2);
  EXPECT_EQ(Note->PackageContent2(253), 100);
  EXPECT_EQ(Note->GetWordFieldN(u"CContent255"), 3050);
  EXPECT_EQ(Note->GetWordFieldN(u"CContent2255"), 0);
  EXPECT_TRUE(Note->GetNullN(u"CContent254"));
}

// The parent is looked up with the package's key, so a note package with a coin's key, a coin
// package with a note's key or the other Active bit all fail. Markers and contents must fit the
// word scheme, and on failure nothing is stored.
TEST(DenomUpdateParent, FailsWithoutParentOrForWhatASlotCannotHold) {
  struct Case {
    const char* Bytes;
    const char* Why;
  } Cases[] = {
      {"FD 96 B2 15 07 D0 27 10 08 34 4E 20 00 01 00 64 00 02 00 64", "a note package of a coin's key"},
      {"FA 96 B2 11 05 DC 13 88 05 F0 0F A0 00 00 00 28 00 00 00 28", "a coin package of a note's key"},
      {"FA 16 B2 15 05 DC 13 88 05 F0 0F A0 00 00 00 28 00 00 00 28", "the parent's other Active bit"},
      {"01 96 B2 15 05 DC 13 88 05 F0 0F A0 00 00 00 28 00 00 00 28", "first byte below 247"},
      {"F6 96 B2 15 05 DC 13 88 05 F0 0F A0 00 00 00 28 00 00 00 28", "first byte 246"},
      {"FA 96 B2 15 05 DC 13 88 05 F0 0F A0 01 00 00 28 00 00 00 28", "marker 1 above 255"},
      {"FA 96 B2 15 05 DC 13 88 05 F0 0F A0 00 00 00 28 01 00 00 28", "marker 2 above 255"},
      {"FA 96 B2 15 05 DC 13 88 05 F0 0F A0 00 00 03 E8 00 00 00 28", "content 1000"},
      {"FA 96 B2 15 05 DC 13 88 05 F0 0F A0 00 42 00 00 00 00 00 28", "marker 66: 66000 is no word"},
  };
  for (const Case& C : Cases) {
    IMemDataSet DS = TDenom7391::CreateDataset();
    TDenom7391* Coin = AddParsed(DS, CoinRecord);
    const std::vector<uint8_t> Bytes = Hex(C.Bytes);
    EXPECT_FALSE(TDenom7391::UpdateParent(RecordOf(Bytes), DS)) << C.Why;
    EXPECT_TRUE(Coin->GetNullN(u"CWeightRef250")) << C.Why << ": nothing stored";
    EXPECT_TRUE(Coin->GetNullN(u"CContent250")) << C.Why;
  }
  IMemDataSet Empty = TDenom7391::CreateDataset();
  const std::vector<uint8_t> Roll = Hex(RollRecord);
  // A table with no parent refuses any package.
  EXPECT_FALSE(TDenom7391::UpdateParent(RecordOf(Roll), Empty));
}

// ---- writing records ----

TEST(DenomToBlob, WritesTheHandMadeRecordsByteForByte) {
  IMemDataSet DS = MakeEuroTable();
  const TDenom7391* Coin = TDenom7391::FindKey(*DS, CoinKey);
  const TDenom7391* Note = TDenom7391::FindKey(*DS, NoteKey);
  struct Case {
    const TDenom7391* Record;
    uint8_t ATyp;
    bool Valid;
    std::string Bytes;
  } Cases[] = {
      {Coin, 0, true, Plain(CoinRecord)},     {Note, 0, true, Plain(NoteRecord)},
      {Coin, 250, true, Plain(RollRecord)},   {Coin, 251, true, Plain(BagRecord)},
      {Note, 253, true, Plain(BundleRecord)}, {Note, 255, true, Plain(SleeveRecord)},
      {Note, 254, false, Zeros(20)},          {Coin, 247, false, Zeros(20)},
  };
  for (const Case& C : Cases) {
    // Valid starts as the opposite of the expected answer, so ToBlob must really set it.
    bool Valid = !C.Valid;
    EXPECT_EQ(BlobOf(*C.Record, C.ATyp, Valid), C.Bytes) << int(C.ATyp);
    EXPECT_EQ(Valid, C.Valid) << int(C.ATyp);
  }
  // Types that are neither the denomination nor a package are refused and leave the buffer alone.
  for (const uint8_t ATyp : {1, 2, 6, 200, 246}) {
    bool Valid = true;
    EXPECT_EQ(BlobOf(*Coin, ATyp, Valid), std::string(40, 'E')) << int(ATyp);
    EXPECT_FALSE(Valid);
  }
}

TEST(DenomToBlob, APairIsValidUpToFiftyGramsAndHalfAGram) {
  struct Case {
    double Weight, SD;
    bool Valid;
    // A weight may run from 0 to 50 g and an SD from 0 to 0.5 g, and NaN is refused. Tiny values
    // write as 0, so 0.0001 g gives 0 mg and 0.000004 g gives 0 units. 0.0025 g and 0.0035 g come
    // out as 2 mg and 4 mg.
    const char* Pair; // bytes 4-7 when valid
  } Cases[] = {
      {50.0, 0.5, true, "C350C350"},
      {50.0005, 0, false, ""},
      {50.0001, 0, false, ""},
      {0, 0.500001, false, ""},
      {-0.001, 0, false, ""},
      {0, -0.00001, false, ""},
      {0, 0, true, "00000000"},
      {7.8, 0.025, true, "1E7809C4"},
      {0.0025, 0, true, "00020000"},
      {0.0035, 0, true, "00040000"},
      {NAN, 0, false, ""},
      {0, NAN, false, ""},
      {0.0001, 0.000004, true, "00000000"},
  };
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* D = AddDenom(DS);
  D->SetKey(CoinKey);
  D->SetWeightCal1(1.0);
  D->SetSDCal1(0.01);
  for (const Case& C : Cases) {
    D->SetWeightRef1(C.Weight);
    D->SetSDRef1(C.SD);
    bool Valid = !C.Valid;
    const std::string Bytes = BlobOf(*D, 0, Valid);
    EXPECT_EQ(Valid, C.Valid) << C.Weight << " " << C.SD;
    if (C.Valid) {
      // The calibrated pair 1.0 g and 0.01 g is written as 03E8 03E8, that is 1000 mg and 1000
      // units.
      EXPECT_EQ(Bytes, "0196B215" + std::string(C.Pair) + "03E803E8" + Zeros(8)) << C.Weight << " " << C.SD;
    } else {
      // An invalid pair fails the whole record, yet the key and the calibrated pair are still
      // written while the bad pair stays zero.
      EXPECT_EQ(Bytes.substr(0, 8), "0196B215") << "the denomination's identity is still written";
      EXPECT_EQ(Bytes.substr(8, 8), Zeros(4)) << "an unwritable pair stays zero";
    }
  }
}

TEST(DenomToBlob, PackagesNeedAContentAndValidPairs) {
  IMemDataSet DS = MakeEuroTable();
  TDenom7391* Coin = TDenom7391::FindKey(*DS, CoinKey);
  bool Valid = true;
  Coin->SetPackageContent1(251, 0);
  // A package needs a nonzero content in at least one slot, and also valid reference and
  // calibrated pairs.
  EXPECT_EQ(BlobOf(*Coin, 251, Valid), Zeros(20)) << "both contents 0";
  EXPECT_FALSE(Valid);
  Coin->SetPackageContent2(251, 7);
  // The package record starts with the kind itself, 0xFB, followed by the parent's other key
  // bytes, and content 7 of slot 2 fills the last bytes.
  EXPECT_EQ(BlobOf(*Coin, 251, Valid), "FB96B2154E20C35000000000"
                                       "00000000"
                                       "00000007");
  EXPECT_TRUE(Valid);
  Coin->SetPackageSD2(251, 0.6);
  EXPECT_EQ(BlobOf(*Coin, 251, Valid), Zeros(20)) << "calibrated pair out of range";
  EXPECT_FALSE(Valid);
  Coin->SetPackageSD2(251, 0.5);
  Coin->SetPackageWeight1(251, 50.0005);
  EXPECT_EQ(BlobOf(*Coin, 251, Valid), Zeros(20)) << "reference pair out of range";
  EXPECT_FALSE(Valid);
}

TEST(DenomToBlob, OtherItemsLeaveTheirLastEightBytesZeroAndKeylessRecordsAreRefused) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* V = AddParsed(DS, "04 16 B2 07 00 64 00 0A 00 65 00 0B 00 01 02 03 AA BB CC DD");
  // Types other than 1 and 2 write no second-version data, so the set weight does not appear.
  V->SetWeightRef2(1.0); // not written for this type
  bool Valid = false;
  EXPECT_EQ(BlobOf(*V, 0, Valid), "0416B2070064000A0065000B" + Zeros(8));
  EXPECT_TRUE(Valid);

  TDenom7391* Blank = AddDenom(DS);
  Blank->SetWeightRef1(1.0);
  EXPECT_EQ(BlobOf(*Blank, 0, Valid), Zeros(20));
  EXPECT_FALSE(Valid) << "a record without key would end the scale's table";
  Blank->SetKey(KeyOf(7, true, u"EUR", 0x15));
  EXPECT_EQ(BlobOf(*Blank, 0, Valid), Zeros(20));
  EXPECT_FALSE(Valid) << "type 7 is no denomination";
}

// ---- device order ----

TEST(DenomSortDevice, OrdersByTypeCurrencyMultiplierAndMantissaValueIgnoringActive) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  struct Entry {
    uint8_t Typ;
    bool Active;
    const char16_t* Currency;
    uint8_t Code;
  } Entries[] = {
      {2, true, u"EUR", 0x11},  {1, true, u"EUR", 0x22},  {1, false, u"EUR", 0x15}, {1, true, u"EUR", 0x19},
      {1, false, u"EUR", 0x12}, {1, true, u"EUR", 0x11},  {1, true, u"EUR", 0x1A},  {1, true, u"CHF", 0x25},
      {1, false, u"EUR", 0x01}, {1, true, u"EUR", 0x05},  {1, false, u"EUR", 0x21}, {3, true, u"AAA", 0x01},
      {1, true, u"EUR", 0x02},  {2, false, u"CHF", 0x21}, {1, true, u"EUR", 0x18},
  };
  for (const Entry& E : Entries)
    AddDenom(DS)->SetKey(KeyOf(E.Typ, E.Active, E.Currency, E.Code));
  // SortDevice compares by type, then currency, then value, and the Active bit plays no part.
  DS->Sort([](TMemRecord* A, TMemRecord* B) { return TDenom7391::SortDevice(A, B); });
  std::vector<std::pair<UnicodeString, double>> Order;
  for (TMemRecord* R : DS->All()) {
    const auto* D = static_cast<TDenom7391*>(R);
    Order.push_back({D->Currency() + u" " + IntToStr(D->Typ()), D->DenomValue()});
  }
  const std::vector<std::pair<UnicodeString, double>> Expected = {
      {u"CHF 1", 5},     {u"EUR 1", 0.01}, {u"EUR 1", 0.02}, {u"EUR 1", 0.05}, {u"EUR 1", 0.1},
      {u"EUR 1", 0.125}, {u"EUR 1", 0.2},  {u"EUR 1", 0.25}, {u"EUR 1", 0.5},  {u"EUR 1", 0.8},
      {u"EUR 1", 1},     {u"EUR 1", 2},    {u"CHF 2", 100},  {u"EUR 2", 10},   {u"AAA 3", 0.1},
  };
  ASSERT_EQ(Order.size(), Expected.size());
  for (size_t I = 0; I < Order.size(); ++I) {
    EXPECT_EQ(Order[I].first, Expected[I].first) << I;
    EXPECT_NEAR(Order[I].second, Expected[I].second, 1e-9) << I;
  }
}

TEST(DenomSortDevice, KeysThatDifferOnlyInTheActiveBitTie) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* A = AddDenom(DS);
  TDenom7391* B = AddDenom(DS);
  A->SetKey(KeyOf(1, true, u"EUR", 0x15));
  B->SetKey(KeyOf(1, false, u"EUR", 0x15));
  // For keys equal apart from the Active bit, SortDevice answers true in both directions. When
  // only the value codes differ, only the lower one comes first.
  EXPECT_TRUE(TDenom7391::SortDevice(A, B));
  EXPECT_TRUE(TDenom7391::SortDevice(B, A));
  B->SetKey(KeyOf(1, false, u"EUR", 0x16));
  EXPECT_TRUE(TDenom7391::SortDevice(A, B));
  EXPECT_FALSE(TDenom7391::SortDevice(B, A));
}

// ---- package normalisation ----

namespace {

// This is one package slot, as in marker, content, reference weight and SD.
struct TSlot {
  uint16_t Marker, Content;
  double Weight, SD;
};

// The markers used stay small enough that marker × 1000 + content fits the word, so no set throws
// ERangeError.
void SetSlots(TDenom7391& D, uint8_t Kind, const TSlot& S1, const TSlot& S2) {
  D.SetPackageSubText1(Kind, S1.Marker);
  D.SetPackageContent1(Kind, S1.Content);
  D.SetPackageWeight1(Kind, S1.Weight);
  D.SetPackageSD1(Kind, S1.SD);
  D.SetPackageSubText2(Kind, S2.Marker);
  D.SetPackageContent2(Kind, S2.Content);
  D.SetPackageWeight2(Kind, S2.Weight);
  D.SetPackageSD2(Kind, S2.SD);
}

void ExpectSlots(const TDenom7391& D, uint8_t Kind, const TSlot& S1, const TSlot& S2, const char* Why) {
  EXPECT_EQ(D.PackageSubText1(Kind), S1.Marker) << Why;
  EXPECT_EQ(D.PackageContent1(Kind), S1.Content) << Why;
  EXPECT_EQ(D.PackageWeight1(Kind), S1.Weight) << Why;
  EXPECT_EQ(D.PackageSD1(Kind), S1.SD) << Why;
  EXPECT_EQ(D.PackageSubText2(Kind), S2.Marker) << Why;
  EXPECT_EQ(D.PackageContent2(Kind), S2.Content) << Why;
  EXPECT_EQ(D.PackageWeight2(Kind), S2.Weight) << Why;
  EXPECT_EQ(D.PackageSD2(Kind), S2.SD) << Why;
}

} // namespace

TEST(DenomCorrectPackages, OneVersionTakesSlotTwoOfVersionTwoIntoSlotOne) {
  // The worked example: one version, kind 250 with marker 2 and content 25 in slot 2.
  IMemDataSet DS = TDenom7391::CreateDataset();
  // CoinRecord's second reference weight is 0, so the coin counts as having one version.
  TDenom7391* D = AddParsed(DS, CoinRecord);
  SetSlots(*D, 250, {0, 0, 0, 0}, {2, 25, 1.2, 0.03});
  TDenom7391::CorrectPackages(DS);
  ExpectSlots(*D, 250, {0, 25, 1.2, 0.03}, {0, 0, 0, 0}, "example");
}

// A WeightRef2 above 0 means two versions, while 0 or a negative value means one, and a WeightRef1
// of 0 leaves the slots alone. With one version, a marker 1 slot is dropped, a marker 2 slot moves
// up, marker 3 becomes 0 and slots with empty contents stay. With two versions, an unmarked filled
// slot 1 gets marker 1.
TEST(DenomCorrectPackages, NormalisesEverySlotByTheNumberOfVersions) {
  struct Case {
    double WeightRef1, WeightRef2;
    TSlot In1, In2, Out1, Out2;
    const char* Why;
  } Cases[] = {
      {7.8,
       0,
       {1, 40, 1.5, 0.05},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       "slot of version 1 alone is dropped"},
      {7.8,
       0,
       {1, 40, 1.5, 0.05},
       {2, 25, 1.2, 0.03},
       {0, 25, 1.2, 0.03},
       {0, 0, 0, 0},
       "then version 2 moves up"},
      {7.8, 0, {3, 50, 1.5, 0.05}, {0, 0, 0, 0}, {0, 50, 1.5, 0.05}, {0, 0, 0, 0}, "marker 3 becomes 0"},
      {7.8,
       0,
       {3, 50, 1.5, 0.05},
       {2, 25, 1.2, 0.03},
       {0, 25, 1.2, 0.03},
       {0, 0, 0, 0},
       "moved slot replaces it"},
      {7.8,
       0,
       {0, 40, 1.5, 0.05},
       {0, 40, 1.6, 0.04},
       {0, 40, 1.5, 0.05},
       {0, 40, 1.6, 0.04},
       "plain slots stay"},
      {7.8,
       0,
       {1, 0, 1.5, 0.05},
       {2, 0, 1.2, 0.03},
       {1, 0, 1.5, 0.05},
       {2, 0, 1.2, 0.03},
       "empty slots stay"},
      {7.8,
       -1,
       {3, 50, 1.5, 0.05},
       {0, 0, 0, 0},
       {0, 50, 1.5, 0.05},
       {0, 0, 0, 0},
       "a negative 2nd weight: one"},
      {7.8,
       7.5,
       {0, 40, 1.5, 0.05},
       {0, 40, 1.6, 0.04},
       {1, 40, 1.5, 0.05},
       {0, 40, 1.6, 0.04},
       "two: slot 1 is v1"},
      {7.8,
       7.5,
       {3, 50, 1.5, 0.05},
       {2, 25, 1.2, 0.03},
       {3, 50, 1.5, 0.05},
       {2, 25, 1.2, 0.03},
       "two: marked stay"},
      {7.8,
       7.5,
       {0, 0, 1.5, 0.05},
       {0, 0, 0, 0},
       {0, 0, 1.5, 0.05},
       {0, 0, 0, 0},
       "two: empty stays unmarked"},
      {0,
       0,
       {1, 40, 1.5, 0.05},
       {2, 25, 1.2, 0.03},
       {1, 40, 1.5, 0.05},
       {2, 25, 1.2, 0.03},
       "no reference weight"},
  };
  for (const Case& C : Cases) {
    IMemDataSet DS = TDenom7391::CreateDataset();
    TDenom7391* D = AddDenom(DS);
    D->SetKey(CoinKey);
    D->SetWeightRef1(C.WeightRef1);
    D->SetWeightRef2(C.WeightRef2);
    // Each rule is checked on kinds 247, 251 and 255 alike, so it does not depend on the kind.
    for (const uint8_t Kind : {247, 251, 255})
      SetSlots(*D, Kind, C.In1, C.In2);
    TDenom7391::CorrectPackages(DS);
    for (const uint8_t Kind : {247, 251, 255})
      ExpectSlots(*D, Kind, C.Out1, C.Out2, C.Why);
  }
  // A null data set handle is accepted and left as it is.
  TDenom7391::CorrectPackages(IMemDataSet()); // nothing to do
}

// ---- checking a data set ----

TEST(DenomCheckDataset, AcceptsDenominationTablesAndTakesTheUsersChoiceFromTheKeys) {
  // A null handle, a data set of another record class, or the class without the denomination
  // fields are all rejected.
  EXPECT_FALSE(TDenom7391::CheckDataset(IMemDataSet()));
  EXPECT_FALSE(TDenom7391::CheckDataset(CreateDataSet(u"Denominations", Denom7391Schema)))
      << "records of another class";
  EXPECT_FALSE(TDenom7391::CheckDataset(CreateDataSet(u"X", u"ID:int#Name:str", TDenom7391::StaticClass())))
      << "the class without the fields";

  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* Coin = AddParsed(DS, CoinRecord);
  TDenom7391* Inactive = AddParsed(DS, "01 16 B2 12 1E 78 09 C4 1E 82 07 D0 00 00 00 00 00 00 00 00");
  Coin->SetSelectedActive(false);
  Inactive->SetSelectedActive(true);
  const int32_t Fields = DS->GetFieldCount();
  // Acceptance resets every user choice from its key bit, so both manual changes are undone, and
  // no field is added.
  EXPECT_TRUE(TDenom7391::CheckDataset(DS));
  EXPECT_TRUE(Coin->SelectedActive());
  EXPECT_FALSE(Inactive->SelectedActive());
  EXPECT_EQ(DS->GetFieldCount(), Fields) << "Active is there already";
}

// ---- texts and details ----

TEST(DenomDesc, NamesCurrencyTypeAndValueInTheUsersNumberFormat) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  TDenom7391* Coin = AddParsed(DS, CoinRecord);
  TDenom7391* Note = AddParsed(DS, NoteRecord);
  EXPECT_EQ(Coin->GetDesc(), u"EUR Coin 0.5");
  EXPECT_EQ(Note->GetDesc(), u"EUR Note 10");
  TDenom7391* Voucher = AddDenom(DS);
  Voucher->SetKey(KeyOf(3, false, u"EUR", 0x22));
  // Type 3 is named "T3" where coins and notes get "Coin" and "Note".
  EXPECT_EQ(Voucher->GetDesc(), u"EUR T3 20");

  const TFormatSettings Saved = UserFormatSettings();
  TFormatSettings Comma = Saved;
  Comma.DecimalSeparator = u',';
  SetUserFormatSettings(Comma);
  const UnicodeString WithComma = Coin->GetDesc();
  // The user settings are restored before the check, so the comma separator does not carry over
  // into later tests.
  SetUserFormatSettings(Saved);
  EXPECT_EQ(WithComma, u"EUR Coin 0,5");
}

TEST(DenomDetails, VersionRowThenOneRowPerPackageKindOfTheType) {
  IMemDataSet DS = MakeEuroTable();
  TDenom7391* Coin = TDenom7391::FindKey(*DS, CoinKey);
  TDenom7391* Note = TDenom7391::FindKey(*DS, NoteKey);
  // The Clip slot has content 0 for version 1 and 30 for version 2, so its content reads null in
  // the version 1 rows and 30 in the version 2 rows.
  Note->SetPackageContent1(254, 0);
  Note->SetPackageContent2(254, 30);

  struct Row {
    int32_t ID;
    const char16_t* Description;
    int Content;       // -1: null
    double Weight, SD; // -1: null
  };
  const auto Check = [](const IMemDataSet& D, const std::vector<Row>& Rows, const char* Why) {
    ASSERT_EQ(D->GetRecordCount(), static_cast<int32_t>(Rows.size())) << Why;
    size_t I = 0;
    for (TMemRecord* R : D->All()) {
      const Row& E = Rows[I++];
      EXPECT_EQ(R->GetIntField(0), E.ID) << Why;
      EXPECT_EQ(R->GetUnicodeStringField(1), E.Description) << Why;
      EXPECT_EQ(R->GetNull(2), E.Content < 0) << Why << " " << E.ID;
      EXPECT_EQ(R->GetWordField(2), E.Content < 0 ? 0 : E.Content) << Why << " " << E.ID;
      EXPECT_EQ(R->GetNull(3), E.Weight < 0) << Why << " " << E.ID;
      EXPECT_EQ(R->GetDoubleField(3), E.Weight < 0 ? 0 : E.Weight) << Why << " " << E.ID;
      EXPECT_EQ(R->GetDoubleField(4), E.SD < 0 ? 0 : E.SD) << Why << " " << E.ID;
      EXPECT_EQ(R->GetNull(4), E.SD < 0) << Why << " " << E.ID;
    }
  };

  // Row 1 or 2 is the version, carrying the calibrated weight and SD of that version. One row
  // follows for each package kind of the type: 250 and 251 for coins, 253 to 255 for notes. A
  // content of 0 reads as null, and package rows have null weight and SD.
  IMemDataSet C1 = Coin->GetDetailDataset(1);
  EXPECT_EQ(C1->GetName(), u"EUR Coin 0.5");
  const std::pair<const char16_t*, TMemFieldType> DetailFields[] = {
      {u"ID", mftInteger}, {u"Description", mftUnicodeString}, {u"Content", mftWord},
      {u"Weight", mftDouble}, {u"SD", mftDouble}};
  ASSERT_EQ(C1->GetFieldCount(), 5);
  for (int32_t F = 0; F < 5; ++F) {
    EXPECT_EQ(C1->GetFieldName(F), DetailFields[F].first) << F;
    EXPECT_EQ(C1->GetFieldType(F), DetailFields[F].second) << F;
  }
  ASSERT_EQ(C1->GetIndexCount(), 1);
  EXPECT_EQ(C1->GetIndexField(0), 0);
  // The detail rows are kept unique by ID without any order.
  EXPECT_EQ(C1->GetIndexType(0), mitUnorderedUnique);
  Check(C1, {{1, u"EUR Coin 0.5", -1, 7.81, 0.02}, {250, u"Roll", 40, -1, -1}, {251, u"Bag", 500, -1, -1}},
        "coin, version 1 of one");
  // A two-version note appends "Version 1", but the coin's first row has no suffix, while version
  // 2 always names itself.
  Check(Coin->GetDetailDataset(2),
        {{2, u"EUR Coin 0.5 Version 2", -1, -1, -1}, {250, u"Roll", 40, -1, -1}, {251, u"Bag", -1, -1, -1}},
        "coin, version 2");
  Check(Note->GetDetailDataset(1),
        {{1, u"EUR Note 10 Version 1", -1, 0.702, 0.004},
         {253, u"Bundle", 100, -1, -1},
         {254, u"Clip", -1, -1, -1},
         {255, u"Sleeve", 50, -1, -1}},
        "note, version 1 of two");
  // Version 2: content 2, except where marker 1 is 3.
  Note->SetPackageContent2(253, 90);
  Check(Note->GetDetailDataset(2),
        {{2, u"EUR Note 10 Version 2", -1, -1, -1},
         {253, u"Bundle", 90, -1, -1},
         {254, u"Clip", 30, -1, -1},
         {255, u"Sleeve", 50, -1, -1}},
        "note, version 2");

  TDenom7391* Voucher = AddDenom(DS);
  Voucher->SetKey(KeyOf(3, false, u"EUR", 0x22));
  // A voucher has no package kinds and no version row, and asking for version 3 asserts.
  EXPECT_EQ(Voucher->GetDetailDataset(1)->GetRecordCount(), 0);
  EXPECT_THROW(Coin->GetDetailDataset(3), EAssertionFailed);
}
