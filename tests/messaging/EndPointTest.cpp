// Endpoints: attach and detach (also from inside a processing method), the attached notice and topology
// notices, registered handles, control-request errors, termination with queued messages, and the
// logging of handler failures.
#include "MessagingTestSupport.h"

#include "platform/Event.h"

namespace {

using EndPointTest = MessagingTest;

// Takes the recorder service so it receives the same messages as a good handler. Both its
// processing method and ProcessAttach throw, and each failure must be logged as a bug entry while
// the other handler still runs.
class TFailingHandler : public TMessageHandler {
  TT_CLASS(TFailingHandler, TMessageHandler)
  void ProcessCountedMessage(TCountedMessage*) { throw EConvertError(std::string_view("bad value")); }
  void ProcessAttach() override { throw ERangeError(std::string_view("attach failed")); }
};

// Count is atomic because the endpoint thread writes it while the test thread reads it. Receiver
// is read only after Count reaches 1.
class TAttachedWatcher : public TMessageHandler {
  TT_CLASS(TAttachedWatcher, TMessageHandler)
  void ProcessHandlerAttachedMessage(THandlerAttachedMessage* Msg) {
    Receiver = Msg->FReceiver;
    ++Count;
  }
  TGUID Receiver;
  std::atomic<int> Count{0};
};

// Live tracks how many instances exist, so a test can see when an endpoint frees a registered or
// refused message.
class TCountedAny : public TBaseMessage {
  TT_CLASS(TCountedAny, TBaseMessage)
  TCountedAny() { ++Live; }
  ~TCountedAny() override { --Live; }
  inline static std::atomic<int> Live{0};
};

// Remembers the instances of the registered-handle message it is given.
class THandleWatcher : public TMessageHandler {
  TT_CLASS(THandleWatcher, TMessageHandler)
  void ProcessCountedAny(TCountedAny* Msg) {
    std::lock_guard<std::mutex> Lock(FLock);
    Seen.push_back(Msg);
  }
  // Returns a copy under the lock because the endpoint thread appends to Seen.
  std::vector<const void*> Instances() {
    std::lock_guard<std::mutex> Lock(FLock);
    return Seen;
  }
  std::mutex FLock;
  std::vector<const void*> Seen;
};
TT_DEFINE_CLASS(TCountedAny)
TT_BEGIN_CLASS(TFailingHandler)
  TT_SERVICE(SID_TEST_RECORDER)
  TT_METHOD(ProcessCountedMessage)
TT_END_CLASS
TT_BEGIN_CLASS(TAttachedWatcher)
  TT_METHOD(ProcessHandlerAttachedMessage)
TT_END_CLASS
TT_BEGIN_CLASS(THandleWatcher)
  TT_PROCESS(ProcessCountedAny, TCountedAny)
TT_END_CLASS

TEST_F(EndPointTest, AttachedHandlerGetsTheAttachedNoticeAndTopologyIsAnnounced) {
  auto Log = TMessageHandler::CreateAndAttach<TLogCapture>(u"LOG");
  auto W = TMessageHandler::CreateAndAttach<TAttachedWatcher>(u"W");
  ASSERT_TRUE(WaitUntil([&] { return W->Count.load() == 1; }));
  EXPECT_EQ(W->Receiver, W->GetID());
  W->Detach();
  EXPECT_EQ(W->GetEndPoint(), nullptr);
  // The first topology entry is not checked. The next two must be W's addition followed by its
  // deletion.
  ASSERT_TRUE(WaitUntil([&] { return Log->Topology().size() >= 3; }));
  const auto T = Log->Topology();
  EXPECT_EQ(T[1], std::make_pair(W->GetID(), taAdded));
  EXPECT_EQ(T[2], std::make_pair(W->GetID(), taDeleted));
  EXPECT_EQ(System->RouteCount(W->GetID()), 0u);
}

TEST_F(EndPointTest, AttachToAnotherEndpointThanTheHandlerNamesIsRefused) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  TEndPoint* Other = System->GetThreadEndPoint(u"B");
  try {
    // H already belongs to endpoint A, so attaching it through B is refused.
    Other->AttachHandler(H, hadmSynchronous);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Endpoint already assigned!");
  }
}

