// The waitable timer: a handle that becomes signalled at an absolute UTC time, so that a thread can
// sleep in its one wait until the earliest of its deadlines. Times are file times (100 ns since 1601).
#pragma once

#include "base/DateTime.h"
#include "platform/Wait.h"

// The clock a timer counts on: wall-clock UTC file times, or the monotonic clock (MonotonicTicks),
// which no change of the system's time moves.
enum TTimerClock : uint8_t { tcWall, tcMonotonic };

// 100 ns units of the monotonic clock, from an arbitrary start; for deadlines that must not move.
int64_t MonotonicTicks();

class TWaitableTimer {
public:
  // Created disarmed. Raises EOSError when the system has no handle left.
  explicit TWaitableTimer(TResetMode AMode = rmAutoReset, TTimerClock AClock = tcWall);
  ~TWaitableTimer();
  TWaitableTimer(const TWaitableTimer&) = delete;
  TWaitableTimer& operator=(const TWaitableTimer&) = delete;

  // Arms the timer to fire once at DueTime (UTC, or MonotonicTicks for a monotonic timer); a time that
  // has already passed fires at once.
  // Re-arming replaces the earlier time and clears a signal not yet taken.
  void SetAt(TFileTime DueTime);
  // Disarms the timer and clears a signal not yet taken.
  void Cancel();
  // True when the timer fired within TimeoutMs (an auto-reset timer is then reset), false on
  // time-out. Raises EOSError when the wait fails.
  bool WaitFor(int64_t TimeoutMs);

  TResetMode Mode() const noexcept { return FMode; }
  TOSHandle Handle() const noexcept { return FHandle; }
  operator TWaitTarget() const noexcept { return TWaitTarget(FHandle, FMode); }

private:
  TOSHandle FHandle;
  TResetMode FMode;
  TTimerClock FClock;
};
