// The merge of a table with the official list: which differences ask for consent, what a Yes copies and
// a No keeps, the package question, matching keys across the Active bit, new and dropped denominations,
// the table's name and date; and the official date read from the version text.
#include "scale/Denom7391.h"
#include "scale/Denom7391Merge.h"
#include "scale/Denom7391Official.h"
#include "scale/MS7391Codes.h"

#include "base/Exceptions.h"
#include "dataset/DataSetIO.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Bit 23 of a packed key. The merge treats keys that differ only in this bit as one denomination,
// as AKeyDifferingOnlyInTheActiveBitIsTheSameDenomination shows, but the data set's unique key
// index treats them as two keys.
constexpr int32_t ActiveBit = 0x00800000;

// The type byte is XORed with 0x80 and becomes the top byte, so type 1 becomes 0x81 and type 2
// becomes 0x82. The Active bit and the currency code shifted left by 8 are ORed in, and the value
// code is the low byte.
int32_t KeyOf(uint8_t Typ, const char16_t* Currency, uint8_t ValueCode, bool Active) {
  uint16_t Code = 0;
  // An unknown currency records a test failure but still returns a key, built with code 0.
  EXPECT_TRUE(TryEncodeCurrencyCode(Currency, Code));
  return static_cast<int32_t>((static_cast<uint32_t>(Typ ^ 0x80) << 24) | (Active ? ActiveBit : 0) |
                              (static_cast<uint32_t>(Code) << 8) | ValueCode);
}

// EUR 0.50, 1.00 and 2.00 coins, a 10 EUR note and GBP 1.00 and 2.00 coins.
const int32_t Eur50c = KeyOf(1, u"EUR", 0x15, true);
const int32_t Eur1 = KeyOf(1, u"EUR", 0x21, true);
const int32_t Eur2 = KeyOf(1, u"EUR", 0x22, true);
const int32_t Eur10 = KeyOf(2, u"EUR", 0x11, true);
// This pound is built inactive, so a table holding only it has no active currency at all.
const int32_t Gbp1 = KeyOf(1, u"GBP", 0x21, false);
const int32_t Gbp2 = KeyOf(1, u"GBP", 0x22, true);

// Sets both versions' reference pairs and zeroes the calibrated pairs rather than leaving them
// null. Package slots are not touched.
TDenom7391* Add(const IMemDataSet& DS, int32_t Key, double Ref1, double SD1, double Ref2 = 0, double SD2 = 0) {
  auto* D = static_cast<TDenom7391*>(DS->AddRecord());
  D->SetKey(Key);
  D->SetWeightRef1(Ref1);
  D->SetSDRef1(SD1);
  D->SetWeightCal1(0);
  D->SetSDCal1(0);
  D->SetWeightRef2(Ref2);
  D->SetSDRef2(SD2);
  D->SetWeightCal2(0);
  D->SetSDCal2(0);
  // This has to follow SetKey, because it copies the Active bit of the key that was just stored
  // into the user's choice.
  D->SetSelectedActive(D->Active());
  return D;
}

// The lookup is by exact key, so a record whose Active bit was flipped is not found under its old
// key.
TDenom7391* Find(const IMemDataSet& DS, int32_t Key) {
  return TDenom7391::FindKey(*DS, Key);
}

// The list holds three records. The 50-cent coin has a package of kind 250 in slot 1. The 1 EUR
// coin has no packages. The 10 EUR note has two reference versions and kind 253 filled in both
// slots, with markers 1 and 2.
IMemDataSet Official() {
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(u"EUROAREA");
  TDenom7391* C = Add(DS, Eur50c, 7.8, 0.03);
  C->SetPackageContent1(250, 40);
  C->SetPackageWeight1(250, 1.5);
  Add(DS, Eur1, 7.5, 0.03);
  TDenom7391* N = Add(DS, Eur10, 0.7, 0.005, 0.69, 0.006);
  N->SetPackageContent1(253, 100);
  N->SetPackageSubText1(253, 1);
  N->SetPackageWeight1(253, 2.0);
  N->SetPackageContent2(253, 100);
  N->SetPackageSubText2(253, 2);
  N->SetPackageWeight2(253, 2.1);
  return DS;
}

// A confirmed merge with a nonzero date copies this date to the table's timestamp; a date of 0
// leaves the table's own timestamp.
const TDateTime OfficialDate = EncodeDate(2024, 3, 1);
// This differs from OfficialDate, so each test can see whether a merge replaced the table's date.
const TDateTime TableDate = EncodeDate(2019, 5, 21);

