// The message timer: one-shot order by due time, repeats (clones before the last delivery), the
// refusal of repeats without interval, readiness of "TIMER", a self-renewing ping, and the fate of
// time-outs whose receiver left or that are still pending at shutdown.
#include "MessagingTestSupport.h"

#include "messaging/MessageTimer.h"

namespace {

class TPingCounter : public TMessageHandler {
  TT_CLASS(TPingCounter, TMessageHandler)
  void ProcessPingMessage(TPingMessage*) {
    if (++Pings < Wanted) TMessageTimer::Send(TBaseMessage::CreateReceiver<TPingMessage>(GetID()), 10);
  }
  std::atomic<int> Pings{0};
  int Wanted = 3;
};
TT_BEGIN_CLASS(TPingCounter)
  TT_METHOD(ProcessPingMessage)
TT_END_CLASS

// Cannot be cloned: a set is not among the copyable property types.
enum TFlag : uint8_t { fA, fB };
class TUnclonable : public TBaseMessage {
  TT_CLASS(TUnclonable, TBaseMessage)
  TUnclonable() { ++Live; }
  ~TUnclonable() override { --Live; }
  TSet<TFlag> FFlags;
  inline static std::atomic<int> Live{0};
};
TT_BEGIN_CLASS(TUnclonable)
  TT_PROPERTY(Flags, FFlags)
TT_END_CLASS

class MessageTimerTest : public MessagingTest {
protected:
  void SetUp() override {
    MessagingTest::SetUp();
    EXPECT_FALSE(System->Require(TMessageTimer::ComponentName(), 0));
    Timer = TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT");
    System->AddMessageHandler(Timer);
  }
  void TearDown() override {
    System->ShutDown();
    Timer.Reset();
    MessagingTest::TearDown();
  }
  static TCountedMessage* Value(const TGUID& Receiver, int32_t V) {
    auto* Msg = TBaseMessage::CreateReceiver<TCountedMessage>(Receiver);
    Msg->FValue = V;
    return Msg;
  }
  TCountedPtr<TTimerHandler> Timer;
};

TEST_F(MessageTimerTest, TimerIsReadyAfterAttachAndStaysReady) {
  EXPECT_TRUE(System->Require("TIMER", 0));
  EXPECT_TRUE(System->Require("TIMER", WaitInfinite));
}

TEST_F(MessageTimerTest, ShorterTimeoutSentLaterIsDeliveredFirst) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  TGUID Written;
  // Half a second apart, so that no pause of a loaded machine between the two calls can swap them.
  const TGUID First = TMessageTimer::Send(Value(H->GetID(), 600), 600, 1, 0, &Written);
  TMessageTimer::Send(Value(H->GetID(), 100), 100);
  EXPECT_EQ(First, Written);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 2; }));
  EXPECT_EQ(H->Entries()[0].Value, 100);
  EXPECT_EQ(H->Entries()[1].Value, 600);
}

TEST_F(MessageTimerTest, RepeatCountDeliversClonesThenTheMessageItself) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  auto* Msg = Value(H->GetID(), 5);
  const TBaseMessage* Original = Msg; // held by the timer until the last delivery, so never reused
  TMessageTimer::Send(Msg, 5, 3, 5);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 3; }));
  const auto Entries = H->Entries();
  for (const auto& E : Entries) EXPECT_EQ(E.Value, 5);
  EXPECT_EQ(Entries[2].Instance, Original);
  EXPECT_NE(Entries[0].Instance, Original);
  EXPECT_NE(Entries[1].Instance, Original);
}

TEST_F(MessageTimerTest, EndlessRepeatGoesOnUntilShutdown) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  TMessageTimer::Send(Value(H->GetID(), 1), 2, 0, 2);
  EXPECT_TRUE(WaitUntil([&] { return H->Count() >= 5; }));
}

