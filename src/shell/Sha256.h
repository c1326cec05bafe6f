// SHA-256 digests through OpenSSL's libcrypto, in the hexadecimal form the program writes beside its
// data files.
#pragma once

#include "base/Text.h"

#include <cstdint>
#include <span>

// The digest of Bytes as 64 upper-case hexadecimal digits.
AnsiString SHA256HexUpper(std::span<const uint8_t> Bytes);
