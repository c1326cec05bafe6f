// Code page, UTF-8 and integer text conversions.
#include "base/Exceptions.h"
#include "base/Text.h"

#include <gtest/gtest.h>

// Every byte value must map to exactly one UTF-16 unit and back to the same byte, so the code page
// leaves no byte without a character.
TEST(Text, EveryAnsiByteSurvivesARoundTrip) {
  AnsiString All;
  for (int B = 0; B < 256; ++B) All += static_cast<char>(B);
  const UnicodeString U16 = AnsiToUnicode(All);
  ASSERT_EQ(U16.size(), 256u);
  EXPECT_EQ(UnicodeToAnsi(U16), All);
}

TEST(Text, AnsiBytesMapToTheirCharacters) {
  // The cases mix ASCII, bytes whose characters lie above U+00FF (0x80, 0x8C, 0x99, 0x9F), and the
  // undefined bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D. Each undefined byte maps to the C1 control of
  // the same value, so it still round-trips.
  struct Case {
    uint8_t Byte;
    char16_t Char;
  } Cases[] = {{0x41, u'A'}, {0x80, u'\u20AC'}, {0x81, u'\u0081'}, {0x8D, u'\u008D'}, {0x8F, u'\u008F'},
               {0x90, u'\u0090'}, {0x9D, u'\u009D'}, {0x9F, u'\u0178'}, {0xE9, u'\u00E9'}, {0xFF, u'\u00FF'},
               {0x99, u'\u2122'}, {0x8C, u'\u0152'}};
  for (const auto& C : Cases) {
    EXPECT_EQ(AnsiCharToUnicode(C.Byte), C.Char) << int(C.Byte);
    // Back starts at 0, so a success reported without writing the byte fails the next check for
    // every case but none.
    uint8_t Back = 0;
    EXPECT_TRUE(UnicodeCharToAnsi(C.Char, Back));
    EXPECT_EQ(Back, C.Byte);
  }
}

TEST(Text, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  // U+0100 and U+4E2D have no byte and each becomes one '?', while ASCII passes through, so four
  // units give four bytes.
  EXPECT_EQ(UnicodeToAnsi(u"a\u0100b\u4E2D"), "a?b?");
}

