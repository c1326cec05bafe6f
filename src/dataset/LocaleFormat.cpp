// Number pictures for FormatFloat and FormatCurr: the value becomes a decimal digit string first (18
// significant digits of a double, the exact digits of a currency value), so both share one rounding
// and one layout routine.
#include "dataset/LocaleFormat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Value = 0.Digits x 10^Exponent; no leading or trailing zeros in Digits, empty Digits is zero.
struct TDecimal {
  // Holds ASCII digits only. For example, 123.45 is Digits "12345" with Exponent 3.
  std::string Digits;
  int Exponent = 0;
  // The sign is kept even for zero. FormatDecimal ignores it when there are no digits.
  bool Negative = false;

  bool IsZero() const { return Digits.empty(); }

  void Normalise() {
    // Leading zeros are removed and each one lowers Exponent, so "00123" with Exponent 0 becomes
    // "123" with Exponent -2. Trailing zeros are dropped without changing Exponent.
    size_t Lead = 0;
    while (Lead < Digits.size() && Digits[Lead] == '0') ++Lead;
    Digits.erase(0, Lead);
    Exponent -= static_cast<int>(Lead);
    while (!Digits.empty() && Digits.back() == '0') Digits.pop_back();
    // Zero always has Exponent 0, so IsZero values compare alike.
    if (Digits.empty()) Exponent = 0;
  }

  // Keeps Count leading digits, rounding half away from zero.
  void RoundToDigits(int Count) {
    // Digits "12951" kept to 3 gives "13": index 3 holds '5', so "129" rounds up to "130", and
    // Normalise drops the trailing 0.
    if (Count >= static_cast<int>(Digits.size())) return;
    // A negative count rounds the value to zero outright. For example, 0.009 (Exponent -2) rounded
    // to 1 decimal asks for -1 digits.
    if (Count < 0) {
      Digits.clear();
      Normalise();
      return;
    }
    // A count of 0 still looks at the first digit. 0.6 rounded to 0 decimals gives an empty string
    // that carries to "1" with Exponent 1, which is the value 1.
    const bool Up = Digits[static_cast<size_t>(Count)] >= '5';
    Digits.resize(static_cast<size_t>(Count));
    if (Up) {
      size_t I = Digits.size();
      while (I > 0 && Digits[I - 1] == '9') Digits[--I] = '0';
      if (I == 0) {
        Digits.insert(Digits.begin(), '1');
        ++Exponent;
      } else {
        ++Digits[I - 1];
      }
    }
    Normalise();
  }
  // Decimals after the point become a digit count. 3.14159 (Exponent 1) rounded to 2 decimals
  // keeps 3 digits.
  void RoundToDecimals(int Decimals) { RoundToDigits(Exponent + Decimals); }
};

TDecimal DecimalOfDouble(double Value) {
  TDecimal D;
  // The sign comes from signbit, so -0.0 is Negative but returns with no digits.
  D.Negative = std::signbit(Value);
  if (Value == 0) return D;
  char Buf[64];
  // Seventeen digits after the point in scientific form give 18 significant digits. 1.5 becomes
  // "1.50000000000000000e+00"; the exponent plus one (1) moves the point to the 0.ddd form.
  auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, std::fabs(Value), std::chars_format::scientific, 17);
  const std::string_view S(Buf, static_cast<size_t>(End - Buf));
  const size_t EPos = S.find('e');
  for (char C : S.substr(0, EPos))
    if (C != '.') D.Digits += C;
  D.Exponent = std::atoi(std::string(S.substr(EPos + 1)).c_str()) + 1;
  D.Normalise();
  return D;
}

TDecimal DecimalOfCurrency(Currency Value) {
  TDecimal D;
  D.Negative = Value.Scaled < 0;
  // Negating through uint64_t also handles the most negative Scaled value.
  const uint64_t Abs = D.Negative ? 0 - static_cast<uint64_t>(Value.Scaled) : static_cast<uint64_t>(Value.Scaled);
  D.Digits = std::to_string(Abs);
  // Scaled carries four implied decimals. For example, 12345 gives "12345" with Exponent 1, which
  // is 1.2345.
  D.Exponent = static_cast<int>(D.Digits.size()) - 4;
  D.Normalise();
  return D;
}

