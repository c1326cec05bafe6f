// Endpoints beyond the plain paths: the asynchronous mode, a service list that changes, messages that
// arrive while a processing method waits for another endpoint, registered handles under a steady
// stream of messages, failing detach hooks, the fall-backs of failure logging, a worker thread that
// dies, and the wait for a thread that will not end.
#include "MessagingTestSupport.h"

#include "platform/Event.h"

#include <optional>
#include <regex>
#include <stdexcept>

namespace {

using EndPointModesTest = MessagingTest;

// Answers to its ID and the recorder service, plus one GUID that it may change on its endpoint thread.
class TMovingHandler : public TRecordingHandler {
  TT_CLASS(TMovingHandler, TRecordingHandler)
  std::vector<TGUID> GetServices() override {
    std::vector<TGUID> Services = inherited::GetServices();
    if (Extra) Services.push_back(*Extra);
    return Services;
  }
  std::optional<TGUID> Extra;
};

class TTick : public TBaseMessage {
  TT_CLASS(TTick, TBaseMessage)
};

// Counts without keeping anything, for floods.
class TCountingHandler : public TMessageHandler {
  TT_CLASS(TCountingHandler, TMessageHandler)
  void ProcessCountedMessage(TCountedMessage*) { Messages.fetch_add(1, std::memory_order_relaxed); }
  void ProcessTick(TTick*) { Ticks.fetch_add(1); }
  std::atomic<uint64_t> Messages{0};
  std::atomic<int> Ticks{0};
};

class TDetachFailing : public TMessageHandler {
  TT_CLASS(TDetachFailing, TMessageHandler)
  void ProcessDetach() override { throw ERangeError(std::string_view("detach failed")); }
};

class TThrowingHandler : public TMessageHandler {
  TT_CLASS(TThrowingHandler, TMessageHandler)
  void ProcessCountedMessage(TCountedMessage*) { throw EConvertError(std::string_view("bad value")); }
};

TT_DEFINE_CLASS(TMovingHandler)
TT_DEFINE_CLASS(TTick)
TT_BEGIN_CLASS(TCountingHandler)
  TT_METHOD(ProcessCountedMessage)
  TT_PROCESS(ProcessTick, TTick)
TT_END_CLASS
TT_DEFINE_CLASS(TDetachFailing)
TT_BEGIN_CLASS(TThrowingHandler)
  TT_METHOD(ProcessCountedMessage)
TT_END_CLASS

TEST_F(EndPointModesTest, AsynchronousAttachAndDetachReturnAtOnceAndTakeEffectLater) {
  auto H = MakeCounted<TRecordingHandler>();
  H->FADMode = hadmAsynchronous;
  TEndPoint* EP = System->GetThreadEndPoint(u"A");
  // Keep the endpoint busy so that neither request can have run when the call returns.
  auto Blocker = TMessageHandler::CreateAndAttach<TRecordingHandler>(EP);
  std::atomic<bool> Release{false};
  Blocker->SetOnMessage([&](TCountedMessage*) { while (!Release.load()) std::this_thread::yield(); });
  SendValue(Blocker->GetID(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Blocker->Count() == 1; }));

  H->Attach(EP);
  EXPECT_EQ(H->GetEndPoint(), EP);
  EXPECT_EQ(H->FAttachCount.load(), 0);
  Release = true;
  ASSERT_TRUE(WaitUntil([&] { return H->FAttachCount.load() == 1 && System->RouteCount(H->GetID()) == 1; }));
  SendValue(H->GetID(), 5);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 1; }));

  H->Detach();
  EXPECT_EQ(H->GetEndPoint(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return H->FDetachCount.load() == 1 && System->RouteCount(H->GetID()) == 0; }));
}

TEST_F(EndPointModesTest, ServiceListChangedMovesTheHandlerToItsNewGUIDs) {
  const TGUID Old = NewGUID(), New = NewGUID();
  auto H = MakeCounted<TMovingHandler>();
  H->Extra = Old;
  H->Attach(System->GetThreadEndPoint(u"A"));
  ASSERT_EQ(System->RouteCount(Old), 1u);
  TMovingHandler* Raw = H.Get();
  H->SetOnMessage([Raw, New](TCountedMessage* M) {
    if (M->FValue != 1) return;
    Raw->Extra = New; // on the endpoint thread, like every change of the handler's state
    Raw->GetEndPoint()->ServiceListChanged(IMessageHandler(Raw));
  });
  SendValue(H->GetID(), 1);
  ASSERT_TRUE(WaitUntil([&] { return System->RouteCount(New) == 1; }));
  EXPECT_EQ(System->RouteCount(Old), 0u);
  EXPECT_EQ(System->RouteCount(H->GetID()), 1u);
  EXPECT_EQ(System->RouteCount(SID_TEST_RECORDER), 1u);
  SendValue(Old, 2); // no longer routed: freed at once
  SendValue(New, 3);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 2; }));
  EXPECT_EQ(H->Entries()[1].Value, 3);
}

