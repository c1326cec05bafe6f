// The search pattern and the text rule of the 8-bit columns, without a database.
#include "database/MS7391Database.h"

#include <gtest/gtest.h>

namespace {

struct TPatternCase {
  const char16_t* Search;
  const char16_t* Pattern;
};

TEST(DatabaseSearchPatternTest, WildcardsBecomeLikeWildcardsAndEverythingElseStandsForItself) {
  const TPatternCase Cases[] = {
      {u"AB*1", u"%AB%1%"},
      {u"AB?1", u"%AB_1%"},
      {u"*", u"%"},
      {u"**AB**", u"%AB%"},
      // An escaped "%" keeps the wildcard after it: the search still matches anywhere.
      {u"10%", u"%10@%%"},
      {u"%", u"%@%%"},
      {u"%*", u"%@%%"},
      {u"A_B", u"%A@_B%"},
      {u"x@y", u"%x@@y%"},
      {u"@%", u"%@@@%%"},
      {u"AB1234567*", u"%AB1234567%"},
  };
  for (const TPatternCase& C : Cases)
    EXPECT_EQ(DatabaseSearchPattern(C.Search), UnicodeString(C.Pattern)) << UnicodeToUTF8(C.Search);
}

TEST(DatabaseTextTest, OnlyTextsBeyondLatin1CarryTheByteOrderMark) {
  EXPECT_EQ(DatabaseTextFromUnicode(u"J\u00FCrgen \u00E9\u00FF"), u"J\u00FCrgen \u00E9\u00FF");
  EXPECT_EQ(DatabaseTextFromUnicode(u"\u03A9mega"), u"\uFEFF\u03A9mega");
  EXPECT_EQ(DatabaseTextFromUnicode(u"\u20AC 5"), u"\uFEFF\u20AC 5");
}

TEST(DatabaseTextTest, ColumnValuesReadBackByTheRule) {
  // The mark and UTF-8; plain UTF-8; bytes of the code page that are no UTF-8; blanks trimmed.
  EXPECT_EQ(DatabaseTextToUnicode("\xEF\xBB\xBF\xCE\xA9mega"), u"\u03A9mega");
  EXPECT_EQ(DatabaseTextToUnicode("J\xC3\xBCrgen"), u"J\u00FCrgen");
  EXPECT_EQ(DatabaseTextToUnicode("J\xFCrgen \x80"), u"J\u00FCrgen \u20AC");
  EXPECT_EQ(DatabaseTextToUnicode("  Anna  "), u"Anna");
  EXPECT_EQ(DatabaseTextToUnicode(""), u"");
}

} // namespace