// The sections of a picture, split at ";" outside quotes.
std::vector<UnicodeStringView> SplitSections(UnicodeStringView Picture) {
  // Always returns at least one section. An unclosed quote keeps any later ";" inside it, and
  // "#;;" gives three sections, the last two empty.
  std::vector<UnicodeStringView> R;
  size_t Start = 0;
  char16_t Quote = 0;
  for (size_t I = 0; I < Picture.size(); ++I) {
    const char16_t C = Picture[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == u'\'' || C == u'"') {
      Quote = C;
    } else if (C == u';') {
      R.push_back(Picture.substr(Start, I - Start));
      Start = I + 1;
    }
  }
  R.push_back(Picture.substr(Start));
  return R;
}

// What a section asks for, gathered before the value is rounded.
struct TLayout {
  int IntPlaceholders = 0;
  int MinIntDigits = 0;   // placeholders from the first integer "0" to the decimal point
  int FracPlaceholders = 0;
  int MinFracDigits = 0;  // placeholders up to the last fraction "0"
  bool Thousands = false;
  bool Scientific = false;
  bool AnyPlaceholder = false;
};

bool IsExponentAt(UnicodeStringView S, size_t I) {
  // E or e starts an exponent only when a sign follows it. "E" alone is copied as a literal.
  return (S[I] == u'E' || S[I] == u'e') && I + 1 < S.size() && (S[I + 1] == u'+' || S[I + 1] == u'-');
}

TLayout ScanSection(UnicodeStringView S) {
  TLayout L;
  bool InFraction = false;
  int FirstIntZero = -1;
  // For "#,##0.0#" the scan gives IntPlaceholders 4, MinIntDigits 1, FracPlaceholders 2,
  // MinFracDigits 1 and Thousands true.
  for (size_t I = 0; I < S.size(); ++I) {
    const char16_t C = S[I];
    if (C == u'\'' || C == u'"') {
      const size_t Close = S.find(C, I + 1);
      // An unclosed quote ends the scan, so placeholders after it are not counted.
      if (Close == UnicodeStringView::npos) break;
      I = Close;
    } else if (C == u'0' || C == u'#') {
      L.AnyPlaceholder = true;
      if (InFraction) {
        ++L.FracPlaceholders;
        if (C == u'0') L.MinFracDigits = L.FracPlaceholders;
      } else {
        if (C == u'0' && FirstIntZero < 0) FirstIntZero = L.IntPlaceholders;
        ++L.IntPlaceholders;
      }
    } else if (C == u'.') {
      InFraction = true;
    } else if (C == u',') {
      // A comma after the decimal point is ignored and does not turn on grouping.
      if (!InFraction) L.Thousands = true;
    } else if (IsExponentAt(S, I)) {
      L.Scientific = true;
      break; // the mantissa's placeholders end here
    }
  }
  // Every placeholder from the first integer "0" to the point counts, including "#". "#0#" gives
  // 2.
  if (FirstIntZero >= 0) L.MinIntDigits = L.IntPlaceholders - FirstIntZero;
  return L;
}

