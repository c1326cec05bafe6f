// Field comparators and sort comparators on stored values of each type, and the user locale's string
// comparison (case-sensitive, linguistic rather than by code).
#include "dataset/MemIndexes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// Two stored values of one type side by side, as record slots hold them.
template <class T> int Compare(TMemCompareFunction F, const T& A, const T& B) {
  // Passes the addresses of the two values, so the comparator reads them as it would read two
  // record slots; the tests expect it to return exactly -1, 0 or 1.
  return F(&A, &B);
}

// A string slot holds a pointer to a string rep, and an empty string is held as a null pointer
// rather than a rep; Compare hands the comparator the addresses of the two pointers, not the
// strings.
template <class TString> struct TStoredStrings {
  using TRep = TMemStringRep<TString>;
  TRep* A;
  TRep* B;
  TStoredStrings(const TString& X, const TString& Y)
      : A(X.empty() ? nullptr : NewMemStringRep<TString>(X)),
        B(Y.empty() ? nullptr : NewMemStringRep<TString>(Y)) {}
  // Runs when the temporary made in AnsiWith or UnicodeWith ends, after its Compare result has
  // been taken.
  ~TStoredStrings() {
    ReleaseMemStringRep(A);
    ReleaseMemStringRep(B);
  }
  int Compare(TMemCompareFunction F) const { return F(&A, &B); }
};

int AnsiWith(TMemCompareFunction F, const AnsiString& X, const AnsiString& Y) {
  return TStoredStrings<AnsiString>(X, Y).Compare(F);
}
int UnicodeWith(TMemCompareFunction F, const UnicodeString& X, const UnicodeString& Y) {
  return TStoredStrings<UnicodeString>(X, Y).Compare(F);
}

} // namespace

TEST(FieldComparators, ScalarTypesCompareByValue) {
  // Natural is looped over to show it changes nothing for non-string types: both comparator kinds
  // must give the same result with either flag.
  for (bool Natural : {false, true})
    for (auto Get : {GetFieldComparator, GetSortComparator}) {
      EXPECT_EQ(Compare<int32_t>(Get(mftInteger, Natural), -1, 1), -1);
      EXPECT_EQ(Compare<int32_t>(Get(mftInteger, Natural), 7, 7), 0);
      // Both values have all-zero low 32 bits, so only a full 64-bit comparison can give 1 here.
      EXPECT_EQ(Compare<int64_t>(Get(mftInt64, Natural), int64_t(1) << 40, -(int64_t(1) << 40)), 1);
      // Currency is compared as its scaled 64-bit integer, here -2.5 against 1.0.
      EXPECT_EQ(Compare<int64_t>(Get(mftCurrency, Natural), -25000, 10000), -1);
      EXPECT_EQ(Compare<float>(Get(mftSingle, Natural), -1.5f, 2.0f), -1);
      EXPECT_EQ(Compare<double>(Get(mftDouble, Natural), 2.25, 2.0), 1);
      // Equal although the bit patterns differ in the sign bit, so doubles are compared
      // numerically.
      EXPECT_EQ(Compare<double>(Get(mftDouble, Natural), 0.0, -0.0), 0);
      // Read as signed 16-bit, 0x8000 would be negative; the expected 1 shows words compare
      // unsigned.
      EXPECT_EQ(Compare<uint16_t>(Get(mftWord, Natural), 0x8000, 0x7FFF), 1);
      EXPECT_EQ(Compare<uint8_t>(Get(mftByte, Natural), 200, 100), 1);
      EXPECT_EQ(Compare<uint8_t>(Get(mftBoolean, Natural), 0, 1), -1);
      // High's first part 0x80000000 would be negative if read as signed, so -1 shows it compares
      // unsigned, and it decides before the later parts, which all favour Low.
      const TGUID Low{0x7FFFFFFF, 0xFFFF, 0xFFFF, {0xFF}};
      const TGUID High{0x80000000, 0, 0, {}};
      EXPECT_EQ(Compare<TGUID>(Get(mftGUID, Natural), Low, High), -1);
      // With the first three parts equal, the last byte of the final array decides.
      const TGUID D4Low{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 0x01}};
      const TGUID D4High{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 0xFF}};
      EXPECT_EQ(Compare<TGUID>(Get(mftGUID, Natural), D4High, D4Low), 1);
      EXPECT_EQ(Compare<TGUID>(Get(mftGUID, Natural), D4High, D4High), 0);
    }
}

