// MurmurHash3 (x86, 32-bit): the hash of field names and of string keys in hash indexes.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t MurmurHash3_x86_32(const void* Data, size_t Length, uint32_t Seed = 0);
