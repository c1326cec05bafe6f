// MurmurHash3 x86 32-bit, after the public-domain reference algorithm (little-endian block reads).
#include "base/Hash.h"

#include <cstring>

namespace {
// R must be within 1..31 because a shift by 32 is undefined; the callers pass 15 and 13.
inline uint32_t Rotl32(uint32_t X, int R) { return (X << R) | (X >> (32 - R)); }
} // namespace

// Each 4-byte block is assembled little-endian from single bytes, so the result does not depend on
// host byte order or alignment. The one to three trailing bytes are mixed in without H's
// rotate-multiply step, and then the length and the final avalanche are folded in.
uint32_t MurmurHash3_x86_32(const void* Data, size_t Length, uint32_t Seed) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  const size_t Blocks = Length / 4;
  uint32_t H = Seed;
  const uint32_t C1 = 0xcc9e2d51, C2 = 0x1b873593;
  for (size_t I = 0; I < Blocks; ++I) {
    uint32_t K = uint32_t(Bytes[4 * I]) | uint32_t(Bytes[4 * I + 1]) << 8 | uint32_t(Bytes[4 * I + 2]) << 16 |
                 uint32_t(Bytes[4 * I + 3]) << 24;
    K *= C1;
    K = Rotl32(K, 15);
    K *= C2;
    H ^= K;
    H = Rotl32(H, 13);
    H = H * 5 + 0xe6546b64;
  }
  const uint8_t* Tail = Bytes + Blocks * 4;
  uint32_t K1 = 0;
  switch (Length & 3) {
  case 3:
    K1 ^= uint32_t(Tail[2]) << 16;
    [[fallthrough]];
  case 2:
    K1 ^= uint32_t(Tail[1]) << 8;
    [[fallthrough]];
  case 1:
    K1 ^= Tail[0];
    K1 *= C1;
    K1 = Rotl32(K1, 15);
    K1 *= C2;
    H ^= K1;
  }
  H ^= static_cast<uint32_t>(Length);
  H ^= H >> 16;
  H *= 0x85ebca6b;
  H ^= H >> 13;
  H *= 0xc2b2ae35;
  H ^= H >> 16;
  return H;
}
