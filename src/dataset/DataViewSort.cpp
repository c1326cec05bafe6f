// Sorting rows by a view column. Each row gets one comparison key first: an integer or floating value,
// an ICU sort key (whose byte order is the collator's order, so sorting compares bytes instead of
// running the collator twenty times per row), a display text, or, for the few kinds without a cheap
// key, the record itself compared with the data set's Compare.
#include "dataset/DataViewSort.h"

#include "dataset/MemIndexes.h"
#include "dataset/UserCollator.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <unicode/coll.h>

namespace {

// The data set's collator (tertiary strength), or the natural form of display comparison (primary
// strength, digits as numbers).
std::unique_ptr<icu::Collator> CreateCollator(bool Natural) {
  std::unique_ptr<icu::Collator> C = CreateUserCollator();
  if (C && Natural) {
    C->setStrength(icu::Collator::PRIMARY);
    UErrorCode Status = U_ZERO_ERROR;
    C->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, Status);
  }
  return C;
}

const icu::Collator* SharedCollator(bool Natural) {
  static const std::unique_ptr<icu::Collator> Value = CreateCollator(false);
  static const std::unique_ptr<icu::Collator> NaturalForm = CreateCollator(true);
  return Natural ? NaturalForm.get() : Value.get();
}

// Sort key bytes of S; without a collator the UTF-16 code units, high byte first (ordinal order).
std::string SortKeyOf(const icu::Collator* C, UnicodeStringView S) {
  std::string Key;
  if (!C) {
    for (char16_t U : S) Key += static_cast<char>(U >> 8), Key += static_cast<char>(U & 0xFF);
    return Key;
  }
  uint8_t Buffer[256];
  const auto Length = static_cast<int32_t>(S.size());
  int32_t N = C->getSortKey(S.data(), Length, Buffer, sizeof Buffer);
  if (N <= static_cast<int32_t>(sizeof Buffer)) return std::string(reinterpret_cast<char*>(Buffer), N > 0 ? N - 1 : 0);
  Key.resize(static_cast<size_t>(N));
  N = C->getSortKey(S.data(), Length, reinterpret_cast<uint8_t*>(Key.data()), N);
  Key.resize(N > 0 ? static_cast<size_t>(N - 1) : 0);
  return Key;
}

// Rank orders rows without a record (0) before null values (1) before values (2); the current row
// position breaks ties, so an unstable sort gives the stable order.
template <class K> struct TEntry {
  K Key;
  uint32_t Row;
  uint8_t Rank;
};

template <class K, class Less, class KeyOf>
std::vector<uint32_t> SortByKey(const std::vector<TDataViewSortRow>& Rows, bool Descending, KeyOf&& MakeKey,
                                Less&& KeyLess) {
  std::vector<TEntry<K>> Entries(Rows.size());
  for (size_t I = 0; I < Rows.size(); ++I) {
    TEntry<K>& E = Entries[I];
    E.Row = Rows[I].Row;
    E.Rank = Rows[I].Rec ? 2 : 0;
    if (E.Rank && !MakeKey(Rows[I].Rec, E.Key)) E.Rank = 1;
  }
  // Descending reverses rank and key but never the tie-break.
  std::sort(Entries.begin(), Entries.end(), [&](const TEntry<K>& A, const TEntry<K>& B) {
    const TEntry<K>& L = Descending ? B : A;
    const TEntry<K>& R = Descending ? A : B;
    if (L.Rank != R.Rank) return L.Rank < R.Rank;
    if (L.Rank == 2) {
      if (KeyLess(L.Key, R.Key)) return true;
      if (KeyLess(R.Key, L.Key)) return false;
    }
    return A.Row < B.Row;
  });
  std::vector<uint32_t> Order(Entries.size());
  for (size_t I = 0; I < Entries.size(); ++I) Order[I] = Entries[I].Row;
  return Order;
}

// Least-significant-digit radix sort of 64-bit words in four passes of 16 bits; a pass whose digit is
// the same in every word is skipped. Several times faster than a comparison sort on a million rows.
void RadixSort(std::vector<uint64_t>& Words) {
  if (Words.size() < 4096) return std::sort(Words.begin(), Words.end());
  std::vector<uint64_t> Buffer(Words.size());
  std::vector<uint32_t> Count(65536);
  for (int Shift = 0; Shift < 64; Shift += 16) {
    std::fill(Count.begin(), Count.end(), 0);
    for (uint64_t W : Words) ++Count[(W >> Shift) & 0xFFFF];
    if (Count[(Words.front() >> Shift) & 0xFFFF] == Words.size()) continue;
    uint32_t Sum = 0;
    for (uint32_t& C : Count) Sum += std::exchange(C, Sum);
    for (uint64_t W : Words) Buffer[Count[(W >> Shift) & 0xFFFF]++] = W;
    Words.swap(Buffer);
  }
}

// Integer values of at most 32 bits sort as one 64-bit word per row: rank (2 bits), the value with its
// sign flipped (32 bits) and the row position (30 bits), all inverted but the position when descending.
constexpr uint32_t PackedRowLimit = 1u << 30;