// A table that already equals the official list.
IMemDataSet SameAsOfficial() {
  // Only the key, the reference pairs and the package slots are taken from these records.
  // Calibrated pairs stay 0, and the name and timestamp are the table's own.
  IMemDataSet DS = CopyDataSetWithRecords(Official());
  IMemDataSet Table = TDenom7391::CreateDataset();
  // The two leading spaces are part of the stored name. The merge question reports the name
  // trimmed as "MYSHOP", and a table that is not merged keeps the spaces.
  Table->SetName(u"  MYSHOP");
  Table->SetTimestamp(TableDate);
  for (TMemRecord* R : DS->All()) {
    const auto& O = *static_cast<TDenom7391*>(R);
    TDenom7391* D = Add(Table, O.Key(), O.WeightRef1(), O.SDRef1(), O.WeightRef2(), O.SDRef2());
    // These kinds cover slots 250 and 253, which are the only ones Official fills. Kinds 247 to
    // 249 and 252 stay null in both tables.
    for (const uint8_t K : {250, 251, 253, 254, 255}) {
      D->SetPackageContent1(K, O.PackageContent1(K));
      D->SetPackageSubText1(K, O.PackageSubText1(K));
      D->SetPackageWeight1(K, O.PackageWeight1(K));
      D->SetPackageContent2(K, O.PackageContent2(K));
      D->SetPackageSubText2(K, O.PackageSubText2(K));
      D->SetPackageWeight2(K, O.PackageWeight2(K));
    }
  }
  return Table;
}

// Answers the questions from a script and counts them.
struct TAnswers {
  // The three flags answer the merge question, the package question and the no-common-currency
  // question. Each counter counts how often its callback ran.
  bool Merge = true;
  bool Packages = true;
  bool NoCommon = true;
  int MergeAsked = 0;
  int PackagesAsked = 0;
  int NoCommonAsked = 0;
  // This holds the question from whichever callback, merge or no-common, ran last.
  TMergeQuestion Last;

  // The lambdas go into the callback struct in the order merge confirmation, package confirmation,
  // ConfirmNoCommonCurrency. They capture this, so the TAnswers object has to outlive every merge
  // that uses them.
  TDenomMergeCallbacks Callbacks() {
    return {[this](const TMergeQuestion& Q) {
              ++MergeAsked;
              Last = Q;
              return Merge;
            },
            [this] {
              ++PackagesAsked;
              return Packages;
            },
            [this](const TMergeQuestion& Q) {
              ++NoCommonAsked;
              Last = Q;
              return NoCommon;
            }};
  }
};

// A set without sdoMergeWithOfficial, such as sdoReadFromDevice alone, gets no question even when
// a list is given (see NamesAndDatesWithoutAMerge).
const TSetDataOptions FromFile{sdoMergeWithOfficial, sdoUpdateMessage, sdoReadFromFile};

// The default argument is evaluated on each call, so every merge compares against a freshly built
// list.
TDenomMergeResult Merge(const IMemDataSet& Table, TAnswers& A, TSetDataOptions Options = FromFile,
                        const IMemDataSet& List = Official()) {
  return MergeWithOfficial(Table, List, OfficialDate, Options, A.Callbacks());
}

} // namespace

// Calibrated pairs are 0 on both sides here, and every package slot was copied, so nothing differs
// and nothing is asked.
TEST(Denom7391Merge, ATableEqualToTheOfficialListMergesWithoutAQuestion) {
  IMemDataSet Table = SameAsOfficial();
  TAnswers A;
  const TDenomMergeResult R = Merge(Table, A);
  EXPECT_EQ(A.MergeAsked, 0);
  EXPECT_EQ(A.PackagesAsked, 0);
  EXPECT_FALSE(R.Options.Contains(sdoMergedWithOfficial));
  EXPECT_FALSE(R.NotSaved);
  EXPECT_EQ(Table->GetName(), u"  MYSHOP");
  EXPECT_EQ(Table->GetTimestamp(), TableDate);
  EXPECT_EQ(Table->GetRecordCount(), 3);
}

TEST(Denom7391Merge, AChangedReferenceWeightAsksOnceAndKeepsTheCalibration) {
  IMemDataSet Table = SameAsOfficial();
  TDenom7391* Coin = Find(Table, Eur50c);
  Coin->SetWeightRef1(7.7);
  Coin->SetWeightCal1(7.71);
  Coin->SetSDCal1(0.02);
  // The trailing comment means a single merge question covers every difference in the table.
  Find(Table, Eur10)->SetSDRef2(0.001); // a second difference asks nothing more

  TAnswers A;
  const TDenomMergeResult R = Merge(Table, A);
  EXPECT_EQ(A.MergeAsked, 1);
  // The question carries the trimmed table name and both dates, so the user sees both sides.
  EXPECT_EQ(A.Last.TableName, u"MYSHOP");
  EXPECT_EQ(A.Last.TableDate, TableDate);
  EXPECT_EQ(A.Last.OfficialName, u"EUROAREA");
  EXPECT_EQ(A.Last.OfficialDate, OfficialDate);
  EXPECT_TRUE(R.Options.Contains(sdoMergedWithOfficial));
  // A merge with a nonzero official date reports NotSaved; AnUnknownOfficialDateLeavesTheTableDate
  // merges with date 0 and reports false.
  EXPECT_TRUE(R.NotSaved);

  // The reference pair is replaced by the official 7.8 and 0.03, while the calibrated 7.71 and
  // 0.02 survive.
  EXPECT_EQ(Coin->WeightRef1(), 7.8);
  EXPECT_EQ(Coin->SDRef1(), 0.03);
  EXPECT_EQ(Coin->WeightCal1(), 7.71);
  EXPECT_EQ(Coin->SDCal1(), 0.02);
  EXPECT_EQ(Find(Table, Eur10)->SDRef2(), 0.006);
  EXPECT_EQ(Table->GetTimestamp(), OfficialDate);
  EXPECT_EQ(Table->GetName(), u"EUROAREA");
}

