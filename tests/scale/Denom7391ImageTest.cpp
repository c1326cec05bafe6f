// The table image: the 32 KiB device image per device code with its package area, name and date, and
// the parser of device images and ".bin" files with their tails, including malformed input.
#include "scale/Denom7391.h"

#include "base/Exceptions.h"
#include "scale/Denom7391TestData.h"
#include "scale/MS7391Status.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Lines sent to the debug output are gathered here, and each test clears the list before
// capturing.
std::vector<UnicodeString> GDebugLines;

// Tests install this handler with SetDenom7391DebugOut and then reset it to nullptr, so no other
// test's output lands in the list.
void CaptureDebugLine(UnicodeStringView Line) {
  GDebugLines.emplace_back(Line);
}

// The records of the EUR table as a ".bin" file: denominations each followed by their packages.
std::vector<uint8_t> EuroBin() {
  // Six records of 20 bytes each make 120 bytes, and with the 16-byte tail the file is 136 bytes.
  return Concat({Hex(CoinRecord), Hex(RollRecord), Hex(BagRecord), Hex(NoteRecord), Hex(BundleRecord),
                 Hex(SleeveRecord)});
}

// Name "ZÜRICH  " in the single-byte code page, then 21 May 2019 13:45:30 and two unused bytes.
const char* const NameAndDateTail = "5A DC 52 49 43 48 20 20 19 05 21 13 45 30 00 00";
// These are the same six date bytes as NameAndDateTail, without a name, followed by two FF bytes.
const char* const DateTail = "19 05 21 13 45 30 FF FF";

IMemDataSet Load(const std::vector<uint8_t>& Bytes, TDenom7391BinFormat Format) {
  // A copy of exactly the given size, so that the address sanitizer sees any read past its end.
  const std::vector<uint8_t> Exact(Bytes.begin(), Bytes.end());
  // The Format flags decide whether a trailing date, with or without a name, is accepted.
  return TDenom7391::LoadFromBin(Exact, Format);
}

void ExpectSameMoment(TDateTime Actual, TDateTime Expected) {
  // Half a millisecond in days covers rounding of the stored time.
  EXPECT_NEAR(Actual, Expected, 0.5 / 86400000);
}

} // namespace

// ---- building the image ----

TEST(DenomImage, OneCoinAndOneNoteOn7391) {
  IMemDataSet DS = MakeEuroTable();
  // On a 7391, denominations start at 0, packages at 15600, the name at 0x7FF0 (32752) and the
  // date at 0x7FF8.
  const TBytes Image = TDenom7391::ToBytes(DS, TableMoment(), 7391);
  ASSERT_EQ(Image.size(), 32768u);
  EXPECT_EQ(ImageSlice(Image, 0, 20), Plain(CoinRecord)) << "sorted: the coin first";
  EXPECT_EQ(ImageSlice(Image, 20, 20), Plain(NoteRecord));
  EXPECT_EQ(ImageSlice(Image, 40, 15600 - 40), Zeros(15600 - 40));
  // Here the coin's roll and bag take the first two package records, followed by the note's
  // bundle, its empty clip and its sleeve.
  EXPECT_EQ(ImageSlice(Image, 15600, 20), Plain(RollRecord));
  EXPECT_EQ(ImageSlice(Image, 15620, 20), Plain(BagRecord));
  EXPECT_EQ(ImageSlice(Image, 15640, 20), Plain(BundleRecord));
  EXPECT_EQ(ImageSlice(Image, 15660, 20), Zeros(20)) << "the clip has no content";
  EXPECT_EQ(ImageSlice(Image, 15680, 20), Plain(SleeveRecord));
  // The bytes from the last package record up to the name stay zero.
  EXPECT_EQ(ImageSlice(Image, 15700, 0x7FF0 - 15700), Zeros(0x7FF0 - 15700));
  // The name is written as eight bytes in the single-byte code page, then six date bytes, then two
  // zero bytes.
  EXPECT_EQ(ImageSlice(Image, 0x7FF0, 16), "20204555524F5045"
                                           "190521134530"
                                           "0000");
  // The data set is left in device order.
  EXPECT_EQ(static_cast<TDenom7391*>(DS->First())->Key(), CoinKey);
}

