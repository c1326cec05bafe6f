// Code page and Unicode conversions, integer text forms and the small string helpers of the code base.
#include "base/Text.h"

#include "base/Exceptions.h"

#include <array>
#include <charconv>
#include <limits>

namespace {

// Windows-1252 bytes 80..9F; the five undefined bytes map to the C1 control of the same value.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUTF8(std::string& Out, uint32_t CP) {
  uint8_t Bytes[4];
  Out.append(reinterpret_cast<const char*>(Bytes), PutUTF8(CP, Bytes));
}

// Decodes one UTF-8 sequence at S[I]; returns false (and advances one byte) when malformed.
bool DecodeUTF8(std::string_view S, size_t& I, uint32_t& CP) {
  const auto B0 = static_cast<uint8_t>(S[I]);
  int Len;
  uint32_t Min;
  if (B0 < 0x80) {
    CP = B0;
    ++I;
    return true;
  } else if ((B0 & 0xE0) == 0xC0) {
    Len = 2, CP = B0 & 0x1F, Min = 0x80;
  } else if ((B0 & 0xF0) == 0xE0) {
    Len = 3, CP = B0 & 0x0F, Min = 0x800;
  } else if ((B0 & 0xF8) == 0xF0) {
    Len = 4, CP = B0 & 0x07, Min = 0x10000;
  } else {
    ++I;
    return false;
  }
  // A sequence cut off by the end of S fails here.
  if (I + Len > S.size()) {
    ++I;
    return false;
  }
  for (int K = 1; K < Len; ++K) {
    const auto B = static_cast<uint8_t>(S[I + K]);
    if ((B & 0xC0) != 0x80) {
      ++I;
      return false;
    }
    CP = (CP << 6) | (B & 0x3F);
  }
  if (CP < Min || CP > 0x10FFFF || (CP >= 0xD800 && CP <= 0xDFFF)) {
    ++I;
    return false;
  }
  I += Len;
  return true;
}

// Trims spaces and tabs and takes one sign; then "$" or "0x" selects hex. "0x" counts as a prefix
// only when more text follows, so "0x" alone is read as decimal and fails on 'x'.
template <class TInt> bool ParseInteger(UnicodeStringView S, TInt& Value) {
  size_t B = 0, E = S.size();
  while (B < E && (S[B] == u' ' || S[B] == u'\t')) ++B;
  while (E > B && (S[E - 1] == u' ' || S[E - 1] == u'\t')) --E;
  if (B == E) return false;
  bool Neg = false;
  if (S[B] == u'-' || S[B] == u'+') {
    Neg = S[B] == u'-';
    ++B;
  }
  int Base = 10;
  if (B < E && S[B] == u'$') {
    Base = 16, ++B;
  } else if (E - B > 2 && S[B] == u'0' && (S[B + 1] == u'x' || S[B + 1] == u'X')) {
    Base = 16, B += 2;
  }
  if (B == E) return false;
  // Accumulate as a negative number so the minimum value parses.
  using TU = std::make_unsigned_t<TInt>;
  // Acc > (Limit - D) / Base rejects a digit before Acc * Base + D would pass Limit. For int32_t,
  // at "2147483648" Acc is 214748364 and the final 8 fails. The negative side allows one more, so
  // "-2147483648" parses, and hex allows the full unsigned range, so "$FFFFFFFF" gives -1.
  TU Limit = Neg ? TU(std::numeric_limits<TInt>::max()) + 1 : TU(std::numeric_limits<TInt>::max());
  if (Base == 16) Limit = std::numeric_limits<TU>::max(); // hexadecimal may set the sign bit
  TU Acc = 0;
  for (size_t I = B; I < E; ++I) {
    const char16_t C = S[I];
    const int Digit = HexDigitValue(C);
    if (Digit < 0 || Digit >= Base) return false;
    const auto D = static_cast<unsigned>(Digit);
    if (Acc > (Limit - D) / TU(Base)) return false;
    Acc = Acc * TU(Base) + D;
  }
  // The negation happens in the unsigned type, so a magnitude of 2^31 becomes INT32_MIN on the
  // cast.
  Value = Neg ? static_cast<TInt>(TU(0) - Acc) : static_cast<TInt>(Acc);
  return true;
}

} // namespace

// Only bytes 80..9F are looked up in the table; every other byte maps to the code point of the
// same number.
char16_t AnsiCharToUnicode(uint8_t C) {
  if (C >= 0x80 && C <= 0x9F) return Cp1252High[C - 0x80];
  return C;
}

// Anything outside Latin-1 and the table fails. Within 80..9F only the five C1 controls the table
// keeps map back to bytes, found by a linear search of the 32 entries.
bool UnicodeCharToAnsi(char16_t C, uint8_t& Result) {
  if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) {
    Result = static_cast<uint8_t>(C);
    return true;
  }
  for (size_t I = 0; I < Cp1252High.size(); ++I)
    if (Cp1252High[I] == C) {
      Result = static_cast<uint8_t>(0x80 + I);
      return true;
    }
  return false;
}

// Each byte gives one code unit, so the length always equals S.size().
UnicodeString AnsiToUnicode(AnsiStringView S) {
  UnicodeString R;
  R.resize(S.size());
  for (size_t I = 0; I < S.size(); ++I) R[I] = AnsiCharToUnicode(static_cast<uint8_t>(S[I]));
  return R;
}

// Each unmappable code unit, including each half of a surrogate pair, becomes '?'.
AnsiString UnicodeToAnsi(UnicodeStringView S) {
  AnsiString R;
  R.resize(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    uint8_t B;
    R[I] = UnicodeCharToAnsi(S[I], B) ? static_cast<char>(B) : '?';
  }
  return R;
}