// Writes the section with the rounded value: IntDigits fill the integer placeholders (extra leading
// digits go to the first one), FracDigits the fraction placeholders.
UnicodeString ApplySection(UnicodeStringView S, const TLayout& L, const std::string& IntDigits,
                           const std::string& FracDigits, int Exponent, const TFormatSettings& FS) {
  UnicodeString R;
  const int IntLen = static_cast<int>(IntDigits.size());
  // The separator is written after the digit at positions 6, 3 and so on, so 1234567 becomes
  // 1,234,567.
  auto EmitIntDigit = [&](int Pos) { // Pos counts from the right, 0 = units
    R += static_cast<char16_t>(IntDigits[static_cast<size_t>(IntLen - 1 - Pos)]);
    if (L.Thousands && Pos > 0 && Pos % 3 == 0) R += FS.ThousandSeparator;
  };
  auto EmitIntFrom = [&](int Pos) { // every digit at Pos and left of it
    for (int P = IntLen - 1; P >= Pos; --P) EmitIntDigit(P);
  };
  int IntSeen = 0, FracSeen = 0;
  bool InFraction = false, ExponentDone = false;
  for (size_t I = 0; I < S.size(); ++I) {
    const char16_t C = S[I];
    if (C == u'\'' || C == u'"') {
      const size_t Close = S.find(C, I + 1);
      const size_t End = Close == UnicodeStringView::npos ? S.size() : Close;
      R.append(S.substr(I + 1, End - I - 1));
      I = End;
    } else if ((C == u'0' || C == u'#') && !ExponentDone) {
      if (InFraction) {
        if (FracSeen < static_cast<int>(FracDigits.size())) R += static_cast<char16_t>(FracDigits[static_cast<size_t>(FracSeen)]);
        ++FracSeen;
      } else {
        const int Pos = L.IntPlaceholders - 1 - IntSeen;
        // The first integer placeholder writes every digit from its position leftwards, so 12345
        // in "#0" shows all five digits. Later placeholders write one digit each, or nothing when
        // they lie left of the number; "###0" with 5 gives "5".
        if (IntSeen == 0) EmitIntFrom(Pos);
        else if (Pos < IntLen) EmitIntDigit(Pos);
        ++IntSeen;
      }
    } else if (C == u'.' && !ExponentDone) {
      if (!InFraction) {
        // With no integer placeholders, the integer part still appears before the point, so ".00"
        // with 3.5 gives "3.50". The separator is written only if fraction digits remain after
        // trimming.
        if (L.IntPlaceholders == 0) EmitIntFrom(0);
        if (!FracDigits.empty()) R += FS.DecimalSeparator;
        InFraction = true;
      }
    } else if (C == u',' && !ExponentDone) {
      // the thousands flag, taken by ScanSection
    } else if (L.Scientific && !ExponentDone && IsExponentAt(S, I)) {
      if (L.IntPlaceholders == 0 && !InFraction) EmitIntFrom(0);
      R += C;
      // A negative exponent always gets "-". "+" is written only after "E+".
      const bool AlwaysSign = S[++I] == u'+';
      if (Exponent < 0) R += u'-';
      else if (AlwaysSign) R += u'+';
      // The zeros after the sign set the minimum exponent width, counted up to four.
      int MinDigits = 0;
      while (I + 1 < S.size() && S[I + 1] == u'0' && MinDigits < 4) ++MinDigits, ++I;
      UnicodeString E = IntToStr(Exponent < 0 ? -Exponent : Exponent);
      if (static_cast<int>(E.size()) < MinDigits) E.insert(0, static_cast<size_t>(MinDigits) - E.size(), u'0');
      R += E;
      ExponentDone = true;
    } else {
      R += C;
    }
  }
  return R;
}