TEST(DenomImage, DevicesWithOnePackageRecordPerDenomination) {
  struct Case {
    int32_t DeviceCode;
    size_t Packages, VouchersTokens;
  } Cases[] = {{7363, 15600, 27600}, {7377, 14000, 26000}};
  for (const Case& C : Cases) {
    const TBytes Image = TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), C.DeviceCode);
    ASSERT_EQ(Image.size(), 32768u) << C.DeviceCode;
    EXPECT_EQ(ImageSlice(Image, 0, 40), Plain(CoinRecord) + Plain(NoteRecord)) << C.DeviceCode;
    EXPECT_EQ(ImageSlice(Image, 40, C.Packages - 40), Zeros(C.Packages - 40)) << C.DeviceCode;
    EXPECT_EQ(ImageSlice(Image, C.Packages, 40), Plain(RollRecord) + Plain(BundleRecord)) << C.DeviceCode;
    // The voucher area is left zero up to the name.
    EXPECT_EQ(ImageSlice(Image, C.Packages + 40, 0x7FF0 - C.Packages - 40), Zeros(0x7FF0 - C.Packages - 40))
        << C.DeviceCode;
    EXPECT_EQ(ImageSlice(Image, 0x7FF0, 16), "20204555524F5045"
                                             "190521134530"
                                             "0000")
        << C.DeviceCode;
  }
}

TEST(DenomImage, TheDeviceCodeComesFromTheScaleStatus) {
  IMemDataSet DS = MakeEuroTable();
  // Without a device code, ToBytes takes the code from TMS7391Status, and 0 there gives an empty
  // image.
  TMS7391Status::SetConnectedDeviceCode(0);
  EXPECT_TRUE(TDenom7391::ToBytes(DS, TableMoment()).empty()) << "no scale told its code yet";
  TMS7391Status::SetConnectedDeviceCode(7377);
  const TBytes Connected = TDenom7391::ToBytes(DS, TableMoment());
  // The code is reset to 0 so later tests see no connected scale.
  TMS7391Status::SetConnectedDeviceCode(0);
  EXPECT_EQ(Connected, TDenom7391::ToBytes(DS, TableMoment(), 7377));
  // A different device code gives a different layout, so the two images differ.
  EXPECT_NE(Connected, TDenom7391::ToBytes(DS, TableMoment(), 7391));
}

TEST(DenomImage, NoImageWithoutATableOrALayout) {
  EXPECT_TRUE(TDenom7391::ToBytes(IMemDataSet(), TableMoment(), 7391).empty());
  // Negative codes, zero and codes next to known ones all give no image.
  for (const int32_t Code : {0, -1, -7391, 1234, 7392})
    EXPECT_TRUE(TDenom7391::ToBytes(MakeEuroTable(), TableMoment(), Code).empty()) << Code;
  // A data set without the denominations layout is rejected by an assertion, not by an empty
  // result.
  EXPECT_THROW(TDenom7391::ToBytes(CreateDataSet(u"T", u"Key:int*"), TableMoment(), 7391), EAssertionFailed);
}

TEST(DenomImage, AnEmptyTableIsAllZerosButNameAndDate) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(u"  EUROPE");
  const TBytes Image = TDenom7391::ToBytes(DS, TableMoment(), 7391);
  ASSERT_EQ(Image.size(), 32768u);
  // With no records, everything below the name and date is zero.
  EXPECT_EQ(ImageSlice(Image, 0, 0x7FF0), Zeros(0x7FF0));
  EXPECT_EQ(ImageSlice(Image, 0x7FF0, 16), "20204555524F5045"
                                           "190521134530"
                                           "0000");
}