TEST(Denom7391Merge, NoStopsTheMergeAndKeepsTheTable) {
  IMemDataSet Table = SameAsOfficial();
  Find(Table, Eur50c)->SetWeightRef1(7.7);
  Add(Table, Gbp1, 8.75, 0.05); // would be dropped after a Yes
  TAnswers A;
  A.Merge = false;
  // With No, the table keeps its 7.7 weight, its extra pound, its spaced name and its own date.
  const TDenomMergeResult R = Merge(Table, A);
  EXPECT_EQ(A.MergeAsked, 1);
  EXPECT_FALSE(R.Options.Contains(sdoMergedWithOfficial));
  EXPECT_FALSE(R.NotSaved);
  EXPECT_EQ(Find(Table, Eur50c)->WeightRef1(), 7.7);
  EXPECT_NE(Find(Table, Gbp1), nullptr);
  EXPECT_EQ(Table->GetTimestamp(), TableDate);
  EXPECT_EQ(Table->GetName(), u"  MYSHOP");

  // A missing callback is a No as well.
  const TDenomMergeResult Silent = MergeWithOfficial(Table, Official(), OfficialDate, FromFile, {});
  EXPECT_FALSE(Silent.Options.Contains(sdoMergedWithOfficial));
  EXPECT_EQ(Find(Table, Eur50c)->WeightRef1(), 7.7);
}

TEST(Denom7391Merge, AKeyDifferingOnlyInTheActiveBitIsTheSameDenomination) {
  IMemDataSet Table = SameAsOfficial();
  // SetActive rewrites the key, so the record can then be found only under Eur1 ^ ActiveBit.
  Find(Table, Eur1)->SetActive(false); // the table has the 1 EUR coin switched off
  TAnswers A;
  Merge(Table, A);
  // The inactive table record is matched to the active official key, so no difference is found and
  // the table's key stays as it is.
  EXPECT_EQ(A.MergeAsked, 0);
  EXPECT_EQ(Table->GetRecordCount(), 3);
  EXPECT_EQ(Find(Table, Eur1), nullptr);
  EXPECT_NE(Find(Table, Eur1 ^ ActiveBit), nullptr);
}

TEST(Denom7391Merge, DenominationsComeAndGoWithTheOfficialList) {
  IMemDataSet Table = SameAsOfficial();
  // Deleting the record removes it from the table. The count runs 3, minus one deleted, plus Gbp1
  // and Eur2 gives 4. The merge removes Eur2 and adds Eur1, which gives 4 again.
  delete static_cast<TMemRecord*>(Find(Table, Eur1));
  Add(Table, Gbp1, 8.75, 0.05);
  Find(Table, Eur50c)->SetActive(false);
  Find(Table, Eur10)->SetActive(true); // EUR is an active currency of the table

  // This denomination is in EUR, a currency the list covers, but the list lacks it, so a Yes
  // removes it.
  Add(Table, Eur2, 8.5, 0.085);

  TAnswers A;
  const TDenomMergeResult R = Merge(Table, A);
  EXPECT_EQ(A.MergeAsked, 1);
  // The table shares the active currency EUR with the list, so the no-common-currency question
  // does not arise.
  EXPECT_EQ(A.NoCommonAsked, 0);
  EXPECT_TRUE(R.Options.Contains(sdoMergedWithOfficial));
  EXPECT_EQ(Find(Table, Eur2), nullptr) << "a euro coin the euro list no longer has";
  EXPECT_NE(Find(Table, Gbp1), nullptr) << "a currency the list does not cover stays";
  ASSERT_EQ(Table->GetRecordCount(), 4);
  TDenom7391* New = Find(Table, Eur1);
  ASSERT_NE(New, nullptr) << "added, with the Active bit of its active currency";
  // A denomination the merge adds is appended after every existing record.
  EXPECT_EQ(Table->Last(), New);
  // Filled through the device record: milligrams and units of 0.00001 g.
  EXPECT_DOUBLE_EQ(New->WeightRef1(), 7.5);
  EXPECT_DOUBLE_EQ(New->SDRef1(), 0.03);
  EXPECT_EQ(New->WeightCal1(), 0);
  // The user's choice follows the Active bit of the key the record was added with.
  EXPECT_TRUE(New->SelectedActive());
}

