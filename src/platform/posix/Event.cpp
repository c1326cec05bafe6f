// Events on Linux: an eventfd whose counter is non-zero while the event is set. Setting writes 1 (the
// counter only grows, so repeated sets stay one set); resetting or consuming reads the counter to 0.
#include "platform/Event.h"

#include "platform/OSError.h"
#include "platform/posix/SanitizerSync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

TEvent::TEvent(TResetMode AMode, bool InitialState) : FMode(AMode) {
  const int Fd = eventfd(InitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Fd < 0) RaiseLastOSError("eventfd");
  FHandle = Fd;
}

TEvent::~TEvent() { close(static_cast<int>(FHandle)); }

void TEvent::SetEvent() {
  const uint64_t One = 1;
  SanitizerSignalRelease(static_cast<int>(FHandle));
  // EAGAIN means the counter is at its maximum, which is set as well.
  if (write(static_cast<int>(FHandle), &One, sizeof One) < 0 && errno != EAGAIN) RaiseLastOSError("write eventfd");
}

void TEvent::ResetEvent() {
  uint64_t Count;
  if (read(static_cast<int>(FHandle), &Count, sizeof Count) < 0 && errno != EAGAIN) RaiseLastOSError("read eventfd");
}

bool TEvent::WaitFor(int64_t TimeoutMs) {
  const TWaitOutcome Outcome = WaitForMultiple({*this}, TimeoutMs);
  if (Outcome.Result == wrError) RaiseOSError(Outcome.ErrorCode, "wait for event");
  return Outcome.Result == wrSignaled;
}
