// The platform's exception for failed system calls; the system's error texts come from the file of
// each operating system.
#include "platform/OSError.h"

#include <string>

namespace {

UnicodeString OSErrorText(int ErrorCode, std::string_view Operation) {
  UnicodeString Text = UTF8ToUnicode(Operation);
  Text += u" failed: ";
  Text += SysErrorMessage(ErrorCode);
  Text += u" (error ";
  Text += IntToStr(ErrorCode);
  Text += u")";
  return Text;
}

} // namespace

EOSError::EOSError(int AErrorCode, std::string_view Operation)
    : Exception(OSErrorText(AErrorCode, Operation)), FErrorCode(AErrorCode) {}

void RaiseOSError(int ErrorCode, std::string_view Operation) { throw EOSError(ErrorCode, Operation); }

void RaiseLastOSError(std::string_view Operation) { RaiseOSError(GetLastOSError(), Operation); }