TEST(DenomImage, PackagesBeyondTheVoucherAreaAreCutWithADebugLine) {
  // 601 coins on a 7377: 601 package records from 14000 end at 26020, past the voucher area at 26000.
  IMemDataSet DS = TDenom7391::CreateDataset();
  for (uint32_t I = 0; I < 601; ++I) {
    auto* D = static_cast<TDenom7391*>(DS->AddRecord());
    // Shifting I + 1 above the low byte gives each of the 601 coins its own key.
    D->SetKey(static_cast<int32_t>(0x81800015u | ((I + 1) << 8)));
    D->SetWeightRef1(2.3);
    // Each coin gets one kind-250 package, so on a 7377 each coin needs one package record.
    D->SetPackageWeight1(250, 1.0);
    D->SetPackageContent1(250, 50);
  }
  GDebugLines.clear();
  SetDenom7391DebugOut(&CaptureDebugLine);
  // A timestamp of 0, together with the unset name, leaves the top 16 bytes zero.
  const TBytes Image = TDenom7391::ToBytes(DS, 0, 7377);
  SetDenom7391DebugOut(nullptr);
  ASSERT_EQ(GDebugLines.size(), 1u);
  // The line gives where the package records would end against the limit, and records past the
  // limit are dropped.
  EXPECT_EQ(GDebugLines[0], u"Buffer too large: 26020 > 26000");
  ASSERT_EQ(Image.size(), 32768u);
  // The last kept package is that of coin 600 (currency code 600 = 0x258), the 601st is gone.
  EXPECT_EQ(ImageSlice(Image, 25980, 20), "FA825815"
                                          "03E80000"
                                          "00000000"
                                          "00000032"
                                          "00000000");
  EXPECT_EQ(ImageSlice(Image, 26000, 32768 - 26000), Zeros(32768 - 26000)) << "no date, no name";
  // The 601st coin's own record is still written at 12000 = 600 × 20; only its package record is
  // dropped.
  EXPECT_EQ(ImageSlice(Image, 12000, 20), "01825915"
                                          "08FC0000"
                                          "00000000"
                                          "00000000"
                                          "00000000");

  GDebugLines.clear();
  // Removing one coin leaves 600, and 14000 + 600 × 20 = 26000 exactly meets the limit, so coin
  // 601's package now takes the last place.
  DS->First()->NextAndFree(); // 600 coins fit exactly
  SetDenom7391DebugOut(&CaptureDebugLine);
  const TBytes Fitting = TDenom7391::ToBytes(DS, 0, 7377);
  SetDenom7391DebugOut(nullptr);
  EXPECT_TRUE(GDebugLines.empty());
  EXPECT_EQ(ImageSlice(Fitting, 25980, 20), "FA825915"
                                            "03E80000"
                                            "00000000"
                                            "00000032"
                                            "00000000");
}

