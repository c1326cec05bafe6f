// JSON text with exact UTF-16 strings and exact floating-point values, on nlohmann-json.
#include "JsonText.h"

#include "CliCommon.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr char16_t TunnelMark = 0xFDD0;
constexpr char16_t TunnelSelf = 0xFDD1; // after the mark: the mark itself
constexpr char16_t TunnelBase = 0xE000; // after the mark: TunnelBase + (surrogate - 0xD800)
constexpr char16_t TunnelLast = 0xE7FF;

bool IsHigh(char16_t C) {
  return C >= 0xD800 && C <= 0xDBFF;
}
bool IsLow(char16_t C) {
  return C >= 0xDC00 && C <= 0xDFFF;
}

// UTF-8 of the mark, of its "self" follower, and the lead byte of the tunnelled range U+E000-U+E7FF.
constexpr std::string_view MarkUtf8 = "\xEF\xB7\x90";
constexpr std::string_view SelfUtf8 = "\xEF\xB7\x91";

// The code unit of the escape "\uXXXX" at Text[Pos], or -1 when there is none.
int EscapedUnit(std::string_view Text, size_t Pos) {
  if (Pos + 6 > Text.size() || Text[Pos] != '\\' || Text[Pos + 1] != 'u') return -1;
  int V = 0;
  for (size_t I = Pos + 2; I < Pos + 6; ++I) {
    const int D = HexDigitValue(static_cast<unsigned char>(Text[I]));
    if (D < 0) return -1;
    V = V << 4 | D;
  }
  return V;
}

// Whether Text[Pos] starts the escapes of a high and a low surrogate: one ordinary character.
bool IsPairAt(std::string_view Text, size_t Pos) {
  const int High = EscapedUnit(Text, Pos), Low = EscapedUnit(Text, Pos + 6);
  return High >= 0 && Low >= 0 && IsHigh(static_cast<char16_t>(High)) && IsLow(static_cast<char16_t>(Low));
}

std::string Escape(unsigned Unit) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "\\u%04x", Unit & 0xFFFFu);
  return Buf;
}

// Rewrites the escapes of unpaired surrogates (and every U+FDD0) inside string literals into the
// tunnel, so that nlohmann-json accepts the text and the strings keep every code unit.
std::string TunnelEscapes(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  bool InString = false;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (!InString) {
      Out += C;
      InString = C == '"';
      continue;
    }
    if (C == '"') {
      Out += C;
      InString = false;
    } else if (C == '\\') {
      const int Unit = EscapedUnit(Text, I);
      if (Unit < 0) { // another escape (or a broken one, which the parser reports)
        Out += C;
        if (I + 1 < Text.size()) Out += Text[++I];
      } else if (IsPairAt(Text, I)) {
        Out.append(Text.substr(I, 12)); // a surrogate pair: an ordinary character
        I += 11;
      } else if (IsHigh(static_cast<char16_t>(Unit)) || IsLow(static_cast<char16_t>(Unit))) {
        Out += Escape(TunnelMark) + Escape(TunnelBase + (Unit - 0xD800));
        I += 5;
      } else if (Unit == TunnelMark) {
        Out += Escape(TunnelMark) + Escape(TunnelSelf);
        I += 5;
      } else {
        Out.append(Text.substr(I, 6));
        I += 5;
      }
    } else if (Text.substr(I, MarkUtf8.size()) == MarkUtf8) {
      Out.append(MarkUtf8);
      Out += Escape(TunnelSelf);
      I += MarkUtf8.size() - 1;
    } else {
      Out += C;
    }
  }
  return Out;
}

// Turns tunnelled code units of serialised text back into escapes. Only strings hold non-ASCII bytes,
// so the mark can be looked for anywhere.
std::string UntunnelText(std::string Text) {
  if (Text.find(MarkUtf8) == std::string::npos) return Text;
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    if (Text.compare(I, MarkUtf8.size(), MarkUtf8) != 0) {
      Out += Text[I++];
      continue;
    }
    const size_t Next = I + MarkUtf8.size();
    if (Text.compare(Next, SelfUtf8.size(), SelfUtf8) == 0) {
      Out.append(MarkUtf8);
      I = Next + SelfUtf8.size();
      continue;
    }
    // U+E000-U+E7FF: EE 80-9F 80-BF.
    if (Next + 3 <= Text.size() && static_cast<uint8_t>(Text[Next]) == 0xEE) {
      const unsigned B1 = static_cast<uint8_t>(Text[Next + 1]), B2 = static_cast<uint8_t>(Text[Next + 2]);
      const unsigned Cp = 0xE000 | (B1 & 0x3F) << 6 | (B2 & 0x3F);
      if (B1 >= 0x80 && B1 <= 0x9F && B2 >= 0x80 && B2 <= 0xBF && Cp <= TunnelLast) {
        Out += Escape(0xD800 + (Cp - TunnelBase));
        I = Next + 3;
        continue;
      }
    }
    Out.append(MarkUtf8); // a lone mark cannot come from JsonString; keep it
    I = Next;
  }
  return Out;
}

