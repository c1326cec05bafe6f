// Number pictures (FormatFloat, FormatCurr) and the conversion of ICU's currency and date patterns
// into format settings. Settings are built here, so nothing depends on the machine's locale.
#include "dataset/LocaleFormat.h"
#include "dataset/LocaleSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

std::string Utf8(const UnicodeString& S) { return UnicodeToUTF8(S); }

// Only the two separators change; every other field keeps the TFormatSettings defaults, which
// PictureTable shows to be a period for decimals and a comma for thousands.
TFormatSettings Dutch() {
  TFormatSettings FS;
  FS.DecimalSeparator = u',';
  FS.ThousandSeparator = u'.';
  return FS;
}

// Each row holds one picture and the text it must give for four inputs. An empty expected string
// is a real result: "#.##" prints nothing at all for zero.
struct TPictureCase {
  const char16_t* Picture;
  const char* Positive;  // 1234
  const char* Negative;  // -1234
  const char* Half;      // 0.5
  const char* Zero;      // 0
};

// The classic picture table: one picture, four values.
const TPictureCase PictureCases[] = {
    {u"0", "1234", "-1234", "1", "0"},
    {u"0.00", "1234.00", "-1234.00", "0.50", "0.00"},
    {u"#.##", "1234", "-1234", ".5", ""},
    {u"#,##0.00", "1,234.00", "-1,234.00", "0.50", "0.00"},
    {u"#,##0.00;(#,##0.00)", "1,234.00", "(1,234.00)", "0.50", "0.00"},
    {u"#,##0.00;;Zero", "1,234.00", "-1,234.00", "0.50", "Zero"},
    {u"0.000E+00", "1.234E+03", "-1.234E+03", "5.000E-01", "0.000E+00"},
    {u"#.###E-0", "1.234E3", "-1.234E3", "5E-1", "0E0"},
    {u"'EUR' #,##0.00", "EUR 1,234.00", "-EUR 1,234.00", "EUR 0.50", "EUR 0.00"},
    {u"0.0#;\"minus \"0.0#", "1234.0", "minus 1234.0", "0.5", "0.0"},
};

// The pictures cover three sections split by ";" for positive, negative and zero. An empty
// negative section, as in "#,##0.00;;Zero", falls back to a minus sign before the first section.
// Quoted literals are copied as they stand, and exponent forms appear with E+ and E-.
TEST(LocaleFormatFloat, PictureTable) {
  const TFormatSettings FS; // period and comma
  for (const TPictureCase& C : PictureCases) {
    SCOPED_TRACE(Utf8(C.Picture));
    // Each call gets a fresh default TFormatSettings, so the result depends only on the picture
    // and the value.
    EXPECT_EQ(Utf8(FormatFloat(C.Picture, 1234, FS)), C.Positive);
    EXPECT_EQ(Utf8(FormatFloat(C.Picture, -1234, FS)), C.Negative);
    EXPECT_EQ(Utf8(FormatFloat(C.Picture, 0.5, FS)), C.Half);
    EXPECT_EQ(Utf8(FormatFloat(C.Picture, 0, FS)), C.Zero);
    // Currency values take the same layout.
    EXPECT_EQ(Utf8(FormatCurr(C.Picture, Currency::FromScaled(12340000), FS)), C.Positive);
    // Currency is scaled by 10000. So FromScaled(-12340000) is -1234 and FromScaled(5000) below is
    // 0.5, and the currency path must lay these out exactly as the double path does. The zero case
    // is not repeated for currency.
    EXPECT_EQ(Utf8(FormatCurr(C.Picture, Currency::FromScaled(-12340000), FS)), C.Negative);
    EXPECT_EQ(Utf8(FormatCurr(C.Picture, Currency::FromScaled(5000), FS)), C.Half);
  }
}

