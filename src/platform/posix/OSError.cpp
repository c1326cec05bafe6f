// POSIX side of the system errors: the last error is errno, its text comes from strerror_r.
#include "platform/OSError.h"

#include <cerrno>
#include <cstring>
#include <type_traits>

int GetLastOSError() noexcept { return errno; }

UnicodeString SysErrorMessage(int ErrorCode) {
  char Buffer[256];
  // The GNU strerror_r returns its text, which need not be in Buffer; the XSI one fills Buffer.
  const auto Text = [&](auto Result) -> const char* {
    if constexpr (std::is_same_v<decltype(Result), char*>) return Result;
    else return Result == 0 ? Buffer : "Unknown error";
  }(strerror_r(ErrorCode, Buffer, sizeof Buffer));
  return UTF8ToUnicode(Text);
}
