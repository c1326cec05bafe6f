// Registered handles under the conditions a device layer creates: a handler that removes its own handle
// while that handle's message is dispatched, a descriptor closed under the wait, removal from another
// thread before closing, set-aside messages after a nested wait, several busy handles, and the end of
// the system without ShutDown. Also a send whose wake-up fails.
#include "MessagingTestSupport.h"

#include "platform/Event.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

namespace {

using RegisteredHandleTest = MessagingTest;

class THandleTick : public TBaseMessage {
  TT_CLASS(THandleTick, TBaseMessage)
  THandleTick() { ++Live; }
  ~THandleTick() override { --Live; }
  int32_t FTag = 0;
  inline static std::atomic<int> Live{0};
};

// Runs a hook for each tick of a registered handle and counts the ticks by tag.
class TTickHandler : public TMessageHandler {
  TT_CLASS(TTickHandler, TMessageHandler)
  void ProcessHandleTick(THandleTick* Msg) {
    Counts[static_cast<size_t>(Msg->FTag)].fetch_add(1);
    if (OnTick) OnTick(Msg);
  }
  std::function<void(THandleTick*)> OnTick; // set before the handle is registered
  std::array<std::atomic<int>, 4> Counts{};
};

TT_DEFINE_CLASS(THandleTick)
TT_BEGIN_CLASS(TTickHandler)
  TT_METHOD(ProcessHandleTick)
TT_END_CLASS

THandleTick* Tick(const TGUID& Receiver, int32_t Tag) {
  auto* Msg = TBaseMessage::CreateReceiver<THandleTick>(Receiver);
  Msg->FTag = Tag;
  return Msg;
}

struct TPipe {
  int Read = -1;
  int Write = -1;
  TPipe() {
    int Fds[2];
    if (pipe2(Fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      Read = Fds[0];
      Write = Fds[1];
    }
  }
  ~TPipe() {
    if (Read >= 0) close(Read);
    if (Write >= 0) close(Write);
  }
  void Fill() const { (void)!write(Write, "x", 1); }
};

TEST_F(RegisteredHandleTest, HandlerRemovingItsOwnHandleKeepsTheMessageUntilTheDispatchEnds) {
  auto H = TMessageHandler::CreateAndAttach<TTickHandler>(u"H");
  TEvent Signal(rmManualReset);
  std::atomic<int> LiveAfterRemoval{-1};
  std::atomic<int> TagAfterRemoval{-1};
  H->OnTick = [&](THandleTick* Msg) {
    H->GetEndPoint()->RemoveHandleAndMsg(Signal.Handle());
    LiveAfterRemoval = THandleTick::Live.load();
    TagAfterRemoval = Msg->FTag;
  };
  H->GetEndPoint()->AddHandleAndMsg(Signal, Tick(H->GetID(), 2));
  Signal.SetEvent();
  ASSERT_TRUE(WaitUntil([&] { return LiveAfterRemoval.load() >= 0; }));
  EXPECT_EQ(LiveAfterRemoval.load(), 1);
  EXPECT_EQ(TagAfterRemoval.load(), 2);
  EXPECT_TRUE(WaitUntil([] { return THandleTick::Live.load() == 0; })); // freed after the dispatch
  EXPECT_EQ(H->Counts[2].load(), 1); // the manual-reset event is still set, but no longer watched
}

TEST_F(RegisteredHandleTest, ClosedDescriptorIsDroppedWithADebugLineAndTheEndpointKeepsServing) {
  auto Recorder = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"H");
  auto Ticks = TMessageHandler::CreateAndAttach<TTickHandler>(u"H");
  TPipe Pipe;
  ASSERT_GE(Pipe.Read, 0);
  const int Fd = Pipe.Read;
  Ticks->GetEndPoint()->AddHandleAndMsg(TWaitTarget::Readable(Fd), Tick(Ticks->GetID(), 1));
  SendValue(SID_TEST_RECORDER, 1); // the registration is in place once this has been served
  ASSERT_TRUE(WaitUntil([&] { return Recorder->Count() == 1; }));
  close(std::exchange(Pipe.Read, -1));
  for (int32_t Value = 2; Value <= 4; ++Value) {
    SendValue(SID_TEST_RECORDER, Value);
    ASSERT_TRUE(WaitUntil([&] { return Recorder->Count() == static_cast<size_t>(Value); })) << Value;
  }
  EXPECT_TRUE(WaitUntil([&] {
    return HasLine(DebugLines(), " Registered handle " + std::to_string(Fd) + " is not valid (error 9); removed");
  }));
  EXPECT_TRUE(WaitUntil([] { return THandleTick::Live.load() == 0; }));
}

TEST_F(RegisteredHandleTest, RemovalFromAnotherThreadCanWaitUntilTheHandleIsNoLongerWatched) {
  auto H = TMessageHandler::CreateAndAttach<TTickHandler>(u"H");
  TEvent Signal(rmAutoReset);
  H->GetEndPoint()->AddHandleAndMsg(Signal, Tick(H->GetID(), 0));
  Signal.SetEvent();
  ASSERT_TRUE(WaitUntil([&] { return H->Counts[0].load() == 1; }));
  EXPECT_TRUE(H->GetEndPoint()->RemoveHandleAndMsg(Signal.Handle(), hadmSynchronous, 10000));
  EXPECT_EQ(THandleTick::Live.load(), 0); // done, not merely posted
}

TEST_F(RegisteredHandleTest, MessagesSetAsideDuringAHandlesDispatchAreServedWithoutAnotherMessage) {
  auto Recorder = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"H");
  auto H = TMessageHandler::CreateAndAttach<TTickHandler>(u"H");
  auto Visitor = MakeCounted<TRecordingHandler>();
  Visitor->FADMode = hadmReentrant;
  TEndPoint* Other = System->GetThreadEndPoint(u"OTHER");
  TEvent Signal(rmAutoReset);
  H->OnTick = [&](THandleTick*) {
    SendValue(Recorder->GetID(), 7);
    // An alertable wait: the endpoint serves its own queue meanwhile and sets the message aside.
    Visitor->Attach(Other);
  };
  H->GetEndPoint()->AddHandleAndMsg(Signal, Tick(H->GetID(), 0));
  Signal.SetEvent();
  EXPECT_TRUE(WaitUntil([&] { return Recorder->Count() == 1; }, 5000));
  EXPECT_EQ(Visitor->FAttachCount.load(), 1);
  // The event is closed when the test ends; its descriptor number must not be watched by then.
  EXPECT_TRUE(H->GetEndPoint()->RemoveHandleAndMsg(Signal.Handle(), hadmSynchronous, 10000));
}

