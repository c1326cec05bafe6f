// The locale list: its "Locales" data set, lookups by LCID and code with their fallbacks, the current
// locale, and formatting and parsing bound to one locale. Names are read in English and the current
// locale is set per test, so the machine's own locale does not matter.
#include "dataset/Locales.h"

#include "dataset/LocaleSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unicode/uloc.h>

namespace {

std::string Utf8(const UnicodeString& S) { return UnicodeToUTF8(S); }

// Built once: the list takes a noticeable moment, and it is only read.
const TLocales& Shared() {
  // The function-local static is built on first use, and C++ makes that initialization
  // thread-safe. Display locale en_US makes every Language and Country name English.
  static const TLocales L("en_US");
  return L;
}

// Sets ICU's default locale (the process's locale) for one test and restores it afterwards.
class TScopedDefaultLocale {
public:
  // The current default is copied into a std::string before Set runs, so the destructor restores
  // the ID as it was and not whatever ICU's returned pointer shows later.
  explicit TScopedDefaultLocale(const char* LocaleID) : FSaved(uloc_getDefault()) { Set(LocaleID); }
  ~TScopedDefaultLocale() { Set(FSaved.c_str()); }
  // Set is static so that both the constructor and the destructor share it. A failed
  // uloc_setDefault is recorded as a non-fatal failure naming the ID, and the test goes on.
  static void Set(const char* LocaleID) {
    UErrorCode Status = U_ZERO_ERROR;
    uloc_setDefault(LocaleID, &Status);
    EXPECT_TRUE(U_SUCCESS(Status)) << LocaleID;
  }

private:
  std::string FSaved;
};

// The do/while(false) lets the macro stand as one statement followed by a semicolon. ADD_FAILURE
// is reached only when Statement returns normally. An exception of any other type escapes and
// fails the test. The message must match Text exactly.
#define EXPECT_LOCALE_ERROR(Statement, Text)                                                                \
  do {                                                                                                      \
    try {                                                                                                   \
      Statement;                                                                                            \
      ADD_FAILURE() << "no ELocaleException from " #Statement;                                              \
    } catch (const ELocaleException& E) {                                                                   \
      EXPECT_EQ(std::string(E.what()), std::string(Text));                                                  \
    }                                                                                                       \
  } while (false)

// This works like EXPECT_LOCALE_ERROR, but for parse failures, which throw EConvertError.
#define EXPECT_CONVERT_ERROR(Statement, Text)                                                               \
  do {                                                                                                      \
    try {                                                                                                   \
      Statement;                                                                                            \
      ADD_FAILURE() << "no EConvertError from " #Statement;                                                 \
    } catch (const EConvertError& E) {                                                                      \
      EXPECT_EQ(std::string(E.what()), std::string(Text));                                                  \
    }                                                                                                       \
  } while (false)

// ---- The table ------------------------------------------------------------------------------------------

TEST(LocaleTable, DataSetHasTheSixFieldsAndTwoOrderedUniqueIndexes) {
  // The record class is TLocale, so each record can be cast to TLocale, as later tests do.
  const IMemDataSet& DS = Shared().LocaleDataset();
  EXPECT_EQ(Utf8(DS->GetName()), "Locales");
  EXPECT_EQ(DS->GetRecordClass(), TLocale::StaticClass());
  const std::pair<const char*, TMemFieldType> Fields[] = {
      {"LCID", mftInteger},          {"Code", mftAnsiString},          {"Language", mftUnicodeString},
      {"Country", mftUnicodeString}, {"Language Native", mftUnicodeString}, {"Country Native", mftUnicodeString}};
  ASSERT_EQ(DS->GetFieldCount(), 6);
  for (int32_t I = 0; I < 6; ++I) {
    EXPECT_EQ(Utf8(DS->GetFieldName(I)), Fields[I].first);
    EXPECT_EQ(DS->GetFieldType(I), Fields[I].second);
  }
  // There are exactly two indexes: LCID on field 0 and Code on field 1. Both are ordered and
  // unique, so a code or LCID maps to at most one record.
  ASSERT_EQ(DS->GetIndexCount(), 2);
  EXPECT_EQ(DS->GetIndexField(TLocales::idxLCID), 0);
  EXPECT_EQ(DS->GetIndexType(TLocales::idxLCID), mitOrderedUnique);
  EXPECT_EQ(DS->GetIndexField(TLocales::idxCode), 1);
  EXPECT_EQ(DS->GetIndexType(TLocales::idxCode), mitOrderedUnique);
}

struct TKnownLocale {
  int32_t LCID;
  const char* IcuID;
  const char* Code;
  const char* Language;
  const char* Country;
  const char* NativeLanguage;
  const char* NativeCountry;
};

// A Code is the ICU ID with the underscore removed. Native names are in the locale's own language,
// whatever the display locale.
const TKnownLocale KnownLocales[] = {
    {1033, "en_US", "enUS", "English", "United States", "English", "United States"},
    {1043, "nl_NL", "nlNL", "Dutch", "Netherlands", "Nederlands", "Nederland"},
    {2067, "nl_BE", "nlBE", "Dutch", "Belgium", "Nederlands", "Belgi\u00EB"},
    {1031, "de_DE", "deDE", "German", "Germany", "Deutsch", "Deutschland"},
    {2055, "de_CH", "deCH", "German", "Switzerland", "Deutsch", "Schweiz"},
    {1036, "fr_FR", "frFR", "French", "France", "fran\u00E7ais", "France"},
    {2057, "en_GB", "enGB", "English", "United Kingdom", "English", "United Kingdom"},
    {1041, "ja_JP", "jaJP", "Japanese", "Japan", "\u65E5\u672C\u8A9E", "\u65E5\u672C"},
};

TEST(LocaleTable, WellKnownLocalesByLCIDAndCode) {
  const TLocales& L = Shared();
  for (const TKnownLocale& K : KnownLocales) {
    SCOPED_TRACE(K.Code);
    // LCIDOfLocaleID is static and needs no table, so it is checked against the same ICU ID used
    // below.
    EXPECT_EQ(TLocales::LCIDOfLocaleID(K.IcuID), K.LCID);
    TLocale* ByLCID = L.GetLocaleByLCID(K.LCID);
    ASSERT_NE(ByLCID, nullptr);
    EXPECT_EQ(ByLCID->LCID(), K.LCID);
    EXPECT_EQ(ByLCID->Code(), K.Code);
    EXPECT_EQ(Utf8(ByLCID->Language()), K.Language);
    EXPECT_EQ(Utf8(ByLCID->Country()), K.Country);
    EXPECT_EQ(Utf8(ByLCID->NativeLanguage()), K.NativeLanguage);
    EXPECT_EQ(Utf8(ByLCID->NativeCountry()), K.NativeCountry);
    // All four lookups return the very same record. GetLocaleByNameInt and LocaleByName differ
    // from GetLocaleByName only for unknown codes, where they throw (see UnknownCodes).
    EXPECT_EQ(L.GetLocaleByName(K.Code), ByLCID);
    EXPECT_EQ(L.GetLocaleByNameInt(K.Code), ByLCID);
    EXPECT_EQ(L.LocaleByName(K.Code), ByLCID);
    EXPECT_EQ(L.LocaleByLCID(K.LCID), ByLCID);
    // The record's settings are those of its own locale.
    const TFormatSettings Own = IcuFormatSettings(K.IcuID);
    EXPECT_EQ(ByLCID->FormatSettings.DecimalSeparator, Own.DecimalSeparator);
    EXPECT_EQ(ByLCID->FormatSettings.CurrencyString, Own.CurrencyString);
    EXPECT_EQ(ByLCID->FormatSettings.ShortDateFormat, Own.ShortDateFormat);
  }
}

TEST(LocaleTable, EveryEntryIsACountryLocaleWithItsOwnLCID) {
  const IMemDataSet& DS = Shared().LocaleDataset();
  // The check runs over every record. A Code must be 2 or 3 lower-case letters, then at least 2
  // upper-case letters or digits, so a numeric region code passes.
  EXPECT_GT(DS->GetRecordCount(), 100);
  for (TMemRecord* R : DS->All()) {
    auto* Loc = static_cast<TLocale*>(R);
    const AnsiString Code = Loc->Code();
    SCOPED_TRACE(Code);
    // Language in lower case, then a country of upper-case letters (or a numeric region).
    size_t I = 0;
    while (I < Code.size() && Code[I] >= 'a' && Code[I] <= 'z') ++I;
    EXPECT_GE(I, 2u);
    EXPECT_LE(I, 3u);
    EXPECT_GE(Code.size() - I, 2u);
    for (; I < Code.size(); ++I) EXPECT_TRUE((Code[I] >= 'A' && Code[I] <= 'Z') || (Code[I] >= '0' && Code[I] <= '9'));
    // No neutral (language-only) LCIDs: their sublanguage is 0.
    EXPECT_GE(Loc->LCID(), 0x400);
    EXPECT_FALSE(Loc->Language().empty());
    EXPECT_FALSE(Loc->NativeCountry().empty());
    // If the two separators were equal, parsing could not tell a decimal point from grouping.
    EXPECT_NE(Loc->FormatSettings.DecimalSeparator, Loc->FormatSettings.ThousandSeparator);
  }
}

TEST(LocaleTable, FirstLocaleWithACodeWins) {
  // ICU lists sr_Cyrl_RS (0x281A) before sr_Latn_RS (0x241A); both have the code srRS.
  const TLocales& L = Shared();
  TLocale* Serbian = L.GetLocaleByName("srRS");
  ASSERT_NE(Serbian, nullptr);
  // The later Serbian entry is dropped entirely. It is missing from the LCID index as well, not
  // only from the Code index.
  EXPECT_EQ(Serbian->LCID(), 0x281A);
  EXPECT_EQ(L.LocaleDataset()->ByInteger(TLocales::idxLCID, 0x241A), nullptr);
  // A locale whose LCID ICU borrows from its language (nl_SR gets Dutch's 0x13) is left out.
  EXPECT_EQ(L.GetLocaleByName("nlSR"), nullptr);
  // Codes are language plus country only, so a bare language code finds nothing.
  EXPECT_EQ(L.GetLocaleByName("nl"), nullptr);
}

TEST(LocaleTable, EnUsAndNlNl) {
  const TLocales& L = Shared();
  // EnUs and NlNl are direct accessors for these two records, which later tests use as the period
  // locale and the comma locale.
  ASSERT_NE(L.EnUs(), nullptr);
  ASSERT_NE(L.NlNl(), nullptr);
  EXPECT_EQ(L.EnUs()->LCID(), 1033);
  EXPECT_EQ(L.EnUs()->Code(), "enUS");
  EXPECT_EQ(L.EnUs()->FormatSettings.DecimalSeparator, u'.');
  EXPECT_EQ(L.EnUs()->FormatSettings.ThousandSeparator, u',');
  EXPECT_EQ(L.NlNl()->LCID(), 1043);
  EXPECT_EQ(L.NlNl()->Code(), "nlNL");
  EXPECT_EQ(L.NlNl()->FormatSettings.DecimalSeparator, u',');
  EXPECT_EQ(L.NlNl()->FormatSettings.ThousandSeparator, u'.');
}

// Default construction takes the display language from ICU's default at build time, so the names
// come out in German. The native names do not depend on it.
TEST(LocaleTable, NamesFollowTheDisplayLocale) {
  // Without a display locale the names come in the process's locale.
  TScopedDefaultLocale German("de_DE");
  // L is declared after German, so it is destroyed before the default locale is restored.
  const TLocales L;
  TLocale* Dutch = L.GetLocaleByName("nlNL");
  ASSERT_NE(Dutch, nullptr);
  EXPECT_EQ(Utf8(Dutch->Language()), "Niederl\u00E4ndisch");
  EXPECT_EQ(Utf8(Dutch->Country()), "Niederlande");
  EXPECT_EQ(Utf8(Dutch->NativeLanguage()), "Nederlands");
  EXPECT_EQ(Utf8(Dutch->NativeCountry()), "Nederland");
  // The table itself is the same.
  EXPECT_EQ(L.LocaleDataset()->GetRecordCount(), Shared().LocaleDataset()->GetRecordCount());
}

// ---- Lookups and fallbacks ------------------------------------------------------------------------------

TEST(LocaleLookup, LCIDFallsBackToThePrimaryLanguageThenToEnUs) {
  // An unknown LCID first tries the same primary language, its low byte, and takes that language's
  // default country. Failing that, it falls back to en_US; it never returns nullptr.
  const TLocales& L = Shared();
  const std::pair<int32_t, const char*> Cases[] = {
      {0x0413, "nlNL"}, // exact
      {0x0813, "nlBE"}, // exact, not the default sublanguage
      {0x7C13, "nlNL"}, // a Dutch variant that is not installed
      {0x0013, "nlNL"}, // the neutral Dutch LCID
      {0x7C07, "deDE"},
      {0x0C09, "enAU"}, // exact
      {0x7C09, "enUS"},
      {0x007F, "enUS"}, // the invariant locale: no relative
      {0x0000, "enUS"},
      {0x04FF, "enUS"},
  };
  for (const auto& [LCID, Code] : Cases) {
    SCOPED_TRACE(LCID);
    TLocale* Loc = L.GetLocaleByLCID(LCID);
    ASSERT_NE(Loc, nullptr);
    EXPECT_EQ(Loc->Code(), Code);
  }
  // The fallback is the same record as EnUs(), not a copy.
  EXPECT_EQ(L.GetLocaleByLCID(0x7F), L.EnUs());
}

TEST(LocaleLookup, UnknownCodes) {
  const TLocales& L = Shared();
  // Codes match exactly: case matters, spaces are not trimmed, and the ICU underscore form is
  // rejected.
  for (const char* Code : {"xxYY", "NLnl", "nlnl", "", "nlNL ", "nl_NL"}) {
    SCOPED_TRACE(Code);
    EXPECT_EQ(L.GetLocaleByName(Code), nullptr);
    // The throwing forms report the code as given, appended to "Unknown locale: ".
    EXPECT_LOCALE_ERROR(L.GetLocaleByNameInt(Code), std::string("Unknown locale: ") + Code);
    EXPECT_LOCALE_ERROR(L.LocaleByName(Code), std::string("Unknown locale: ") + Code);
  }
}

// POSIX-style suffixes such as ".UTF-8" and "@euro" are ignored. An ID with no known LCID,
// including the empty one, gives 0.
TEST(LocaleLookup, LCIDOfLocaleIDs) {
  const std::pair<const char*, int32_t> Cases[] = {
      {"en_US", 1033},       {"nl_NL", 1043}, {"de_DE", 1031}, {"fr_FR", 1036}, {"it_IT", 1040},
      {"es_ES", 3082},       {"sv_SE", 1053}, {"pl_PL", 1045}, {"zh_CN", 2052}, {"zh_Hant_TW", 1028},
      {"nl_NL.UTF-8", 1043}, {"de_DE@euro", 1031}, {"tlh", 0},  {"", 0},
  };
  for (const auto& [ID, LCID] : Cases) {
    SCOPED_TRACE(ID);
    EXPECT_EQ(TLocales::LCIDOfLocaleID(ID), LCID);
  }
}

// Shared() was built before the default changes, yet each new default is seen. The current locale
// is therefore read from ICU at every call, not fixed at construction.
TEST(LocaleLookup, CurrentLocaleFollowsTheProcessLocale) {
  const TLocales& L = Shared();
  const std::pair<const char*, const char*> Cases[] = {
      {"nl_NL", "nlNL"},
      {"nl_BE", "nlBE"},
      {"de_DE", "deDE"},
      {"nl_SR", "nlNL"},       // a regional variant without an entry: its language's default
      {"de_IT", "deDE"},
      {"en_US_POSIX", "enUS"}, // what a "C" environment gives
      {"tlh", "enUS"},         // no relative installed
  };
  for (const auto& [ID, Code] : Cases) {
    SCOPED_TRACE(ID);
    TScopedDefaultLocale Default(ID);
    ASSERT_NE(L.GetCurrentLocale(), nullptr);
    EXPECT_EQ(L.GetCurrentLocale()->Code(), Code);
    // CurrentLocale and GetCurrentLocale agree on the same pointer.
    EXPECT_EQ(L.CurrentLocale(), L.GetCurrentLocale());
  }
}

// ---- Formatting -----------------------------------------------------------------------------------------

TEST(LocaleFormatting, FormatUsesTheLocaleSeparators) {
  const TLocales& L = Shared();
  TLocale* DE = L.GetLocaleByName("deDE");
  ASSERT_NE(DE, nullptr);
  // Format takes a printf-style pattern with a list of values. The locale's decimal separator
  // replaces the period that "%.2f" would otherwise give.
  EXPECT_EQ(Utf8(L.EnUs()->Format("%.2f", {1.5})), "1.50");
  EXPECT_EQ(Utf8(L.NlNl()->Format("%.2f", {1.5})), "1,50");
  EXPECT_EQ(Utf8(DE->Format(u"%.2f", {1.5})), "1,50");
  // "%n" adds thousands grouping and rounds to two decimals. "%m" also adds the currency string in
  // the locale's placement, which is a leading symbol and a space for nlNL.
  EXPECT_EQ(Utf8(L.EnUs()->Format("%n", {1234567.891})), "1,234,567.89");
  EXPECT_EQ(Utf8(L.NlNl()->Format("%n", {1234567.891})), "1.234.567,89");
  EXPECT_EQ(Utf8(L.EnUs()->Format("%m", {1234.5})), "$1,234.50");
  EXPECT_EQ(Utf8(L.NlNl()->Format("%m", {1234.5})), "\u20AC 1.234,50");
  EXPECT_EQ(Utf8(L.NlNl()->Format("%s: %d", {"Aantal", 3})), "Aantal: 3");
  // The process-wide settings play no part.
  TFormatSettings Odd;
  Odd.DecimalSeparator = u'#';
  const TFormatSettings Saved = UserFormatSettings();
  SetUserFormatSettings(Odd);
  EXPECT_EQ(Utf8(L.EnUs()->Format("%.1f", {2.5})), "2.5");
  // 2.25 is exact in binary, so this is a true tie, and it rounds away from zero to 2,3.
  EXPECT_EQ(Utf8(L.NlNl()->FormatFloat(u"0.0", 2.25)), "2,3");
  // The saved user settings are put back so later tests see the original values.
  SetUserFormatSettings(Saved);
}

TEST(LocaleFormatting, PicturesFloatAndCurrency) {
  const TLocales& L = Shared();
  EXPECT_EQ(Utf8(L.EnUs()->FormatFloat(u"#,##0.00", 1234.5)), "1,234.50");
  EXPECT_EQ(Utf8(L.NlNl()->FormatFloat(u"#,##0.00", 1234.5)), "1.234,50");
  EXPECT_EQ(Utf8(L.NlNl()->FormatFloat(u"#,##0.00;(#,##0.00)", -1234.5)), "(1.234,50)");
  // -12345678 scaled by 10000 is -1234.5678. The minus comes first because the picture has only
  // one section.
  EXPECT_EQ(Utf8(L.EnUs()->FormatCurr(u"#,##0.0000", Currency::FromScaled(-12345678))), "-1,234.5678");
  EXPECT_EQ(Utf8(L.NlNl()->FormatCurr(u"0.00", Currency::FromScaled(15))), "0,00");
  // 50 scaled is exactly 0.005. Currency holds it without binary error, so the tie rounds up to
  // 0,01, while 15 scaled (0.0015) rounds down to 0,00.
  EXPECT_EQ(Utf8(L.NlNl()->FormatCurr(u"0.00", Currency::FromScaled(50))), "0,01");
}

TEST(LocaleFormatting, FloatToStrWithSignificantDigits) {
  const TLocales& L = Shared();
  // The default precision is 15 significant digits.
  EXPECT_EQ(Utf8(L.EnUs()->FloatToStr(1.0 / 3)), "0.333333333333333");
  EXPECT_EQ(Utf8(L.NlNl()->FloatToStr(1.0 / 3, 5)), "0,33333");
  EXPECT_EQ(Utf8(L.EnUs()->FloatToStr(2.0 / 3, 1)), "0.7");
  EXPECT_EQ(Utf8(L.EnUs()->FloatToStr(2.0 / 3, 0)), "0.7");       // at least one digit
  // A precision of 0 is raised to 1 and 40 is cut to 18.
  EXPECT_EQ(Utf8(L.EnUs()->FloatToStr(0.1, 40)), "0.100000000000000006"); // at most 18 digits
  // Here the seven integer digits exceed the four significant digits requested, so the result
  // switches to exponent form.
  EXPECT_EQ(Utf8(L.EnUs()->FloatToStr(1234567.0, 4)), "1.235E6");
  // Single precision: 7 digits by default, so 0.1f shows as 0.1, not as its double expansion.
  EXPECT_EQ(Utf8(L.NlNl()->FloatToStr(0.1f)), "0,1");
  EXPECT_EQ(Utf8(L.EnUs()->FloatToStr(static_cast<double>(0.1f))), "0.100000001490116");
  EXPECT_EQ(Utf8(L.EnUs()->FloatToStr(1.5f, 2)), "1.5");
}

// ---- Parsing --------------------------------------------------------------------------------------------

TEST(LocaleParsing, DecimalSeparatorOfTheLocale) {
  const TLocales& L = Shared();
  // Spaces around the text are trimmed and an exponent is accepted. A grouping separator is
  // rejected even in the locale's own style.
  EXPECT_EQ(L.NlNl()->StrToFloat(u"1,5"), 1.5);
  EXPECT_EQ(L.NlNl()->StrToFloat(u" -2,25E2 "), -225.0);
  EXPECT_EQ(L.EnUs()->StrToFloat(u"1.5"), 1.5);
  // "12,3456" is 12.3456, stored as 123456 at a scale of 10000.
  EXPECT_EQ(L.NlNl()->StrToCurr(u"12,3456").Scaled, 123456);
  EXPECT_CONVERT_ERROR(L.NlNl()->StrToFloat(u"1.5"), "'1.5' is not a valid floating point value");
  EXPECT_CONVERT_ERROR(L.EnUs()->StrToFloat(u"1,5"), "'1,5' is not a valid floating point value");
  EXPECT_CONVERT_ERROR(L.NlNl()->StrToFloat(u"1.234,5"), "'1.234,5' is not a valid floating point value");
  EXPECT_CONVERT_ERROR(L.NlNl()->StrToCurr(u"abc"), "'abc' is not a valid floating point value");
  // 1e15 × 10000 = 1e19, which is above INT64_MAX (about 9.22e18), so it cannot be a currency. The
  // message still says "floating point value".
  EXPECT_CONVERT_ERROR(L.EnUs()->StrToCurr(u"1e15"), "'1e15' is not a valid floating point value");
}

TEST(LocaleParsing, TryFormsForEveryPrecision) {
  TLocale* NL = Shared().NlNl();
  // The Try form has one overload per precision: long double, double, float and Currency. Each
  // writes its output only on success.
  long double Ext = 0;
  double Dbl = 0;
  float Sgl = 0;
  Currency Cur;
  EXPECT_TRUE(NL->TryStrToFloat(u"2,5", Ext));
  EXPECT_EQ(Ext, 2.5L);
  EXPECT_TRUE(NL->TryStrToFloat(u"2,5", Dbl));
  EXPECT_EQ(Dbl, 2.5);
  EXPECT_TRUE(NL->TryStrToFloat(u"2,5", Sgl));
  EXPECT_EQ(Sgl, 2.5f);
  EXPECT_TRUE(NL->TryStrToCurr(u"2,5", Cur));
  EXPECT_EQ(Cur.Scaled, 25000);
  // Beyond the single range: a double, but no single.
  EXPECT_TRUE(NL->TryStrToFloat(u"1E39", Dbl));
  Sgl = 7;
  // 1E39 is above the float maximum of about 3.4e38. The float overload returns false and leaves
  // Sgl at the 7 it held.
  EXPECT_FALSE(NL->TryStrToFloat(u"1E39", Sgl));
  EXPECT_EQ(Sgl, 7.0f);
  EXPECT_EQ(NL->StrToCurrDef(u"9,5", Currency::FromScaled(1)).Scaled, 95000);
  EXPECT_EQ(NL->StrToFloatDef(u"9,5", -1), 9.5);
}

TEST(LocaleParsing, DefAndTryFormsNeverRaiseOnBadText) {
  const TLocales& L = Shared();
  // This is a '1' followed by an unpaired high surrogate, which is invalid UTF-16.
  const char16_t Lone[] = {u'1', u'\xD800', 0};
  // Besides malformed numbers, the list holds the NAN and INF spellings that FormatFloat writes,
  // hex, grouped digits and an Arabic-Indic digit, none of which are accepted.
  const UnicodeStringView Bad[] = {u"",  u" ",   u"abc", u"1,2,3", u"1.2.3", u"1e",    u"--1", u"+",
                                   u"1e99999", u"NaN", u"INF", u"0x10", u"1 000", u"\u0661", Lone};
  for (TLocale* Loc : {L.EnUs(), L.NlNl()}) {
    for (UnicodeStringView S : Bad) {
      SCOPED_TRACE(Loc->Code() + " '" + Utf8(UnicodeString(S)) + "'");
      long double Ext = 1;
      double Dbl = 2;
      float Sgl = 3;
      Currency Cur = Currency::FromScaled(4);
      // The Try and Def forms must return false or the default without throwing. Every output
      // variable must keep its starting value (1, 2, 3 and 4 scaled), which the checks after this
      // block confirm.
      EXPECT_NO_THROW({
        EXPECT_FALSE(Loc->TryStrToFloat(S, Ext));
        EXPECT_FALSE(Loc->TryStrToFloat(S, Dbl));
        EXPECT_FALSE(Loc->TryStrToFloat(S, Sgl));
        EXPECT_FALSE(Loc->TryStrToCurr(S, Cur));
        EXPECT_EQ(Loc->StrToFloatDef(S, -7.5), -7.5);
        EXPECT_EQ(Loc->StrToCurrDef(S, Currency::FromScaled(-3)).Scaled, -3);
      });
      EXPECT_EQ(Ext, 1.0L);
      EXPECT_EQ(Dbl, 2.0);
      EXPECT_EQ(Sgl, 3.0f);
      EXPECT_EQ(Cur.Scaled, 4);
      // Only the plain StrToFloat reports bad text, by throwing EConvertError.
      EXPECT_THROW(Loc->StrToFloat(S), EConvertError);
    }
  }
  // The other locale's separator is bad text too.
  EXPECT_EQ(L.NlNl()->StrToFloatDef(u"1.5", 0), 0.0);
  EXPECT_EQ(L.EnUs()->StrToFloatDef(u"1,5", 0), 0.0);
}

// ---- Use from several threads ---------------------------------------------------------------------------

TEST(LocaleConcurrency, ReadersOnSeveralThreadsAgree) {
  // The expected results are taken on one thread before any other thread starts. The four threads
  // then only read the shared table and compare against them.
  const TLocales& L = Shared();
  // What one thread sees, taken before the others start.
  struct TExpected {
    int32_t LCID;
    TLocale* Exact;
    TLocale* Variant; // the fallback for an uninstalled variant of the language
    UnicodeString Text;
  };
  std::vector<TExpected> Expected;
  // AsIntegerArray(0) gives the LCID column in list order, so every installed locale is covered.
  for (int32_t LCID : L.LocaleDataset()->AsIntegerArray(0)) {
    TLocale* Loc = L.GetLocaleByLCID(LCID);
    // OR-ing 0x7C00 keeps the primary-language byte and changes the sublanguage, so each lookup
    // goes down the fallback path checked in LocaleLookup.
    Expected.push_back({LCID, Loc, L.GetLocaleByLCID(LCID | 0x7C00), Loc->FormatFloat(u"#,##0.00", 1234.5)});
  }
  // Each thread counts only into its own slot, so no two threads write the same int.
  std::vector<int> Failures(4, 0);
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&, T] {
      for (int Round = 0; Round < 20; ++Round)
        for (const TExpected& E : Expected) {
          TLocale* Loc = L.GetLocaleByLCID(E.LCID);
          if (Loc != E.Exact || L.GetLocaleByName(Loc->Code()) != Loc) ++Failures[T];
          if (L.GetLocaleByLCID(E.LCID | 0x7C00) != E.Variant) ++Failures[T];
          if (Loc->FormatFloat(u"#,##0.00", 1234.5) != E.Text) ++Failures[T];
          double Back = 0;
          // 1.25 is exact in binary. Formatting it and parsing it back with the same locale must
          // give the same value, which checks that format and parse agree on the separator.
          if (!Loc->TryStrToFloat(Loc->FormatFloat(u"0.00", 1.25), Back) || Back != 1.25) ++Failures[T];
        }
    });
  }
  // All threads are joined before Failures is read, so every count is complete.
  for (std::thread& Th : Threads) Th.join();
  for (int T = 0; T < 4; ++T) EXPECT_EQ(Failures[T], 0) << "thread " << T;
}

} // namespace