// In a picture, "," and "." only mark grouping and the decimal point. The characters actually
// written come from the settings, so the Dutch settings turn "#,##0.00" into "1.234.567,89".
TEST(LocaleFormatFloat, SeparatorsComeFromTheSettings) {
  const TFormatSettings NL = Dutch();
  EXPECT_EQ(Utf8(FormatFloat(u"#,##0.00", 1234567.891, NL)), "1.234.567,89");
  EXPECT_EQ(Utf8(FormatFloat(u"0.0E+0", 1500, NL)), "1,5E+3");
  // An empty picture falls back to a general format, but the settings' decimal separator still
  // applies.
  EXPECT_EQ(Utf8(FormatFloat(u"", 1234.5, NL)), "1234,5");
  TFormatSettings Swiss;
  // The separator is a non-ASCII character, so this case compares the UTF-16 result directly
  // rather than through Utf8.
  Swiss.ThousandSeparator = u'\u2019';
  EXPECT_EQ(FormatFloat(u"#,##0", 1234567, Swiss), u"1\u2019234\u2019567");
}

struct TRoundCase {
  const char16_t* Picture;
  double Value;
  const char* Expected;
};

// A rounded result of zero drops the minus sign. With a three-section picture, -0.001 gives "nil",
// so the section is chosen after rounding. When there is no zero section the first section is
// used, not the negative one. A value too large for fixed digits, such as 1e20, switches to
// general format.
TEST(LocaleFormatFloat, RoundingCarriesAndZeros) {
  const TRoundCase Cases[] = {
      {u"0.00", 0.125, "0.13"},     // an exact tie rounds away from zero
      {u"0.00", -0.125, "-0.13"},
      {u"0.00", 2.675, "2.67"},     // the double just below 2.675
      {u"0.00", 9.999, "10.00"},    // carry into a new integer digit
      {u"#,##0", 999.5, "1,000"},   // carry that adds a thousands group
      {u"0", 0.4, "0"},
      {u"0.00", -0.001, "0.00"},    // rounds to zero: no minus
      {u"0.00;(0.00);nil", -0.001, "nil"},
      {u"0.00;(0.00)", -0.001, "0.00"},
      {u"00.0E+0", 12345, "12.3E+3"},
      {u"0.00E+00", 9.999e9, "1.00E+10"},
      {u"0.0E-00", 0.000123, "1.2E-04"},
      {u"000-000", 12345, "012-345"}, // literals between placeholders
      {u"0 kg", 5, "5 kg"},
      {u"0.##", 1, "1"},             // no decimal separator without decimals
      {u"0.0##", 1.23456, "1.235"},
      {u"#", 0, ""},
      {u".00", 12.5, "12.50"},       // integer digits without integer placeholders
      {u"0.00", 1e20, "1E20"},       // too large for fixed digits: general format
      {u"0.00", 123456789012345678.0, "123456789012345680.00"},
  };
  const TFormatSettings FS;
  for (const TRoundCase& C : Cases) {
    // The trace shows both the picture and the value, because one picture appears in several rows.
    SCOPED_TRACE(Utf8(C.Picture) + " " + std::to_string(C.Value));
    EXPECT_EQ(Utf8(FormatFloat(C.Picture, C.Value, FS)), C.Expected);
  }
}

// NaN and the infinities ignore the picture entirely. Negative zero prints like zero, with no
// sign.
TEST(LocaleFormatFloat, SpecialValues) {
  const TFormatSettings FS;
  EXPECT_EQ(FormatFloat(u"0.00", std::numeric_limits<double>::quiet_NaN(), FS), u"NAN");
  EXPECT_EQ(FormatFloat(u"0.00", std::numeric_limits<double>::infinity(), FS), u"INF");
  EXPECT_EQ(FormatFloat(u"0.00", -std::numeric_limits<double>::infinity(), FS), u"-INF");
  EXPECT_EQ(FormatFloat(u"0.00", -0.0, FS), u"0.00");
}

// Currency is formatted from its 64-bit integer, so no digit passes through a double.
TEST(LocaleFormatCurr, KeepsEveryDigitOfLargeAmounts) {
  const TFormatSettings FS;
  // 12,345,678,901,234.5678 has more digits than a double holds.
  const Currency Big = Currency::FromScaled(123456789012345678);
  // 123456789012345678 / 10000 = 12345678901234.5678, which rounds to .57 at two decimals.
  EXPECT_EQ(Utf8(FormatCurr(u"#,##0.00", Big, FS)), "12,345,678,901,234.57");
  EXPECT_EQ(Utf8(FormatCurr(u"0.0000", Big, FS)), "12345678901234.5678");
  EXPECT_EQ(Utf8(FormatCurr(u"#,##0.00;(#,##0.00)", Currency::FromScaled(-123456789012345678), FS)),
            "(12,345,678,901,234.57)");
  // INT64_MIN scaled by 10000 is -922337203685477.5808. This rounds to .58 without overflowing,
  // and the Dutch comma appears with no grouping because "0.00" has no comma.
  EXPECT_EQ(Utf8(FormatCurr(u"0.00", Currency::FromScaled(INT64_MIN), Dutch())), "-922337203685477,58");
  // An empty picture gives the shortest general form, so 15000 scaled becomes "1.5".
  EXPECT_EQ(Utf8(FormatCurr(u"", Currency::FromScaled(15000), FS)), "1.5");
}

