// The multi-handle wait on Linux: one ppoll over the handles' fds. Events and timers are counter fds
// (eventfd, timerfd) that are readable while signalled; an auto-reset one is taken by a non-blocking
// read, which only one of several woken waiters can win, so the losers wait on.
#include "platform/Wait.h"

#include "platform/posix/SanitizerSync.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr short ReadyEvents = POLLIN | POLLOUT | POLLHUP | POLLERR;
constexpr int64_t MaxFiniteTimeoutMs = int64_t{1} << 40;

// 0 when the signal was taken, EAGAIN when another waiter took it first, else the read's error.
int ConsumeSignal(int Fd) {
  uint64_t Count;
  if (read(Fd, &Count, sizeof Count) == static_cast<ssize_t>(sizeof Count)) return 0;
  return errno;
}

} // namespace

TWaitOutcome WaitForMultiple(std::span<const TWaitTarget> Targets, int64_t TimeoutMs) {
  return WaitForMultiple(Targets, TimeoutMs, 0);
}

TWaitOutcome WaitForMultiple(std::span<const TWaitTarget> Targets, int64_t TimeoutMs, size_t First) {
  // An endpoint waits on a handful of handles at every pass; spare it an allocation each time.
  pollfd Small[16];
  std::vector<pollfd> Large;
  pollfd* Fds = Small;
  if (Targets.size() > std::size(Small)) {
    Large.resize(Targets.size());
    Fds = Large.data();
  }
  for (size_t I = 0; I < Targets.size(); ++I) {
    // poll skips negative fds without a word; for us they are invalid handles like closed ones.
    if (Targets[I].Handle() < 0 || Targets[I].Handle() > INT_MAX) return {wrError, I, EBADF};
    Fds[I] = pollfd{static_cast<int>(Targets[I].Handle()), static_cast<short>(Targets[I].ForWriting() ? POLLOUT : POLLIN), 0};
  }
  // Beyond this (decades) the deadline would overflow the clock; such a wait is as good as infinite.
  const bool Infinite = TimeoutMs < 0 || TimeoutMs > MaxFiniteTimeoutMs;
  const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(Infinite ? 0 : TimeoutMs);

  for (;;) {
    timespec Remaining{};
    if (!Infinite) {
      const auto Left = std::chrono::duration_cast<std::chrono::nanoseconds>(Deadline - TClock::now()).count();
      if (Left > 0) Remaining = timespec{static_cast<time_t>(Left / 1000000000), static_cast<long>(Left % 1000000000)};
    }
    const int Count = ppoll(Fds, Targets.size(), Infinite ? nullptr : &Remaining, nullptr);
    if (Count < 0) {
      if (errno == EINTR) continue;
      return {wrError, TWaitOutcome::NoIndex, errno};
    }
    for (size_t Step = 0; Count > 0 && Step < Targets.size(); ++Step) {
      const size_t I = (First + Step) % Targets.size();
      const short Events = Fds[I].revents;
      if (Events & POLLNVAL) return {wrError, I, EBADF};
      if (!(Events & ReadyEvents)) continue;
      if (Targets[I].Mode() == rmManualReset) {
        SanitizerSignalAcquire(Fds[I].fd);
        return {wrSignaled, I, 0};
      }
      const int Error = ConsumeSignal(Fds[I].fd);
      if (Error == 0) return {wrSignaled, I, 0};
      if (Error != EAGAIN) return {wrError, I, Error};
    }
    // Nothing ready, or every ready auto-reset target was taken by another waiter.
    if (!Infinite && TClock::now() >= Deadline) return {wrTimeout, TWaitOutcome::NoIndex, 0};
  }
}
