// The waitable timer on Linux: a timerfd armed at an absolute time, on the real-time clock (a change
// of the system clock moves the deadline with it as UTC file times expect) or on the monotonic one. The fd is readable once the
// timer has expired; reading it (the wait, for auto-reset) or re-arming it takes the signal back.
#include "platform/WaitableTimer.h"

#include "platform/OSError.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace {

// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr int64_t UnixEpochFileTime = 116444736000000000LL;
constexpr int64_t FileTimeTicksPerSecond = 10000000LL;

timespec AbsoluteTimeSpec(TFileTime DueTime) {
  // Times before 1970 cannot be written to the real-time clock; they are long past, like 1970 itself.
  // The least time is 1 ns, because an all-zero time would disarm the timer instead.
  if (DueTime <= UnixEpochFileTime) return timespec{0, 1};
  const int64_t Since1970 = DueTime - UnixEpochFileTime;
  return timespec{static_cast<time_t>(Since1970 / FileTimeTicksPerSecond),
                  static_cast<long>(Since1970 % FileTimeTicksPerSecond * 100)};
}

void SetTimerFd(TOSHandle Handle, const timespec& Value, std::string_view Operation) {
  itimerspec Setting{};
  Setting.it_value = Value;
  if (timerfd_settime(static_cast<int>(Handle), TFD_TIMER_ABSTIME, &Setting, nullptr) < 0) RaiseLastOSError(Operation);
}

timespec MonotonicTimeSpec(int64_t Ticks) {
  if (Ticks <= 0) return timespec{0, 1};
  return timespec{static_cast<time_t>(Ticks / FileTimeTicksPerSecond), static_cast<long>(Ticks % FileTimeTicksPerSecond * 100)};
}

} // namespace

int64_t MonotonicTicks() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<int64_t>(T.tv_sec) * FileTimeTicksPerSecond + T.tv_nsec / 100;
}

TWaitableTimer::TWaitableTimer(TResetMode AMode, TTimerClock AClock) : FMode(AMode), FClock(AClock) {
  const int Fd = timerfd_create(AClock == tcMonotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (Fd < 0) RaiseLastOSError("timerfd_create");
  FHandle = Fd;
}

TWaitableTimer::~TWaitableTimer() { close(static_cast<int>(FHandle)); }

void TWaitableTimer::SetAt(TFileTime DueTime) {
  SetTimerFd(FHandle, FClock == tcMonotonic ? MonotonicTimeSpec(DueTime) : AbsoluteTimeSpec(DueTime), "arm timer");
}

void TWaitableTimer::Cancel() { SetTimerFd(FHandle, timespec{0, 0}, "cancel timer"); }

bool TWaitableTimer::WaitFor(int64_t TimeoutMs) {
  const TWaitOutcome Outcome = WaitForMultiple({*this}, TimeoutMs);
  if (Outcome.Result == wrError) RaiseOSError(Outcome.ErrorCode, "wait for timer");
  return Outcome.Result == wrSignaled;
}
