// Events in both reset modes: initial state, set and reset, time-outs, and waking threads, where an
// auto-reset event must release exactly one waiter per set and a manual-reset one every waiter.
#include "platform/Event.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

int64_t MsSince(TClock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

struct TStateCase {
  const char* Name;
  TResetMode Mode;
  bool InitialState;
  int Sets;         // SetEvent calls after construction
  bool Reset;       // ResetEvent after those
  bool FirstWait;   // WaitFor(0), then again
  bool SecondWait;
};

class EventState : public testing::TestWithParam<TStateCase> {};

TEST_P(EventState, FollowsSetResetAndConsumption) {
  const TStateCase& C = GetParam();
  TEvent Event(C.Mode, C.InitialState);
  EXPECT_EQ(Event.Mode(), C.Mode);
  for (int I = 0; I < C.Sets; ++I) Event.SetEvent();
  if (C.Reset) Event.ResetEvent();
  EXPECT_EQ(Event.WaitFor(0), C.FirstWait);
  EXPECT_EQ(Event.WaitFor(0), C.SecondWait);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventState,
    testing::Values(TStateCase{"AutoUnset", rmAutoReset, false, 0, false, false, false},
                    TStateCase{"AutoInitiallySet", rmAutoReset, true, 0, false, true, false},
                    TStateCase{"AutoSet", rmAutoReset, false, 1, false, true, false},
                    // Sets nobody saw in between are one set.
                    TStateCase{"AutoSetThrice", rmAutoReset, false, 3, false, true, false},
                    TStateCase{"AutoSetAndReset", rmAutoReset, true, 1, true, false, false},
                    TStateCase{"ManualUnset", rmManualReset, false, 0, false, false, false},
                    TStateCase{"ManualInitiallySet", rmManualReset, true, 0, false, true, true},
                    TStateCase{"ManualSet", rmManualReset, false, 1, false, true, true},
                    TStateCase{"ManualSetThriceAndReset", rmManualReset, false, 3, true, false, false},
                    TStateCase{"ManualInitiallySetAndReset", rmManualReset, true, 0, true, false, false}),
    [](const testing::TestParamInfo<TStateCase>& I) { return std::string(I.param.Name); });

TEST(Event, ResetOfAnUnsetEventKeepsItUnset) {
  for (const TResetMode Mode : {rmAutoReset, rmManualReset}) {
    TEvent Event(Mode);
    Event.ResetEvent();
    EXPECT_FALSE(Event.WaitFor(0));
    Event.SetEvent();
    EXPECT_TRUE(Event.WaitFor(0));
  }
}

TEST(Event, WaitForTimesOutNotBeforeItsTime) {
  for (const TResetMode Mode : {rmAutoReset, rmManualReset}) {
    TEvent Event(Mode);
    const auto Start = TClock::now();
    EXPECT_FALSE(Event.WaitFor(80));
    const int64_t Elapsed = MsSince(Start);
    EXPECT_GE(Elapsed, 80);
    EXPECT_LT(Elapsed, 10000);
  }
}

class EventAcrossThreads : public testing::TestWithParam<TResetMode> {};

TEST_P(EventAcrossThreads, WakesAnInfiniteWaitAndPublishesTheSettersWrites) {
  TEvent Event(GetParam());
  int Payload = 0; // plain memory: the event must order it
  int Seen = -1;
  bool Woken = false;
  {
    TThread Waiter(u"waiter", [&] {
      Woken = Event.WaitFor(WaitInfinite);
      Seen = Payload;
    });
    Payload = 42;
    Event.SetEvent();
  }
  EXPECT_TRUE(Woken);
  EXPECT_EQ(Seen, 42);
}

INSTANTIATE_TEST_SUITE_P(Modes, EventAcrossThreads, testing::Values(rmAutoReset, rmManualReset),
                         [](const testing::TestParamInfo<TResetMode>& I) {
                           return std::string(I.param == rmAutoReset ? "AutoReset" : "ManualReset");
                         });

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
  constexpr int Waiters = 4;
  TEvent Event(rmManualReset);
  std::atomic<int> Released{0};
  {
    std::vector<std::unique_ptr<TThread>> Threads;
    for (int I = 0; I < Waiters; ++I)
      Threads.push_back(std::make_unique<TThread>(u"waiter", [&] {
        if (Event.WaitFor(10000)) ++Released;
      }));
    Event.SetEvent();
  }
  EXPECT_EQ(Released.load(), Waiters);
  EXPECT_TRUE(Event.WaitFor(0));
}

// Several threads wait on one auto-reset event; each set must wake exactly one of them. Each set waits
// for the acknowledgement of the previous one, so no two sets can merge into one.
enum TWaitStyle { wsWaitFor, wsMultiWait };

class AutoResetEvent : public testing::TestWithParam<TWaitStyle> {};

TEST_P(AutoResetEvent, ReleasesExactlyOneWaiterPerSet) {
  constexpr int Waiters = 4;
  constexpr int Sets = 50;
  TEvent Shared(rmAutoReset);
  TEvent Ack(rmAutoReset);
  TEvent Stop(rmManualReset);
  std::atomic<int> Wakes{0};
  {
    std::vector<std::unique_ptr<TThread>> Threads;
    for (int I = 0; I < Waiters; ++I)
      Threads.push_back(std::make_unique<TThread>(u"waiter", [&] {
        TEvent Own(rmAutoReset); // never set: the shared event is not first in the list
        while (!Stop.WaitFor(0)) {
          bool Got;
          if (GetParam() == wsWaitFor) {
            Got = Shared.WaitFor(20);
          } else {
            const TWaitOutcome O = WaitForMultiple({Own, Stop, Shared}, 20);
            EXPECT_NE(O.Result, wrError);
            Got = O.Result == wrSignaled && O.Index == 2;
          }
          if (Got) {
            ++Wakes;
            Ack.SetEvent();
          }
        }
      }));
    for (int I = 0; I < Sets; ++I) {
      Shared.SetEvent();
      if (!Ack.WaitFor(10000)) {
        ADD_FAILURE() << "set " << I << " woke nobody";
        break;
      }
    }
    // Give a wrongly woken second waiter its chance to show up before counting.
    EXPECT_FALSE(Ack.WaitFor(100));
    Stop.SetEvent();
  }
  EXPECT_EQ(Wakes.load(), Sets);
}

INSTANTIATE_TEST_SUITE_P(Styles, AutoResetEvent, testing::Values(wsWaitFor, wsMultiWait),
                         [](const testing::TestParamInfo<TWaitStyle>& I) {
                           return std::string(I.param == wsWaitFor ? "WaitFor" : "WaitForMultiple");
                         });

} // namespace