TEST(Denom7391Merge, ANewDenominationOfAnInactiveCurrencyKeepsTheOfficialActiveBit) {
  IMemDataSet Table = TDenom7391::CreateDataset();
  Table->SetName(u"  MYSHOP");
  IMemDataSet List = TDenom7391::CreateDataset();
  List->SetName(u"EUROAREA");
  // The list's only euro coin is inactive here, so a new record copies that inactive bit instead
  // of taking an active one.
  Add(List, Eur1 ^ ActiveBit, 7.5, 0.03);
  Add(Table, Gbp1, 8.75, 0.05); // GBP, inactive: no active currency at all
  TAnswers A;
  // With both answers Yes by default, the no-common question is asked once, then the merge
  // proceeds and adds the euro coin beside the untouched pound.
  Merge(Table, A, FromFile, List);
  EXPECT_EQ(A.NoCommonAsked, 1) << "no currency in common with the list";
  ASSERT_EQ(Table->GetRecordCount(), 2);
  EXPECT_NE(Find(Table, Gbp1), nullptr);
  const TDenom7391* New = Find(Table, Eur1 ^ ActiveBit);
  ASSERT_NE(New, nullptr);
  EXPECT_FALSE(New->SelectedActive());
}

// Emptying the contents of kinds 250 and 253 makes them package contents the list could fill. The
// changed reference weight adds a second kind of difference.
TEST(Denom7391Merge, ThePackageQuestionIsAskedOnceAndNoKeepsThePackages) {
  IMemDataSet Table = SameAsOfficial();
  for (const int32_t Key : {Eur50c, Eur10}) {
    TDenom7391* D = Find(Table, Key);
    for (const uint8_t K : {250, 253}) {
      D->SetPackageContent1(K, 0);
      D->SetPackageContent2(K, 0);
    }
  }
  Find(Table, Eur50c)->SetWeightRef1(7.7);

  TAnswers No;
  No.Packages = false;
  // No to packages still applies the reference weights, but every emptied content stays 0.
  Merge(Table, No);
  EXPECT_EQ(No.MergeAsked, 1);
  EXPECT_EQ(No.PackagesAsked, 1);
  EXPECT_EQ(Find(Table, Eur50c)->WeightRef1(), 7.8) << "reference weights are still merged";
  EXPECT_EQ(Find(Table, Eur50c)->PackageContent1(250), 0);
  EXPECT_EQ(Find(Table, Eur10)->PackageContent1(253), 0);
  EXPECT_EQ(Find(Table, Eur10)->PackageContent2(253), 0);

  TAnswers Yes;
  // The reference weights already agree after the first run, yet the empty package contents alone
  // still raise the merge question, and Yes copies markers, contents and weights of both slots.
  Merge(Table, Yes);
  EXPECT_EQ(Yes.MergeAsked, 1);
  EXPECT_EQ(Yes.PackagesAsked, 1);
  const TDenom7391* Coin = Find(Table, Eur50c);
  EXPECT_EQ(Coin->PackageContent1(250), 40);
  const TDenom7391* Note = Find(Table, Eur10);
  EXPECT_EQ(Note->PackageContent1(253), 100);
  EXPECT_EQ(Note->PackageSubText1(253), 1);
  EXPECT_EQ(Note->PackageWeight1(253), 2.0);
  EXPECT_EQ(Note->PackageContent2(253), 100);
  EXPECT_EQ(Note->PackageSubText2(253), 2);
  EXPECT_EQ(Note->PackageWeight2(253), 2.1);
}

// The table's content 25 differs from the official 40, but only empty contents count, so nothing
// is asked and 25 stays.
TEST(Denom7391Merge, PackagesTheTableHasAreKept) {
  IMemDataSet Table = SameAsOfficial();
  Find(Table, Eur50c)->SetPackageContent1(250, 25);
  TAnswers A;
  Merge(Table, A);
  EXPECT_EQ(A.MergeAsked, 0);
  EXPECT_EQ(Find(Table, Eur50c)->PackageContent1(250), 25);
}

TEST(Denom7391Merge, TheCallerCanDecideThePackageQuestionBeforehand) {
  IMemDataSet Table = SameAsOfficial();
  Find(Table, Eur50c)->SetPackageContent1(250, 0);
  TAnswers A;
  const TDenomMergeResult R =
      Merge(Table, A, FromFile + TSetDataOptions{sdoMergedPackages250, sdoNoMergePackages250});
  EXPECT_EQ(A.MergeAsked, 1);
  EXPECT_EQ(A.PackagesAsked, 0);
  EXPECT_EQ(Find(Table, Eur50c)->PackageContent1(250), 0);
  EXPECT_TRUE(R.Options.Contains(sdoNoMergePackages250));
}

