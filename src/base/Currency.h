// Fixed-point money: a signed 64-bit count of ten-thousandths, as the scale tables and data sets keep it.
#pragma once

#include <compare>
#include <cstdint>

struct Currency {
  int64_t Scaled = 0; // value x 10000

  static constexpr Currency FromScaled(int64_t V) { return Currency{V}; }
  static Currency FromDouble(double V); // rounded to the nearest ten-thousandth, ties to even
  double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
  constexpr bool operator==(const Currency&) const = default;
  constexpr auto operator<=>(const Currency&) const = default;
};
