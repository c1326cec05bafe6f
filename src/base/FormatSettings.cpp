// Number conventions and the float and currency text conversions that follow them.
#include "base/FormatSettings.h"

#include "base/Exceptions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {
// The process-wide settings: default-constructed, so they hold TFormatSettings' member
// initialisers until SetUserFormatSettings replaces them.
TFormatSettings GUserSettings;

// "d.dddde±x" of Value with Precision significant digits, split into the digit string (no trailing
// zeros) and the exponent of the first digit.
void DecimalDigits(double Value, int Precision, std::string& Digits, int& Exponent) {
  // to_chars with Precision - 1 fraction digits yields exactly Precision significant digits. At
  // precision 3, 0.000123 gives "1.23e-04", so Digits is "123" and Exponent is -4. Trailing zeros
  // go, but one digit always stays.
  char Buf[64];
  auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, std::fabs(Value), std::chars_format::scientific,
                                 Precision - 1);
  std::string_view S(Buf, static_cast<size_t>(End - Buf));
  const size_t EPos = S.find('e');
  Digits.clear();
  for (char C : S.substr(0, EPos))
    if (C != '.') Digits += C;
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
  Exponent = std::atoi(std::string(S.substr(EPos + 1)).c_str());
}
} // namespace

// The invariant settings are exactly the member defaults.
TFormatSettings TFormatSettings::Invariant() { return TFormatSettings(); }

const TFormatSettings& UserFormatSettings() { return GUserSettings; }
// Overwrites the global in place, so references returned earlier by UserFormatSettings see the new
// values.
void SetUserFormatSettings(const TFormatSettings& Settings) { GUserSettings = Settings; }