TEST(DenomImage, WithoutAVoucherAreaPackagesStopInWholeRecordsBeforeTheName) {
  // 286 notes on a 7391: 858 package records from 15600 end at 32760; whole records end at 32740, below
  // the region name at 32752.
  const auto MakeNotes = [](uint32_t Count) {
    IMemDataSet DS = TDenom7391::CreateDataset();
    DS->SetName(u"  EUROPE");
    for (uint32_t I = 0; I < Count; ++I) {
      auto* D = static_cast<TDenom7391*>(DS->AddRecord());
      D->SetKey(static_cast<int32_t>(0x82800011u | ((I + 1) << 8)));
      D->SetWeightRef1(0.7);
      // Each note gets three packages, kinds 253 to 255, so it needs three package records.
      for (const uint8_t Kind : {253, 254, 255}) {
        D->SetPackageWeight1(Kind, 1.0);
        D->SetPackageContent1(Kind, 10);
      }
    }
    return DS;
  };
  GDebugLines.clear();
  SetDenom7391DebugOut(&CaptureDebugLine);
  const TBytes Image = TDenom7391::ToBytes(MakeNotes(286), TableMoment(), 7391);
  SetDenom7391DebugOut(nullptr);
  ASSERT_EQ(GDebugLines.size(), 1u);
  // The limit 32740 = 15600 + 857 × 20 is the last whole-record end before the name at 32752, so
  // the 858th record, ending at 32760, is dropped.
  EXPECT_EQ(GDebugLines[0], u"Buffer too large: 32760 > 32740");
  ASSERT_EQ(Image.size(), 32768u);
  // The clip of note 286 (currency code 0x11E) is the last record; its sleeve is gone.
  EXPECT_EQ(ImageSlice(Image, 32720, 20), "FE811E11"
                                          "03E80000"
                                          "00000000"
                                          "0000000A"
                                          "00000000");
  // The 12 bytes between the last whole record and the name stay zero.
  EXPECT_EQ(ImageSlice(Image, 32740, 12), Zeros(12));
  EXPECT_EQ(ImageSlice(Image, 0x7FF0, 16), "20204555524F5045"
                                           "190521134530"
                                           "0000");

  GDebugLines.clear();
  SetDenom7391DebugOut(&CaptureDebugLine);
  // 285 notes need 855 records, ending at 15600 + 17100 = 32700, which is under 32740, so no line
  // is written.
  const TBytes Fitting = TDenom7391::ToBytes(MakeNotes(285), TableMoment(), 7391);
  SetDenom7391DebugOut(nullptr);
  EXPECT_TRUE(GDebugLines.empty());
  EXPECT_EQ(ImageSlice(Fitting, 32680, 20), "FF811D11"
                                            "03E80000"
                                            "00000000"
                                            "0000000A"
                                            "00000000");
  // The bytes from the end of the packages at 32700 up to the name at 32752 are 52 zeros.
  EXPECT_EQ(ImageSlice(Fitting, 32700, 52), Zeros(52));
}

TEST(DenomImage, DenominationsBeyondTheirAreaAreLeftOutWithTheirPackages) {
  // 781 coins on a 7363: the denomination area holds 780 (15600 bytes); the 781st would push every
  // package record one place away from its denomination.
  IMemDataSet DS = TDenom7391::CreateDataset();
  for (uint32_t I = 0; I < 781; ++I) {
    auto* D = static_cast<TDenom7391*>(DS->AddRecord());
    D->SetKey(static_cast<int32_t>(0x81800015u | ((I + 1) << 8)));
    D->SetWeightRef1(2.3);
  }
  auto* Last = TDenom7391::FindKey(*DS, static_cast<int32_t>(0x81800015u | (781u << 8)));
  ASSERT_TRUE(Last);
  // Only the last coin gets a package, so dropping that coin would also drop the image's only
  // package.
  Last->SetPackageWeight1(250, 1.0);
  Last->SetPackageContent1(250, 50);
  GDebugLines.clear();
  SetDenom7391DebugOut(&CaptureDebugLine);
  const TBytes Image = TDenom7391::ToBytes(DS, TableMoment(), 7363);
  SetDenom7391DebugOut(nullptr);
  ASSERT_EQ(GDebugLines.size(), 2u);
  // The denomination area ends at 15600 = 780 × 20, so the 781st coin would end at 15620.
  EXPECT_EQ(GDebugLines[0], u"Buffer too large: 15620 > 15600");
  // One package record per denomination on a 7363 gives 15600 + 780 × 20 = 31200, past the voucher
  // area at 27600.
  EXPECT_EQ(GDebugLines[1], u"Buffer too large: 31200 > 27600") << "780 package records";
  ASSERT_EQ(Image.size(), 32768u);
  // The record at 15580 = 779 × 20 is coin 780, the last denomination written.
  EXPECT_EQ(ImageSlice(Image, 15580, 20), "01830C15"
                                          "08FC0000"
                                          "00000000"
                                          "00000000"
                                          "00000000");
  // Coins 1 to 780 have no packages, and the 781st is left out together with its roll, so the kept
  // package records are all zero.
  EXPECT_EQ(ImageSlice(Image, 15600, 27600 - 15600), Zeros(27600 - 15600)) << "the 781st roll is not written";
  IMemDataSet Back = TDenom7391::LoadFromBin(Image, {dbfWithTimestamp});
  ASSERT_TRUE(Back);
  EXPECT_EQ(Back->GetRecordCount(), 780);
  // Reading the image back shows that the 781st coin is gone.
  EXPECT_FALSE(TDenom7391::FindKey(*Back, Last->Key()));
}