// ---- ICU pattern conversion -------------------------------------------------------------------------------

TEST(LocaleSettingsPatterns, DateTimePatternsOfIcu) {
  // The ICU year "y" widens to "yyyy" and "EEEE"/"LLL" map to day and month names. "a" and "B"
  // become AMPM, and "K" becomes "h". Era fields and U+200F marks are dropped. Quoted literals
  // keep single quotes, except that one holding a doubled quote is rewritten in double quotes.
  const std::pair<const char16_t*, const char*> Cases[] = {
      {u"M/d/yy", "M/d/yyyy"},
      {u"EEEE, MMMM d, y", "dddd, MMMM d, yyyy"},
      {u"EEE d LLL", "ddd d MMM"},
      {u"h:mm\u202Fa", "h:mm AMPM"},
      {u"HH:mm:ss.SSS", "HH:mm:ss.zzz"},
      {u"d\u200F/M\u200F/y GGGGG", "d/M/yyyy"},
      {u"EEEE, d 'de' MMMM 'de' y", "dddd, d 'de' MMMM 'de' yyyy"},
      {u"h 'o''clock' a, zzzz", "h \"o'clock\" AMPM"},
      {u"hh''mm", "hh\"'\"mm"},
      {u"H.mm", "H.mm"},
      {u"K:mm B", "h:mm AMPM"},
      {u"y\u5E74M\u6708d\u65E5EEEE", "yyyy\u5E74M\u6708d\u65E5dddd"},
  };
  for (const auto& [Icu, Expected] : Cases) {
    SCOPED_TRACE(Utf8(Icu));
    EXPECT_EQ(Utf8(DateTimePatternOfIcu(Icu)), Expected);
  }
}

// U+00A4 is ICU's currency placeholder. A pattern without a negative part, including one whose
// only ";" is quoted, takes its negative form from the positive placement; for a leading symbol
// with no space that is 0 then 1.
TEST(LocaleSettingsPatterns, CurrencyPlacementOfIcu) {
  struct TCase {
    const char16_t* Pattern;
    uint8_t CurrencyFormat, NegCurrFormat;
  };
  const TCase Cases[] = {
      {u"\u00A4#,##0.00", 0, 1},
      {u"#,##0.00\u00A4", 1, 5},
      {u"\u00A4 #,##0.00;\u00A4 -#,##0.00", 2, 12},
      {u"\u00A4 #,##0.00;\u00A4-#,##0.00", 2, 2},
      {u"#,##0.00\u00A0\u00A4", 3, 8},
      {u"\u200F#,##0.00\u00A0\u00A4;\u200F-#,##0.00\u00A0\u00A4", 3, 8},
      {u"\u00A4#,##0.00;(\u00A4#,##0.00)", 0, 0},
      {u"#,##0.00 \u00A4;(#,##0.00 \u00A4)", 3, 15},
      {u"\u00A4#,##0.00;\u00A4#,##0.00-", 0, 3},
      {u"\u00A4 #,##0.00;-\u00A4 #,##0.00", 2, 9},
      {u"#,##0.00\u00A4;#,##0.00-\u00A4", 1, 6},
      {u"'x;'\u00A4#,##0.00", 0, 1}, // a quoted ";" splits nothing
      {u"\u00A4 #,##0.00;[#,##0.00]", 2, 9}, // an unknown negative form: the leading minus of the placement
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Utf8(C.Pattern));
    // Both outputs start at 99, outside every expected value, so an output the function fails to
    // write shows up as a mismatch.
    uint8_t CF = 99, NCF = 99;
    CurrencyFormatsOfIcu(C.Pattern, CF, NCF);
    EXPECT_EQ(CF, C.CurrencyFormat);
    EXPECT_EQ(NCF, C.NegCurrFormat);
  }
}