// NaN gives 0, and results outside the int64_t range saturate. Both bounds compare against doubles
// equal to -2^63 and 2^63, so the range checks come before the cast.
int64_t RoundHalfEven(double Value) {
  if (std::isnan(Value)) return 0;
  const double R = std::nearbyint(Value); // the default rounding mode rounds ties to even
  if (R >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (R <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(R);
}

// Zero and the special values return early. Otherwise the exponent of the first significant digit
// chooses the form: an exponent of at least Precision, or below -4, gives "d.dddE" followed by
// IntToStr of the exponent, with no '+' or padding; anything else gives fixed notation. With 15
// digits, 1.5e20 gives "1.5E20" and 0.00001 gives "1E-5".
UnicodeString FloatToStrGeneral(double Value, int Precision, const TFormatSettings& FS) {
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value > 0 ? u"INF" : u"-INF";
  if (Value == 0) return u"0";
  std::string Digits;
  int E;
  DecimalDigits(Value, Precision, Digits, E);
  UnicodeString R = Value < 0 ? u"-" : u"";
  if (E >= Precision || E < -4) {
    R += static_cast<char16_t>(Digits[0]);
    if (Digits.size() > 1) {
      R += FS.DecimalSeparator;
      R += U(std::string_view(Digits).substr(1));
    }
    R += u'E';
    R += IntToStr(E);
    return R;
  }
  // For small magnitudes, 0.00123 (exponent -3) gives "0", the separator, two zeros, then "123".
  if (E < 0) {
    R += u'0';
    R += FS.DecimalSeparator;
    R.append(static_cast<size_t>(-E - 1), u'0');
    R += U(Digits);
    return R;
  }
  // The digits fill the integer part first. Zeros pad it when the digits run out, so 1.5e3 gives
  // "1500", and any remaining digits follow the separator, so 12.5 gives "12.5".
  const size_t IntDigits = static_cast<size_t>(E) + 1;
  if (Digits.size() <= IntDigits) {
    R += U(Digits);
    R.append(IntDigits - Digits.size(), u'0');
  } else {
    R += U(std::string_view(Digits).substr(0, IntDigits));
    R += FS.DecimalSeparator;
    R += U(std::string_view(Digits).substr(IntDigits));
  }
  return R;
}

UnicodeString FloatToStr(double Value, const TFormatSettings& FS) { return FloatToStrGeneral(Value, 15, FS); }

// Rounds through to_chars fixed notation with Digits decimals and copies the integer part, putting
// ThousandSeparator before each group of three counted from the right (1234567 gives "1,234,567").
// It then swaps '.' for DecimalSeparator and writes '-' only if a non-zero digit survived, so
// -0.001 at two decimals prints "0.00".
UnicodeString FloatToStrFixed(double Value, int Digits, bool Thousands, const TFormatSettings& FS) {
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value > 0 ? u"INF" : u"-INF";
  char Buf[400];
  auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, std::fabs(Value), std::chars_format::fixed, Digits);
  std::string_view S(Buf, static_cast<size_t>(End - Buf));
  const size_t Dot = S.find('.');
  std::string_view IntPart = S.substr(0, Dot);
  UnicodeString R;
  for (size_t I = 0; I < IntPart.size(); ++I) {
    if (Thousands && I > 0 && (IntPart.size() - I) % 3 == 0) R += FS.ThousandSeparator;
    R += static_cast<char16_t>(IntPart[I]);
  }
  if (Dot != std::string_view::npos) {
    R += FS.DecimalSeparator;
    R += U(S.substr(Dot + 1));
  }
  bool AllZero = true;
  for (char C : S)
    if (C >= '1' && C <= '9') AllZero = false;
  if (Value < 0 && !AllZero) R.insert(R.begin(), u'-');
  return R;
}

// Works on the scaled integer. The quotient by 10000 is the whole part; the remainder is padded to
// four digits, then trailing zeros are removed. Scaled -123400 gives "-12.34". The magnitude is
// taken through uint64_t, so the minimum value can be negated.
UnicodeString CurrToStr(Currency Value, const TFormatSettings& FS) {
  const bool Neg = Value.Scaled < 0;
  const uint64_t Abs = Neg ? 0 - static_cast<uint64_t>(Value.Scaled) : static_cast<uint64_t>(Value.Scaled);
  UnicodeString R = Neg ? u"-" : u"";
  R += UIntToStr(Abs / 10000);
  UnicodeString Frac = UIntToStr(Abs % 10000);
  Frac.insert(0, 4 - Frac.size(), u'0');
  while (!Frac.empty() && Frac.back() == u'0') Frac.pop_back();
  if (!Frac.empty()) {
    R += FS.DecimalSeparator;
    R += Frac;
  }
  return R;
}

// Rebuilds the text as an ASCII number for from_chars. It allows digits, one DecimalSeparator
// before any exponent, and one 'e' or 'E' after a digit with an optional sign. Any other
// character, including inner blanks or a second sign, rejects the text. The leading sign is
// removed here and applied to the result.
bool TryStrToFloat(UnicodeStringView S, double& Value, const TFormatSettings& FS) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] == u' ') ++B;
  while (E > B && S[E - 1] == u' ') --E;
  std::string A;
  bool Neg = false;
  if (B < E && (S[B] == u'+' || S[B] == u'-')) Neg = S[B++] == u'-';
  bool AnyDigit = false, Dot = false, Exp = false;
  for (size_t I = B; I < E; ++I) {
    const char16_t C = S[I];
    if (C >= u'0' && C <= u'9') {
      AnyDigit = true;
      A += static_cast<char>(C);
    } else if (C == FS.DecimalSeparator && !Dot && !Exp) {
      Dot = true;
      A += '.';
    } else if ((C == u'e' || C == u'E') && AnyDigit && !Exp) {
      Exp = true;
      A += 'e';
      if (I + 1 < E && (S[I + 1] == u'+' || S[I + 1] == u'-')) A += static_cast<char>(S[++I]);
      // An 'e' or its sign must be followed by more text, and from then on the loop accepts only
      // digits.
      if (I + 1 >= E) return false;
    } else {
      return false;
    }
  }
  if (!AnyDigit) return false;
  double V = 0;
  auto [Ptr, Ec] = std::from_chars(A.data(), A.data() + A.size(), V);
  // from_chars must consume the whole rebuilt text, and an out-of-range value reports an error, so
  // the parse fails.
  if (Ec != std::errc() || Ptr != A.data() + A.size()) return false;
  Value = Neg ? -V : V;
  return true;
}

double StrToFloat(UnicodeStringView S, const TFormatSettings& FS) {
  double V;
  if (!TryStrToFloat(S, V, FS))
    throw EConvertError(u"'" + UnicodeString(S) + u"' is not a valid floating point value");
  return V;
}