TEST_F(MessageTimerTest, RepeatWithoutIntervalIsRefused) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  for (uint32_t Repeat : {0u, 2u}) {
    try {
      TMessageTimer::Send(Value(H->GetID(), 1), 0, Repeat, 0);
      ADD_FAILURE() << Repeat;
    } catch (const EArgumentException& E) {
      EXPECT_STREQ(E.what(), "A repeating time-out needs a repeat interval above 0 ms.");
    }
  }
  EXPECT_EQ(TCountedMessage::Live.load(), 0);
  EXPECT_THROW(TMessageTimer::Send(Value(H->GetID(), 1), INT64_MAX / 2), ERangeError);
  EXPECT_EQ(TCountedMessage::Live.load(), 0);
}

TEST_F(MessageTimerTest, PingRenewedFromItsProcessingMethodKeepsComing) {
  auto P = TMessageHandler::CreateAndAttach<TPingCounter>(u"");
  TMessageTimer::Send(TBaseMessage::CreateReceiver<TPingMessage>(P->GetID()), 10);
  EXPECT_TRUE(MainLoop->RunUntil([&] { return P->Pings.load() == P->Wanted; }, 10000));
}

TEST_F(MessageTimerTest, TimeoutForADetachedReceiverIsDroppedAndPendingOnesFreedAtShutdown) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  TMessageTimer::Send(Value(H->GetID(), 1), 20);
  TMessageTimer::Send(Value(H->GetID(), 2), 60000);
  H->Detach();
  ASSERT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 1; }));
  EXPECT_EQ(H->Count(), 0u);
  // The pending one is freed with the timer handler (checked by the fixture's leak count).
}

TEST_F(MessageTimerTest, EveryDueEntryFiresInOnePassInDueTimeOrder) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  // Hold the timer's thread, so that the requests are all in the table before the timer fires.
  auto Blocker = TMessageHandler::CreateAndAttach<TRecordingHandler>(Timer->GetEndPoint());
  std::atomic<bool> Release{false};
  Blocker->SetOnMessage([&](TCountedMessage*) { while (!Release.load()) std::this_thread::yield(); });
  SendValue(Blocker->GetID(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Blocker->Count() == 1; }));
  const int64_t Now = MonotonicTicks(); // due times are on the monotonic clock
  for (int32_t V : {3, 1, 2}) { // added out of order
    auto* Request = TBaseMessage::CreateReceiver<TTimerMessage>(SID_TIMEOUTMANAGER);
    Request->FTime = Now + V * FileTimeTicksPerMillisecond;
    Request->FMessage.reset(Value(H->GetID(), V));
    Request->FTimeoutID = NewGUID();
    Request->Send();
  }
  ASSERT_TRUE(WaitUntil([&] { return MonotonicTicks() > Now + 3 * FileTimeTicksPerMillisecond; }));
  Release = true;
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 3; }));
  std::vector<int32_t> Values;
  for (const auto& E : H->Entries()) Values.push_back(E.Value);
  EXPECT_EQ(Values, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(MessageTimerTest, RepeatingEntryThatCannotBeClonedIsDroppedAndLoggedAndTheTimerGoesOn) {
  auto Log = TMessageHandler::CreateAndAttach<TLogCapture>(u"LOG");
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  TMessageTimer::Send(TBaseMessage::CreateReceiver<TUnclonable>(H->GetID()), 1, 3, 1);
  const UnicodeString Text =
      u"Exception: [Exception] with message [Property type not supported for cloning.] while processing a "
      u"[TTimerBlibMessage] message";
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& E : Log->Entries())
      if (E.Category == lcBug && E.Text == Text) return true;
    return false;
  }));
  EXPECT_TRUE(WaitUntil([] { return TUnclonable::Live.load() == 0; })); // freed with its entry
  TMessageTimer::Send(Value(H->GetID(), 7), 1);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 1; }));
  EXPECT_EQ(H->Entries()[0].Value, 7);
}

TEST_F(MessageTimerTest, DetachedTimerLeavesItsEndpointRunningAndCanBeAttachedAgain) {
  TEndPoint* EP = Timer->GetEndPoint();
  Timer->Detach();
  EXPECT_EQ(Timer->GetEndPoint(), nullptr);
  // The endpoint stopped watching the timer before it was closed, so its wait is still sound.
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(EP);
  SendValue(H->GetID(), 1);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 1; }));
  Timer->Attach(EP);
  TMessageTimer::Send(Value(H->GetID(), 2), 1);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 2; }));
}

} // namespace
