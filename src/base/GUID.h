// 128-bit GUIDs: random creation, the 38-character braced text form and its parser.
#pragma once

#include "base/Text.h"

#include <compare>
#include <cstdint>
#include <functional>

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  bool operator==(const TGUID& O) const = default;
  bool IsEmpty() const;
  // Order of ordered indexes and comparators: D1, D2, D3 unsigned, then the D4 bytes.
  std::strong_ordering operator<=>(const TGUID& O) const;
};
static_assert(sizeof(TGUID) == 16);

inline constexpr TGUID GUID_NULL{};

// A random (version 4) GUID from the system's random source.
TGUID NewGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex digits.
UnicodeString GUIDToString(const TGUID& G);
// Accepts exactly the braced 38-character form, hex digits in either case.
bool TryStringToGUID(UnicodeStringView S, TGUID& Result);
// Raises EConvertError "String is not a valid GUID".
TGUID StringToGUID(UnicodeStringView S);
// Parses a GUID literal at compile time of callers' static tables ("{...}").
TGUID GUIDFromLiteral(const char* Braced);

template <> struct std::hash<TGUID> {
  size_t operator()(const TGUID& G) const noexcept;
};
