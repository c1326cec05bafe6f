// Thread IDs and names on Linux: the kernel's thread ID (what ps, top and debuggers show) and the
// 15-byte comm name that pthread_setname_np sets.
#include "platform/PlatformInternal.h"
#include "platform/Thread.h"

#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace {

// The kernel holds 16 bytes including the terminating zero.
constexpr size_t OSThreadNameBytes = 15;

} // namespace

TThreadID GetCurrentThreadID() noexcept { return static_cast<TThreadID>(gettid()); }

void SetOSThreadName(UnicodeStringView Name) {
  std::string Utf8 = UnicodeToUTF8(Name);
  if (Utf8.size() > OSThreadNameBytes) {
    size_t Length = OSThreadNameBytes;
    // Back up over continuation bytes so that no character is cut in half.
    while (Length > 0 && (static_cast<unsigned char>(Utf8[Length]) & 0xC0) == 0x80) --Length;
    Utf8.resize(Length);
  }
  // Fails only for names that are too long, which the cut above rules out.
  pthread_setname_np(pthread_self(), Utf8.c_str());
}