TEST(DenomImage, DateAndNameAreWrittenOnlyWhenTheyFit) {
  struct DateCase {
    TDateTime Moment;
    const char* Bcd;
  } Dates[] = {
      {0, "000000000000"},
      {EncodeDateTime(1999, 12, 31, 23, 59, 59, 0), "000000000000"},
      {EncodeDateTime(2000, 1, 1, 0, 0, 0, 0), "000101000000"},
      {EncodeDateTime(2024, 2, 29, 7, 8, 9, 500), "240229070809"},
      {EncodeDateTime(2099, 12, 31, 23, 59, 59, 0), "991231235959"},
      {EncodeDateTime(2100, 1, 1, 0, 0, 0, 0), "000000000000"},
      // A fraction of a millisecond before 2100 decodes as 2100: no date, and no error.
      {EncodeDateTime(2100, 1, 1, 0, 0, 0, 0) - 1e-9, "000000000000"},
      {EncodeDateTime(2099, 12, 31, 23, 59, 59, 999), "991231235959"},
  };
  IMemDataSet DS = MakeEuroTable();
  for (const DateCase& C : Dates)
    EXPECT_EQ(ImageSlice(TDenom7391::ToBytes(DS, C.Moment, 7391), 0x7FF8, 8), std::string(C.Bcd) + "0000")
        << C.Bcd;

  struct NameCase {
    const char16_t* Name;
    const char* Bytes;
  } Names[] = {
      {u"  EUROPE", "20204555524F5045"},      {u"ZÜRICH  ", "5ADC524943482020"},
      {u"EUROPE", "0000000000000000"},        {u"   EUROPE", "0000000000000000"},
      {u"Denominations", "0000000000000000"},
  };
  // Only names of exactly eight characters are written; shorter or longer names leave the name
  // bytes zero, and Ü becomes the single byte DC.
  for (const NameCase& C : Names) {
    DS->SetName(C.Name);
    EXPECT_EQ(ImageSlice(TDenom7391::ToBytes(DS, TableMoment(), 7391), 0x7FF0, 8), C.Bytes)
        << UnicodeToUTF8(C.Name);
  }
}

TEST(DenomImage, ADenominationThatCannotBeWrittenTakesNoPackageRecords) {
  IMemDataSet DS = MakeEuroTable();
  // A calibrated weight of 50.0005 keeps the coin out of the image.
  TDenom7391::FindKey(*DS, CoinKey)->SetWeightCal1(50.0005);
  const TBytes Image = TDenom7391::ToBytes(DS, TableMoment(), 7391);
  EXPECT_EQ(ImageSlice(Image, 0, 20), Plain(NoteRecord));
  EXPECT_EQ(ImageSlice(Image, 20, 20), Zeros(20));
  // The note moves to the first place, and its bundle, empty clip and sleeve start the package
  // area, since the coin's packages are left out with it.
  EXPECT_EQ(ImageSlice(Image, 15600, 60), Plain(BundleRecord) + Zeros(20) + Plain(SleeveRecord));
  EXPECT_EQ(ImageSlice(Image, 15660, 40), Zeros(40));
}

// ---- reading images and ".bin" files ----

