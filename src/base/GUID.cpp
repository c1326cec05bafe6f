// GUID creation, text form and parsing.
#include "base/GUID.h"

#include "base/Exceptions.h"
#include "base/Hash.h"

#include <cstring>
#include <random>

#include <sys/random.h>

bool TGUID::IsEmpty() const { return *this == GUID_NULL; }

// Fields compare as unsigned numbers in declaration order, which on a little-endian host differs
// from comparing the 16 bytes in memory.
std::strong_ordering TGUID::operator<=>(const TGUID& O) const {
  if (auto C = D1 <=> O.D1; C != 0) return C;
  if (auto C = D2 <=> O.D2; C != 0) return C;
  if (auto C = D3 <=> O.D3; C != 0) return C;
  for (int I = 0; I < 8; ++I)
    if (auto C = D4[I] <=> O.D4[I]; C != 0) return C;
  return std::strong_ordering::equal;
}

// Fills 16 bytes from getrandom, retrying after short reads, zero returns and EINTR. Any other
// error ends the loop, and std::random_device then refills all 16 bytes, each from the low byte of
// one call.
TGUID NewGUID() {
  uint8_t B[16];
  size_t Got = 0;
  while (Got < sizeof B) {
    const ssize_t N = getrandom(B + Got, sizeof B - Got, 0);
    if (N > 0) Got += static_cast<size_t>(N);
    else if (N < 0 && errno != EINTR) break;
  }
  if (Got < sizeof B) { // no kernel source: fall back to the library's
    std::random_device Rd;
    for (auto& X : B) X = static_cast<uint8_t>(Rd());
  }
  TGUID G;
  // The bytes go straight into the struct, so D1 to D3 take host byte order. Only D3's top nibble
  // and D4[0]'s top two bits are then forced.
  std::memcpy(&G, B, sizeof G);
  G.D3 = static_cast<uint16_t>((G.D3 & 0x0FFF) | 0x4000); // version 4
  G.D4[0] = static_cast<uint8_t>((G.D4[0] & 0x3F) | 0x80); // RFC 4122 variant
  return G;
}

UnicodeString GUIDToString(const TGUID& G) {
  UnicodeString R = u"{";
  // D4's first two bytes form the fourth group and the remaining six form the fifth, at the same
  // positions TryStringToGUID reads.
  R += IntToHex(G.D1, 8) + u"-" + IntToHex(G.D2, 4) + u"-" + IntToHex(G.D3, 4) + u"-";
  for (int I = 0; I < 8; ++I) {
    if (I == 2) R += u'-';
    R += IntToHex(G.D4[I], 2);
  }
  R += u'}';
  return R;
}

namespace {
// Does no bounds checks; TryStringToGUID checks the length of 38 first, so every position read
// lies inside S.
bool ReadHex(UnicodeStringView S, size_t Pos, int Digits, uint64_t& V) {
  V = 0;
  for (int I = 0; I < Digits; ++I) {
    const int H = HexDigitValue(S[Pos + I]);
    if (H < 0) return false;
    V = V * 16 + static_cast<uint64_t>(H);
  }
  return true;
}
} // namespace

bool TryStringToGUID(UnicodeStringView S, TGUID& Result) {
  // The dashes sit at offsets 9, 14, 19 and 24 and the hex groups start at 1, 10, 15, 20 and 25.
  // Result is written only after every group parses, so a failure leaves it untouched.
  if (S.size() != 38 || S[0] != u'{' || S[37] != u'}' || S[9] != u'-' || S[14] != u'-' || S[19] != u'-' ||
      S[24] != u'-')
    return false;
  TGUID G;
  uint64_t V;
  if (!ReadHex(S, 1, 8, V)) return false;
  G.D1 = static_cast<uint32_t>(V);
  if (!ReadHex(S, 10, 4, V)) return false;
  G.D2 = static_cast<uint16_t>(V);
  if (!ReadHex(S, 15, 4, V)) return false;
  G.D3 = static_cast<uint16_t>(V);
  for (int I = 0; I < 2; ++I) {
    if (!ReadHex(S, 20 + 2 * I, 2, V)) return false;
    G.D4[I] = static_cast<uint8_t>(V);
  }
  for (int I = 0; I < 6; ++I) {
    if (!ReadHex(S, 25 + 2 * I, 2, V)) return false;
    G.D4[2 + I] = static_cast<uint8_t>(V);
  }
  Result = G;
  return true;
}

TGUID StringToGUID(UnicodeStringView S) {
  TGUID G;
  if (!TryStringToGUID(S, G)) throw EConvertError(std::string_view("String is not a valid GUID"));
  return G;
}

TGUID GUIDFromLiteral(const char* Braced) {
  return StringToGUID(U(Braced));
}

// Hashes the struct's 16 bytes, which the static_assert shows have no padding, so equal GUIDs hash
// equally.
size_t std::hash<TGUID>::operator()(const TGUID& G) const noexcept { return MurmurHash3_x86_32(&G, sizeof G); }