// The rounded digits for a section: fixed notation, or mantissa and exponent for a scientific one.
void LayOut(const TLayout& L, TDecimal& D, std::string& IntDigits, std::string& FracDigits, int& Exponent) {
  // In scientific form, the value is rounded to the whole mantissa and the point is moved after
  // MantissaInt digits. "0.00E+00" with 12345 rounds to "123" and gives Exponent 4, integer "1"
  // and fraction "23", shown as 1.23E+04.
  Exponent = 0;
  int IntWidth = L.MinIntDigits;
  if (L.Scientific) {
    const int MantissaInt = L.IntPlaceholders > 0 ? L.IntPlaceholders : 1;
    D.RoundToDigits(MantissaInt + L.FracPlaceholders);
    if (!D.IsZero()) {
      Exponent = D.Exponent - MantissaInt;
      D.Exponent = MantissaInt;
    }
    IntWidth = MantissaInt;
  } else {
    D.RoundToDecimals(L.FracPlaceholders);
  }
  IntDigits.clear();
  // Missing integer digits are filled with zeros, so 1200 ("12", Exponent 4) gives "1200". A value
  // below 1 gives empty text, which is then padded to IntWidth.
  for (int I = 0; I < D.Exponent; ++I)
    IntDigits += I < static_cast<int>(D.Digits.size()) ? D.Digits[static_cast<size_t>(I)] : '0';
  if (static_cast<int>(IntDigits.size()) < IntWidth) IntDigits.insert(0, static_cast<size_t>(IntWidth) - IntDigits.size(), '0');
  FracDigits.clear();
  for (int I = 0; I < L.FracPlaceholders; ++I) {
    // A negative Index gives the leading zeros of small values. 0.05 ("5", Exponent -1) with 3
    // placeholders gives "050", which is then trimmed to MinFracDigits.
    const int Index = D.Exponent + I;
    FracDigits += Index >= 0 && Index < static_cast<int>(D.Digits.size()) ? D.Digits[static_cast<size_t>(Index)] : '0';
  }
  while (static_cast<int>(FracDigits.size()) > L.MinFracDigits && FracDigits.back() == '0') FracDigits.pop_back();
}

UnicodeString FormatDecimal(UnicodeStringView Picture, TDecimal D, double GeneralValue, const TFormatSettings& FS) {
  // An empty picture gives general format with 15 digits.
  if (Picture.empty()) return FloatToStrGeneral(GeneralValue, 15, FS);
  const std::vector<UnicodeStringView> Sections = SplitSections(Picture);
  // Section 0 is for positive values, 1 for negative values and 2 for zero. A missing or empty
  // section falls back to the first.
  auto SectionText = [&](size_t Index) -> UnicodeStringView {
    return Index < Sections.size() && !Sections[Index].empty() ? Sections[Index] : Sections[0];
  };
  const bool Negative = D.Negative && !D.IsZero();
  size_t Index = D.IsZero() ? 2 : Negative ? 1 : 0;
  UnicodeStringView S = SectionText(Index);
  TLayout L = ScanSection(S);
  // A fixed-notation value with more than 18 integer digits falls back to general format.
  if (!L.Scientific && D.Exponent > 18) return FloatToStrGeneral(GeneralValue, 15, FS);
  std::string IntDigits, FracDigits;
  int Exponent = 0;
  const TDecimal Original = D;
  LayOut(L, D, IntDigits, FracDigits, Exponent);
  // A value that rounds to zero is laid out again with the zero section. -0.004 in "0.00" gives
  // "0.00" without a minus, because Index becomes 2.
  if (D.IsZero() && !Original.IsZero()) {
    // Rounded away: shown as zero, without a minus.
    Index = 2;
    S = SectionText(Index);
    L = ScanSection(S);
    D = TDecimal();
    LayOut(L, D, IntDigits, FracDigits, Exponent);
  }
  UnicodeString R = ApplySection(S, L, IntDigits, FracDigits, Exponent, FS);
  const bool UsesOwnNegativeSection = Sections.size() > 1 && !Sections[1].empty();
  // The minus is added only when the negative value borrowed the first section. A section of its
  // own writes whatever sign its literals contain.
  if (Index == 1 && !UsesOwnNegativeSection) R.insert(R.begin(), u'-');
  return R;
}

} // namespace

UnicodeString FormatFloat(UnicodeStringView Picture, double Value, const TFormatSettings& FS) {
  // NaN and infinities never reach the picture; they give fixed text.
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value > 0 ? u"INF" : u"-INF";
  return FormatDecimal(Picture, DecimalOfDouble(Value), Value, FS);
}

UnicodeString FormatCurr(UnicodeStringView Picture, Currency Value, const TFormatSettings& FS) {
  // The exact currency digits are laid out. The double is used only for the general-format
  // fallback.
  return FormatDecimal(Picture, DecimalOfCurrency(Value), Value.ToDouble(), FS);
}
