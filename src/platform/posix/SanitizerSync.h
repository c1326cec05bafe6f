// Teaches the thread sanitizer what the kernel already guarantees: setting an event happens before a
// wait that sees it set through poll without reading it (manual reset). The sanitizer knows this only
// for read and write, so without the hint every manual-reset handoff would be reported as a race.
// Keyed by fd; a reused fd merely adds ordering, which can hide a race but never invent one.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TT_TSAN_SYNC 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TT_TSAN_SYNC 1
#endif
#endif

#ifdef TT_TSAN_SYNC
#include <sanitizer/tsan_interface.h>

inline char* SanitizerSyncTag(int Fd) {
  static char Tags[1024];
  return &Tags[static_cast<unsigned>(Fd) % sizeof Tags];
}
inline void SanitizerSignalRelease(int Fd) { __tsan_release(SanitizerSyncTag(Fd)); }
inline void SanitizerSignalAcquire(int Fd) { __tsan_acquire(SanitizerSyncTag(Fd)); }
#else
inline void SanitizerSignalRelease(int) {}
inline void SanitizerSignalAcquire(int) {}
#endif