// Each case starts with the merged flag already set and a weight difference. None of them asks,
// and weights and date stay. The name becomes "  EUROPE" in three cases but stays "12345678" in
// the device case with a list.
TEST(Denom7391Merge, NamesAndDatesWithoutAMerge) {
  struct {
    const char16_t* Name;
    TSetDataOptions Options;
    bool HasList;
    const char16_t* Expected;
  } Cases[] = {
      {u"SHOP", FromFile, false, u"  EUROPE"},
      {u"", TSetDataOptions{sdoReadFromDevice}, true, u"  EUROPE"},
      {u"12345678", TSetDataOptions{sdoReadFromDevice}, true, u"12345678"},
      {u"TOO LONG NAME", {}, false, u"  EUROPE"},
  };
  for (const auto& C : Cases) {
    IMemDataSet Table = SameAsOfficial();
    Find(Table, Eur50c)->SetWeightRef1(7.7);
    Table->SetName(C.Name);
    TAnswers A;
    // A default IMemDataSet stands for no official list at all.
    const TDenomMergeResult R = MergeWithOfficial(Table, C.HasList ? Official() : IMemDataSet(), OfficialDate,
                                                  C.Options + TSetDataOptions{sdoMergedWithOfficial}, A.Callbacks());
    EXPECT_EQ(Table->GetName(), C.Expected);
    EXPECT_EQ(A.MergeAsked, 0);
    EXPECT_FALSE(R.Options.Contains(sdoMergedWithOfficial)) << "the flag of an earlier merge is cleared";
    EXPECT_EQ(Find(Table, Eur50c)->WeightRef1(), 7.7);
    EXPECT_EQ(Table->GetTimestamp(), TableDate);
  }
}

TEST(Denom7391Merge, AnUnknownOfficialDateLeavesTheTableDate) {
  IMemDataSet Table = SameAsOfficial();
  Find(Table, Eur50c)->SetWeightRef1(7.7);
  TAnswers A;
  // Date 0 still merges and takes the official name, but the table keeps its timestamp and
  // NotSaved stays false.
  const TDenomMergeResult R = MergeWithOfficial(Table, Official(), 0, FromFile, A.Callbacks());
  EXPECT_TRUE(R.Options.Contains(sdoMergedWithOfficial));
  EXPECT_FALSE(R.NotSaved);
  EXPECT_EQ(Table->GetTimestamp(), TableDate);
  EXPECT_EQ(Table->GetName(), u"EUROAREA");
}

TEST(Denom7391Merge, PackageSlotsAreNormalisedAfterTheMerge) {
  IMemDataSet Table = SameAsOfficial();
  // One version only, slot 2 marked for version 2: it moves to slot 1.
  TDenom7391* Coin = Find(Table, Eur50c);
  Coin->SetPackageContent1(251, 0);
  Coin->SetPackageSubText2(251, 2);
  Coin->SetPackageContent2(251, 25);
  TAnswers A;
  // With no list and date 0 nothing is merged, yet the slots of the table are still normalised.
  MergeWithOfficial(Table, IMemDataSet(), 0, FromFile, A.Callbacks());
  EXPECT_EQ(Coin->PackageContent1(251), 25);
  EXPECT_EQ(Coin->PackageSubText1(251), 0);
  EXPECT_EQ(Coin->PackageContent2(251), 0);
}

// ---- official list -------------------------------------------------------------------------------------

