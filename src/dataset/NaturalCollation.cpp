// Natural collation of strings (fields with mffCollateNatural): case and accents folded through the
// code page 1252 tables below, digit runs compared as numbers, and an ordinal comparison of the original
// strings to order what the folded keys leave equal.
#include "dataset/MemIndexes.h"
#include "dataset/MemIndexKeys.h"

#include <array>
#include <memory>
#include <type_traits>

namespace {

struct TFoldTables {
  std::array<uint8_t, 256> P; // primary byte of each character
  std::array<uint8_t, 256> S; // second byte of a two-letter expansion, or 0
};

constexpr TFoldTables MakeFoldTables() {
  TFoldTables T{};
  for (int C = 0; C < 256; ++C) {
    T.P[C] = static_cast<uint8_t>(C);
    T.S[C] = 0;
  }
  auto Map = [&T](int From, int To, char Primary, char Second = 0) {
    for (int C = From; C <= To; ++C) {
      T.P[C] = static_cast<uint8_t>(Primary);
      T.S[C] = static_cast<uint8_t>(Second);
    }
  };
  for (int C = 'a'; C <= 'z'; ++C)
    T.P[C] = static_cast<uint8_t>(C - 'a' + 'A');
  Map(192, 197, 'A'), Map(224, 229, 'A'), Map(170, 170, 'A');
  Map(198, 198, 'A', 'E'), Map(230, 230, 'A', 'E');
  Map(199, 199, 'C'), Map(231, 231, 'C'), Map(162, 162, 'C'), Map(169, 169, 'C');
  Map(208, 208, 'D');
  Map(200, 203, 'E'), Map(232, 235, 'E');
  Map(131, 131, 'F');
  Map(204, 207, 'I'), Map(236, 239, 'I');
  Map(209, 209, 'N'), Map(241, 241, 'N');
  Map(210, 214, 'O'), Map(242, 246, 'O');
  Map(140, 140, 'O', 'E'), Map(156, 156, 'O', 'E');
  Map(138, 138, 'S'), Map(154, 154, 'S');
  Map(223, 223, 'S', 'S');
  Map(153, 153, 'T', 'M');
  Map(217, 220, 'U'), Map(249, 252, 'U');
  Map(159, 159, 'Y'), Map(165, 165, 'Y'), Map(221, 221, 'Y'), Map(253, 253, 'Y'), Map(255, 255, 'Y');
  Map(142, 142, 'Z'), Map(158, 158, 'Z');
  return T;
}

constexpr TFoldTables Fold = MakeFoldTables();

inline bool IsDigit(uint8_t B) {
  return B >= '0' && B <= '9';
}

template <class TChar> inline uint8_t CodeOf(TChar C) {
  const auto U = static_cast<std::make_unsigned_t<TChar>>(C);
  return U > 255 ? 255 : static_cast<uint8_t>(U);
}

template <class TChar> size_t BuildKey(std::basic_string_view<TChar> S, uint8_t* Out) {
  size_t N = 0;
  for (TChar Ch : S) {
    const uint8_t C = CodeOf(Ch);
    Out[N++] = Fold.P[C];
    if (Fold.S[C]) Out[N++] = Fold.S[C];
  }
  return N;
}

// Compares the digit runs at A[I] and B[J] as numbers and moves both positions past their runs.
int CompareDigitRuns(const uint8_t* A, size_t LA, size_t& I, const uint8_t* B, size_t LB, size_t& J) {
  while (I < LA && A[I] == '0')
    ++I;
  while (J < LB && B[J] == '0')
    ++J;
  int FirstDifference = 0;
  for (; I < LA && IsDigit(A[I]) && J < LB && IsDigit(B[J]); ++I, ++J)
    if (FirstDifference == 0 && A[I] != B[J]) FirstDifference = A[I] < B[J] ? -1 : 1;
  const bool MoreA = I < LA && IsDigit(A[I]);
  const bool MoreB = J < LB && IsDigit(B[J]);
  if (MoreA) return 1;
  if (MoreB) return -1;
  return FirstDifference;
}

int CompareKeys(const uint8_t* A, size_t LA, const uint8_t* B, size_t LB) {
  size_t I = 0, J = 0;
  size_t EqualDigits = 0; // equal digits just skipped: the start of the digit run both keys are in
  while (I < LA && J < LB) {
    const uint8_t CA = A[I], CB = B[J];
    if (CA == CB) {
      EqualDigits = IsDigit(CA) ? EqualDigits + 1 : 0;
      ++I;
      ++J;
      continue;
    }
    // A difference inside a digit run compares the whole runs, so that 15 and 105 differ as numbers
    // and not as their tails 5 and 05.
    if (EqualDigits == 0 && !(IsDigit(CA) && IsDigit(CB))) return CA < CB ? -1 : 1;
    I -= EqualDigits;
    J -= EqualDigits;
    EqualDigits = 0;
    if (const int C = CompareDigitRuns(A, LA, I, B, LB, J); C != 0) return C;
  }
  if (I < LA) return 1;
  if (J < LB) return -1;
  return 0;
}

template <class TChar> int CompareOrdinal(std::basic_string_view<TChar> A, std::basic_string_view<TChar> B) {
  if constexpr (sizeof(TChar) == 1)
    return MemIndexKeys::CompareAnsiOrdinal(A, B);
  else
    return MemIndexKeys::CompareUnicodeOrdinal(A, B);
}

template <class TChar> int NaturalCompare(std::basic_string_view<TChar> A, std::basic_string_view<TChar> B) {
  if ((A.data() == B.data() && A.size() == B.size()) || (A.empty() && B.empty())) return 0;
  if (A.empty()) return -1;
  if (B.empty()) return 1;
  // Every character yields at most two key bytes.
  const size_t Total = A.size() + B.size();
  uint8_t Fixed[100];
  std::unique_ptr<uint8_t[]> Heap;
  uint8_t* Buffer = Fixed;
  if (Total >= 50) {
    Heap = std::make_unique_for_overwrite<uint8_t[]>(2 * Total);
    Buffer = Heap.get();
  }
  const size_t LA = BuildKey(A, Buffer);
  const size_t LB = BuildKey(B, Buffer + LA);
  if (const int C = CompareKeys(Buffer, LA, Buffer + LA, LB); C != 0) return C;
  return CompareOrdinal(A, B);
}

} // namespace

int NaturalCompareAnsi(std::string_view A, std::string_view B) {
  return NaturalCompare(A, B);
}
int NaturalCompareUnicode(std::u16string_view A, std::u16string_view B) {
  return NaturalCompare(A, B);
}
