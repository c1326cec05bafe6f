// Routing and ownership: delivery to one endpoint, to several (a clone for all but one), to many
// receivers, and the freeing of messages that have no route.
#include "MessagingTestSupport.h"

namespace {

using SendTest = MessagingTest;

// Both sends end up with the same handler on the WORKER endpoint, one by its ID and one by the
// recorder service. Entries are expected in send order, and on the endpoint's thread rather than
// the test thread. The last wait checks ownership: the system deletes each message after dispatch,
// so the Live count falls back to zero.
TEST_F(SendTest, MessageReachesHandlerOnItsThreadAndIsFreedAfterDispatch) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"WORKER");
  SendValue(H->GetID(), 7);
  SendValue(SID_TEST_RECORDER, 8);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 2; }));
  const auto Entries = H->Entries();
  EXPECT_EQ(Entries[0].Value, 7);
  EXPECT_EQ(Entries[1].Value, 8);
  EXPECT_EQ(Entries[0].Thread, System->GetThreadEndPoint(u"WORKER")->ThreadID());
  EXPECT_NE(Entries[0].Thread, GetCurrentThreadID());
  EXPECT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; }));
}

TEST_F(SendTest, MessageWithoutRouteIsFreedAtOnce) {
  // NewGUID yields a receiver nobody is attached to, so the message has no route and is freed
  // before SendTo returns; that is why Live is checked at once and not with WaitUntil.
  SendValue(NewGUID(), 1);
  EXPECT_EQ(TCountedMessage::Live.load(), 0);
}

TEST_F(SendTest, ReceiverOnTwoEndpointsGetsTheMessageOnceAndACloneOnce) {
  auto A = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  auto B = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"B");
  // The route count goes by endpoint: A and B sit on different endpoints and give 2 here, while
  // two handlers on one endpoint give 1 further down.
  ASSERT_EQ(System->RouteCount(SID_TEST_RECORDER), 2u);
  auto* Msg = new TCountedMessage;
  Msg->FValue = 42;
  Msg->FSender = A->GetID();
  // Kept only as an address to compare with; once sent, the message belongs to the system and is
  // never read through this pointer.
  const TBaseMessage* Original = Msg;
  // Keep the original alive until both have looked at it, so addresses are not reused.
  std::atomic<int> Slot{0};
  std::atomic<int> Seen{0};
  std::atomic<bool> Release{false};
  std::vector<TGUID> Senders(2);
  auto Hold = [&](TCountedMessage* M) {
    // Slot hands each endpoint thread its own index in Senders, and Seen tells the test thread
    // that both have arrived and are holding.
    Senders[Slot.fetch_add(1)] = M->FSender;
    Seen.fetch_add(1);
    while (!Release.load()) std::this_thread::yield();
  };
  A->SetOnMessage(Hold);
  B->SetOnMessage(Hold);
  Msg->SendTo(SID_TEST_RECORDER);
  ASSERT_TRUE(WaitUntil([&] { return Seen.load() == 2; }));
  // Read while both handlers still hold their message, so the two instance addresses belong to
  // live objects.
  const auto EA = A->Entries();
  const auto EB = B->Entries();
  Release = true;
  ASSERT_EQ(EA.size(), 1u);
  ASSERT_EQ(EB.size(), 1u);
  EXPECT_EQ(EA[0].Value, 42);
  EXPECT_EQ(EB[0].Value, 42);
  EXPECT_NE(EA[0].Instance, EB[0].Instance);
  // Exactly one endpoint received the original and the other a clone; the sender checks below show
  // that the clone copies FSender.
  EXPECT_TRUE(EA[0].Instance == Original || EB[0].Instance == Original);
  EXPECT_EQ(Senders[0], A->GetID());
  EXPECT_EQ(Senders[1], A->GetID());
  EXPECT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; }));
}

class TLocalCounted : public TLocalMessage {
  TT_CLASS(TLocalCounted, TLocalMessage)
  TLocalCounted() { ++Live; }
  ~TLocalCounted() override { --Live; }
  inline static std::atomic<int> Live{0};
};
TT_DEFINE_CLASS(TLocalCounted)

