// The waitable timer: fires at (never before) its absolute UTC time, at once for a time already past,
// once per arming; cancelling and re-arming replace the deadline and drop a signal not yet taken.
#include "platform/Wait.h"
#include "platform/WaitableTimer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr int64_t Ms = FileTimeTicksPerMillisecond;
constexpr int64_t Hour = 3600 * 1000 * Ms;
constexpr TFileTime UnixEpoch = 116444736000000000LL;

// Waits for the fired state without taking it.
bool HasFired(const TWaitableTimer& Timer, int64_t TimeoutMs) {
  return WaitForMultiple({TWaitTarget::Readable(Timer.Handle())}, TimeoutMs).Result == wrSignaled;
}

TEST(WaitableTimer, FiresNotBeforeItsDueTime) {
  TWaitableTimer Timer;
  const TFileTime Due = FileTimeNowUTC() + 150 * Ms;
  Timer.SetAt(Due);
  ASSERT_TRUE(Timer.WaitFor(10000));
  EXPECT_GE(FileTimeNowUTC(), Due);
}

TEST(WaitableTimer, DoesNotFireBeforeAFarDueTime) {
  for (const TFileTime Due : {FileTimeNowUTC() + Hour, std::numeric_limits<TFileTime>::max()}) {
    TWaitableTimer Timer;
    Timer.SetAt(Due);
    EXPECT_FALSE(Timer.WaitFor(100)) << Due;
  }
}

struct TPastCase {
  const char* Name;
  TFileTime Due;
  bool RelativeToNow; // Due is added to the time of the test
};

class PastDueTime : public testing::TestWithParam<TPastCase> {};

TEST_P(PastDueTime, FiresAtOnceAndOnlyOnce) {
  TWaitableTimer Timer;
  const TFileTime Before = FileTimeNowUTC();
  Timer.SetAt(GetParam().RelativeToNow ? Before + GetParam().Due : GetParam().Due);
  ASSERT_TRUE(Timer.WaitFor(10000));
  EXPECT_LT(FileTimeNowUTC() - Before, 10000 * Ms);
  EXPECT_FALSE(Timer.WaitFor(0));
}

// The Unix epoch is where the system clock starts: a time there or before it must neither be taken
// for "disarm" nor be rejected.
INSTANTIATE_TEST_SUITE_P(
    Times, PastDueTime,
    testing::Values(TPastCase{"SecondAgo", -1000 * Ms, true}, TPastCase{"Now", 0, true},
                    TPastCase{"UnixEpoch", UnixEpoch, false}, TPastCase{"AfterUnixEpoch", UnixEpoch + 1, false},
                    TPastCase{"BeforeUnixEpoch", UnixEpoch - 1, false}, TPastCase{"Year1601", 0, false},
                    TPastCase{"Least", std::numeric_limits<TFileTime>::min(), false}),
    [](const testing::TestParamInfo<TPastCase>& I) { return std::string(I.param.Name); });

TEST(WaitableTimer, FiresAgainAfterEachArming) {
  TWaitableTimer Timer;
  for (int I = 0; I < 3; ++I) {
    const TFileTime Due = FileTimeNowUTC() + 20 * Ms;
    Timer.SetAt(Due);
    ASSERT_TRUE(Timer.WaitFor(10000)) << I;
    EXPECT_GE(FileTimeNowUTC(), Due) << I;
  }
}

TEST(WaitableTimer, CancelledTimerDoesNotFire) {
  TWaitableTimer Timer;
  const TFileTime Due = FileTimeNowUTC() + 50 * Ms;
  Timer.SetAt(Due);
  Timer.Cancel();
  EXPECT_FALSE(Timer.WaitFor(300));
  EXPECT_GT(FileTimeNowUTC(), Due) << "the wait must have outlasted the cancelled due time";
}

TEST(WaitableTimer, CancelDropsAFiredSignalNotYetTaken) {
  TWaitableTimer Timer;
  Timer.SetAt(FileTimeNowUTC() - Ms);
  ASSERT_TRUE(HasFired(Timer, 10000));
  Timer.Cancel();
  EXPECT_FALSE(Timer.WaitFor(0));
}

TEST(WaitableTimer, RearmingLaterDropsAFiredSignalNotYetTaken) {
  TWaitableTimer Timer;
  Timer.SetAt(FileTimeNowUTC() - Ms);
  ASSERT_TRUE(HasFired(Timer, 10000));
  Timer.SetAt(FileTimeNowUTC() + Hour);
  EXPECT_FALSE(Timer.WaitFor(0));
}

TEST(WaitableTimer, RearmingReplacesTheDueTime) {
  TWaitableTimer Timer;
  // Later replaces earlier: the first time passes without a signal.
  const TFileTime Early = FileTimeNowUTC() + 50 * Ms;
  Timer.SetAt(Early);
  Timer.SetAt(FileTimeNowUTC() + Hour);
  EXPECT_FALSE(Timer.WaitFor(300));
  EXPECT_GT(FileTimeNowUTC(), Early);
  // Earlier replaces later.
  const TFileTime Due = FileTimeNowUTC() + 50 * Ms;
  Timer.SetAt(Due);
  ASSERT_TRUE(Timer.WaitFor(10000));
  EXPECT_GE(FileTimeNowUTC(), Due);
}

TEST(WaitableTimer, ManualResetTimerStaysSignalledUntilRearmedOrCancelled) {
  TWaitableTimer Timer(rmManualReset);
  EXPECT_EQ(Timer.Mode(), rmManualReset);
  Timer.SetAt(FileTimeNowUTC() - Ms);
  ASSERT_TRUE(Timer.WaitFor(10000));
  EXPECT_TRUE(Timer.WaitFor(0));
  Timer.SetAt(FileTimeNowUTC() + Hour);
  EXPECT_FALSE(Timer.WaitFor(0));
  Timer.SetAt(FileTimeNowUTC() - Ms);
  ASSERT_TRUE(Timer.WaitFor(10000));
  Timer.Cancel();
  EXPECT_FALSE(Timer.WaitFor(0));
}

TEST(WaitableTimer, NewTimerIsDisarmed) {
  TWaitableTimer Timer;
  EXPECT_EQ(Timer.Mode(), rmAutoReset);
  EXPECT_FALSE(Timer.WaitFor(50));
}

} // namespace
