// SHA-256 through EVP_Digest; the one place the shell calls libcrypto.
#include "shell/Sha256.h"

#include "base/Exceptions.h"

#include <openssl/evp.h>

AnsiString SHA256HexUpper(std::span<const uint8_t> Bytes) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Length, EVP_sha256(), nullptr) != 1 || Length != 32)
    throw Exception(std::string_view("SHA-256 digest failed"));
  return BytesToHex(std::span<const uint8_t>(Digest, Length));
}
