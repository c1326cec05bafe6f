// The archives built from data/official: every region's list reads back through the program's own
// reading path with its name, date, currency and denominations, fits the scale's records, and carries
// a description in every language; the firmware archive has its texts.
#include "DownloadTestSupport.h"
#include "ShellTestSupport.h"

#include "scale/Denom7391.h"
#include "shell/OnlineResources.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Each test gets a fresh temporary folder as XDG_DATA_HOME, so no downloaded copy can be found.
// TABLETENDER_DATA_DIR points at the test data folder, so every read falls back to the shipped
// archives. Both variables hold only for the test's scope.
class ShippedArchives : public ::testing::Test {
protected:
  TTempFolder Dir;
  TScopedEnv DataHome{"XDG_DATA_HOME", Dir.Path().string()}; // nothing downloaded
  TScopedEnv Shipped{"TABLETENDER_DATA_DIR", TT_TEST_DATA_DIR};
};

// Passed wherever a reader takes a translator, so keys come back unchanged and a failed read shows
// up literally as "Unknown_Version".
UnicodeString NoTranslation(const UnicodeString& Key) {
  return Key;
}

} // namespace

TEST_F(ShippedArchives, EveryRegionHasItsOfficialList) {
  // Expected values per region: the list name as stored, right-aligned with leading spaces to
  // eight characters, the currency code of every record, and the counts of coins and notes.
  struct {
    int32_t Region;
    const char16_t* Name;
    const char16_t* Currency;
    int Coins, Notes;
  } Regions[] = {
      {1, u"  EUROPE", u"EUR", 8, 7},
      {2, u"      UK", u"GBP", 8, 4},
      {3, u"   SWISS", u"CHF", 7, 6},
      {4, u"     USA", u"USD", 6, 7},
  };
  for (const auto& R : Regions) {
    SCOPED_TRACE(R.Region);
    const TOfficialList List = ReadOfficialListOfRegion(R.Region);
    ASSERT_TRUE(List.Denoms);
    EXPECT_EQ(List.Denoms->GetName(), R.Name);
    EXPECT_EQ(List.Date, EncodeDate(2026, 12, 13));
    EXPECT_EQ(List.Denoms->GetTimestamp(), List.Date);
    int Coins = 0, Notes = 0;
    std::set<double> Values;
    for (TMemRecord* Rec : List.Denoms->All()) {
      // Every record of an official list is taken as a scale denomination record.
      const auto& D = *static_cast<const TDenom7391*>(Rec);
      EXPECT_EQ(D.Currency(), R.Currency);
      EXPECT_TRUE(D.Active());
      EXPECT_GT(D.WeightRef1(), 0);
      EXPECT_GT(D.SDRef1(), 0);
      // Each record must also encode into a scale buffer of DenomRecordSize bytes; the description
      // is printed when it doesn't.
      uint8_t Blob[DenomRecordSize];
      EXPECT_TRUE(D.ToBlob(0, TDenom7391Buffer(Blob))) << UnicodeToUTF8(D.GetDesc());
      (D.Typ() == 1 ? Coins : Notes)++;
      // Keys type and value together, so a coin and a note of equal value don't clash while a
      // repeated denomination fails the insert; a type-1 coin of 0.5, for example, becomes
      // 1000000.5.
      EXPECT_TRUE(Values.insert(D.Typ() * 1e6 + D.DenomValue()).second);
    }
    EXPECT_EQ(Coins, R.Coins);
    EXPECT_EQ(Notes, R.Notes);
    // Each region's version text must resolve in all four languages and be longer than 40
    // characters.
    for (const char16_t* Language : {u"enEN", u"deDE", u"nlNL", u"frFR"}) {
      const UnicodeString Text = ReadDenominationsVersion(R.Region, Language, NoTranslation);
      EXPECT_NE(Text, u"Unknown_Version");
      EXPECT_GT(Text.size(), 40u);
    }
  }
  // Region 5 lies past the last region, so no list is read.
  EXPECT_FALSE(ReadOfficialListOfRegion(5).Denoms);
}

TEST_F(ShippedArchives, TheFirmwareTextsExistInEveryLanguage) {
  std::set<UnicodeString> Texts;
  for (const char16_t* Language : {u"enEN", u"deDE", u"nlNL", u"frFR"})
    Texts.insert(ReadFirmwareVersion(Language, NoTranslation));
  // Four distinct texts means no two languages share one.
  EXPECT_EQ(Texts.size(), 4u);
  EXPECT_EQ(Texts.count(u"Unknown_Version"), 0u);
}

TEST_F(ShippedArchives, TheUSCentHasBothVersions) {
  const TOfficialList List = ReadOfficialListOfRegion(4);
  ASSERT_TRUE(List.Denoms);
  // Ends with the last coin below 0.011; 0.01 sits safely under that bound despite floating-point
  // error.
  const TDenom7391* Cent = nullptr;
  for (TMemRecord* Rec : List.Denoms->All())
    if (const auto* D = static_cast<const TDenom7391*>(Rec); D->Typ() == 1 && D->DenomValue() < 0.011) Cent = D;
  ASSERT_NE(Cent, nullptr);
  EXPECT_DOUBLE_EQ(Cent->WeightRef1(), 2.5);
  EXPECT_DOUBLE_EQ(Cent->WeightRef2(), 3.11);
}

TEST_F(ShippedArchives, TheDefaultDownloadBaseIsTheShippedDataFolder) {
  const UnicodeString Base = DefaultDownloadBase();
  // The base is the file URL of the normalized data folder, ending in a slash so that relative
  // links resolve beneath it.
  EXPECT_EQ(UnicodeToUTF8(Base), FileURL(std::filesystem::path(TT_TEST_DATA_DIR).lexically_normal(), true));
  EXPECT_EQ(Base.back(), u'/');
  // The translator maps the link key to a relative path, so the firmware archive is read from
  // Base; with nothing downloaded before, the outcome must be dlsReplaced.
  const TDownloadOutcome Out = GetLatestFirmware([](const UnicodeString&) { return UnicodeString(u"official/firmware.zip"); },
                                                 Base, false);
  EXPECT_EQ(Out.State, dlsReplaced) << UnicodeToUTF8(Out.Reason);
}