TEST_F(RegisteredHandleTest, SeveralBusyHandlesAreServedInTurn) {
  auto H = TMessageHandler::CreateAndAttach<TTickHandler>(u"H");
  // Three descriptors that stay readable: nobody reads them.
  TPipe Pipes[3];
  for (int32_t I = 0; I < 3; ++I) {
    ASSERT_GE(Pipes[I].Read, 0);
    Pipes[I].Fill();
  }
  std::atomic<bool> Stop{false};
  // The handles are registered one after the other from this thread, so the first may tick alone for
  // a while; the turns are counted from the moment all three are watched.
  std::array<std::atomic<int>, 3> Baseline{-1, -1, -1};
  const auto Turns = [&](size_t I) { return H->Counts[I].load() - Baseline[I].load(); };
  H->OnTick = [&](THandleTick*) {
    if (Baseline[0] < 0) {
      if (H->Counts[0] == 0 || H->Counts[1] == 0 || H->Counts[2] == 0) return;
      for (size_t I = 0; I < 3; ++I) Baseline[I] = H->Counts[I].load();
    }
    if (Turns(0) + Turns(1) + Turns(2) >= 300 && !Stop.exchange(true))
      for (auto& P : Pipes) H->GetEndPoint()->RemoveHandleAndMsg(P.Read);
  };
  for (int32_t I = 0; I < 3; ++I)
    H->GetEndPoint()->AddHandleAndMsg(TWaitTarget::Readable(Pipes[I].Read), Tick(H->GetID(), I));
  ASSERT_TRUE(WaitUntil([&] { return Stop.load() && THandleTick::Live.load() == 0; }));
  for (size_t I = 0; I < 3; ++I) EXPECT_GE(Turns(I), 90) << I;
  // Messages keep flowing between the handles' turns as well.
  auto Recorder = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"H");
  SendValue(Recorder->GetID(), 1);
  EXPECT_TRUE(WaitUntil([&] { return Recorder->Count() == 1; }));
}

