// Format and the float and currency text conversions.
#include "base/Exceptions.h"
#include "base/Format.h"
#include "base/FormatSettings.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {
// Swaps both separators against the default settings: decimal comma, thousands period.
TFormatSettings Comma() {
  TFormatSettings FS;
  FS.DecimalSeparator = u',';
  FS.ThousandSeparator = u'.';
  return FS;
}
} // namespace

TEST(Format, Specifiers) {
  const TFormatSettings FS;
  EXPECT_EQ(Format("%s=%d", {u"a", 5}, FS), u"a=5");
  // Width 4 and precision 4 pad 0x1F with zeros to "001F".
  EXPECT_EQ(Format("%4.4X", {0x1F}, FS), u"001F");
  EXPECT_EQ(Format("%x", {255}, FS), u"FF");
  // The int's 32 bits are shown, so -1 gives eight Fs. Lower-case x still prints upper-case
  // digits.
  EXPECT_EQ(Format("%x", {-1}, FS), u"FFFFFFFF");
  // '-' aligns left within the width of 7.
  EXPECT_EQ(Format("[%-7d]", {42}, FS), u"[42     ]");
  EXPECT_EQ(Format("[%7d]", {-42}, FS), u"[    -42]");
  EXPECT_EQ(Format("%.2f", {3.14159}, FS), u"3.14");
  // Precision on %d pads with leading zeros to that many digits.
  EXPECT_EQ(Format("%.3d", {7}, FS), u"007");
  // %n groups thousands and shows two decimals when no precision is given.
  EXPECT_EQ(Format("%n", {1234567.891}, FS), u"1,234,567.89");
  EXPECT_EQ(Format("%g", {0.1}, FS), u"0.1");
  // %e shows 15 significant digits and a three-digit signed exponent.
  EXPECT_EQ(Format("%e", {1.5}, FS), u"1.50000000000000E+000");
  EXPECT_EQ(Format("100%%", {}, FS), u"100%");
  // "%1:s" picks argument 1 and "%0:s" argument 0, so the order reverses.
  EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}, FS), u"b a");
  // '*' takes the width from the next argument: 5, then the value 3.
  EXPECT_EQ(Format("%*d", {5, 3}, FS), u"    3");
  // Precision on %s cuts the text to that many characters.
  EXPECT_EQ(Format("%.2s", {u"abcdef"}, FS), u"ab");
  EXPECT_EQ(Format("%s", {"\xE9"}, FS), u"\u00E9"); // 8-bit text is 1252
  EXPECT_EQ(Format("%u", {uint64_t(18446744073709551615ull)}, FS), u"18446744073709551615");
}

TEST(Format, DecimalSeparatorComesFromTheSettings) {
  EXPECT_EQ(Format("%.1f", {2.5}, Comma()), u"2,5");
  EXPECT_EQ(Format("%n", {1234.5}, Comma()), u"1.234,50");
}

TEST(Format, BadSpecifiersAndArgumentsRaise) {
  for (const char* F : {"%d", "%", "%q", "%f", "%x", "%5"}) {
    // A text argument is rejected by numeric specifiers. An incomplete ("%", "%5") or unknown
    // ("%q") specifier raises too.
    EXPECT_THROW(Format(F, {u"text-not-number"}), EConvertError) << F;
  }
  // Too few arguments raise as well.
  EXPECT_THROW(Format("%d %d", {1}), EConvertError);
  try {
    Format("%d", {u"x"});
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), u"Format '%d' invalid or incompatible with argument");
  }
}

TEST(FormatSettings, FloatToStrUsesFifteenSignificantDigits) {
  const TFormatSettings FS;
  struct Case {
    double Value;
    const char16_t* Text;
  } Cases[] = {{0, u"0"},           {2.5, u"2.5"},         {-0.75, u"-0.75"},       {100, u"100"},
               {1e15, u"1E15"},     {123456789012345.0, u"123456789012345"},      {0.0001, u"0.0001"},
               {0.00001, u"1E-5"},  {1.5e-7, u"1.5E-7"},   {0.1 + 0.2, u"0.3"},     {1.0 / 3, u"0.333333333333333"},
               {50.0005, u"50.0005"}, {-1e300, u"-1E300"}};
  // Keeping 15 significant digits makes 0.1 + 0.2 print "0.3". 1e15 and 1e-5 take exponent form,
  // while 123456789012345 and 0.0001 stay plain.
  for (const auto& C : Cases) EXPECT_EQ(FloatToStr(C.Value, FS), C.Text) << C.Value;
  EXPECT_EQ(FloatToStr(2.5, Comma()), u"2,5");
  EXPECT_EQ(FloatToStr(NAN, FS), u"NAN");
}