namespace {

// Decodes S into Out, sized to S.size() code units beforehand: no sequence yields more units than it
// has bytes (four bytes give a surrogate pair, a malformed byte one replacement character). Returns
// false at the first malformed sequence when Strict, else replaces each such byte by U+FFFD.
template <bool Strict> bool DecodeUTF8Into(std::string_view S, UnicodeString& Out) {
  Out.resize(S.size());
  char16_t* const First = Out.data();
  char16_t* W = First;
  size_t I = 0;
  while (I < S.size()) {
    const auto B = static_cast<uint8_t>(S[I]);
    if (B < 0x80) {
      *W++ = B;
      ++I;
      continue;
    }
    uint32_t CP;
    if (!DecodeUTF8(S, I, CP)) {
      if constexpr (Strict) return false;
      *W++ = u'\xFFFD';
    } else if (CP < 0x10000) {
      *W++ = static_cast<char16_t>(CP);
    } else {
      // Code points above FFFF become a surrogate pair. U+1F600 minus 0x10000 is 0xF600, which
      // gives a high unit of 0xD83D and a low unit of 0xDE00.
      CP -= 0x10000;
      *W++ = static_cast<char16_t>(0xD800 + (CP >> 10));
      *W++ = static_cast<char16_t>(0xDC00 + (CP & 0x3FF));
    }
  }
  // Trims the over-sized buffer to the units actually written.
  Out.resize(static_cast<size_t>(W - First));
  return true;
}

} // namespace

UnicodeString UTF8ToUnicode(std::string_view S) {
  UnicodeString R;
  DecodeUTF8Into<false>(S, R);
  return R;
}

// Result keeps its old value when S is malformed.
bool TryUTF8ToUnicode(std::string_view S, UnicodeString& Result) {
  UnicodeString R;
  if (!DecodeUTF8Into<true>(S, R)) return false;
  Result = std::move(R);
  return true;
}

// Joins well-formed surrogate pairs into one code point and turns each unpaired surrogate into
// U+FFFD before encoding.
std::string UnicodeToUTF8(UnicodeStringView S) {
  std::string R;
  R.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    uint32_t C = S[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (S[I + 1] - 0xDC00);
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = 0xFFFD;
    }
    AppendUTF8(R, C);
  }
  return R;
}

// Copies each char into one code unit with no decoding, so only ASCII text keeps its meaning.
UnicodeString U(std::string_view Ascii) { return UnicodeString(Ascii.begin(), Ascii.end()); }

UnicodeString IntToStr(int64_t Value) {
  char Buf[24];
  // 24 bytes hold the 20 digits and the sign of any 64-bit value, so to_chars has room.
  auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, Value);
  return U(std::string_view(Buf, End - Buf));
}

UnicodeString UIntToStr(uint64_t Value) {
  char Buf[24];
  auto [End, Ec] = std::to_chars(Buf, Buf + sizeof Buf, Value);
  return U(std::string_view(Buf, End - Buf));
}

// Always emits at least one digit, so 0 gives "0". Digits is a minimum width, and longer values
// are never cut.
UnicodeString IntToHex(uint64_t Value, int Digits) {
  static const char16_t Hex[] = u"0123456789ABCDEF";
  UnicodeString R;
  do {
    R.insert(R.begin(), Hex[Value & 15]);
    Value >>= 4;
  } while (Value != 0);
  while (static_cast<int>(R.size()) < Digits) R.insert(R.begin(), u'0');
  return R;
}

// A zero Separator means none; otherwise it goes only between bytes, so {0x0A, 0xFF} with ':'
// gives "0A:FF".
std::string BytesToHex(std::span<const uint8_t> Bytes, char Separator) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string R;
  R.reserve(Bytes.size() * 3);
  for (const uint8_t B : Bytes) {
    if (Separator && !R.empty()) R += Separator;
    R += Hex[B >> 4];
    R += Hex[B & 15];
  }
  return R;
}

bool TryStrToInt(UnicodeStringView S, int32_t& Value) { return ParseInteger(S, Value); }
bool TryStrToInt64(UnicodeStringView S, int64_t& Value) { return ParseInteger(S, Value); }

int32_t StrToInt(UnicodeStringView S) {
  int32_t V;
  if (!TryStrToInt(S, V)) throw EConvertError(u"'" + UnicodeString(S) + u"' is not a valid integer value");
  return V;
}

int64_t StrToInt64(UnicodeStringView S) {
  int64_t V;
  if (!TryStrToInt64(S, V)) throw EConvertError(u"'" + UnicodeString(S) + u"' is not a valid integer value");
  return V;
}

int32_t StrToIntDef(UnicodeStringView S, int32_t Default) {
  int32_t V;
  return TryStrToInt(S, V) ? V : Default;
}

int64_t StrToInt64Def(UnicodeStringView S, int64_t Default) {
  int64_t V;
  return TryStrToInt64(S, V) ? V : Default;
}

// Only ASCII letters change case, so SameText ignores case only for ASCII.
UnicodeString UpperCase(UnicodeStringView S) {
  UnicodeString R(S);
  for (auto& C : R)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - 32);
  return R;
}

UnicodeString LowerCase(UnicodeStringView S) {
  UnicodeString R(S);
  for (auto& C : R)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
  return R;
}

std::string AsciiUpperCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return R;
}

std::string AsciiLowerCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return R;
}

bool SameText(UnicodeStringView A, UnicodeStringView B) { return UpperCase(A) == UpperCase(B); }

// Removes every leading and trailing code unit at or below space, which covers tabs, line breaks
// and other control characters.
UnicodeString Trim(UnicodeStringView S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return UnicodeString(S.substr(B, E - B));
}