TEST_F(EndPointTest, AttachAgainDetachesAndAttachesAnewButDirectReattachDoesNothing) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  TEndPoint* EP = H->GetEndPoint();
  // Attaching again to the same endpoint through the handler runs a full detach and attach, which
  // raises the counts to 1 and 2.
  H->Attach(EP);
  EXPECT_EQ(H->FDetachCount.load(), 1);
  EXPECT_EQ(H->FAttachCount.load(), 2);
  // Calling AttachHandler directly for a handler that is already attached leaves the attach count
  // at 2.
  EP->AttachHandler(H, hadmSynchronous);
  EXPECT_EQ(H->FAttachCount.load(), 2);
  SendValue(H->GetID(), 1);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 1; }));
  // The dummy that stood in during the detach is gone after the dispatch: one entry per GUID.
  ASSERT_TRUE(WaitUntil([&] { return System->RouteCount(H->GetID()) == 1; }));
}

TEST_F(EndPointTest, HandlerDetachedInsideItsOwnMethodIsNotCalledAgainAndReleasedAfterTheDispatch) {
  auto H = MakeCounted<TRecordingHandler>();
  TMessageHandler* Raw = H.Get();
  std::atomic<int> RefsInside{0};
  H->SetOnMessage([&](TCountedMessage*) {
    Raw->Detach();
    // Read right after Detach, while the dispatch still holds its own reference.
    RefsInside = Raw->RefCount();
  });
  H->Attach(System->GetThreadEndPoint(u"A"));
  auto Second = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  SendValue(SID_TEST_RECORDER, 1);
  SendValue(SID_TEST_RECORDER, 2);
  // Second receives both values. H receives only the first because it detached itself.
  ASSERT_TRUE(WaitUntil([&] { return Second->Count() == 2; }));
  EXPECT_EQ(H->Count(), 1u);
  EXPECT_GE(RefsInside.load(), 2); // still referenced by the endpoint inside the dispatch
  EXPECT_EQ(H->GetEndPoint(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Raw->RefCount() == 1; })); // only ours is left
  EXPECT_EQ(System->RouteCount(H->GetID()), 0u);
}

TEST_F(EndPointTest, RegisteredHandleDispatchesTheSameMessageEachTimeItIsSignalled) {
  auto W = TMessageHandler::CreateAndAttach<THandleWatcher>(u"H");
  TEndPoint* EP = W->GetEndPoint();
  TEvent Signal(rmAutoReset);
  // One message instance is registered, and each signal must dispatch that same instance without
  // freeing it.
  auto* Msg = TBaseMessage::CreateReceiver<TCountedAny>(W->GetID());
  EP->AddHandleAndMsg(Signal, Msg);
  for (int I = 1; I <= 3; ++I) {
    Signal.SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return W->Instances().size() == static_cast<size_t>(I); }));
  }
  for (const void* P : W->Instances()) EXPECT_EQ(P, Msg);
  EP->RemoveHandleAndMsg(InvalidOSHandle - 5); // never registered: nothing happens
  EP->RemoveHandleAndMsg(Signal.Handle());
  // Removing the registration frees the message, so Live drops to 0.
  ASSERT_TRUE(WaitUntil([] { return TCountedAny::Live.load() == 0; }));
  Signal.SetEvent();
  SendValue(NewGUID(), 0); // a round trip through the endpoint's queue
  // After removal, the signal no longer dispatches anything.
  EXPECT_EQ(W->Instances().size(), 3u);
}

TEST_F(EndPointTest, MainThreadEndpointRefusesHandles) {
  TEndPoint* Main = System->MainThreadEndPoint();
  TEvent Signal(rmAutoReset);
  try {
    Main->AddHandleAndMsg(Signal, new TCountedAny);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "AddHandleAndMsg: not supported for Main Thread endpoint.");
  }
  try {
    Main->RemoveHandleAndMsg(Signal.Handle());
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "RemoveHandleAndMsg: not supported for Main Thread endpoint.");
  }
  // Each refused call above must free the message it was given.
  EXPECT_EQ(TCountedAny::Live.load(), 0);
  // From another thread the request is posted and its failure swallowed.
  std::thread([&] { Main->AddHandleAndMsg(Signal, new TCountedAny); }).join();
  // Runs the main thread's loop until the posted request has failed and freed its message.
  EXPECT_TRUE(MainLoop->RunUntil([] { return TCountedAny::Live.load() == 0; }, 5000));
}

TEST_F(EndPointTest, ServiceListChangedOnlyOnTheEndpointThread) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  try {
    // Called from the test thread instead of the endpoint thread, so the assertion fails.
    H->GetEndPoint()->ServiceListChanged(H);
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.what()).find("Cannot update the Handler service list from another thread."), std::string::npos);
  }
}