TEST(FormatSettings, StrictFloatParsing) {
  const TFormatSettings FS;
  struct Case {
    const char16_t* Text;
    bool Ok;
    double Value;
  } Cases[] = {{u"1.5", true, 1.5}, {u" -2 ", true, -2},  {u"+3e2", true, 300}, {u"1E-2", true, 0.01},
               {u".5", true, 0.5},  {u"5.", true, 5},     {u"1,5", false, 0},   {u"", false, 0},
               {u"e5", false, 0},   {u"1e", false, 0},    {u"abc", false, 0},   {u"1.2.3", false, 0},
               {u"inf", false, 0},  {u"1 000", false, 0}};
  // Surrounding spaces, a sign, an exponent and a leading or trailing dot are accepted. With
  // default settings a comma, a grouping space or "inf" fails.
  for (const auto& C : Cases) {
    double V = 0;
    EXPECT_EQ(TryStrToFloat(C.Text, V, FS), C.Ok) << UnicodeToUTF8(C.Text);
    if (C.Ok) {
      EXPECT_DOUBLE_EQ(V, C.Value) << UnicodeToUTF8(C.Text);
    }
  }
  double V = 0;
  // The same "1,5" that failed with default settings is accepted once the decimal separator is a
  // comma.
  EXPECT_TRUE(TryStrToFloat(u"1,5", V, Comma()));
  EXPECT_DOUBLE_EQ(V, 1.5);
  EXPECT_THROW(StrToFloat(u"x", FS), EConvertError);
}

TEST(FormatSettings, CurrencyTextIsReadExactly) {
  const TFormatSettings FS;
  struct Case {
    const char16_t* Text;
    int64_t Scaled;
  } Cases[] = {
      {u"123456789012.3456", 1234567890123456},  // 16 digits, all kept
      {u"-999999999999.9999", -9999999999999999},
      {u"922337203685477.5807", INT64_MAX},      // the ends of the range
      {u"-922337203685477.5808", INT64_MIN},
      {u"922337203685477.58074", INT64_MAX},     // rounds into the range
      {u"-922337203685477.58085", INT64_MIN},
      {u"0.00005", 0},                           // ties go to even
      {u"0.00015", 2},
      {u"0.000050000000000000000001", 1},        // not a tie
      {u"-2.50005", -25000},
      {u"  +1.5e2 ", 1500000},
      {u"12345E-8", 1},
      {u"0.0000000000000000000000000000009", 0},
      {u"000000000000000000000000001.0000", 10000},
      {u"0e999999999999", 0},
      {u".5", 5000},
      {u"5.", 50000},
  };
  // Scaled is the value times 10000, rounded half to even. "0.00015" is 1.5 units and gives 2,
  // "-2.50005" is -25000.5 and gives -25000, "12345E-8" is 1.2345 and gives 1.
  for (const auto& C : Cases) {
    Currency V;
    ASSERT_TRUE(TryStrToCurr(C.Text, V, FS)) << UnicodeToUTF8(C.Text);
    EXPECT_EQ(V.Scaled, C.Scaled) << UnicodeToUTF8(C.Text);
  }
  // "1e15" scales past INT64_MAX, and the first two lie just beyond the range ends.
  for (const char16_t* Bad : {u"922337203685477.5808", u"-922337203685477.5809", u"1e15", u"1e999999999999",
                              u"", u".", u"1e", u"1e+", u"1.2.3", u"1,5", u"--1", u"1 2", u"0x10", u"inf"}) {
    Currency V = Currency::FromScaled(7);
    EXPECT_FALSE(TryStrToCurr(Bad, V, FS)) << UnicodeToUTF8(Bad);
    EXPECT_EQ(V.Scaled, 7) << "unchanged on failure";
  }
  TFormatSettings Comma;
  Comma.DecimalSeparator = u',';
  EXPECT_EQ(StrToCurr(u"-0,0001", Comma).Scaled, -1);
  // With ',' as the separator, '.' is no longer accepted.
  EXPECT_THROW(StrToCurr(u"0.5", Comma), EConvertError);
}

TEST(FormatSettings, CurrencyTextAndRounding) {
  const TFormatSettings FS;
  // Trailing zeros are dropped: 123400 shows as "12.34" and -50000 as "-5".
  EXPECT_EQ(CurrToStr(Currency::FromScaled(123400), FS), u"12.34");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(-50000), FS), u"-5");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(1), FS), u"0.0001");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(INT64_MIN), FS), u"-922337203685477.5808");
  // 12345.6 units is not a tie and rounds up to 12346.
  EXPECT_EQ(StrToCurr(u"1.23456", FS).Scaled, 12346);
  EXPECT_EQ(Currency::FromDouble(0.00005).Scaled, 0);   // tie goes to even
  struct Case {
    double In;
    int64_t Out;
  } Cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {2.4999, 2}, {1e30, INT64_MAX}, {-1e30, INT64_MIN}};
  // Ties go to the even neighbour for both signs, and values beyond int64 saturate at its ends.
  for (const auto& C : Cases) EXPECT_EQ(RoundHalfEven(C.In), C.Out) << C.In;
}
