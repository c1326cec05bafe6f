// The message timer's due times are durations on the monotonic clock: a step of the wall clock (a
// time server's correction, a changed time zone setting) must neither delay nor hurry a retry or a ping.
#include "MessagingTestSupport.h"

#include "messaging/MessageTimer.h"
#include "platform/WaitableTimer.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Stands in for the timer handler and keeps the due times it is asked for.
class TTimerRequests : public TMessageHandler {
  TT_CLASS(TTimerRequests, TMessageHandler)
  void ProcessTimerMessage(TTimerMessage* Msg) {
    std::lock_guard<std::mutex> Lock(FLock);
    FDue.push_back(Msg->FTime);
  }
  std::vector<int64_t> Due() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FDue;
  }
  std::mutex FLock;
  std::vector<int64_t> FDue;
};
TT_BEGIN_CLASS(TTimerRequests)
  TT_SERVICE(SID_TIMEOUTMANAGER)
  TT_METHOD(ProcessTimerMessage)
TT_END_CLASS

class MessageTimerClockTest : public MessagingTest {};

TEST_F(MessageTimerClockTest, ATimeOutIsDueOnTheMonotonicClock) {
  auto Requests = TMessageHandler::CreateAndAttach<TTimerRequests>(u"TIMEOUT");
  System->AddMessageHandler(Requests);
  constexpr int64_t DelayMs = 1500;
  const int64_t Before = MonotonicTicks();
  TMessageTimer::Send(new TPingMessage(), DelayMs);
  const int64_t After = MonotonicTicks();
  std::vector<int64_t> Due;
  for (int I = 0; I < 1000 && (Due = Requests->Due()).empty(); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Due.size(), 1u);
  EXPECT_GE(Due[0], Before + DelayMs * FileTimeTicksPerMillisecond);
  EXPECT_LE(Due[0], After + DelayMs * FileTimeTicksPerMillisecond);
  System->ShutDown();
}

TEST(MonotonicTimer, FiresAtAMonotonicDeadline) {
  TWaitableTimer Timer(rmAutoReset, tcMonotonic);
  const int64_t Start = MonotonicTicks();
  Timer.SetAt(Start + 50 * FileTimeTicksPerMillisecond);
  EXPECT_TRUE(Timer.WaitFor(10000));
  EXPECT_GE(MonotonicTicks(), Start + 50 * FileTimeTicksPerMillisecond);
  // A deadline long past fires at once.
  Timer.SetAt(1);
  EXPECT_TRUE(Timer.WaitFor(10000));
}

} // namespace