TEST_F(EndPointTest, TerminatedEndpointFreesQueuedAndLaterMessagesWithoutDispatch) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  std::atomic<bool> Release{false};
  H->SetOnMessage([&](TCountedMessage*) { while (!Release.load()) std::this_thread::yield(); });
  SendValue(H->GetID(), 1);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 1; }));
  SendValue(H->GetID(), 2); // queued behind the busy method
  // Value 2 is already queued and value 3 arrives afterwards. Both must be freed without dispatch,
  // so the count stays 1 and Live reaches 0.
  H->GetEndPoint()->Terminate();
  SendValue(H->GetID(), 3); // arrives after termination
  // Released only after Terminate so that the busy method cannot take value 2 first.
  Release = true;
  ASSERT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; }));
  EXPECT_EQ(H->Count(), 1u);
}

TEST_F(EndPointTest, FailingMethodIsLoggedAndTheOtherHandlersStillRun) {
  auto Log = TMessageHandler::CreateAndAttach<TLogCapture>(u"LOG");
  auto Bad = TMessageHandler::CreateAndAttach<TFailingHandler>(u"A");
  auto Good = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  SendValue(SID_TEST_RECORDER, 1);
  ASSERT_TRUE(WaitUntil([&] { return Good->Count() == 1; }));
  auto Has = [&](const std::u16string& Text) {
    for (const auto& E : Log->Entries())
      if (E.Category == lcBug && E.Receiver == SID_LOG_SERVICE && E.Text == Text) return true;
    return false;
  };
  const UnicodeString AttachText = u"Exception: [ERangeError] with message [attach failed] while ProcessAttach in endpoint [A]";
  const UnicodeString ProcessText =
      u"Exception: [EConvertError] with message [bad value] while processing a [TCountedMessage] message";
  // Both failures must reach the log service as bug entries with these exact texts.
  EXPECT_TRUE(WaitUntil([&] { return Has(AttachText) && Has(ProcessText); })) << "entries: " << Log->Entries().size();
  EXPECT_EQ(Bad->GetEndPoint(), Good->GetEndPoint()); // the failed ProcessAttach did not stop the attach
}

TEST_F(EndPointTest, DetachAllDetachesEveryHandlerOfTheEndpoint) {
  auto A = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  auto B = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  TEndPoint* EP = A->GetEndPoint();
  EP->DetachAll();
  EXPECT_EQ(A->FDetachCount.load(), 1);
  EXPECT_EQ(B->FDetachCount.load(), 1);
  EXPECT_EQ(A->GetEndPoint(), nullptr);
  EXPECT_EQ(B->GetEndPoint(), nullptr);
  // With both handlers detached, the recorder service has no route left.
  EXPECT_EQ(System->RouteCount(SID_TEST_RECORDER), 0u);
}

TEST_F(EndPointTest, ReentrantAttachesTowardsEachOtherDoNotDeadlock) {
  // Two endpoint threads each attach a handler to the other's endpoint from inside a processing
  // method; reentrant waits serve their own control requests meanwhile.
  TEndPoint* EA = System->GetThreadEndPoint(u"A");
  TEndPoint* EB = System->GetThreadEndPoint(u"B");
  auto HA = MakeCounted<TRecordingHandler>();
  auto HB = MakeCounted<TRecordingHandler>();
  HA->Attach(EA);
  HB->Attach(EB);
  auto ForB = MakeCounted<TRecordingHandler>();
  auto ForA = MakeCounted<TRecordingHandler>();
  ForB->FADMode = hadmReentrant;
  ForA->FADMode = hadmReentrant;
  std::atomic<int> Arrived{0};
  // Makes both processing methods run at the same time, so each Attach waits on an endpoint whose
  // thread is itself inside a wait.
  auto Rendezvous = [&] {
    Arrived.fetch_add(1);
    while (Arrived.load() < 2) std::this_thread::yield();
  };
  HA->SetOnMessage([&](TCountedMessage*) { Rendezvous(); ForB->Attach(EB); });
  HB->SetOnMessage([&](TCountedMessage*) { Rendezvous(); ForA->Attach(EA); });
  SendValue(HA->GetID(), 1);
  SendValue(HB->GetID(), 2);
  EXPECT_TRUE(WaitUntil([&] { return ForA->FAttachCount.load() == 1 && ForB->FAttachCount.load() == 1; }));
}

} // namespace