TEST_F(SendTest, LocalMessageToReceiverOnTwoEndpointsRaisesAndIsFreed) {
  auto A = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  auto B = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"B");
  auto* Msg = new TLocalCounted;
  try {
    // Two endpoints need one clone, which a local message cannot supply, so the send throws; the
    // Live check after the catch shows the message is freed even then.
    Msg->SendTo(SID_TEST_RECORDER);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Local message could not be cloned.");
  }
  EXPECT_EQ(TLocalCounted::Live.load(), 0);
  // A single endpoint needs no clone.
  auto* One = new TLocalCounted;
  EXPECT_NO_THROW(One->SendTo(A->GetID()));
  EXPECT_TRUE(WaitUntil([] { return TLocalCounted::Live.load() == 0; }));
}

TEST_F(SendTest, SendToManyClonesForAllButTheFirstReceiver) {
  auto A = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  auto B = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  std::atomic<bool> Release{false};
  A->SetOnMessage([&](TCountedMessage*) { while (!Release.load()) std::this_thread::yield(); });

  auto* Msg = new TCountedMessage;
  Msg->FValue = 5;
  const TBaseMessage* Original = Msg;
  const TGUID Receivers[] = {A->GetID(), B->GetID(), NewGUID()};
  // The third receiver has no route; A gets the original and B a clone, as the instance checks
  // below show.
  Msg->SendToMany(Receivers);
  ASSERT_TRUE(WaitUntil([&] { return A->Count() == 1 && B->Count() == 1; }));
  EXPECT_EQ(A->Entries()[0].Instance, Original);
  EXPECT_NE(B->Entries()[0].Instance, Original);
  EXPECT_EQ(B->Entries()[0].Value, 5);
  Release = true;

  // One receiver: the message itself; an empty list: freed.
  auto* Single = new TCountedMessage;
  const TBaseMessage* SingleAddress = Single;
  Single->SendToMany({B->GetID()});
  ASSERT_TRUE(WaitUntil([&] { return B->Count() == 2; }));
  EXPECT_EQ(B->Entries()[1].Instance, SingleAddress);
  (new TCountedMessage)->SendToMany(std::span<const TGUID>());
  EXPECT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; }));
}

TEST_F(SendTest, TwoHandlersOfOneEndpointGetTheSameInstanceInAttachOrder) {
  auto First = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"W");
  auto Second = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"W");
  std::mutex Lock;
  std::vector<const TMessageHandler*> Order;
  // Order is guarded because it is written on W's thread and read on the test thread.
  First->SetOnMessage([&](TCountedMessage*) { std::lock_guard<std::mutex> L(Lock); Order.push_back(First.Get()); });
  Second->SetOnMessage([&](TCountedMessage*) { std::lock_guard<std::mutex> L(Lock); Order.push_back(Second.Get()); });
  EXPECT_EQ(System->RouteCount(SID_TEST_RECORDER), 1u);
  SendValue(SID_TEST_RECORDER, 3);
  // Waiting on Second is enough only if the handlers run in attach order, which the Order check
  // then confirms.
  ASSERT_TRUE(WaitUntil([&] { return Second->Count() == 1; }));
  EXPECT_EQ(First->Entries()[0].Instance, Second->Entries()[0].Instance);
  std::lock_guard<std::mutex> L(Lock);
  EXPECT_EQ(Order, (std::vector<const TMessageHandler*>{First.Get(), Second.Get()}));
}

TEST_F(SendTest, MainThreadHandlerRunsWhenTheMainLoopRuns) {
  // An empty endpoint name selects the main-thread endpoint.
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"");
  EXPECT_EQ(H->GetEndPoint(), System->MainThreadEndPoint());
  SendValue(H->GetID(), 1);
  // Nothing on the main-thread endpoint runs until the main loop is driven, so the count is still
  // zero right after the send.
  EXPECT_EQ(H->Count(), 0u);
  ASSERT_TRUE(MainLoop->RunUntil([&] { return H->Count() == 1; }, 5000));
  EXPECT_EQ(H->Entries()[0].Thread, GetCurrentThreadID());
}

} // namespace
