// Waiting on several handles at once with a time-out: the one wait of an endpoint thread over its
// events, its timers and the devices its handlers watch. Events and timers convert to wait targets;
// any other readable handle (a serial port, a device monitor) enters through TWaitTarget::Readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

// A handle the operating system can wait on: a file descriptor on POSIX, a HANDLE on Windows.
using TOSHandle = intptr_t;
inline constexpr TOSHandle InvalidOSHandle = -1;

// Time-outs are in milliseconds; WaitInfinite waits without limit.
inline constexpr int64_t WaitInfinite = -1;

// How a signalled state ends: manual-reset objects stay signalled until reset and release every
// waiter; auto-reset objects release one waiter, and the wait that reports them takes the signal.
enum TResetMode : uint8_t { rmManualReset, rmAutoReset };

class TWaitTarget {
public:
  // A handle of another kind (a serial port, a device monitor). On POSIX it counts as signalled while
  // a read from it would not block: data, end of file or a pending error, which the reader then sees.
  // The wait never reads from it, so it stays signalled until its owner reads.
  static TWaitTarget Readable(TOSHandle Handle) noexcept { return TWaitTarget(Handle, rmManualReset); }
  // Signalled while a write to it would not block (room in its output queue), or on a pending error.
  static TWaitTarget Writable(TOSHandle Handle) noexcept { return TWaitTarget(Handle, rmManualReset, true); }

  TOSHandle Handle() const noexcept { return FHandle; }
  TResetMode Mode() const noexcept { return FMode; }
  bool ForWriting() const noexcept { return FForWriting; }
  // The same handle is the same target, whatever its mode.
  bool operator==(const TWaitTarget& O) const noexcept { return FHandle == O.FHandle; }

private:
  // Auto-reset targets are made only by TEvent and TWaitableTimer, whose handles the wait knows how
  // to consume; consuming any other handle would eat its data.
  friend class TEvent;
  friend class TWaitableTimer;
  TWaitTarget(TOSHandle AHandle, TResetMode AMode, bool AForWriting = false) noexcept
      : FHandle(AHandle), FMode(AMode), FForWriting(AForWriting) {}

  TOSHandle FHandle;
  TResetMode FMode;
  bool FForWriting;
};

enum TWaitResult : uint8_t { wrSignaled, wrTimeout, wrError };

struct TWaitOutcome {
  TWaitResult Result = wrTimeout;
  // wrSignaled: the position of the target reported. wrError: the position of the target that is not
  // a valid handle, or NoIndex when the wait itself failed.
  size_t Index = NoIndex;
  // wrError: the system's error code.
  int ErrorCode = 0;

  static constexpr size_t NoIndex = static_cast<size_t>(-1);
};

// Waits until one of Targets is signalled or TimeoutMs has passed (0 polls once). Reports the first
// signalled target in list order; an auto-reset target is consumed by the wait that reports it, and
// when another waiter took its signal first the wait goes on. Failures are reported, not raised, so
// that a loop over handles can decide what an invalid handle means to it.
TWaitOutcome WaitForMultiple(std::span<const TWaitTarget> Targets, int64_t TimeoutMs);
// The same, but the look for a signalled target starts at position First and wraps around, so that a
// loop which starts each wait after the target it served last gives every busy target its turn.
TWaitOutcome WaitForMultiple(std::span<const TWaitTarget> Targets, int64_t TimeoutMs, size_t First);
inline TWaitOutcome WaitForMultiple(std::initializer_list<TWaitTarget> Targets, int64_t TimeoutMs) {
  return WaitForMultiple(std::span<const TWaitTarget>(Targets.begin(), Targets.size()), TimeoutMs);
}