TEST(DenomLoadFromBin, RecordsWithAnEightByteDateTail) {
  const std::vector<uint8_t> Bytes = Concat({Hex(CoinRecord), Hex(DateTail)});
  IMemDataSet DS = Load(Bytes, {dbfWithTimestamp});
  ASSERT_TRUE(DS);
  EXPECT_EQ(DS->GetRecordCount(), 1);
  // A file without a name tail gets the default name "Denominations".
  EXPECT_EQ(DS->GetName(), u"Denominations");
  ExpectSameMoment(DS->GetTimestamp(), TableMoment());
  EXPECT_EQ(static_cast<TDenom7391*>(DS->First())->Key(), CoinKey);

  // Without dbfWithTimestamp, even a well-formed 8-byte tail makes the load fail.
  EXPECT_FALSE(Load(Bytes, {})) << "without the flag any tail fails";
}

TEST(DenomLoadFromBin, ASixteenByteTailNamesTheTable) {
  const std::vector<uint8_t> Bytes = Concat({EuroBin(), Hex(NameAndDateTail)});
  IMemDataSet DS = Load(Bytes, {dbfWithTimestamp});
  ASSERT_TRUE(DS);
  // The 16-byte tail supplies the table name as well as the date.
  EXPECT_EQ(DS->GetName(), u"ZÜRICH  ");
  ExpectSameMoment(DS->GetTimestamp(), TableMoment());
  ASSERT_EQ(DS->GetRecordCount(), 2);
  const TDenom7391* Coin = TDenom7391::FindKey(*DS, CoinKey);
  const TDenom7391* Note = TDenom7391::FindKey(*DS, NoteKey);
  ASSERT_TRUE(Coin && Note);
  EXPECT_EQ(Coin->PackageContent1(250), 40);
  EXPECT_EQ(Coin->PackageContent2(250), 40);
  EXPECT_EQ(Coin->PackageContent1(251), 500);
  EXPECT_DOUBLE_EQ(Coin->PackageSD1(251), 0.5);
  EXPECT_EQ(Note->PackageSubText2(253), 2);
  EXPECT_EQ(Note->PackageSubText1(255), 3);
  // LoadFromBin sets the selection while reading, whereas LoadFromFile leaves it to CheckDataset.
  EXPECT_TRUE(Note->SelectedActive());

  // Its image carries the name and the date at the top.
  const TBytes Image = TDenom7391::ToBytes(DS, DS->GetTimestamp(), 7391);
  // The name read from the tail is written back at the top of the image.
  EXPECT_EQ(ImageSlice(Image, 0x7FF0, 16), "5ADC524943482020"
                                           "190521134530"
                                           "0000");
}

TEST(DenomLoadFromBin, TailsOtherThanEightOrSixteenBytesFail) {
  const std::vector<uint8_t> Tail = Hex(NameAndDateTail);
  for (const size_t Length : {1u, 6u, 7u, 9u, 12u, 15u, 17u, 19u}) {
    std::vector<uint8_t> Bytes = Hex(CoinRecord);
    for (size_t I = 0; I < Length; ++I)
      Bytes.push_back(I < Tail.size() ? Tail[I] : 0);
    EXPECT_FALSE(Load(Bytes, {dbfWithTimestamp})) << Length;
    EXPECT_FALSE(Load(Bytes, {})) << Length;
  }
  // No tail at all is no failure, with or without the flag.
  for (const TDenom7391BinFormat Format : {TDenom7391BinFormat{}, TDenom7391BinFormat{dbfWithTimestamp}}) {
    IMemDataSet DS = Load(EuroBin(), Format);
    ASSERT_TRUE(DS);
    EXPECT_EQ(DS->GetRecordCount(), 2);
    // Empty input yields an empty table, not a failure.
    IMemDataSet Empty = Load({}, Format);
    ASSERT_TRUE(Empty);
    EXPECT_EQ(Empty->GetRecordCount(), 0);
  }
}

