// Byte-order records of the scale's wire and memory (fixed-size byte arrays read as unsigned numbers),
// the 16-bit frame helper and the BCD byte helpers. Records have alignment 1 and no padding, so they
// can be laid over any byte position of an answer or a memory image.
#pragma once

#include "base/Text.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

[[noreturn]] void RaiseEndianRange(uint32_t Value, int Bits);

template <size_t N, bool BigEndian> struct TEndianRecord {
  static_assert(N >= 2 && N <= 4);
  using ValueType = std::conditional_t<N == 2, uint16_t, uint32_t>;
  static constexpr uint32_t MaxValue = N == 4 ? 0xFFFFFFFFu : (1u << (8 * N)) - 1;

  uint8_t Bytes[N];

  constexpr ValueType Value() const noexcept {
    uint32_t R = 0;
    for (size_t I = 0; I < N; ++I)
      R = (R << 8) | Bytes[BigEndian ? I : N - 1 - I];
    return static_cast<ValueType>(R);
  }
  constexpr operator ValueType() const noexcept { return Value(); }

  // Raises ERangeError when the value does not fit (only possible for the 24-bit records).
  constexpr void SetValue(ValueType V) {
    if constexpr (N == 3) {
      if (V > MaxValue) RaiseEndianRange(V, 24);
    }
    uint32_t R = V;
    for (size_t I = 0; I < N; ++I) {
      Bytes[BigEndian ? N - 1 - I : I] = static_cast<uint8_t>(R);
      R >>= 8;
    }
  }
  static constexpr TEndianRecord From(ValueType V) {
    TEndianRecord R{};
    R.SetValue(V);
    return R;
  }

  constexpr bool operator==(const TEndianRecord&) const = default;
};

using TBigEndian16 = TEndianRecord<2, true>;
using TBigEndian24 = TEndianRecord<3, true>;
using TBigEndian32 = TEndianRecord<4, true>;
using TLittleEndian16 = TEndianRecord<2, false>;
using TLittleEndian24 = TEndianRecord<3, false>;
using TLittleEndian32 = TEndianRecord<4, false>;

static_assert(sizeof(TBigEndian16) == 2 && alignof(TBigEndian16) == 1);
static_assert(sizeof(TBigEndian24) == 3 && alignof(TBigEndian24) == 1);
static_assert(sizeof(TBigEndian32) == 4 && alignof(TBigEndian32) == 1);
static_assert(sizeof(TLittleEndian16) == 2 && alignof(TLittleEndian16) == 1);
static_assert(sizeof(TLittleEndian24) == 3 && alignof(TLittleEndian24) == 1);
static_assert(sizeof(TLittleEndian32) == 4 && alignof(TLittleEndian32) == 1);
static_assert(std::is_trivially_copyable_v<TBigEndian24> && std::is_standard_layout_v<TBigEndian24>);

// The two bytes of a 16-bit value, high byte first, for building command frames.
AnsiString WordToStr(uint16_t Value);

// BCD byte: 10 x high nibble + low nibble. Nibbles above 9 are not refused (0xFF gives 165), as the
// scale's dates are taken as they come and judged only as a whole moment.
constexpr int BCDToInt(uint8_t B) noexcept {
  return (B >> 4) * 10 + (B & 0x0F);
}
// Raises ERangeError for values outside 0 to 99.
uint8_t IntToBCD(int Value);