TEST(FieldComparators, SortComparesStringsOrdinally) {
  const TMemCompareFunction A = GetSortComparator(mftAnsiString, false);
  // With Natural false the sort comparator compares code units: 'B' is 0x42 and 'a' 0x61, so "B"
  // comes first, and "file10" precedes "file2" because '1' < '2'.
  EXPECT_EQ(AnsiWith(A, "B", "a"), -1);
  EXPECT_EQ(AnsiWith(A, "\xE9", "z"), 1) << "bytes are unsigned";
  EXPECT_EQ(AnsiWith(A, "ab", "abc"), -1);
  // The empty string, stored as a null pointer, still sorts before any text.
  EXPECT_EQ(AnsiWith(A, "", "a"), -1);
  EXPECT_EQ(AnsiWith(A, "", ""), 0);
  EXPECT_EQ(AnsiWith(A, "file10", "file2"), -1);
  const TMemCompareFunction U = GetSortComparator(mftUnicodeString, false);
  EXPECT_EQ(UnicodeWith(U, u"B", u"a"), -1);
  // U+FFFF sorts above 'a', so 16-bit units are compared unsigned.
  EXPECT_EQ(UnicodeWith(U, u"\uFFFF", u"a"), 1);
  EXPECT_EQ(UnicodeWith(U, u"ab", u"abc"), -1);
  EXPECT_EQ(UnicodeWith(U, u"abc", u"abc"), 0);
}

TEST(FieldComparators, NaturalFlagSelectsTheNaturalCollation) {
  for (auto Get : {GetFieldComparator, GetSortComparator}) {
    // Digit runs compare by number, so 2 precedes 10; "a" after "A" and "07" after "007" (equal
    // value 7) fix tie-breaks that both comparator kinds must share.
    EXPECT_EQ(AnsiWith(Get(mftAnsiString, true), "file2", "file10"), -1);
    EXPECT_EQ(AnsiWith(Get(mftAnsiString, true), "a", "A"), 1);
    EXPECT_EQ(UnicodeWith(Get(mftUnicodeString, true), u"file2", u"file10"), -1);
    EXPECT_EQ(UnicodeWith(Get(mftUnicodeString, true), u"07", u"007"), 1);
  }
}

TEST(FieldComparators, StringsCompareInTheUserLocale) {
  // With Natural false the field comparator, unlike the sort comparator, goes through the user
  // locale.
  const TMemCompareFunction A = GetFieldComparator(mftAnsiString, false);
  const TMemCompareFunction U = GetFieldComparator(mftUnicodeString, false);
  // Linguistic, not by code: a before B, e-acute before f.
  EXPECT_EQ(AnsiWith(A, "a", "B"), -1);
  EXPECT_EQ(AnsiWith(A, "B", "a"), 1);
  EXPECT_EQ(AnsiWith(A, "\xE9", "f"), -1);
  EXPECT_EQ(UnicodeWith(U, u"a", u"B"), -1);
  EXPECT_EQ(UnicodeWith(U, u"\u00E9", u"f"), -1);
  // Case-sensitive, but case weighs less than the letters.
  EXPECT_NE(AnsiWith(A, "a", "A"), 0);
  EXPECT_NE(UnicodeWith(U, u"a", u"A"), 0);
  // The two results must be exact opposites, so case-only differences compare antisymmetrically.
  EXPECT_EQ(UnicodeWith(U, u"a", u"A"), -UnicodeWith(U, u"A", u"a"));
  // "Ab" before "ac": the letters b and c decide before the case of the first letter counts.
  EXPECT_EQ(UnicodeWith(U, u"Ab", u"ac"), -1);
  EXPECT_EQ(AnsiWith(A, "same", "same"), 0);
  EXPECT_EQ(AnsiWith(A, "", "a"), -1);
  // The 8-bit text is read as code page 1252.
  EXPECT_EQ(LocaleCompareAnsi("\x9Az", "t"), -1) << "s-caron, not an ignorable control character";
}

// Four threads each run 2000 rounds of both locale comparisons; each writes only its own slot in
// Failures, so the vector needs no lock.
TEST(FieldComparators, LocaleComparisonWorksFromSeveralThreads) {
  std::vector<std::thread> Threads;
  std::vector<int> Failures(4, 0);
  for (size_t T = 0; T < Failures.size(); ++T)
    Threads.emplace_back([T, &Failures] {
      for (int I = 0; I < 2000; ++I) {
        if (LocaleCompareUnicode(u"apple", u"Banana") != -1) ++Failures[T];
        if (LocaleCompareAnsi("\xE9t\xE9", "ete") != 1) ++Failures[T];
      }
    });
  // Every thread is joined before Failures is read.
  for (auto& T : Threads)
    T.join();
  EXPECT_EQ(Failures, std::vector<int>(4, 0));
}
