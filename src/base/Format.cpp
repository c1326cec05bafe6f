// The printf-like Format: "%" [index ":"] ["-"] [width] ["." precision] type, with "*" taking a width,
// precision or index from the arguments.
#include "base/Format.h"

#include "base/Exceptions.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace {

// Every parse error and argument mismatch in Format ends here, and the message quotes the whole
// format string rather than the failing specifier.
[[noreturn]] void FormatError(UnicodeStringView Fmt) {
  throw EConvertError(u"Format '" + UnicodeString(Fmt) + u"' invalid or incompatible with argument");
}

// Builds the "%e" text with Precision significant digits, forced into 1..18 with 15 as the
// fallback. For 1234.5 with Precision 3, to_chars gives "1.23e+03" and the result is "1.23E+003".
UnicodeString Scientific(double Value, int Precision, const TFormatSettings& FS) {
  if (Precision < 1 || Precision > 18) Precision = 15;
  char Buf[64];
  // The magnitude is converted and the sign is written separately, so the digit walk below never
  // meets a '-'.
  auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, std::fabs(Value), std::chars_format::scientific, Precision - 1);
  std::string_view S(Buf, static_cast<size_t>(End - Buf));
  const size_t EPos = S.find('e');
  UnicodeString R = Value < 0 ? u"-" : u"";
  for (char C : S.substr(0, EPos)) R += C == '.' ? FS.DecimalSeparator : static_cast<char16_t>(C);
  // atoi accepts the '+' or '-' that to_chars writes right after 'e'.
  const int Exp = std::atoi(std::string(S.substr(EPos + 1)).c_str());
  R += Exp < 0 ? u"E-" : u"E+";
  UnicodeString Digits = IntToStr(Exp < 0 ? -Exp : Exp);
  // The exponent is padded with zeros to three digits, and larger exponents keep all their digits.
  R += UnicodeString(Digits.size() < 3 ? 3 - Digits.size() : 0, u'0') + Digits;
  return R;
}

// Places the symbol around the thousand-grouped absolute amount by FS.CurrencyFormat, where any
// value other than 1 to 3 acts like 0, then prefixes a plain '-'. NegCurrFormat is not read. For
// example, -1234.5 with 2 digits, format 3 and "$" gives "-1,234.50 $".
UnicodeString Money(double Value, int Digits, const TFormatSettings& FS) {
  UnicodeString Num = FloatToStrFixed(std::fabs(Value), Digits, true, FS);
  UnicodeString R;
  switch (FS.CurrencyFormat) {
  case 1: R = Num + FS.CurrencyString; break;
  case 2: R = FS.CurrencyString + u" " + Num; break;
  case 3: R = Num + u" " + FS.CurrencyString; break;
  default: R = FS.CurrencyString + Num; break;
  }
  return Value < 0 ? u"-" + R : R;
}

} // namespace

