// The printf-like Format of the code base: %s %d %u %x %X %f %g %e %n %m %p %c with optional
// "index:", "-", width and ".precision", as in "%4.4X", "%-7d", "%.2f". %x prints upper-case hex
// digits like %X. The decimal separator comes from the given settings.
#pragma once

#include "base/Currency.h"
#include "base/FormatSettings.h"
#include "base/Text.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

// One argument of Format, and one element of the value lists of data sets (AddRecord, SetFields,
// Sort, ByMany). Strings are views: the caller's text must outlive the call.
class TVarRec {
public:
  enum TKind : uint8_t { vtInteger, vtUnsigned, vtFloat, vtCurrency, vtUnicode, vtAnsi, vtChar, vtWideChar, vtPointer, vtBoolean };

  template <class I>
    requires(std::is_integral_v<I> && std::is_signed_v<I> && !std::is_same_v<I, char>)
  TVarRec(I V) : FKind(vtInteger), FInt(V) {}
  template <class I>
    requires(std::is_integral_v<I> && std::is_unsigned_v<I> && !std::is_same_v<I, bool> &&
             !std::is_same_v<I, char16_t> && !std::is_same_v<I, char8_t>)
  TVarRec(I V) : FKind(vtUnsigned), FUInt(V) {}
  TVarRec(bool V) : FKind(vtBoolean), FInt(V) {}
  TVarRec(double V) : FKind(vtFloat), FFloat(V) {}
  TVarRec(float V) : FKind(vtFloat), FFloat(V) {}
  TVarRec(Currency V) : FKind(vtCurrency), FInt(V.Scaled) {}
  TVarRec(UnicodeStringView V) : FKind(vtUnicode), FUnicode(V) {}
  TVarRec(const UnicodeString& V) : FKind(vtUnicode), FUnicode(V) {}
  TVarRec(const char16_t* V) : FKind(vtUnicode), FUnicode(V) {}
  TVarRec(AnsiStringView V) : FKind(vtAnsi), FAnsi(V) {}
  TVarRec(const AnsiString& V) : FKind(vtAnsi), FAnsi(V) {}
  TVarRec(const char* V) : FKind(vtAnsi), FAnsi(V) {}
  TVarRec(char V) : FKind(vtChar), FChar(static_cast<uint8_t>(V)) {}
  TVarRec(char16_t V) : FKind(vtWideChar), FChar(V) {}
  TVarRec(const void* V) : FKind(vtPointer), FUInt(reinterpret_cast<uintptr_t>(V)) {}
  TVarRec(std::nullptr_t) : FKind(vtPointer), FUInt(0) {}

  TKind Kind() const { return FKind; }
  int64_t AsInteger() const { return FInt; }
  uint64_t AsUnsigned() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  UnicodeStringView AsUnicode() const { return FUnicode; }
  AnsiStringView AsAnsi() const { return FAnsi; }
  char16_t AsChar() const { return FChar; } // vtChar: the byte; vtWideChar: the code unit
  const void* AsPointer() const { return reinterpret_cast<const void*>(static_cast<uintptr_t>(FUInt)); }

private:
  TKind FKind;
  union {
    int64_t FInt;
    uint64_t FUInt;
    double FFloat;
    char16_t FChar;
  };
  UnicodeStringView FUnicode;
  AnsiStringView FAnsi;
};

// Raises EConvertError "Format '<fmt>' invalid or incompatible with argument" on a bad specifier,
// a missing argument or an argument of the wrong kind.
UnicodeString Format(UnicodeStringView Fmt, std::initializer_list<TVarRec> Args,
                     const TFormatSettings& FS = UserFormatSettings());
// The same with an 8-bit format string (ASCII), for the engine's fixed messages.
UnicodeString Format(const char* Fmt, std::initializer_list<TVarRec> Args,
                     const TFormatSettings& FS = UserFormatSettings());
