// The multi-handle wait: which target it reports, what it consumes, its time-out, readable handles of
// other kinds, and invalid handles.
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Wait.h"
#include "platform/WaitableTimer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds on the steady clock since Start, truncated by duration_cast.
int64_t MsSince(TClock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// A pipe whose read end is a readable target.
class TPipe {
public:
  // Both ends are non-blocking, so Take returns false on an empty pipe instead of blocking.
  TPipe() { EXPECT_EQ(pipe2(FFds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  int ReadFd() const { return FFds[0]; }
  void Put() { EXPECT_EQ(write(FFds[1], "x", 1), 1); }
  // Reads one byte and returns true only when a byte was there, which both drains and tests
  // readability.
  bool Take() {
    char C;
    return read(FFds[0], &C, 1) == 1;
  }
  // Setting the descriptor to -1 makes a later close, such as the one in the destructor, a no-op.
  void CloseRead() {
    if (FFds[0] >= 0) close(FFds[0]);
    FFds[0] = -1;
  }
  void CloseWrite() {
    if (FFds[1] >= 0) close(FFds[1]);
    FFds[1] = -1;
  }

private:
  int FFds[2] = {-1, -1};
};

// Targets: 0 auto-reset event, 1 manual-reset event, 2 auto-reset event, 3 readable pipe.
struct TOrderCase {
  const char* Name;
  // Entry i says whether target i starts signalled.
  bool Signal[4];
  // The positions the next waits (time-out 0) report, in turn; -1 for a time-out.
  std::vector<int> Reports;
};

class WaitOrder : public testing::TestWithParam<TOrderCase> {};

// One zero time-out wait runs per entry of Reports over the same Targets, so what one wait
// consumes is already gone for the next.
TEST_P(WaitOrder, ReportsTheFirstSignalledAndConsumesOnlyAutoReset) {
  const TOrderCase& C = GetParam();
  TEvent A(rmAutoReset), B(rmManualReset), D(rmAutoReset);
  TPipe P;
  if (C.Signal[0]) A.SetEvent();
  if (C.Signal[1]) B.SetEvent();
  if (C.Signal[2]) D.SetEvent();
  if (C.Signal[3]) P.Put();
  const std::vector<TWaitTarget> Targets{A, B, D, TWaitTarget::Readable(P.ReadFd())};
  for (size_t I = 0; I < C.Reports.size(); ++I) {
    const TWaitOutcome O = WaitForMultiple(Targets, 0);
    if (C.Reports[I] < 0) {
      EXPECT_EQ(O.Result, wrTimeout) << "wait " << I;
    } else {
      EXPECT_EQ(O.Result, wrSignaled) << "wait " << I;
      EXPECT_EQ(O.Index, static_cast<size_t>(C.Reports[I])) << "wait " << I;
    }
  }
}

// For example, AutosTakenInOrder signals the auto events at 0 and 2: the first wait reports 0 and
// takes it, the second reports 2, and the third times out. In ManualHidesLaterAuto the manual
// event at 1 is reported again and again, so the event at 2 is never reached. The pipe is never
// read by a wait, so 3 repeats.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitOrder,
    testing::Values(TOrderCase{"Nothing", {false, false, false, false}, {-1}},
                    TOrderCase{"AutoAlone", {true, false, false, false}, {0, -1}},
                    TOrderCase{"ManualAlone", {false, true, false, false}, {1, 1, 1}},
                    TOrderCase{"LaterAutoAlone", {false, false, true, false}, {2, -1}},
                    TOrderCase{"ReadableAlone", {false, false, false, true}, {3, 3}},
                    TOrderCase{"AutosTakenInOrder", {true, false, true, false}, {0, 2, -1}},
                    TOrderCase{"ManualHidesLaterAuto", {false, true, true, false}, {1, 1}},
                    TOrderCase{"AutoBeforeManual", {true, true, false, false}, {0, 1, 1}},
                    TOrderCase{"AutoBeforeReadable", {false, false, true, true}, {2, 3, 3}}),
    [](const testing::TestParamInfo<TOrderCase>& I) { return std::string(I.param.Name); });

TEST(Wait, ManualResetTargetReportedUntilReset) {
  TEvent A(rmManualReset), B(rmAutoReset);
  A.SetEvent();
  B.SetEvent();
  // A is manual and comes first, so it is reported without being consumed. B is reported only
  // after ResetEvent, and that report takes B's signal.
  EXPECT_EQ(WaitForMultiple({A, B}, 0).Index, 0u);
  A.ResetEvent();
  EXPECT_EQ(WaitForMultiple({A, B}, 0).Index, 1u);
  EXPECT_EQ(WaitForMultiple({A, B}, 0).Result, wrTimeout);
}

TEST(Wait, TimesOutNotBeforeItsTime) {
  TEvent A(rmAutoReset), B(rmManualReset);
  // The 0 case checks that a zero time-out does not wait. The upper bound of Timeout + 10000 only
  // guards against a hang.
  for (const int64_t Timeout : {int64_t{0}, int64_t{30}, int64_t{120}}) {
    const auto Start = TClock::now();
    const TWaitOutcome O = WaitForMultiple({A, B}, Timeout);
    const int64_t Elapsed = MsSince(Start);
    EXPECT_EQ(O.Result, wrTimeout) << Timeout;
    // A time-out carries NoIndex rather than a position.
    EXPECT_EQ(O.Index, TWaitOutcome::NoIndex);
    EXPECT_GE(Elapsed, Timeout);
    EXPECT_LT(Elapsed, Timeout + 10000);
  }
}

TEST(Wait, EmptyListSleepsForTheTimeOut) {
  const auto Start = TClock::now();
  // With no targets, the call still waits out the full 50 ms before reporting a time-out.
  EXPECT_EQ(WaitForMultiple(std::span<const TWaitTarget>(), 50).Result, wrTimeout);
  EXPECT_GE(MsSince(Start), 50);
}

// A time-out too long for the clock must wait like an infinite one, not run out at once.
TEST(Wait, WakesWhenAnotherThreadSignalsDuringTheWait) {
  // WaitInfinite and int64 max must both act as having no deadline. If adding max to the clock
  // overflowed, the wait would end at once with a time-out and the checks below would fail.
  for (const int64_t Timeout : {WaitInfinite, std::numeric_limits<int64_t>::max()}) {
    TEvent A(rmAutoReset), B(rmAutoReset), Started(rmAutoReset);
    TWaitOutcome O;
    {
      TThread Waiter(u"waiter", [&] {
        Started.SetEvent();
        O = WaitForMultiple({A, B}, Timeout);
      });
      // Started only shows that the waiter is running; B may be set before or during the wait.
      // Leaving the block destroys Waiter before O is read.
      ASSERT_TRUE(Started.WaitFor(10000));
      B.SetEvent();
    }
    EXPECT_EQ(O.Result, wrSignaled) << Timeout;
    EXPECT_EQ(O.Index, 1u) << Timeout;
    EXPECT_FALSE(B.WaitFor(0)) << "the wait that reported B must have taken its signal";
  }
}

TEST(Wait, ManyTargetsReportTheSignalledOnesInOrder) {
  std::vector<std::unique_ptr<TEvent>> Events;
  std::vector<TWaitTarget> Targets;
  // With 40 targets, index 17 is reported before 33 even though 33 was set first, so the lower
  // position wins.
  for (int I = 0; I < 40; ++I) {
    Events.push_back(std::make_unique<TEvent>(rmAutoReset));
    Targets.push_back(*Events.back());
  }
  Events[33]->SetEvent();
  Events[17]->SetEvent();
  EXPECT_EQ(WaitForMultiple(Targets, 0).Index, 17u);
  EXPECT_EQ(WaitForMultiple(Targets, 0).Index, 33u);
  EXPECT_EQ(WaitForMultiple(Targets, 0).Result, wrTimeout);
}

TEST(Wait, ReportsATimerAmongEvents) {
  TEvent A(rmAutoReset);
  TWaitableTimer T;
  // The deadline is now plus 20 ms, counted in file-time ticks.
  T.SetAt(FileTimeNowUTC() + 20 * FileTimeTicksPerMillisecond);
  const TWaitOutcome O = WaitForMultiple({A, T}, 10000);
  EXPECT_EQ(O.Result, wrSignaled);
  EXPECT_EQ(O.Index, 1u);
  EXPECT_EQ(WaitForMultiple({A, T}, 0).Result, wrTimeout) << "the timer's signal was taken";
}

TEST(Wait, ReadableHandleAtEndOfFileIsSignalled) {
  TPipe P;
  EXPECT_EQ(WaitForMultiple({TWaitTarget::Readable(P.ReadFd())}, 0).Result, wrTimeout);
  // Closing the write end leaves the read end at end of file, which the wait counts as signalled.
  P.CloseWrite();
  const TWaitOutcome O = WaitForMultiple({TWaitTarget::Readable(P.ReadFd())}, 0);
  EXPECT_EQ(O.Result, wrSignaled);
  EXPECT_EQ(O.Index, 0u);
}

TEST(Wait, ReadableHandleIsNotReadByTheWait) {
  TPipe P;
  P.Put();
  EXPECT_EQ(WaitForMultiple({TWaitTarget::Readable(P.ReadFd())}, 0).Result, wrSignaled);
  // Two signalled results in a row show that the wait does not read the byte; only Take drains it.
  EXPECT_EQ(WaitForMultiple({TWaitTarget::Readable(P.ReadFd())}, 0).Result, wrSignaled);
  EXPECT_TRUE(P.Take());
  EXPECT_EQ(WaitForMultiple({TWaitTarget::Readable(P.ReadFd())}, 0).Result, wrTimeout);
}

TEST(Wait, InvalidHandleIsAnErrorNamingItsPosition) {
  TEvent A(rmAutoReset);
  TPipe P;
  // The number is kept after the close, so it names a descriptor that is no longer open.
  const int Closed = P.ReadFd();
  P.CloseRead();
  // Both a closed descriptor and InvalidOSHandle must give wrError, Index 1 (the bad target) and
  // EBADF, even though A at index 0 is valid.
  for (const TOSHandle Bad : {TOSHandle{Closed}, InvalidOSHandle}) {
    const TWaitOutcome O = WaitForMultiple({A, TWaitTarget::Readable(Bad)}, 0);
    EXPECT_EQ(O.Result, wrError) << Bad;
    EXPECT_EQ(O.Index, 1u) << Bad;
    EXPECT_EQ(O.ErrorCode, EBADF) << Bad;
  }
}

} // namespace

namespace {

TEST(WaitWritable, WriteEndIsSignalledWhileThereIsRoomAndNotWhenFull) {
  int Fds[2];
  ASSERT_EQ(pipe2(Fds, O_CLOEXEC | O_NONBLOCK), 0);
  const TWaitTarget Out = TWaitTarget::Writable(Fds[1]);
  EXPECT_TRUE(Out.ForWriting());
  EXPECT_EQ(WaitForMultiple({Out}, 0).Result, wrSignaled);
  // Fill the pipe: then only a reader makes room again.
  const std::string Block(4096, 'x');
  // The loop stops when the non-blocking write fails because the pipe is full.
  while (write(Fds[1], Block.data(), Block.size()) > 0) {
  }
  EXPECT_EQ(WaitForMultiple({Out}, 20).Result, wrTimeout);
  // The read end of a full pipe is readable, and a readable target is not mistaken for writability.
  EXPECT_EQ(WaitForMultiple({TWaitTarget::Readable(Fds[0])}, 0).Result, wrSignaled);
  std::string Sink(65536, '\0');
  // The loop drains until the non-blocking read finds the pipe empty.
  while (read(Fds[0], Sink.data(), Sink.size()) > 0) {
  }
  // The read end comes first but is empty, so the only ready target is the write end at index 1.
  EXPECT_EQ(WaitForMultiple({TWaitTarget::Readable(Fds[0]), Out}, 1000).Index, 1u);
  close(Fds[0]);
  close(Fds[1]);
}

TEST(WaitRotation, TheLookStartsAtFirstAndWrapsAround) {
  TPipe A, B, C;
  A.Put();
  C.Put();
  const TWaitTarget Targets[] = {TWaitTarget::Readable(A.ReadFd()), TWaitTarget::Readable(B.ReadFd()),
                                 TWaitTarget::Readable(C.ReadFd())};
  const struct {
    size_t First;
    size_t Expected;
  } Cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 0}, {5, 2}};
  for (const auto& Case : Cases) {
    const TWaitOutcome Outcome = WaitForMultiple(Targets, 0, Case.First);
    EXPECT_EQ(Outcome.Result, wrSignaled) << Case.First;
    EXPECT_EQ(Outcome.Index, Case.Expected) << Case.First;
  }
}

} // namespace
