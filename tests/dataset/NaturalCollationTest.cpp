// Natural collation: folding through the code page 1252 tables, digit runs compared as numbers, the
// ordinal tie-break, both buffer paths, and that the result is a consistent total order.
#include "dataset/MemIndexes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The same text as 8-bit bytes and as code units of the same values.
UnicodeString Widen(std::string_view S) {
  UnicodeString R;
  for (char C : S)
    R += static_cast<char16_t>(static_cast<uint8_t>(C));
  return R;
}

struct TCase {
  const char* A;
  const char* B;
  int Expected;
};

} // namespace

TEST(NaturalCollation, OrdersLikeATableOfCases) {
  const TCase Cases[] = {
      {"file2", "file10", -1}, {"file10", "file2", 1},
      {"a", "A", 1}, // equal keys, then ordinal: the upper-case letter first
      {"A", "a", -1},          {"abc", "abc", 0},
      {"07", "007", 1},    // equal numbers, then ordinal: 007 first
      {"x15", "x105", -1}, // a difference inside a run compares the whole runs
      {"x1a", "x12", -1},  // 1 < 12 although 'A' > '2'
      {"x15", "x20", -1},      {"1.10", "1.9", 1},
      {"a2b", "a10a", -1},     {"x0", "x", 1},
      {"x00", "x0", 1}, // both zero; "x0" first by ordinal
      {"x007y", "x7z", -1},    {"99999999999999999999999", "100000000000000000000000", -1},
      {"0", "a", -1}, // one digit: bytes compare by value
      {"_", "1", 1},           {"", "", 0},
      {"", "a", -1},           {"a", "", 1},
      {"\xE9", "f", -1},                          // e-acute folds to E
      {"\306ble", "Aeble", 1},                    // AE expansion, then ordinal
      {"\xC6", "Af", -1},      {"\xDF", "ss", 1}, // sharp s folds to SS
      {"\xDF", "st", -1},      {"\x99", "TL", 1}, // trade mark folds to TM
      {"\x8A", "S", 1},                           // S-caron: equal key, ordinal after 'S'
      {"\x9F", "Z", -1},                          // Y-diaeresis folds to Y
      {"\xFF", "y", 1},        {"\xD0", "E", -1}, // Eth folds to D
      {"\xA9", "D", -1},                          // copyright folds to C
      {"\xF0", "Z", 1},                           // eth keeps its own byte
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(NaturalCompareAnsi(C.A, C.B), C.Expected) << C.A << " vs " << C.B;
    EXPECT_EQ(NaturalCompareAnsi(C.B, C.A), -C.Expected) << C.B << " vs " << C.A;
    EXPECT_EQ(NaturalCompareUnicode(Widen(C.A), Widen(C.B)), C.Expected)
        << C.A << " vs " << C.B << " (UTF-16)";
  }
}

TEST(NaturalCollation, CodeUnitsAbove255CountAs255) {
  EXPECT_EQ(NaturalCompareUnicode(u"\u0100", u"\u00FF"), 1) << "same key, then the larger code unit";
  EXPECT_EQ(NaturalCompareUnicode(u"\u20AC", u"z"), -1) << "folds like 255, a Y";
  EXPECT_EQ(NaturalCompareUnicode(u"\u20AC", u"x"), 1);
}

TEST(NaturalCollation, LongStringsUseTheHeapBufferWithTheSameResult) {
  for (size_t Prefix : {20u, 24u, 25u, 60u, 400u}) {
    const std::string P(Prefix, 'q');
    EXPECT_EQ(NaturalCompareAnsi(P + "2", P + "10"), -1) << Prefix;
    EXPECT_EQ(NaturalCompareAnsi(P + "\xC6\xC6", P + "AEAF"), -1) << Prefix;
    EXPECT_EQ(NaturalCompareAnsi(P + "\xDF\xDF\xDF", P + "SSSSSS"), 1) << Prefix;
    EXPECT_EQ(NaturalCompareUnicode(Widen(P + "07"), Widen(P + "007")), 1) << Prefix;
  }
}

TEST(NaturalCollation, IsAConsistentTotalOrder) {
  std::mt19937 R(31);
  auto Gen = [&R] {
    static constexpr char Alphabet[] = {'0', '0', '1', '2', '9', 'a', 'A', ' ', '_', '\xE9', '\xC6', '\xDF'};
    std::string S(R() % 7, ' ');
    for (char& C : S)
      C = Alphabet[R() % sizeof Alphabet];
    return S;
  };
  std::vector<std::string> Strings;
  for (int I = 0; I < 300; ++I)
    Strings.push_back(Gen());
  auto Cmp = [](const std::string& X, const std::string& Y) { return NaturalCompareAnsi(X, Y); };
  for (const auto& X : Strings)
    for (const auto& Y : Strings) {
      ASSERT_EQ(Cmp(X, Y), -Cmp(Y, X)) << X << " / " << Y;
      ASSERT_EQ(Cmp(X, Y) == 0, X == Y) << X << " / " << Y;
    }
  for (int I = 0; I < 200000; ++I) {
    const auto& X = Strings[R() % Strings.size()];
    const auto& Y = Strings[R() % Strings.size()];
    const auto& Z = Strings[R() % Strings.size()];
    if (Cmp(X, Y) <= 0 && Cmp(Y, Z) <= 0) {
      ASSERT_LE(Cmp(X, Z), 0) << X << " / " << Y << " / " << Z;
    }
  }
}
