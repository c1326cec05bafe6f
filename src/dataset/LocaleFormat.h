// Number pictures ("0.00", "#,##0.00;(#,##0.00);zero", "0.0E+00") for floating and currency values,
// with the separators of the given format settings. The locales apply them with their own settings,
// data views with the process-wide ones.
#pragma once

#include "base/Currency.h"
#include "base/FormatSettings.h"
#include "base/Text.h"

// Picture characters: "0" a digit, "#" a digit when significant, the first "." the decimal separator
// (written only when decimals follow), "," anywhere before it groups thousands, "E+"/"E-"/"e+"/"e-"
// followed by "0"s the exponent, '...' and "..." literal text, ";" between the positive, negative and
// zero sections. Other characters are copied. A missing or empty negative section means the positive
// one with a leading minus; a value that rounds to zero takes the zero section and never shows a minus.
// An empty picture gives the general format with 15 digits, as does a value of 1E18 or more without an
// exponent in its section. Rounding is half away from zero on the value's 18 significant digits.
UnicodeString FormatFloat(UnicodeStringView Picture, double Value, const TFormatSettings& FS = UserFormatSettings());
// The same with the exact four decimals of a currency value.
UnicodeString FormatCurr(UnicodeStringView Picture, Currency Value, const TFormatSettings& FS = UserFormatSettings());
