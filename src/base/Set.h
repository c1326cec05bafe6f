// A small set of enumeration values, stored as bits by ordinal (bit i = ordinal i), as flag sets are
// written to streams.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

template <class E> class TSet {
public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> Values) {
    for (E V : Values) FBits |= Bit(V);
  }
  static constexpr TSet FromBits(uint32_t Bits) {
    TSet S;
    S.FBits = Bits;
    return S;
  }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Contains(E V) const { return (FBits & Bit(V)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TSet& Include(E V) {
    FBits |= Bit(V);
    return *this;
  }
  constexpr TSet& Exclude(E V) {
    FBits &= ~Bit(V);
    return *this;
  }
  constexpr TSet operator+(TSet O) const { return FromBits(FBits | O.FBits); }
  constexpr TSet operator-(TSet O) const { return FromBits(FBits & ~O.FBits); }
  constexpr TSet operator*(TSet O) const { return FromBits(FBits & O.FBits); }
  constexpr bool operator==(const TSet&) const = default;

private:
  static constexpr uint32_t Bit(E V) { return uint32_t(1) << static_cast<uint32_t>(V); }
  uint32_t FBits = 0;
};
