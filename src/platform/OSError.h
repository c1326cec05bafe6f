// Errors of the operating system: the exception the platform layer raises when a system call fails,
// and the calling thread's last error code (errno on POSIX) for code that reports it instead of raising.
#pragma once

#include "base/Exceptions.h"

#include <string_view>

// A failed system call. ErrorCode is the system's code (errno on POSIX); the message names the
// operation and carries the system's text for the code.
class EOSError : public Exception {
public:
  EOSError(int AErrorCode, std::string_view Operation);
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

// The calling thread's last error code.
int GetLastOSError() noexcept;
// The system's text for an error code, without a trailing line break.
UnicodeString SysErrorMessage(int ErrorCode);

[[noreturn]] void RaiseOSError(int ErrorCode, std::string_view Operation);
// Raises EOSError with GetLastOSError(); call it straight after the failed call.
[[noreturn]] void RaiseLastOSError(std::string_view Operation);
