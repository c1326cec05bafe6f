// Field comparators of TMemRecord.Compare and of Sort by one field, and the user locale's string
// comparison behind them. Locale comparison uses an ICU collator of the process's default locale at
// tertiary strength (case-sensitive); each thread works on its own clone.
#include "dataset/MemIndexes.h"
#include "dataset/MemIndexKeys.h"
#include "dataset/UserCollator.h"

#include <memory>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/locid.h>

using namespace MemIndexKeys;

namespace {

const icu::Collator* SharedCollator() {
  static const std::unique_ptr<icu::Collator> Shared = CreateUserCollator();
  return Shared.get();
}

icu::Collator* ThreadCollator() {
  thread_local const std::unique_ptr<icu::Collator> Local = [] {
    const icu::Collator* Shared = SharedCollator();
    return std::unique_ptr<icu::Collator>(Shared ? Shared->clone() : nullptr);
  }();
  return Local.get();
}

template <class T> int CompareStored(const void* L, const void* R) {
  return Sign(Load<T>(L), Load<T>(R));
}

int CompareGUID(const void* L, const void* R) {
  return TGUIDKey::Compare(TGUIDKey::FromSlot(L), TGUIDKey::FromSlot(R));
}

int CompareAnsiLocale(const void* L, const void* R) {
  return LocaleCompareAnsi(StoredAnsiKey(L), StoredAnsiKey(R));
}
int CompareUnicodeLocale(const void* L, const void* R) {
  return LocaleCompareUnicode(StoredUnicodeKey(L), StoredUnicodeKey(R));
}
int CompareAnsiNatural(const void* L, const void* R) {
  return NaturalCompareAnsi(StoredAnsiKey(L), StoredAnsiKey(R));
}
int CompareUnicodeNatural(const void* L, const void* R) {
  return NaturalCompareUnicode(StoredUnicodeKey(L), StoredUnicodeKey(R));
}
int CompareAnsiOrdinalStored(const void* L, const void* R) {
  return CompareAnsiOrdinal(StoredAnsiKey(L), StoredAnsiKey(R));
}
int CompareUnicodeOrdinalStored(const void* L, const void* R) {
  return CompareUnicodeOrdinal(StoredUnicodeKey(L), StoredUnicodeKey(R));
}

// Comparators shared by both families; strings are chosen by the caller.
TMemCompareFunction ScalarComparator(TMemFieldType FieldType) {
  switch (FieldType) {
  case mftInteger:
    return CompareStored<int32_t>;
  case mftInt64:
  case mftCurrency:
    return CompareStored<int64_t>;
  case mftSingle:
    return CompareStored<float>;
  case mftDouble:
    return CompareStored<double>;
  case mftBoolean:
  case mftByte:
    return CompareStored<uint8_t>;
  case mftWord:
    return CompareStored<uint16_t>;
  case mftGUID:
    return CompareGUID;
  default:
    return nullptr;
  }
}

} // namespace

TMemCompareFunction GetFieldComparator(TMemFieldType FieldType, bool Natural) {
  switch (FieldType) {
  case mftAnsiString:
    return Natural ? CompareAnsiNatural : CompareAnsiLocale;
  case mftUnicodeString:
    return Natural ? CompareUnicodeNatural : CompareUnicodeLocale;
  default:
    return ScalarComparator(FieldType);
  }
}

TMemCompareFunction GetSortComparator(TMemFieldType FieldType, bool Natural) {
  switch (FieldType) {
  case mftAnsiString:
    return Natural ? CompareAnsiNatural : CompareAnsiOrdinalStored;
  case mftUnicodeString:
    return Natural ? CompareUnicodeNatural : CompareUnicodeOrdinalStored;
  default:
    return ScalarComparator(FieldType);
  }
}

int LocaleCompareUnicode(std::u16string_view A, std::u16string_view B) {
  icu::Collator* C = ThreadCollator();
  if (!C) return CompareUnicodeOrdinal(A, B);
  UErrorCode Status = U_ZERO_ERROR;
  const UCollationResult R =
      C->compare(A.data(), static_cast<int32_t>(A.size()), B.data(), static_cast<int32_t>(B.size()), Status);
  if (U_FAILURE(Status)) return CompareUnicodeOrdinal(A, B);
  return R == UCOL_LESS ? -1 : (R == UCOL_GREATER ? 1 : 0);
}

int LocaleCompareAnsi(std::string_view A, std::string_view B) {
  // The 8-bit text is in code page 1252; compare it as the UTF-16 it stands for.
  return LocaleCompareUnicode(AnsiToUnicode(A), AnsiToUnicode(B));
}

std::unique_ptr<icu::Collator> CreateUserCollator() {
  icu::Locale L = icu::Locale::getDefault();
  // A "C" or "POSIX" environment makes ICU pick en_US_POSIX, whose collation is plain code point order;
  // a user locale always collates linguistically, so take the language and country without the variant.
  if (std::string_view(L.getVariant()) == "POSIX") L = icu::Locale(L.getLanguage(), L.getCountry());
  UErrorCode Status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> C(icu::Collator::createInstance(L, Status));
  if (U_FAILURE(Status) || !C) {
    Status = U_ZERO_ERROR;
    C.reset(icu::Collator::createInstance(icu::Locale::getRoot(), Status));
    if (U_FAILURE(Status)) C.reset();
  }
  if (C) C->setStrength(icu::Collator::TERTIARY);
  return C;
}
