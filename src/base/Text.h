// Text types of the code base and the conversions between UTF-8, UTF-16 and the ANSI code page.
// UnicodeString counts UTF-16 code units, as the data sets, streams and messages do; AnsiString holds
// bytes of Windows-1252 on every platform, because the files and the scale's texts are defined in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

using UnicodeString = std::u16string;
using AnsiString = std::string;
using UnicodeStringView = std::u16string_view;
using AnsiStringView = std::string_view;

// Windows-1252 <-> UTF-16. The five bytes 1252 leaves undefined (81, 8D, 8F, 90, 9D) map to the C1
// controls of the same value, so every byte survives a round trip. Characters without a 1252 byte
// become '?'.
UnicodeString AnsiToUnicode(AnsiStringView S);
AnsiString UnicodeToAnsi(UnicodeStringView S);
char16_t AnsiCharToUnicode(uint8_t C);
// Returns false when the character has no byte in the code page.
bool UnicodeCharToAnsi(char16_t C, uint8_t& Result);

// UTF-8 <-> UTF-16. Malformed UTF-8 and unpaired surrogates become U+FFFD.
UnicodeString UTF8ToUnicode(std::string_view S);
std::string UnicodeToUTF8(UnicodeStringView S);
// Strict UTF-8 decoding: false on any malformed sequence.
bool TryUTF8ToUnicode(std::string_view S, UnicodeString& Result);

// ASCII conversions for literals and identifiers.
UnicodeString U(std::string_view Ascii);

UnicodeString IntToStr(int64_t Value);
UnicodeString UIntToStr(uint64_t Value);
UnicodeString IntToHex(uint64_t Value, int Digits);
// Two upper-case digits a byte, with Separator (when not 0) between the bytes.
std::string BytesToHex(std::span<const uint8_t> Bytes, char Separator = 0);
// Writes the UTF-8 form of code point CP (at most 4 bytes) at Out; returns its length.
inline size_t PutUTF8(uint32_t CP, uint8_t* Out) {
  if (CP < 0x80) {
    Out[0] = static_cast<uint8_t>(CP);
    return 1;
  }
  if (CP < 0x800) {
    Out[0] = static_cast<uint8_t>(0xC0 | CP >> 6);
    Out[1] = static_cast<uint8_t>(0x80 | (CP & 0x3F));
    return 2;
  }
  if (CP < 0x10000) {
    Out[0] = static_cast<uint8_t>(0xE0 | CP >> 12);
    Out[1] = static_cast<uint8_t>(0x80 | ((CP >> 6) & 0x3F));
    Out[2] = static_cast<uint8_t>(0x80 | (CP & 0x3F));
    return 3;
  }
  Out[0] = static_cast<uint8_t>(0xF0 | CP >> 18);
  Out[1] = static_cast<uint8_t>(0x80 | ((CP >> 12) & 0x3F));
  Out[2] = static_cast<uint8_t>(0x80 | ((CP >> 6) & 0x3F));
  Out[3] = static_cast<uint8_t>(0x80 | (CP & 0x3F));
  return 4;
}
// The value of a hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char32_t C) {
  if (C >= U'0' && C <= U'9') return static_cast<int>(C - U'0');
  if (C >= U'a' && C <= U'f') return static_cast<int>(C - U'a' + 10);
  if (C >= U'A' && C <= U'F') return static_cast<int>(C - U'A' + 10);
  return -1;
}

// Strict decimal parsing (also "$" or "0x" hexadecimal, surrounding blanks allowed, as the classic
// StrToInt); the raising forms throw EConvertError.
bool TryStrToInt(UnicodeStringView S, int32_t& Value);
bool TryStrToInt64(UnicodeStringView S, int64_t& Value);
int32_t StrToInt(UnicodeStringView S);
int64_t StrToInt64(UnicodeStringView S);
int32_t StrToIntDef(UnicodeStringView S, int32_t Default);
int64_t StrToInt64Def(UnicodeStringView S, int64_t Default);

// ASCII case mapping; other characters are left as they are.
UnicodeString UpperCase(UnicodeStringView S);
UnicodeString LowerCase(UnicodeStringView S);
// Case of the ASCII letters only, for identifiers, extensions and hexadecimal digits in bytes.
std::string AsciiUpperCase(std::string_view S);
std::string AsciiLowerCase(std::string_view S);
bool SameText(UnicodeStringView A, UnicodeStringView B);
UnicodeString Trim(UnicodeStringView S);
