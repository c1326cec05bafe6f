// Events: the signal one thread gives another (a request done, a thread told to stop). Usable alone
// through WaitFor or as one target of WaitForMultiple.
#pragma once

#include "platform/Wait.h"

class TEvent {
public:
  // Raises EOSError when the system has no handle left.
  explicit TEvent(TResetMode AMode, bool InitialState = false);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  // Setting a set event changes nothing: sets that no waiter saw in between release one waiter of an
  // auto-reset event, not several.
  void SetEvent();
  void ResetEvent();
  // True when the event was signalled within TimeoutMs (an auto-reset event is then reset), false on
  // time-out. Raises EOSError when the wait fails.
  bool WaitFor(int64_t TimeoutMs);

  TResetMode Mode() const noexcept { return FMode; }
  TOSHandle Handle() const noexcept { return FHandle; }
  operator TWaitTarget() const noexcept { return TWaitTarget(FHandle, FMode); }

private:
  TOSHandle FHandle;
  TResetMode FMode;
};
