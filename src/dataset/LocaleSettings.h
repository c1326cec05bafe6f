// The format settings of one locale, read from ICU's locale data and turned into the conventions of
// TFormatSettings: single separator characters, the Windows-style currency placement codes and date
// and time patterns in the notation of our date formatting.
#pragma once

#include "base/FormatSettings.h"
#include "base/Text.h"

#include <cstdint>

// Settings of the ICU locale LocaleID ("nl_NL", "sr_Latn_RS"). Numbers use the separators that go with
// Latin digits, because our formatting writes Latin digits; dates use the Gregorian calendar.
TFormatSettings IcuFormatSettings(const char* LocaleID);

// An ICU date or time pattern in our notation: d dd ddd dddd, M MM MMM MMMM, yyyy, h hh (12-hour),
// H HH, m mm, s ss, zzz, AMPM and quoted literals. Years always get four digits; eras, time zones and
// other fields without a counterpart are left out, as are bidirectional marks; no-break spaces
// become spaces.
UnicodeString DateTimePatternOfIcu(UnicodeStringView Pattern);

// CurrencyFormat ("$1", "1$", "$ 1", "1 $" as 0 to 3) and NegCurrFormat (the sixteen placements of
// symbol, minus or parentheses and space, 0 "($1)" to 15 "(1 $)") of an ICU currency pattern with an
// optional negative subpattern ("¤#,##0.00", "¤ #,##0.00;¤ -#,##0.00").
void CurrencyFormatsOfIcu(UnicodeStringView Pattern, uint8_t& CurrencyFormat, uint8_t& NegCurrFormat);

// The first separator of a converted pattern outside quotes (not a letter or a space), or Default.
char16_t PatternSeparator(UnicodeStringView Pattern, char16_t Default);
