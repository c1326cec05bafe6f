// Switching denominations on and off by name with the currency's mixed state, and the denomination-level
// comparison of two tables at the precision the scale stores.
#include "scale/Denom7391Diff.h"
#include "scale/Denom7391Selection.h"

#include "Denom7391TestData.h"

#include <gtest/gtest.h>

namespace {

// Keys are compared with bit 0x800000 cleared on both sides, so a record matches whichever way
// that bit is set; nullptr when nothing matches.
TDenom7391* Find(const IMemDataSet& DS, int32_t Key) {
  for (TMemRecord* R : DS->All())
    if ((static_cast<TDenom7391*>(R)->Key() & ~0x800000) == (Key & ~0x800000)) return static_cast<TDenom7391*>(R);
  return nullptr;
}

// Each case is parsed on its own: invalid texts must only fail, while valid ones must give an
// upper-case currency (eur:0.50 gives EUR and 0.5) and a value only when one is written.
TEST(Denom7391Selection, SelectorsNameACurrencyOrOneValue) {
  const struct {
    const char* Text;
    bool Valid;
    const char16_t* Currency;
    double Value; // 0: the whole currency
  } Cases[] = {
      {"EUR", true, u"EUR", 0}, {"eur:0.50", true, u"EUR", 0.5}, {"CHF:500", true, u"CHF", 500},
      {"EU", false, u"", 0},    {"EURO", false, u"", 0},         {"EUR:", false, u"", 0},
      {"EUR:-1", false, u"", 0}, {"EUR:1,5", false, u"", 0},     {"E1R", false, u"", 0},
  };
  for (const auto& C : Cases) {
    TDenomSelector S;
    ASSERT_EQ(TryParseDenomSelector(C.Text, S), C.Valid) << C.Text;
    if (!C.Valid) continue;
    EXPECT_EQ(S.Currency, C.Currency) << C.Text;
    // A Value of 0 in the table stands for a selector of the whole currency, so the parsed value
    // must then be absent.
    EXPECT_EQ(S.Value.has_value(), C.Value > 0) << C.Text;
    if (S.Value) {
      EXPECT_DOUBLE_EQ(*S.Value, C.Value) << C.Text;
    }
  }
}

// The currency's state follows its denominations: all selected is checked, one cleared is mixed,
// all cleared is unchecked, and CHF, which has no records here, also reads unchecked.
TEST(Denom7391Selection, ACurrencyShowsTheStateOfItsDenominations) {
  const IMemDataSet DS = MakeEuroTable();
  ASSERT_TRUE(TDenom7391::CheckDataset(DS));
  EXPECT_EQ(CurrencyCheckState(DS, u"EUR"), ccsChecked);
  TDenomSelector Coin;
  ASSERT_TRUE(TryParseDenomSelector("EUR:0.5", Coin));
  const std::vector<TDenom7391*> Found = SelectDenominations(DS, Coin);
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0]->Key(), CoinKey);
  Found[0]->SetSelectedActive(false);
  EXPECT_EQ(CurrencyCheckState(DS, u"EUR"), ccsMixed);
  // A selector with no value selects every denomination of the currency.
  for (TDenom7391* D : SelectDenominations(DS, {u"EUR", std::nullopt})) D->SetSelectedActive(false);
  EXPECT_EQ(CurrencyCheckState(DS, u"EUR"), ccsUnchecked);
  EXPECT_EQ(CurrencyCheckState(DS, u"CHF"), ccsUnchecked);
  // Saving stores the choice in the key's Active bit, for both versions of the note at once.
  StoreSelectedActive(DS);
  EXPECT_FALSE(Find(DS, CoinKey)->Active());
  EXPECT_FALSE(Find(DS, NoteKey)->Active());
  EXPECT_EQ(DS->GetRecordCount(), 2);
}

// B differs from A in four ways but only two records are reported: the coin's calibrated weight
// moves by less than the stored precision, so the coin shows only its deactivation with no fields.
TEST(Denom7391Diff, ChangesAreNamedPerDenomination) {
  const IMemDataSet A = MakeEuroTable();
  IMemDataSet B = MakeEuroTable();
  Find(B, CoinKey)->SetActive(false);
  Find(B, CoinKey)->SetWeightCal1(7.8104); // below a milligram: the scale cannot tell
  Find(B, NoteKey)->SetSDCal1(0.00401);     // one stored unit of a deviation
  Find(B, NoteKey)->SetPackageContent1(253, 50);
  const TTableDiff D = DiffTables(A, B);
  ASSERT_EQ(D.Changes.size(), 2u);
  const TDenomChange* Coin = nullptr;
  const TDenomChange* Note = nullptr;
  // Typ 1 marks the coin record and any other Typ the note.
  for (const TDenomChange& C : D.Changes) (C.Typ == 1 ? Coin : Note) = &C;
  ASSERT_TRUE(Coin && Note);
  EXPECT_EQ(Coin->Kind, dckDeactivated);
  EXPECT_TRUE(Coin->Fields.empty());
  EXPECT_EQ(Coin->Currency, u"EUR");
  EXPECT_DOUBLE_EQ(Coin->Value, 0.5);
  EXPECT_EQ(Note->Kind, dckChanged);
  ASSERT_EQ(Note->Fields.size(), 2u);
  EXPECT_EQ(Note->Fields[0].Field, "SDCal1");
  EXPECT_EQ(Note->Fields[1].Field, "CContent253");
  EXPECT_EQ(Note->Fields[1].PackageKind, 253);
  EXPECT_DOUBLE_EQ(Note->Fields[1].From, 100);
  EXPECT_DOUBLE_EQ(Note->Fields[1].To, 50);
}

// A table written to its binary image and read back must compare equal, and a removed record read
// the other way round counts as added.
TEST(Denom7391Diff, AddedRemovedAndATableAgainstItsImage) {
  const IMemDataSet A = MakeEuroTable();
  const IMemDataSet Image = TDenom7391::LoadFromBin(TDenom7391::ToBytes(A, TableMoment(), 7391), {dbfWithTimestamp});
  ASSERT_TRUE(Image);
  EXPECT_TRUE(DiffTables(A, Image).Empty());

  IMemDataSet B = MakeEuroTable();
  delete Find(B, NoteKey);
  const TTableDiff D = DiffTables(A, B);
  ASSERT_EQ(D.Changes.size(), 1u);
  EXPECT_EQ(D.Changes[0].Kind, dckRemoved);
  EXPECT_EQ(D.Changes[0].Typ, 2);
  const TTableDiff Back = DiffTables(B, A);
  ASSERT_EQ(Back.Changes.size(), 1u);
  EXPECT_EQ(Back.Changes[0].Kind, dckAdded);
  EXPECT_STREQ(DenomChangeKindName(dckAdded), "added");
}

} // namespace