template <class KeyOf>
std::vector<uint32_t> SortPacked32(const std::vector<TDataViewSortRow>& Rows, bool Descending, KeyOf&& MakeKey) {
  std::vector<uint64_t> Words(Rows.size());
  for (size_t I = 0; I < Rows.size(); ++I) {
    uint64_t Rank = 0, Value = 0;
    int32_t V;
    if (Rows[I].Rec) {
      Rank = MakeKey(Rows[I].Rec, V) ? 2 : 1;
      if (Rank == 2) Value = static_cast<uint32_t>(V) ^ 0x80000000u;
    }
    uint64_t High = (Rank << 32) | Value;
    if (Descending) High = ~High & ((uint64_t{1} << 34) - 1);
    Words[I] = (High << 30) | Rows[I].Row;
  }
  RadixSort(Words);
  std::vector<uint32_t> Order(Words.size());
  for (size_t I = 0; I < Words.size(); ++I) Order[I] = static_cast<uint32_t>(Words[I] & (PackedRowLimit - 1));
  return Order;
}

} // namespace

int NaturalDisplayCompare(UnicodeStringView A, UnicodeStringView B) {
  const icu::Collator* C = SharedCollator(true);
  if (!C) return NaturalCompareUnicode(A, B);
  UErrorCode Status = U_ZERO_ERROR;
  const UCollationResult R = C->compare(A.data(), static_cast<int32_t>(A.size()), B.data(),
                                        static_cast<int32_t>(B.size()), Status);
  return R == UCOL_LESS ? -1 : (R == UCOL_GREATER ? 1 : 0);
}

std::vector<uint32_t> SortRowsByViewColumn(TMemDataView& View, int32_t Column, bool Descending,
                                           const std::vector<TDataViewSortRow>& Rows) {
  TMemViewColumn* V = View.GetColumn(Column);
  if (V->Flags.Contains(cfNaturalCompare)) {
    const icu::Collator* C = SharedCollator(true);
    return SortByKey<std::string>(
        Rows, Descending,
        [&](TMemRecord* R, std::string& K) { return K = SortKeyOf(C, View.GetDisplayString(R, Column)), true; },
        std::less<std::string>());
  }
  if (V->OnGetDisplayString && !V->Flags.Contains(cfSortOnValue)) {
    return SortByKey<UnicodeString>(
        Rows, Descending,
        [&](TMemRecord* R, UnicodeString& K) { return K = View.GetDisplayString(R, Column), true; },
        std::less<UnicodeString>());
  }
  const int32_t Field = V->GetFieldIndex();
  if (Field < 0) return SortByKey<int>(Rows, Descending, [](TMemRecord*, int&) { return false; }, std::less<int>());
  const TMemFieldDescriptor& D = View.GetDataSet()->GetFieldDescriptor(Field);
  bool Small = Rows.size() < PackedRowLimit;
  for (const TDataViewSortRow& R : Rows) Small = Small && R.Row < PackedRowLimit;
  if (Small && (D.FieldType == mftInteger || D.FieldType == mftWord || D.FieldType == mftByte ||
                D.FieldType == mftBoolean)) {
    return SortPacked32(Rows, Descending, [&](TMemRecord* R, int32_t& K) {
      if (R->GetNull(Field)) return false;
      K = D.FieldType == mftBoolean ? R->GetBoolField(Field) : R->GetIntFieldC(Field);
      return true;
    });
  }
  switch (D.FieldType) {
  case mftInteger:
  case mftInt64:
  case mftWord:
  case mftByte:
  case mftCurrency:
  case mftBoolean:
    return SortByKey<int64_t>(
        Rows, Descending,
        [&](TMemRecord* R, int64_t& K) {
          if (R->GetNull(Field)) return false;
          switch (D.FieldType) {
          case mftInt64: K = R->GetInt64Field(Field); break;
          case mftCurrency: K = R->GetCurrencyField(Field).Scaled; break;
          case mftBoolean: K = R->GetBoolField(Field); break;
          default: K = R->GetIntFieldC(Field); break;
          }
          return true;
        },
        std::less<int64_t>());
  case mftSingle:
  case mftDouble:
    return SortByKey<double>(
        Rows, Descending,
        [&](TMemRecord* R, double& K) {
          if (R->GetNull(Field)) return false;
          K = D.FieldType == mftSingle ? R->GetSingleField(Field) : R->GetDoubleField(Field);
          return true;
        },
        std::less<double>());
  case mftAnsiString:
  case mftUnicodeString:
    if (!D.FieldFlags.Contains(mffCollateNatural)) {
      const icu::Collator* C = SharedCollator(false);
      return SortByKey<std::string>(
          Rows, Descending,
          [&](TMemRecord* R, std::string& K) {
            if (R->GetNull(Field)) return false;
            K = SortKeyOf(C, D.FieldType == mftAnsiString ? AnsiToUnicode(R->GetAnsiStringField(Field))
                                                           : R->GetUnicodeStringField(Field));
            return true;
          },
          std::less<std::string>());
    }
    [[fallthrough]];
  default:
    return SortByKey<TMemRecord*>(
        Rows, Descending,
        [&](TMemRecord* R, TMemRecord*& K) { return K = R, !R->GetNull(Field); },
        [Field](TMemRecord* A, TMemRecord* B) { return TMemRecord::Compare(A, B, Field) < 0; });
  }
}