std::string HexBits(uint64_t Bits, int Digits) {
  char Buf[48];
  std::snprintf(Buf, sizeof Buf, "NaN:0x%0*llX", Digits, static_cast<unsigned long long>(Bits));
  return Buf;
}

// The bits of "NaN:0x<at most Width / 4 hexadecimal digits>", or false.
bool ParseNaNBits(const std::string& S, int Width, uint64_t& Bits) {
  if (S.rfind("NaN:0x", 0) != 0 || S.size() == 6 || S.size() > 6 + static_cast<size_t>(Width / 4))
    return false;
  const auto [End, Ec] = std::from_chars(S.data() + 6, S.data() + S.size(), Bits, 16);
  return Ec == std::errc() && End == S.data() + S.size();
}

// "Infinity", "-Infinity", "NaN" or "NaN:0x<bits>" of a NaN of Width bits, as Width-bit pattern.
bool TrySpecialBits(const TJson& J, int Width, uint64_t& Bits) {
  if (!J.is_string()) return false;
  const std::string& S = J.get_ref<const std::string&>();
  const bool Wide = Width == 64;
  const uint64_t Exponent = Wide ? 0x7FF0000000000000ull : 0x7F800000ull;
  const uint64_t Sign = Wide ? 0x8000000000000000ull : 0x80000000ull;
  const uint64_t Fraction = Wide ? 0x000FFFFFFFFFFFFFull : 0x007FFFFFull;
  if (S == "Infinity")
    Bits = Exponent;
  else if (S == "-Infinity")
    Bits = Sign | Exponent;
  else if (S == "NaN")
    Bits = Wide ? std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN())
                : std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN());
  else if (!ParseNaNBits(S, Width, Bits) || (Bits & Exponent) != Exponent || (Bits & Fraction) == 0)
    return false;
  return true;
}

} // namespace

TJson JsonString(UnicodeStringView S) {
  UnicodeString T;
  T.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    const char16_t C = S[I];
    if (IsHigh(C) && I + 1 < S.size() && IsLow(S[I + 1])) {
      T += C;
      T += S[++I];
    } else if (IsHigh(C) || IsLow(C)) {
      T += TunnelMark;
      T += static_cast<char16_t>(TunnelBase + (C - 0xD800));
    } else if (C == TunnelMark) {
      T += TunnelMark;
      T += TunnelSelf;
    } else {
      T += C;
    }
  }
  return TJson(UnicodeToUTF8(T));
}

UnicodeString UnicodeOfJson(const TJson& J) {
  const UnicodeString T = UTF8ToUnicode(J.get_ref<const std::string&>());
  UnicodeString S;
  S.reserve(T.size());
  for (size_t I = 0; I < T.size(); ++I) {
    if (T[I] == TunnelMark && I + 1 < T.size()) {
      const char16_t N = T[I + 1];
      if (N == TunnelSelf) {
        S += TunnelMark;
        ++I;
        continue;
      }
      if (N >= TunnelBase && N <= TunnelLast) {
        S += static_cast<char16_t>(0xD800 + (N - TunnelBase));
        ++I;
        continue;
      }
    }
    S += T[I];
  }
  return S;
}

std::string DumpJson(const TJson& J, int Indent) {
  return UntunnelText(J.dump(Indent, ' ', false, TJson::error_handler_t::strict));
}

TJson ParseJson(std::string_view Text) {
  try {
    return TJson::parse(TunnelEscapes(Text));
  } catch (const TJson::exception& E) { // syntax errors, and numbers beyond the double range
    CliFail(std::string("invalid JSON: ") + E.what());
  }
}

TJson DoubleToJson(double V) {
  if (std::isfinite(V)) return TJson(V);
  if (std::isinf(V)) return TJson(V > 0 ? "Infinity" : "-Infinity");
  const uint64_t Bits = std::bit_cast<uint64_t>(V);
  if (Bits == std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN())) return TJson("NaN");
  return TJson(HexBits(Bits, 16));
}

TJson SingleToJson(float V) {
  if (std::isfinite(V)) return TJson(static_cast<double>(V)); // exact; reads back to the same float
  if (std::isinf(V)) return TJson(V > 0 ? "Infinity" : "-Infinity");
  const uint32_t Bits = std::bit_cast<uint32_t>(V);
  if (Bits == std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN())) return TJson("NaN");
  return TJson(HexBits(Bits, 8));
}

bool TryJsonToDouble(const TJson& J, double& V) {
  if (J.is_number()) {
    V = J.get<double>();
    return true; // the parser refuses literals beyond the double range
  }
  uint64_t Bits;
  if (!TrySpecialBits(J, 64, Bits)) return false;
  V = std::bit_cast<double>(Bits);
  return true;
}

bool TryJsonToSingle(const TJson& J, float& V) {
  if (J.is_number()) {
    const double D = J.get<double>();
    if (!(std::fabs(D) <= FLT_MAX)) return false;
    V = static_cast<float>(D);
    return true;
  }
  uint64_t Bits;
  if (!TrySpecialBits(J, 32, Bits)) return false;
  V = std::bit_cast<float>(static_cast<uint32_t>(Bits));
  return true;
}