// Scans Fmt once, copying literal text and expanding each specifier. Next is the argument cursor:
// each "*" and each converted value advance it, and an "index:" prefix moves it so that later
// specifiers continue from there.
UnicodeString Format(UnicodeStringView Fmt, std::initializer_list<TVarRec> ArgList, const TFormatSettings& FS) {
  // Pointers into the initializer list give indexed access, and ArgList outlives the whole call.
  const std::vector<const TVarRec*> Args = [&] {
    std::vector<const TVarRec*> V;
    for (const auto& A : ArgList) V.push_back(&A);
    return V;
  }();
  UnicodeString R;
  size_t Next = 0;
  size_t I = 0;
  // Reads a number at I. A "*" consumes the next argument, which must be vtInteger, and returns
  // true. Digits return true only if at least one was read, and a running value above 100000
  // raises.
  auto TakeNumber = [&](int& Out) -> bool { // digits or "*"
    if (I < Fmt.size() && Fmt[I] == u'*') {
      ++I;
      if (Next >= Args.size() || Args[Next]->Kind() != TVarRec::vtInteger) FormatError(Fmt);
      Out = static_cast<int>(Args[Next++]->AsInteger());
      return true;
    }
    bool Any = false;
    Out = 0;
    while (I < Fmt.size() && Fmt[I] >= u'0' && Fmt[I] <= u'9') {
      Out = Out * 10 + (Fmt[I++] - u'0');
      if (Out > 100000) FormatError(Fmt);
      Any = true;
    }
    return Any;
  };
  while (I < Fmt.size()) {
    const char16_t C = Fmt[I++];
    if (C != u'%') {
      R += C;
      continue;
    }
    // A lone '%' at the end of Fmt is an error.
    if (I >= Fmt.size()) FormatError(Fmt);
    if (Fmt[I] == u'%') {
      R += u'%';
      ++I;
      continue;
    }
    // An argument index is digits followed by ":".
    size_t Digits = I;
    while (Digits < Fmt.size() && Fmt[Digits] >= u'0' && Fmt[Digits] <= u'9') ++Digits;
    // Only digits followed by ':' form an index, so "%12d" falls through and 12 is read as the
    // width. For "%1:s" Next becomes 1.
    if (Digits > I && Digits < Fmt.size() && Fmt[Digits] == u':') {
      int N = 0;
      TakeNumber(N);
      ++I;
      // There is no range check here; an index past the arguments raises when the value is fetched
      // below.
      Next = static_cast<size_t>(N);
    }
    bool Left = false;
    if (I < Fmt.size() && Fmt[I] == u'-') Left = true, ++I;
    // Prec stays -1 when no '.' appears, and each type reads that as its own default.
    int Width = 0, Prec = -1;
    TakeNumber(Width);
    if (I < Fmt.size() && Fmt[I] == u'.') {
      ++I;
      // A '.' with no digits, as in "%.f", means precision 0.
      if (!TakeNumber(Prec)) Prec = 0;
    }
    // Raises when the specifier has no type letter or the arguments are used up.
    if (I >= Fmt.size() || Next >= Args.size()) FormatError(Fmt);
    // OR with 0x20 maps each upper-case letter to its lower-case form, so 'X' and 'x' reach the
    // same branch.
    const char16_t T = static_cast<char16_t>(Fmt[I++] | 0x20); // type letters in either case
    const TVarRec& A = *Args[Next++];
    const bool IsInt = A.Kind() == TVarRec::vtInteger || A.Kind() == TVarRec::vtUnsigned ||
                       A.Kind() == TVarRec::vtBoolean;
    const bool IsFloat = A.Kind() == TVarRec::vtFloat || A.Kind() == TVarRec::vtCurrency;
    // A Currency argument holds ten-thousandths, so 123450 becomes 12.345. For other kinds F reads
    // the union as a double, but only the float branches use it, and each of them checks IsFloat
    // first.
    const double F = A.Kind() == TVarRec::vtCurrency ? static_cast<double>(A.AsInteger()) / 10000.0 : A.AsFloat();
    UnicodeString S;
    switch (T) {
    case u'd':
    // Booleans count as integers and print 0 or 1. With %u, a signed value keeps only its low 32
    // bits, so -1 prints 4294967295. With %d the magnitude is negated through uint64_t, so
    // INT64_MIN still has one.
    case u'u': {
      if (!IsInt) FormatError(Fmt);
      bool Neg = false;
      uint64_t Abs;
      if (A.Kind() == TVarRec::vtUnsigned) Abs = A.AsUnsigned();
      else if (T == u'u') Abs = static_cast<uint32_t>(A.AsInteger());
      else {
        Neg = A.AsInteger() < 0;
        Abs = Neg ? 0 - static_cast<uint64_t>(A.AsInteger()) : static_cast<uint64_t>(A.AsInteger());
      }
      S = UIntToStr(Abs);
      // On integers the precision is a minimum digit count, with the zeros placed after the sign:
      // "%.5d" of -42 gives "-00042".
      if (Prec > static_cast<int>(S.size())) S.insert(0, static_cast<size_t>(Prec) - S.size(), u'0');
      if (Neg) S.insert(S.begin(), u'-');
      break;
    }
    case u'x': {
      if (!IsInt) FormatError(Fmt);
      uint64_t V = A.Kind() == TVarRec::vtUnsigned ? A.AsUnsigned() : static_cast<uint64_t>(A.AsInteger());
      // Negative values from INT32_MIN upward print as 32-bit two's complement, so -1 prints
      // "FFFFFFFF"; more negative values print all 16 digits. The precision is the minimum digit
      // count.
      if (A.Kind() == TVarRec::vtInteger && A.AsInteger() >= INT32_MIN && A.AsInteger() < 0)
        V = static_cast<uint32_t>(A.AsInteger()); // a negative 32-bit value prints as its 8 hex digits
      S = IntToHex(V, Prec < 0 ? 0 : Prec);
      break;
    }
    case u'p':
      if (A.Kind() != TVarRec::vtPointer) FormatError(Fmt);
      // Pointers print with two hex digits per byte of a pointer, for example 16 digits for 8-byte
      // pointers.
      S = IntToHex(A.AsUnsigned(), 2 * static_cast<int>(sizeof(void*)));
      break;
    case u'f':
    case u'n':
      if (!IsFloat) FormatError(Fmt);
      // "%f" defaults to two decimals, and "%n" is the same with thousand separators added.
      S = FloatToStrFixed(F, Prec < 0 ? 2 : Prec, T == u'n', FS);
      break;
    case u'g':
      if (!IsFloat) FormatError(Fmt);
      S = FloatToStrGeneral(F, Prec < 1 || Prec > 18 ? 15 : Prec, FS);
      break;
    case u'e':
      if (!IsFloat) FormatError(Fmt);
      // Scientific clamps the precision again, so "%.0e" also falls back to 15 digits.
      S = Scientific(F, Prec < 0 ? 15 : Prec, FS);
      break;
    case u'm':
      if (!IsFloat) FormatError(Fmt);
      // "%m" defaults to the settings' CurrencyDecimals.
      S = Money(F, Prec < 0 ? FS.CurrencyDecimals : Prec, FS);
      break;
    case u's':
      switch (A.Kind()) {
      // Only string and character kinds are accepted. vtChar bytes go through the Windows-1252
      // mapping, while vtWideChar code units pass through unchanged.
      case TVarRec::vtUnicode: S = UnicodeString(A.AsUnicode()); break;
      case TVarRec::vtAnsi: S = AnsiToUnicode(A.AsAnsi()); break;
      case TVarRec::vtChar: S = UnicodeString(1, AnsiCharToUnicode(static_cast<uint8_t>(A.AsChar()))); break;
      case TVarRec::vtWideChar: S = UnicodeString(1, A.AsChar()); break;
      default: FormatError(Fmt);
      }
      // The precision truncates to at most Prec UTF-16 code units, which can split a surrogate
      // pair.
      if (Prec >= 0 && static_cast<int>(S.size()) > Prec) S.resize(static_cast<size_t>(Prec));
      break;
    default:
      FormatError(Fmt);
    }
    // The width pads with spaces, on the right after '-', and never truncates; it counts UTF-16
    // code units.
    if (static_cast<int>(S.size()) < Width) {
      const size_t Pad = static_cast<size_t>(Width) - S.size();
      if (Left) S.append(Pad, u' ');
      else S.insert(0, Pad, u' ');
    }
    R += S;
  }
  return R;
}

UnicodeString Format(const char* Fmt, std::initializer_list<TVarRec> Args, const TFormatSettings& FS) {
  // U copies each byte into one code unit without decoding, so the format string is read as ASCII.
  return Format(UnicodeStringView(U(Fmt)), Args, FS);
}