TEST_F(RegisteredHandleTest, BusyHandleDoesNotStarveTheQueue) {
  auto H = TMessageHandler::CreateAndAttach<TTickHandler>(u"H");
  auto Recorder = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"H");
  TPipe Pipe;
  ASSERT_GE(Pipe.Read, 0);
  Pipe.Fill();
  H->GetEndPoint()->AddHandleAndMsg(TWaitTarget::Readable(Pipe.Read), Tick(H->GetID(), 0));
  for (int32_t Value = 1; Value <= 50; ++Value) SendValue(Recorder->GetID(), Value);
  EXPECT_TRUE(WaitUntil([&] { return Recorder->Count() == 50; }));
  EXPECT_TRUE(H->GetEndPoint()->RemoveHandleAndMsg(Pipe.Read, hadmSynchronous, 10000));
}

TEST_F(RegisteredHandleTest, DestroyingTheSystemWithoutShutDownDetachesOnTheHandlersThreads) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"H");
  const TThreadID EndPointThread = H->GetEndPoint()->ThreadID();
  std::atomic<TThreadID> DetachThread{0};
  H->FOnDetach = [&] { DetachThread = GetCurrentThreadID(); };
  auto Main = TMessageHandler::CreateAndAttach<TRecordingHandler>(UnicodeStringView());
  System.reset();
  EXPECT_EQ(H->FDetachCount.load(), 1);
  EXPECT_EQ(DetachThread.load(), EndPointThread);
  EXPECT_EQ(Main->FDetachCount.load(), 1);
}

// A main-thread waker whose wake-up can be made to fail.
class TFailingWaker final : public TMainThreadWaker {
public:
  TFailingWaker() : FEvent(rmAutoReset) {}
  void Wake() override {
    if (Fail.load()) throw std::runtime_error("wake-up failed");
    FEvent.SetEvent();
  }
  void ProcessPending() override {
    if (FEvent.WaitFor(0)) RunWakeProcedure();
  }
  std::optional<TWaitTarget> WaitTarget() const override { return TWaitTarget(FEvent); }
  std::atomic<bool> Fail{false};

private:
  TEvent FEvent;
};

TEST_F(RegisteredHandleTest, SendWhoseWakeUpFailsLeavesRoutingUpdatesWorking) {
  System.reset();
  auto Owned = std::make_unique<TFailingWaker>();
  TFailingWaker* Waker = Owned.get();
  System = std::make_unique<TMessageSystem>(std::move(Owned));
  auto Main = TMessageHandler::CreateAndAttach<TRecordingHandler>(UnicodeStringView());
  Waker->ProcessPending(); // an empty queue: the next message notifies
  Waker->Fail = true;
  EXPECT_THROW(SendValue(Main->GetID(), 1), std::runtime_error);
  Waker->Fail = false;
  // Attaching updates the routing table, which waits for every reader to leave.
  auto Worker = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"W");
  SendValue(Worker->GetID(), 2);
  EXPECT_TRUE(WaitUntil([&] { return Worker->Count() == 1; }));
  Main->Detach();
  Waker->ProcessPending();
}

} // namespace
