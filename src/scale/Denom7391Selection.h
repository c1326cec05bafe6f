// Switching currencies and denominations on and off, with the rules of the currency page's check
// boxes: a denomination is one record holding both its versions, so both change together; a currency
// has no state of its own but shows that of its denominations (on, off, or mixed).
#pragma once

#include "base/Text.h"
#include "dataset/MemDataSet.h"
#include "scale/Denom7391.h"

#include <optional>
#include <string_view>
#include <vector>

// A currency ("EUR") or one of its denominations ("EUR:0.50", "EUR:500").
struct TDenomSelector {
  UnicodeString Currency;     // three upper-case letters
  std::optional<double> Value; // none: every denomination of the currency
};

// Parses "CUR" or "CUR:VALUE" (the currency in any case, the value with a period); false when the text
// has another form.
bool TryParseDenomSelector(std::string_view Text, TDenomSelector& Selector);

// The coins and notes of DS the selector names, in the data set's order.
std::vector<TDenom7391*> SelectDenominations(const IMemDataSet& DS, const TDenomSelector& Selector);

enum TCurrencyCheckState : uint8_t { ccsUnchecked, ccsChecked, ccsMixed };
// The state a currency's check box shows: mixed when some of its denominations are selected active and
// others not. Unchecked for a currency with no denominations.
TCurrencyCheckState CurrencyCheckState(const IMemDataSet& DS, UnicodeStringView Currency);

// The distinct currencies of the coins and notes of DS, sorted.
std::vector<UnicodeString> TableCurrencies(const IMemDataSet& DS);

// What saving a table does with the user's choice: every record's Active key bit := SelectedActive.
void StoreSelectedActive(const IMemDataSet& DS);