TEST(DenomLoadFromBin, ATailDateThatIsNoMomentFails) {
  for (const char* Tail : {"19 13 21 13 45 30 00 00", "19 02 30 00 00 00 00 00", "19 05 21 24 00 00 00 00",
                           "19 05 21 13 60 00 00 00", "19 05 00 13 45 30 00 00", "00 00 00 00 00 00 00 00",
                           "20 20 45 55 52 4F 19 05 21 13 45 30 99 99 99 99"}) {
    // Each tail has date bytes that form no moment, and the all-zero date is refused here too.
    EXPECT_FALSE(Load(Concat({Hex(CoinRecord), Hex(Tail)}), {dbfWithTimestamp})) << Tail;
  }
  // These date bytes are 1 January 2000, the earliest date the image can hold, so the load
  // succeeds.
  EXPECT_TRUE(Load(Concat({Hex(CoinRecord), Hex("00 01 01 00 00 00 00 00")}), {dbfWithTimestamp}));
}

TEST(DenomLoadFromBin, MalformedTablesFail) {
  struct Case {
    std::vector<uint8_t> Bytes;
    const char* Why;
  } Cases[] = {
      {Concat({Hex(CoinRecord), Hex(NoteRecord), Hex(CoinRecord)}), "the same key twice"},
      {Concat({Hex(CoinRecord), Hex(RollRecord), Hex(RollRecord)}), "a package stored twice is fine"},
      {Concat({Hex(RollRecord), Hex(CoinRecord)}), "a package before its denomination"},
      {Concat({Hex(NoteRecord), Hex(RollRecord)}), "a package without its denomination"},
      {Hex("01 96 B2 15 00 00 00 00 1E 82 07 D0 00 00 00 00 00 00 00 00"), "no reference weight"},
      {Concat({Hex(CoinRecord), Hex("FA 96 B2 15 05 DC 13 88 05 F0 0F A0 01 00 00 28 00 00 00 28")}),
       "marker 256"},
  };
  for (const Case& C : Cases) {
    // Only the case with a package stored twice is expected to load.
    const bool Valid = std::string(C.Why) == "a package stored twice is fine";
    IMemDataSet DS;
    const std::vector<uint8_t> Exact(C.Bytes);
    // This overload returns the result as a bool and leaves DS empty when it fails.
    EXPECT_EQ(
        TDenom7391::LoadFromBin(Exact.data(), static_cast<int32_t>(Exact.size()), DS, {dbfWithTimestamp}),
        Valid)
        << C.Why;
    EXPECT_EQ(static_cast<bool>(DS), Valid) << C.Why;
  }
}

TEST(DenomLoadFromBin, RecordsThatAreNoDenominationArePassedOver) {
  const std::vector<uint8_t> Bytes =
      Concat({Hex(CoinRecord), std::vector<uint8_t>(20, 0),
              Hex("07 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33"),
              std::vector<uint8_t>(20, 0xFF) /* a note package of a missing parent fails, see below */});
  // An all-FF record is read as a package record, and with no parent it fails the whole load.
  EXPECT_FALSE(Load(Bytes, {})) << "an all-FF record is a note package without parent";
  const std::vector<uint8_t> Passable =
      Concat({Hex(CoinRecord), std::vector<uint8_t>(20, 0),
              Hex("80 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33"),
              Hex("07 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33"), Hex(NoteRecord)});
  // The all-zero record and the records starting with 0x80 and 0x07 are skipped, leaving the coin
  // and the note.
  IMemDataSet DS = Load(Passable, {});
  ASSERT_TRUE(DS);
  EXPECT_EQ(DS->GetRecordCount(), 2);
}

