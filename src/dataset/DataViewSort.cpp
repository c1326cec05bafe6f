// Sorting rows by a view column. Each row gets one comparison key first: an integer or floating value,
// an ICU sort key (whose byte order is the collator's order, so sorting compares bytes instead of
// running the collator twenty times per row), a display text, or, for the few kinds without a cheap
// key, the record itself compared with the data set's Compare.
#include "dataset/DataViewSort.h"

#include "dataset/MemIndexes.h"

#include <algorithm>
#include <memory>
#include <string>

#include <unicode/coll.h>
#include <unicode/locid.h>

namespace {

// The process locale's collator, as the data set's locale comparison builds it (tertiary strength),
// or the natural form of display comparison (primary strength, digits as numbers).
std::unique_ptr<icu::Collator> CreateCollator(bool Natural) {
  icu::Locale L = icu::Locale::getDefault();
  if (std::string_view(L.getVariant()) == "POSIX") L = icu::Locale(L.getLanguage(), L.getCountry());
  UErrorCode Status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> C(icu::Collator::createInstance(L, Status));
  if (U_FAILURE(Status) || !C) {
    Status = U_ZERO_ERROR;
    C.reset(icu::Collator::createInstance(icu::Locale::getRoot(), Status));
    if (U_FAILURE(Status)) return nullptr;
  }
  C->setStrength(Natural ? icu::Collator::PRIMARY : icu::Collator::TERTIARY);
  if (Natural) {
    Status = U_ZERO_ERROR;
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

// Rank orders rows without a record (0) before null values (1) before values (2).
template <class K> struct TEntry {
  uint8_t Rank;
  K Key;
  uint32_t Position;
};

template <class K, class Less, class KeyOf>
void SortByKey(std::vector<TDataViewSortRow>& Rows, bool Descending, KeyOf&& MakeKey, Less&& KeyLess) {
  std::vector<TEntry<K>> Entries(Rows.size());
  for (size_t I = 0; I < Rows.size(); ++I) {
    TEntry<K>& E = Entries[I];
    E.Position = static_cast<uint32_t>(I);
    E.Rank = Rows[I].Rec ? 2 : 0;
    if (E.Rank && !MakeKey(Rows[I].Rec, E.Key)) E.Rank = 1;
  }
  auto Less_ = [&KeyLess](const TEntry<K>& A, const TEntry<K>& B) {
    if (A.Rank != B.Rank) return A.Rank < B.Rank;
    return A.Rank == 2 && KeyLess(A.Key, B.Key);
  };
  if (Descending) std::stable_sort(Entries.begin(), Entries.end(), [&](const auto& A, const auto& B) { return Less_(B, A); });
  else std::stable_sort(Entries.begin(), Entries.end(), Less_);
  std::vector<TDataViewSortRow> Sorted;
  Sorted.reserve(Rows.size());
  for (const TEntry<K>& E : Entries) Sorted.push_back(Rows[E.Position]);
  Rows.swap(Sorted);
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

void SortRowsByViewColumn(TMemDataView& View, int32_t Column, bool Descending, std::vector<TDataViewSortRow>& Rows) {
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
  if (Field < 0) return; // every row compares equal
  const TMemFieldDescriptor& D = View.GetDataSet()->GetFieldDescriptor(Field);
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
