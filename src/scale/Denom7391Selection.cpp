// Selection of currencies and denominations by name, and the check state a currency shows.
#include "scale/Denom7391Selection.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

bool IsCoinOrNote(const TDenom7391& D) {
  return D.Typ() == 1 || D.Typ() == 2;
}

// Values come from a code table times 0.1 or 10, so 0.5 may be 0.5000000000000001.
bool SameValue(double A, double B) {
  // The tolerance is relative, but never below 1e-9 absolute: for B = 0.5 any A within 1e-9
  // matches, for B = 1000 any A within 1e-6.
  return std::fabs(A - B) <= 1e-9 * std::max(1.0, std::fabs(B));
}

} // namespace

// "eur:0.5" gives currency "EUR" and value 0.5, and "EUR" alone gives no value. The currency must
// be exactly three ASCII letters and is upper-cased. Selector is assigned only on success, so it
// keeps its content when parsing fails.
bool TryParseDenomSelector(std::string_view Text, TDenomSelector& Selector) {
  const size_t Colon = Text.find(':');
  const std::string_view Letters = Text.substr(0, Colon);
  if (Letters.size() != 3) return false;
  std::u16string Currency;
  for (char C : Letters) {
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C < 'A' || C > 'Z') return false;
    Currency.push_back(static_cast<char16_t>(C));
  }
  TDenomSelector S;
  S.Currency = UnicodeString(Currency);
  if (Colon != std::string_view::npos) {
    const std::string_view V = Text.substr(Colon + 1);
    double Value = 0;
    // Fixed format takes no exponent. The whole text after the colon must parse, so "EUR:" and
    // "EUR:1x" fail, and the value must be above zero, which also turns away NaN.
    const auto [End, Ec] = std::from_chars(V.data(), V.data() + V.size(), Value, std::chars_format::fixed);
    if (V.empty() || Ec != std::errc() || End != V.data() + V.size() || !(Value > 0)) return false;
    S.Value = Value;
  }
  Selector = std::move(S);
  return true;
}

// Without a value, every coin or note of the currency matches. The comparison is exact, so a table
// currency in lower case never matches a parsed selector.
std::vector<TDenom7391*> SelectDenominations(const IMemDataSet& DS, const TDenomSelector& Selector) {
  std::vector<TDenom7391*> Found;
  for (TMemRecord* R : DS->All()) {
    auto* D = static_cast<TDenom7391*>(R);
    if (!IsCoinOrNote(*D) || D->Currency() != Selector.Currency) continue;
    if (Selector.Value && !SameValue(D->DenomValue(), *Selector.Value)) continue;
    Found.push_back(D);
  }
  return Found;
}

// A currency with no coin or note in the table shows as unchecked.
TCurrencyCheckState CurrencyCheckState(const IMemDataSet& DS, UnicodeStringView Currency) {
  bool AnyOn = false, AnyOff = false;
  for (TMemRecord* R : DS->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    if (!IsCoinOrNote(*D) || D->Currency() != Currency) continue;
    (D->SelectedActive() ? AnyOn : AnyOff) = true;
  }
  if (AnyOn && AnyOff) return ccsMixed;
  return AnyOn ? ccsChecked : ccsUnchecked;
}

// Sorted and with duplicates removed, so each currency appears once whatever its number of
// records.
std::vector<UnicodeString> TableCurrencies(const IMemDataSet& DS) {
  std::vector<UnicodeString> List;
  for (TMemRecord* R : DS->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    if (IsCoinOrNote(*D)) List.push_back(D->Currency());
  }
  std::sort(List.begin(), List.end());
  List.erase(std::unique(List.begin(), List.end()), List.end());
  return List;
}

void StoreSelectedActive(const IMemDataSet& DS) {
  // Changing the key reorders the key index, so the records are gathered first.
  std::vector<TDenom7391*> Records;
  for (TMemRecord* R : DS->All()) Records.push_back(static_cast<TDenom7391*>(R));
  // Only records whose key bit differs from their selection are changed.
  for (TDenom7391* D : Records)
    if (D->Active() != D->SelectedActive()) D->SetActive(D->SelectedActive());
}
