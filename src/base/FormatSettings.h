// Number and date conventions (decimal separator and friends) and the float and currency text
// conversions that follow them. The user's settings are process-wide and set once at start-up from
// the locale; until then they hold the en-US conventions (period as decimal separator).
#pragma once

#include "base/Currency.h"
#include "base/Text.h"

struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  UnicodeString CurrencyString = u"$";
  uint8_t CurrencyFormat = 0; // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;
  uint8_t CurrencyDecimals = 2;
  UnicodeString ShortDateFormat = u"M/d/yyyy";
  UnicodeString LongDateFormat = u"dddd, MMMM d, yyyy";
  UnicodeString ShortTimeFormat = u"h:mm AMPM";
  UnicodeString LongTimeFormat = u"h:mm:ss AMPM";

  static TFormatSettings Invariant(); // period, comma, en-US patterns
};

const TFormatSettings& UserFormatSettings();
void SetUserFormatSettings(const TFormatSettings& Settings);

// General format with Precision significant digits (15 for FloatToStr): fixed notation when the
// exponent allows, otherwise "1.5E20"; "NAN", "INF", "-INF" for the special values.
UnicodeString FloatToStrGeneral(double Value, int Precision, const TFormatSettings& FS);
UnicodeString FloatToStr(double Value, const TFormatSettings& FS = UserFormatSettings());
// Fixed notation with Digits decimals ("%.2f"); Thousands adds the thousand separator ("%n").
UnicodeString FloatToStrFixed(double Value, int Digits, bool Thousands, const TFormatSettings& FS);
// Up to four decimals, trailing zeros removed ("12.34", "-5", "0.0001").
UnicodeString CurrToStr(Currency Value, const TFormatSettings& FS = UserFormatSettings());

// Strict parsing: optional blanks around, a sign, digits with the settings' decimal separator, an
// optional exponent. The raising forms throw EConvertError "'<text>' is not a valid floating point value".
bool TryStrToFloat(UnicodeStringView S, double& Value, const TFormatSettings& FS = UserFormatSettings());
double StrToFloat(UnicodeStringView S, const TFormatSettings& FS = UserFormatSettings());
bool TryStrToCurr(UnicodeStringView S, Currency& Value, const TFormatSettings& FS = UserFormatSettings());
Currency StrToCurr(UnicodeStringView S, const TFormatSettings& FS = UserFormatSettings());

// Rounds to the nearest integer, ties to even (banker's rounding of the classic Round).
int64_t RoundHalfEven(double Value);