// The text of TryStrToFloat's grammar read exactly into ten-thousandths: the digits are scaled by their
// decimal exponent and the first dropped digit rounds, ties to even, so no amount loses a digit to a
// binary fraction and the whole Currency range is accepted.
bool TryStrToCurr(UnicodeStringView S, Currency& Value, const TFormatSettings& FS) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] == u' ') ++B;
  while (E > B && S[E - 1] == u' ') --E;
  bool Neg = false;
  if (B < E && (S[B] == u'+' || S[B] == u'-')) Neg = S[B++] == u'-';
  std::string Digits; // significant digits, without leading zeros
  int64_t Scale = 4;  // the amount in ten-thousandths is Digits x 10^Scale
  bool AnyDigit = false, Dot = false;
  size_t I = B;
  // Leading zeros count as digits but are not stored, and each digit after the separator lowers
  // Scale. "12.345" leaves Digits "12345" and Scale 1, which is 123450 ten-thousandths.
  for (; I < E; ++I) {
    const char16_t C = S[I];
    if (C >= u'0' && C <= u'9') {
      AnyDigit = true;
      if (C != u'0' || !Digits.empty()) Digits += static_cast<char>(C);
      if (Dot) --Scale;
    } else if (C == FS.DecimalSeparator && !Dot) {
      Dot = true;
    } else {
      break;
    }
  }
  if (!AnyDigit) return false;
  if (I < E) {
    // After the number, only an exponent may follow, and it must have at least one digit.
    if (S[I] != u'e' && S[I] != u'E') return false;
    ++I;
    bool ExpNeg = false;
    if (I < E && (S[I] == u'+' || S[I] == u'-')) ExpNeg = S[I++] == u'-';
    if (I >= E) return false;
    int64_t Exp = 0;
    for (; I < E; ++I) {
      if (S[I] < u'0' || S[I] > u'9') return false;
      if (Exp < 100000) Exp = Exp * 10 + (S[I] - u'0'); // far beyond any amount either way
    }
    Scale += ExpNeg ? -Exp : Exp;
  }
  // An all-zero mantissa, such as "0.000" or "-0e9", gives zero without a sign.
  if (Digits.empty()) {
    Value = Currency::FromScaled(0);
    return true;
  }
  // The integer part of Digits x 10^Scale, the first dropped digit and whether any other is non-zero.
  const int64_t Kept = static_cast<int64_t>(Digits.size()) + Scale;
  // Kept is how many digits lie in the integer part of the ten-thousandths, with zeros filling in
  // when Scale is positive. For "1.23456", Digits is "123456", Scale is -1 and Kept is 5, so
  // Magnitude is 12345 and the dropped '6' rounds it to 12346.
  if (Kept > 19) return false; // beyond any amount; 19 digits (and a rounding step) fit 64 bits
  uint64_t Magnitude = 0;
  for (int64_t K = 0; K < Kept; ++K)
    Magnitude = Magnitude * 10 + (K < static_cast<int64_t>(Digits.size()) ? Digits[size_t(K)] - '0' : 0);
  // A negative Kept puts every digit below the rounding place, so the amount stays zero. Ties go
  // to even: "0.00015" rounds 1 up to 2, while "0.00005" stays 0.
  if (Kept >= 0 && Kept < static_cast<int64_t>(Digits.size())) {
    const int First = Digits[size_t(Kept)] - '0';
    const bool Rest = Digits.find_first_not_of('0', size_t(Kept) + 1) != std::string::npos;
    if (First > 5 || (First == 5 && (Rest || (Magnitude & 1)))) ++Magnitude;
  }
  // The negative limit is one larger so that the most negative Currency parses; 0 - Magnitude then
  // casts to it.
  const uint64_t Limit = Neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (Magnitude > Limit) return false;
  Value = Currency::FromScaled(Neg ? static_cast<int64_t>(0 - Magnitude) : static_cast<int64_t>(Magnitude));
  return true;
}

Currency StrToCurr(UnicodeStringView S, const TFormatSettings& FS) {
  Currency V;
  // Uses the same message text as StrToFloat.
  if (!TryStrToCurr(S, V, FS))
    throw EConvertError(u"'" + UnicodeString(S) + u"' is not a valid floating point value");
  return V;
}