TEST(OfficialList, TheDateIsTheFirstWordOfTheVersionText) {
  // Dates from 2014-01-01 to 2039-12-31 are accepted. The separators may be "-", "/", "\" or none,
  // and the date must be a real calendar day followed by a space or the end of the text. Seven
  // digits, a letter, a trailing line break and an empty text all give 0.
  struct {
    const char* Text;
    int Y, M, D; // 0 for no date
  } Cases[] = {
      {"2019-05-21 Euro area", 2019, 5, 21},
      {"20190521", 2019, 5, 21},
      {"2019/05/21 x", 2019, 5, 21},
      {"2019\\05\\21 x", 2019, 5, 21},
      {"2014-01-01", 2014, 1, 1},
      {"2039-12-31 last", 2039, 12, 31},
      {"2013-12-31 too early", 0, 0, 0},
      {"2040-01-01 too late", 0, 0, 0},
      {"2019-5-21 seven digits", 0, 0, 0},
      {"2019-02-30 no such day", 0, 0, 0},
      {"2019-05-21\r\n", 0, 0, 0},
      {"2019-O5-21 letter", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(OfficialDateOfText(C.Text), C.Y ? EncodeDate(C.Y, C.M, C.D) : 0.0) << C.Text;
}

TEST(OfficialList, ReadingStopsSilentlyAtTheFirstFailure) {
  const TBytes List = DataSetToBytes(Official());
  std::map<std::string, TBytes> Members;
  // This reader throws for a missing member. ReadOfficialList is expected to absorb the throw and
  // return a list without Denoms rather than let it escape.
  auto Reader = [&Members](AnsiStringView Name) {
    const auto It = Members.find(std::string(Name));
    if (It == Members.end()) throw Exception(std::string_view("File not found in ZIP content"));
    return It->second;
  };

  EXPECT_FALSE(ReadOfficialList(Reader).Denoms);

  Members["denoms.mds"] = List;
  // A list without its text member still loads, but its date is 0.
  TOfficialList NoText = ReadOfficialList(Reader);
  ASSERT_TRUE(NoText.Denoms);
  EXPECT_EQ(NoText.Denoms->GetRecordCount(), 3);
  EXPECT_EQ(NoText.Date, 0);

  // The text "20240301 v" yields OfficialDate, and VersionText keeps the whole text, not only the
  // date.
  Members["denoms.txt"] = {'2', '0', '2', '4', '0', '3', '0', '1', ' ', 'v'};
  const TOfficialList Full = ReadOfficialList(Reader);
  EXPECT_EQ(Full.Date, OfficialDate);
  EXPECT_EQ(Full.VersionText, "20240301 v");

  IMemDataSet Other = CreateDataSet(u"Other", u"ID:int#Name:str");
  Members["denoms.mds"] = DataSetToBytes(Other);
  // A data set whose fields are not the denomination schema is rejected the same way as unreadable
  // bytes.
  EXPECT_FALSE(ReadOfficialList(Reader).Denoms) << "some other data set is no list";
  Members["denoms.mds"] = {1, 2, 3};
  EXPECT_FALSE(ReadOfficialList(Reader).Denoms);
}

TEST(Denom7391Merge, AnOfficialDenominationTheScaleCannotHoldIsNotAdded) {
  IMemDataSet Table = SameAsOfficial();
  IMemDataSet List = Official();
  // 60 g lies beyond the 50 g limit the pair check in DenomToBlob enforces.
  Add(List, Gbp1, 60.0, 0.05); // beyond the 50 g a record can hold
  TAnswers A;
  const TDenomMergeResult R = Merge(Table, A, FromFile, List);
  EXPECT_EQ(A.MergeAsked, 0) << "the only difference cannot be merged: nothing to ask";
  EXPECT_FALSE(R.Options.Contains(sdoMergedWithOfficial));
  EXPECT_FALSE(R.Summary.HasChanges());
  EXPECT_EQ(Table->GetRecordCount(), 3);
  EXPECT_EQ(Find(Table, Gbp1), nullptr);
  // The rejected record must not remain as a keyless entry, so every record that is left has to
  // have a key.
  for (TMemRecord* Rec : Table->All())
    EXPECT_FALSE(Rec->GetNull(dfKey)) << "no half-filled record is left behind";
}

// ---- currencies the list does not cover, the summary, several regions --------------------------------

namespace {

// A GBP coin as a user calibrated it, with a package of its own.
TDenom7391* AddCalibratedPound(const IMemDataSet& Table) {
  // This is an active pound with a calibration and its own roll package, which are exactly the
  // fields the merge must leave alone for a currency the list lacks.
  TDenom7391* D = Add(Table, Gbp2, 12.0, 0.12);
  D->SetWeightCal1(12.02);
  D->SetSDCal1(0.03);
  D->SetPackageContent1(250, 25);
  D->SetPackageWeight1(250, 1.1);
  return D;
}

std::string Utf8Lines(const std::vector<UnicodeString>& Lines) {
  std::string Text;
  // Each line gets its own "\n", so a two-line summary ends with a newline.
  for (const UnicodeString& L : Lines) Text += UnicodeToUTF8(L) + "\n";
  return Text;
}

} // namespace

TEST(Denom7391Merge, RecordsOfCurrenciesTheListDoesNotCoverStayExactlyAsTheyWere) {
  IMemDataSet Table = SameAsOfficial();
  AddCalibratedPound(Table);
  Add(Table, Gbp1, 8.75, 0.05);
  Find(Table, Eur50c)->SetWeightRef1(7.7);
  Add(Table, Eur2, 8.5, 0.085);
  // The pounds' bytes before the merge, record by record.
  auto PoundBytes = [&Table] {
    IMemDataSet Pounds = CopyDataSetWithRecords(Table);
    for (TMemRecord* R = Pounds->First(); R;)
      R = static_cast<TDenom7391*>(R)->Currency() == u"GBP" ? R->Next() : R->NextAndFree();
    return DataSetToBytes(Pounds);
  };
  const TBytes Before = PoundBytes();

  TAnswers A;
  const TDenomMergeResult R = Merge(Table, A);
  ASSERT_TRUE(R.Options.Contains(sdoMergedWithOfficial));
  EXPECT_EQ(A.NoCommonAsked, 0);
  EXPECT_EQ(Find(Table, Eur2), nullptr);
  EXPECT_EQ(Find(Table, Eur50c)->WeightRef1(), 7.8);
  const TDenom7391* Pound = Find(Table, Gbp2);
  ASSERT_NE(Pound, nullptr);
  EXPECT_EQ(Pound->WeightCal1(), 12.02);
  EXPECT_EQ(Pound->PackageContent1(250), 25);
  EXPECT_NE(Find(Table, Gbp1), nullptr);
  // Only the name and date of the whole table differ; compare the records through a common header.
  Table->SetName(u"  MYSHOP");
  Table->SetTimestamp(TableDate);
  EXPECT_EQ(PoundBytes(), Before);

  // Two pound records exist, but the currency is listed once.
  ASSERT_EQ(R.Summary.KeptCurrencies.size(), 1u);
  EXPECT_EQ(R.Summary.KeptCurrencies[0], u"GBP");
}

TEST(Denom7391Merge, TheQuestionNamesWhatChangesPerCurrency) {
  IMemDataSet Table = SameAsOfficial();
  // Each edit gives one kind of EUR change: one added, one removed, one weight replaced and one
  // package filled. The pound adds a kept currency.
  delete static_cast<TMemRecord*>(Find(Table, Eur1));         // to be added
  Add(Table, Eur2, 8.5, 0.085);                                // to be removed
  Find(Table, Eur10)->SetWeightRef1(0.71);                     // reference replaced
  Find(Table, Eur50c)->SetPackageContent1(250, 0);             // a package to copy
  AddCalibratedPound(Table);

  TAnswers A;
  A.Merge = false;
  const TDenomMergeResult R = Merge(Table, A);
  ASSERT_EQ(A.MergeAsked, 1);
  const TMergeQuestion& Q = A.Last;
  ASSERT_EQ(Q.Changes.size(), 1u);
  const TMergeCurrencyChange& Eur = Q.Changes[0];
  EXPECT_EQ(Eur.Currency, u"EUR");
  // Denominations are named by their GetDesc text, while package additions are only counted.
  EXPECT_EQ(Eur.Added, std::vector<UnicodeString>{u"EUR Coin 1"});
  EXPECT_EQ(Eur.Removed, std::vector<UnicodeString>{u"EUR Coin 2"});
  EXPECT_EQ(Eur.WeightsReplaced, std::vector<UnicodeString>{u"EUR Note 10"});
  EXPECT_EQ(Eur.PackagesAdded, 1);
  EXPECT_EQ(Q.KeptCurrencies, std::vector<UnicodeString>{u"GBP"});
  EXPECT_FALSE(Q.NoCommonCurrency);
  // The currency line joins its parts with "; ", and kept currencies follow on a line of their
  // own.
  EXPECT_EQ(Utf8Lines(MergeSummaryLines(Q)),
            "EUR: 1 added (EUR Coin 1); 1 removed (EUR Coin 2); 1 with reference weights replaced (EUR Note 10); "
            "1 package contents added\n"
            "kept as they are (not in the official list): GBP\n");
  // The refusal changed nothing, and the result carries the same summary.
  EXPECT_EQ(R.Summary.Changes.size(), 1u);
  EXPECT_NE(Find(Table, Eur2), nullptr);
  EXPECT_EQ(Find(Table, Eur1), nullptr);
  EXPECT_EQ(Find(Table, Eur10)->WeightRef1(), 0.71);
  EXPECT_EQ(Find(Table, Eur50c)->PackageContent1(250), 0);

  // Planning alone leaves every byte as it was.
  const TBytes Before = DataSetToBytes(Table);
  // PlanMergeWithOfficial builds the same question as the merge without asking anything, and the
  // table's bytes stay the same.
  const TMergeQuestion Plan = PlanMergeWithOfficial(Table, Official(), OfficialDate);
  EXPECT_EQ(Utf8Lines(MergeSummaryLines(Plan)), Utf8Lines(MergeSummaryLines(Q)));
  EXPECT_EQ(DataSetToBytes(Table), Before);
}

// A table whose only currency is missing from the list gets the no-common question first. No there
// ends everything before the merge question, and Yes leads to the ordinary merge question. Without
// that callback the merge neither asks nor merges.
TEST(Denom7391Merge, ATableWithNoCurrencyOfTheListIsAskedAboutSeparately) {
  auto PoundTable = [] {
    IMemDataSet Table = TDenom7391::CreateDataset();
    Table->SetName(u"  MYSHOP");
    Table->SetTimestamp(TableDate);
    AddCalibratedPound(Table);
    return Table;
  };
  struct {
    const char* Name;
    bool NoCommon;
    bool Merge;
    bool HasCallback;
    int MergeAsked;
    bool Merged;
  } Cases[] = {
      {"refused", false, true, true, 0, false},
      {"agreed, then the merge refused", true, false, true, 1, false},
      {"both agreed", true, true, true, 1, true},
      {"no callback for it", true, true, false, 0, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    IMemDataSet Table = PoundTable();
    TAnswers A;
    A.NoCommon = C.NoCommon;
    A.Merge = C.Merge;
    TDenomMergeCallbacks Ask = A.Callbacks();
    // Clearing only this member removes the no-common callback while keeping the other two.
    if (!C.HasCallback) Ask.ConfirmNoCommonCurrency = nullptr;
    const TDenomMergeResult R = MergeWithOfficial(Table, Official(), OfficialDate, FromFile, Ask);
    EXPECT_TRUE(R.Summary.NoCommonCurrency);
    EXPECT_EQ(A.NoCommonAsked, C.HasCallback ? 1 : 0);
    EXPECT_EQ(A.MergeAsked, C.MergeAsked);
    EXPECT_EQ(R.Options.Contains(sdoMergedWithOfficial), C.Merged);
    // A merge gives 4 records, the three euro denominations added plus the pound; otherwise only
    // the pound is left.
    EXPECT_EQ(Table->GetRecordCount(), C.Merged ? 4 : 1) << "three euro denominations added, the pound kept";
    EXPECT_EQ(Find(Table, Gbp2)->WeightCal1(), 12.02);
  }

  // An empty table has nothing to lose: the ordinary question only.
  IMemDataSet Empty = TDenom7391::CreateDataset();
  TAnswers A;
  Merge(Empty, A);
  EXPECT_EQ(A.NoCommonAsked, 0);
  EXPECT_EQ(A.MergeAsked, 1);
  EXPECT_EQ(Empty->GetRecordCount(), 3);
}

TEST(OfficialList, ListsOfSeveralRegionsCombineIntoOne) {
  IMemDataSet Pounds = TDenom7391::CreateDataset();
  Pounds->SetName(u"  GREATB");
  Add(Pounds, Gbp2, 12.0, 0.12);
  // The duplicate is matched across the Active bit, so the first list's record wins. The count is
  // 4, not 5, and the 1 EUR coin stays at 7.5.
  Add(Pounds, Eur1 ^ ActiveBit, 9.9, 0.1); // a euro coin the first list has already: not taken twice
  const TOfficialList Euro{Official(), EncodeDate(2024, 3, 1), "2024-03-01 euro"};
  const TOfficialList Uk{Pounds, EncodeDate(2025, 1, 2), "2025-01-02 uk"};

  // The empty list in the middle is skipped. The name and version text come from the first list,
  // and the date is the latest of all.
  const TOfficialList Both = CombineOfficialLists({Euro, TOfficialList{}, Uk});
  ASSERT_TRUE(Both.Denoms);
  EXPECT_EQ(Both.Denoms->GetName(), u"EUROAREA");
  EXPECT_EQ(Both.Date, EncodeDate(2025, 1, 2)) << "the latest date";
  EXPECT_EQ(Both.VersionText, "2024-03-01 euro");
  EXPECT_EQ(Both.Denoms->GetRecordCount(), 4);
  ASSERT_NE(Find(Both.Denoms, Gbp2), nullptr);
  EXPECT_EQ(Find(Both.Denoms, Gbp2)->WeightRef1(), 12.0);
  EXPECT_EQ(Find(Both.Denoms, Eur1)->WeightRef1(), 7.5);
  EXPECT_EQ(Find(Both.Denoms, Eur10)->PackageContent2(253), 100) << "records come whole";
  EXPECT_EQ(Euro.Denoms->GetRecordCount(), 3) << "the lists given stay as they were";
  // Combining only empty lists yields no Denoms.
  EXPECT_FALSE(CombineOfficialLists({TOfficialList{}}).Denoms);

  // A table counting both currencies merges with the pair, each currency from its own list.
  IMemDataSet Table = SameAsOfficial();
  AddCalibratedPound(Table)->SetWeightRef1(11.0);
  TAnswers A;
  // The pound's reference 11.0 is replaced by 12.0 from its own list while its calibration stays.
  // Since the combined list covers GBP, no currency is reported as kept.
  MergeWithOfficial(Table, Both.Denoms, Both.Date, FromFile, A.Callbacks());
  EXPECT_EQ(Find(Table, Gbp2)->WeightRef1(), 12.0);
  EXPECT_EQ(Find(Table, Gbp2)->WeightCal1(), 12.02);
  EXPECT_TRUE(A.Last.KeptCurrencies.empty());
}