TEST_F(EndPointModesTest, MessagesArrivingDuringAReentrantWaitRunAfterTheMethodInOrder) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  TEndPoint* B = System->GetThreadEndPoint(u"B");
  auto Blocker = TMessageHandler::CreateAndAttach<TRecordingHandler>(B);
  std::atomic<bool> Release{false};
  Blocker->SetOnMessage([&](TCountedMessage*) { while (!Release.load()) std::this_thread::yield(); });
  auto Visitor = MakeCounted<TRecordingHandler>();
  Visitor->FADMode = hadmReentrant;

  std::atomic<bool> Sent{false};
  std::vector<int32_t> SeenInside;
  const TGUID Self = H->GetID();
  H->SetOnMessage([&](TCountedMessage* M) {
    if (M->FValue != 1) return;
    SendValue(Self, 2);
    SendValue(Self, 3);
    Sent = true;
    Visitor->Attach(B); // waits for the busy endpoint B, serving this thread's wake-ups meanwhile
    for (const auto& E : H->Entries()) SeenInside.push_back(E.Value);
  });
  SendValue(Blocker->GetID(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Blocker->Count() == 1; }));
  SendValue(Self, 1);
  // The method is stuck in its wait until B is released; its queue empties only by a nested wake-up.
  ASSERT_TRUE(WaitUntil([&] { return Sent.load() && !H->GetEndPoint()->MessagesPending(); }));
  EXPECT_EQ(H->Count(), 1u);
  Release = true;
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 3; }));
  EXPECT_EQ(SeenInside, (std::vector<int32_t>{1}));
  std::vector<int32_t> Values;
  for (const auto& E : H->Entries()) Values.push_back(E.Value);
  EXPECT_EQ(Values, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Visitor->FAttachCount.load(), 1);
}

TEST_F(EndPointModesTest, RegisteredHandleIsServedWhileMessagesKeepComing) {
  auto H = TMessageHandler::CreateAndAttach<TCountingHandler>(u"BUSY");
  TEvent Signal(rmAutoReset);
  H->GetEndPoint()->AddHandleAndMsg(Signal, TBaseMessage::CreateReceiver<TTick>(H->GetID()));
  std::atomic<bool> Stop{false};
  std::atomic<uint64_t> Sent{0};
  std::thread Flood([&] {
    while (!Stop.load()) {
      // A bounded backlog, so that the queue is never empty but never grows without end.
      if (Sent.load() - H->Messages.load() > 2000) {
        std::this_thread::yield();
        continue;
      }
      Sent.fetch_add(1);
      SendValue(H->GetID(), 0);
    }
  });
  EXPECT_TRUE(WaitUntil([&] { return H->Messages.load() > 5000; }, 30000));
  for (int I = 1; I <= 3; ++I) {
    Signal.SetEvent();
    EXPECT_TRUE(WaitUntil([&] { return H->Ticks.load() == I; }, 30000)) << I;
  }
  Stop = true;
  Flood.join();
  // The endpoint must stop watching the event before it is closed: a closed descriptor's number is
  // soon given to another object.
  EXPECT_TRUE(H->GetEndPoint()->RemoveHandleAndMsg(Signal.Handle(), hadmSynchronous, 30000));
  EXPECT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; }));
}

TEST_F(EndPointModesTest, FailingProcessDetachIsLoggedAndTheDetachCompletes) {
  auto Log = TMessageHandler::CreateAndAttach<TLogCapture>(u"LOG");
  auto H = TMessageHandler::CreateAndAttach<TDetachFailing>(u"A");
  H->Detach();
  EXPECT_EQ(H->GetEndPoint(), nullptr);
  EXPECT_EQ(System->RouteCount(H->GetID()), 0u);
  const UnicodeString Text = u"Exception: [ERangeError] with message [detach failed] while ProcessDetach in endpoint [A]";
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& E : Log->Entries())
      if (E.Category == lcBug && E.Text == Text) return true;
    return false;
  }));
}

