// Helpers of the scale tests: byte vectors from hexadecimal text, and the other way round.
#pragma once

#include "base/Text.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// "24 4D 53" or "244D53" -> bytes; blanks are ignored.
inline std::vector<uint8_t> Hex(std::string_view Text) {
  std::vector<uint8_t> R;
  int High = -1;
  for (const char C : Text) {
    if (C == ' ') continue;
    const int V = HexDigitValue(static_cast<unsigned char>(C));
    if (V < 0) throw std::invalid_argument("bad hex digit");
    if (High < 0)
      High = V;
    else {
      R.push_back(static_cast<uint8_t>(High << 4 | V));
      High = -1;
    }
  }
  if (High >= 0) throw std::invalid_argument("odd number of hex digits");
  return R;
}

inline std::string ToHex(std::span<const uint8_t> Bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string R;
  for (const uint8_t B : Bytes) {
    R += Digits[B >> 4];
    R += Digits[B & 15];
  }
  return R;
}

// Bytes of an ASCII text, for answers such as "OK\r\n".
inline std::vector<uint8_t> Bytes(std::string_view Text) {
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> R;
  for (const auto& P : Parts)
    R.insert(R.end(), P.begin(), P.end());
  return R;
}