TEST(Text, UTF8RoundTripsIncludingSurrogatePairs) {
  // The text needs two-byte (ü, ß), three-byte (€) and four-byte UTF-8. U+1F600 is a surrogate
  // pair in UTF-16 and must become one four-byte sequence, not two three-byte ones.
  const UnicodeString S = u"Gr\u00FC\u00DFe \u20AC \U0001F600";
  const std::string U8 = UnicodeToUTF8(S);
  EXPECT_EQ(U8, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(UTF8ToUnicode(U8), S);
}

TEST(Text, MalformedUTF8AndUnpairedSurrogatesBecomeReplacementCharacters) {
  // A lead byte cut off at the end gives a single U+FFFD. Overlong and surrogate forms give one
  // U+FFFD per byte.
  EXPECT_EQ(UTF8ToUnicode("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(UTF8ToUnicode("\xC0\xAF"), u"\uFFFD\uFFFD"); // overlong form
  EXPECT_EQ(UTF8ToUnicode("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
  // Texts that need as many code units as they have bytes, and one that needs fewer.
  EXPECT_EQ(UTF8ToUnicode("\xFF\xFEz"), u"\uFFFD\uFFFDz");
  EXPECT_EQ(UTF8ToUnicode("\xF0\x9F\x98\x80"), u"\U0001F600");
  // A complete euro sign followed by a cut-off lead byte gives two units from four bytes.
  EXPECT_EQ(UTF8ToUnicode("\xE2\x82\xAC\xC3"), u"\u20AC\uFFFD");
  UnicodeString Out;
  // The Try form refuses any malformed byte instead of putting in replacement characters.
  EXPECT_FALSE(TryUTF8ToUnicode("ok\xFF", Out));
  EXPECT_TRUE(TryUTF8ToUnicode("ok", Out));
  EXPECT_EQ(Out, u"ok");
  EXPECT_TRUE(TryUTF8ToUnicode("\xF0\x9F\x98\x80\xC3\xBC", Out));
  EXPECT_EQ(Out, u"\U0001F600\u00FC");
  // The previous call left a surrogate pair and ü in Out, so a partly written result would show up
  // in the next check.
  EXPECT_FALSE(TryUTF8ToUnicode("\xC3\xBC\xC3", Out));
  EXPECT_EQ(Out, u"\U0001F600\u00FC") << "a failed conversion leaves the result as it was";
  // A lone high surrogate is written as EF BF BD, the UTF-8 form of U+FFFD, while the characters
  // around it stay.
  const UnicodeString Lone = {u'x', char16_t(0xD800), u'y'};
  EXPECT_EQ(UnicodeToUTF8(Lone), "x\xEF\xBF\xBDy");
}

// Surrounding spaces are trimmed, but an inner space is refused. "$" and "0x" mark hex, and hex
// takes the 32-bit pattern: "$FFFFFFFF" gives -1, while decimal 2147483648 is out of range.
TEST(Text, IntegerParsing) {
  struct Case {
    const char16_t* Text;
    bool Ok;
    int64_t Value;
  } Cases[] = {{u"0", true, 0},          {u"  42 ", true, 42},       {u"-2147483648", true, INT32_MIN},
               {u"2147483647", true, INT32_MAX}, {u"2147483648", false, 0}, {u"$FF", true, 255},
               {u"0x10", true, 16},      {u"$FFFFFFFF", true, -1},   {u"", false, 0},
               {u"12a", false, 0},       {u"-", false, 0},           {u"1 2", false, 0}};
  for (const auto& C : Cases) {
    int32_t V = 0;
    EXPECT_EQ(TryStrToInt(C.Text, V), C.Ok) << UnicodeToUTF8(C.Text);
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << UnicodeToUTF8(C.Text);
    }
  }
  int64_t V64 = 0;
  // The 64-bit minimum is accepted although its magnitude is one above the maximum. The maximum
  // plus one is refused.
  EXPECT_TRUE(TryStrToInt64(u"-9223372036854775808", V64));
  EXPECT_EQ(V64, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64(u"9223372036854775808", V64));
  EXPECT_EQ(StrToIntDef(u"x", 7), 7);
  try {
    StrToInt(u"abc");
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), u"'abc' is not a valid integer value");
  }
}

TEST(Text, IntegerTextForms) {
  EXPECT_EQ(IntToStr(-123), u"-123");
  EXPECT_EQ(IntToStr(INT64_MIN), u"-9223372036854775808");
  // IntToHex pads with zeros to the given digit count. With a count of 0, zero still gives the one
  // digit "0".
  EXPECT_EQ(IntToHex(0xABC, 4), u"0ABC");
  EXPECT_EQ(IntToHex(0, 0), u"0");
  const uint8_t Bytes[] = {0x00, 0x9F, 0xA5, 0xFF};
  EXPECT_EQ(BytesToHex(Bytes), "009FA5FF");
  EXPECT_EQ(BytesToHex(Bytes, ' '), "00 9F A5 FF");
  EXPECT_EQ(BytesToHex({}, ' '), "");
  // UpperCase leaves é as it is, so only ASCII letters change in a UnicodeString too.
  EXPECT_EQ(UpperCase(u"abc\u00E9"), u"ABC\u00E9");
  EXPECT_EQ(AsciiUpperCase("04d8:ab\xE9z"), "04D8:AB\xE9Z") << "bytes outside ASCII stay";
  EXPECT_EQ(AsciiLowerCase(".MDS\xC9"), ".mds\xC9");
  EXPECT_TRUE(SameText(u"Region", u"REGION"));
  EXPECT_EQ(Trim(u" \t x y \r\n"), u"x y");
}