// How the probe treats log entries: 0 passes them, 1 fails those about a failed processing method,
// 2 fails every entry.
std::atomic<int> ProbeMode{0};
void LogProbe(const TLogMessage& Entry) {
  const int Mode = ProbeMode.load();
  if (Mode == 2 || (Mode == 1 && Entry.FContent.find(u"while processing a") != UnicodeString::npos))
    throw std::runtime_error("log writer broken");
}
struct TProbeGuard {
  explicit TProbeGuard(int Mode) {
    ProbeMode = Mode;
    TLogging::SetEntryHook(&LogProbe);
  }
  ~TProbeGuard() { TLogging::SetEntryHook(nullptr); }
};

TEST_F(EndPointModesTest, FailureLoggingFallsBackToTheAddressEntryAndThenToTheDebugLine) {
  auto Log = TMessageHandler::CreateAndAttach<TLogCapture>(u"LOG");
  auto Bad = TMessageHandler::CreateAndAttach<TThrowingHandler>(u"A");
  TProbeGuard Probe(1);
  SendValue(Bad->GetID(), 1);
  const std::regex Fallback(R"(Exception: \[EConvertError\] with message \[bad value\] while trying to log message at \[\$[0-9A-Fa-f]+\])");
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& E : Log->Entries())
      if (E.Category == lcBug && std::regex_match(UnicodeToUTF8(E.Text), Fallback)) return true;
    return false;
  }));
  ProbeMode = 2;
  SendValue(Bad->GetID(), 2);
  EXPECT_TRUE(WaitUntil([&] { return HasLine(DebugLines(), " Exception on exception."); }));
  EXPECT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; }));
}

TEST_F(EndPointModesTest, BadFormatWhoseBugEntryFailsTooEndsAsADebugLine) {
  TProbeGuard Probe(2);
  EXPECT_NO_THROW(TLogging::Normal("value %d", {"not a number"}));
  EXPECT_TRUE(HasLine(DebugLines(), " Wrong parameters: value %d"));
  // A well-formed entry that fails reaches the caller like any failed call.
  EXPECT_THROW(TLogging::Normal("plain"), std::runtime_error);
}

// A thread endpoint whose wake-up handling fails outside any processing method.
class TDyingEndPoint : public TThreadEndPoint {
public:
  TDyingEndPoint() : TThreadEndPoint(u"DYING") {}
  ~TDyingEndPoint() override { Destroy(); }

protected:
  void ServeWakeups() override { throw std::runtime_error("wake-up failed"); }
};

TEST_F(EndPointModesTest, ExceptionEscapingAWorkerPassEndsTheThreadWithADebugLine) {
  auto EP = MakeCounted<TDyingEndPoint>();
  EP->QueueMessage(new TCountedMessage);
  EXPECT_TRUE(WaitUntil([&] { return HasLine(DebugLines(), " EXCEPTION IN WORKER THREAD: runtime_error: wake-up failed"); }));
  EXPECT_TRUE(WaitUntil([&] { return EP->Destroying(); }));
  EXPECT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; })); // freed undelivered
  EP->QueueMessage(new TCountedMessage); // after the end: freed at once
  EXPECT_EQ(TCountedMessage::Live.load(), 0);
}

TEST_F(EndPointModesTest, DestroyingAnEndpointWhoseThreadWillNotEndReportsTheWaitEvery2500ms) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"SLOW");
  const TThreadID ThreadID = H->GetEndPoint()->ThreadID();
  std::atomic<bool> Release{false};
  std::mutex Lock;
  std::vector<std::string> Lines;
  TMessageSystem::SetDebugOutSink([&](const UnicodeString& Line) {
    std::lock_guard<std::mutex> L(Lock);
    Lines.push_back(UnicodeToUTF8(Line));
    // Only the report lets the busy method end, so the wait is certain to outlast one period.
    if (Lines.back().find("Waiting for thread to exit") != std::string::npos) Release = true;
  });
  H->SetOnMessage([&](TCountedMessage*) { while (!Release.load()) std::this_thread::yield(); });
  SendValue(H->GetID(), 1);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 1; }));
  System.reset(); // no orderly shutdown: the destructor stops the endpoint as it is
  TMessageSystem::SetDebugOutSink(nullptr);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].substr(23), " Waiting for thread to exit: " + std::to_string(ThreadID));
}

} // namespace