// The separator is the first punctuation character outside '...' or "..." quotes. Spaces and
// letters are skipped. When nothing qualifies, as in "HH 'h' mm", the second argument is returned.
TEST(LocaleSettingsPatterns, SeparatorOfPattern) {
  EXPECT_EQ(PatternSeparator(u"dd-MM-yyyy", u'/'), u'-');
  EXPECT_EQ(PatternSeparator(u"yyyy. MM. dd.", u'/'), u'.');
  EXPECT_EQ(PatternSeparator(u"h:mm AMPM", u'.'), u':');
  EXPECT_EQ(PatternSeparator(u"HH 'h' mm", u':'), u':');
  EXPECT_EQ(PatternSeparator(u"'a.m.' H\"-\"mm", u':'), u':');
}

// ---- Settings read from ICU ---------------------------------------------------------------------------------

TEST(LocaleSettingsIcu, WellKnownLocales) {
  // These values come from the ICU data present on the machine, not from the machine's locale.
  const TFormatSettings US = IcuFormatSettings("en_US");
  EXPECT_EQ(US.DecimalSeparator, u'.');
  EXPECT_EQ(US.ThousandSeparator, u',');
  EXPECT_EQ(US.CurrencyString, u"$");
  EXPECT_EQ(US.CurrencyFormat, 0);
  EXPECT_EQ(US.CurrencyDecimals, 2);
  EXPECT_EQ(US.DateSeparator, u'/');
  EXPECT_EQ(US.TimeSeparator, u':');
  EXPECT_EQ(Utf8(US.ShortDateFormat), "M/d/yyyy");
  EXPECT_EQ(Utf8(US.LongDateFormat), "dddd, MMMM d, yyyy");
  EXPECT_EQ(Utf8(US.ShortTimeFormat), "h:mm AMPM");
  EXPECT_EQ(Utf8(US.LongTimeFormat), "h:mm:ss AMPM");

  const TFormatSettings NL = IcuFormatSettings("nl_NL");
  EXPECT_EQ(NL.DecimalSeparator, u',');
  EXPECT_EQ(NL.ThousandSeparator, u'.');
  EXPECT_EQ(NL.CurrencyString, u"\u20AC");
  // This is placement 2, a leading symbol followed by a space, which matches the "¤ #,##0.00" row
  // of CurrencyPlacementOfIcu.
  EXPECT_EQ(NL.CurrencyFormat, 2);
  EXPECT_EQ(NL.DateSeparator, u'-');
  EXPECT_EQ(Utf8(NL.ShortDateFormat), "dd-MM-yyyy");
  EXPECT_EQ(Utf8(NL.ShortTimeFormat), "HH:mm");
  EXPECT_EQ(Utf8(NL.LongTimeFormat), "HH:mm:ss");

  const TFormatSettings DE = IcuFormatSettings("de_DE");
  EXPECT_EQ(DE.DecimalSeparator, u',');
  // This is placement 3, a trailing symbol after a space.
  EXPECT_EQ(DE.CurrencyFormat, 3);
  EXPECT_EQ(DE.DateSeparator, u'.');
  EXPECT_EQ(Utf8(DE.LongDateFormat), "dddd, d. MMMM yyyy");

  // The yen has no minor unit, so CurrencyDecimals is 0 rather than the usual 2.
  EXPECT_EQ(IcuFormatSettings("ja_JP").CurrencyDecimals, 0);
  EXPECT_EQ(IcuFormatSettings("fi_FI").TimeSeparator, u'.');
}

TEST(LocaleSettingsIcu, NumbersUseTheSeparatorsOfLatinDigits) {
  // Arabic (Saudi Arabia) writes Arabic-Indic digits with U+066B by default; our texts use Latin digits.
  const TFormatSettings AR = IcuFormatSettings("ar_SA");
  EXPECT_EQ(AR.DecimalSeparator, u'.');
  EXPECT_EQ(AR.ThousandSeparator, u',');
  // Right-to-left marks that ICU puts into Arabic date patterns must not reach the converted
  // ShortDateFormat.
  EXPECT_EQ(AR.ShortDateFormat.find(u'\u200F'), UnicodeString::npos);
}

} // namespace