TEST(DenomLoadFromBin, NoPrefixOfAFileIsReadPastItsEnd) {
  // Every prefix is parsed from a buffer of exactly its size; only whole records, and the whole file
  // with its name and date, are tables (no cut through a record happens to end in a valid date).
  const std::vector<uint8_t> File = Concat({EuroBin(), Hex(NameAndDateTail)});
  // Six records of 20 bytes plus the 16-byte tail make 136 bytes.
  ASSERT_EQ(File.size(), 136u);
  for (size_t Length = 0; Length <= File.size(); ++Length) {
    const std::vector<uint8_t> Prefix(File.begin(), File.begin() + static_cast<ptrdiff_t>(Length));
    const bool Expected = Length % 20 == 0 || Length == File.size();
    EXPECT_EQ(static_cast<bool>(Load(Prefix, {dbfWithTimestamp})), Expected) << Length;
    // Without the flag, only whole records are a table.
    EXPECT_EQ(static_cast<bool>(Load(Prefix, {})), Length % 20 == 0) << Length;
  }
}

TEST(DenomLoadFromBin, NoSourceOrANegativeLengthIsAProgrammingError) {
  IMemDataSet DS;
  const uint8_t Byte = 0;
  // A null source or a negative length trips an assertion, not a false result.
  EXPECT_THROW(TDenom7391::LoadFromBin(nullptr, 0, DS, {}), EAssertionFailed);
  EXPECT_THROW(TDenom7391::LoadFromBin(&Byte, -1, DS, {}), EAssertionFailed);
}

// ---- round trips ----

TEST(DenomRoundTrip, ImageToTableToImageIsByteForByteTheSame) {
  for (const int32_t DeviceCode : {7391, 7363, 7377}) {
    IMemDataSet Original = MakeEuroTable();
    Original->SetName(u""); // an image read from the scale carries no name through LoadFromBin
    const TBytes Image = TDenom7391::ToBytes(Original, TableMoment(), DeviceCode);
    // Reading the image back must keep the device layout's records and the date.
    IMemDataSet Table = TDenom7391::LoadFromBin(Image, {dbfWithTimestamp});
    ASSERT_TRUE(Table) << DeviceCode;
    ExpectSameMoment(Table->GetTimestamp(), TableMoment());
    EXPECT_EQ(Table->GetRecordCount(), 2);
    // Rewriting with the same device code must reproduce the image byte for byte.
    EXPECT_EQ(TDenom7391::ToBytes(Table, Table->GetTimestamp(), DeviceCode), Image) << DeviceCode;
  }
}

TEST(DenomRoundTrip, TableToImageToTableKeepsEveryWrittenValue) {
  IMemDataSet Original = MakeEuroTable();
  const TBytes Image = TDenom7391::ToBytes(Original, TableMoment(), 7391);
  IMemDataSet Table = TDenom7391::LoadFromBin(Image, {dbfWithTimestamp});
  ASSERT_TRUE(Table);
  for (TMemRecord* R : Original->All()) {
    const auto* O = static_cast<TDenom7391*>(R);
    const TDenom7391* T = TDenom7391::FindKey(*Table, O->Key());
    ASSERT_TRUE(T);
    // The loop assumes the double fields lie between dfWeightRef1 and dfSDCal2, and a tolerance of
    // 1e-12 allows for the conversion through the image.
    for (int32_t F = dfWeightRef1; F <= dfSDCal2; ++F)
      EXPECT_NEAR(T->GetDoubleField(F), O->GetDoubleField(F), 1e-12) << F;
    // Every package kind from 250 to 255 is compared, both slots, including the contents and
    // markers derived on writing.
    for (int K = 250; K <= 255; ++K) {
      const auto Kind = static_cast<uint8_t>(K);
      EXPECT_EQ(T->PackageContent1(Kind), O->PackageContent1(Kind)) << K;
      EXPECT_EQ(T->PackageSubText1(Kind), O->PackageSubText1(Kind)) << K;
      EXPECT_EQ(T->PackageContent2(Kind), O->PackageContent2(Kind)) << K;
      EXPECT_EQ(T->PackageSubText2(Kind), O->PackageSubText2(Kind)) << K;
      EXPECT_NEAR(T->PackageWeight1(Kind), O->PackageWeight1(Kind), 1e-12) << K;
      EXPECT_NEAR(T->PackageSD2(Kind), O->PackageSD2(Kind), 1e-12) << K;
    }
  }
}
