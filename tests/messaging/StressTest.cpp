// Concurrency under load: many producers into one endpoint (each message once, each producer's
// messages in order), attaching and detaching while messages flow, and a FIFO hammered directly.
#include "MessagingTestSupport.h"

namespace {

using StressTest = MessagingTest;

constexpr int Producers = 4;
constexpr int PerProducer = 20000;

TEST(FastFifo, ManyProducersOneConsumerLoseNothingAndKeepEachProducersOrder) {
  struct TItem : TFastFifoItem {
    int Producer;
    int Sequence;
  };
  class TCountingFifo : public TFastFifo {
  public:
    std::atomic<int> Notified{0};

  protected:
    void Notify() override { Notified.fetch_add(1); }
  } Fifo;
  std::vector<std::thread> Threads;
  for (int P = 0; P < Producers; ++P)
    Threads.emplace_back([&Fifo, P] {
      for (int I = 0; I < PerProducer; ++I) Fifo.AddItem(new TItem{{}, P, I});
    });
  std::vector<int> Next(Producers, 0);
  int Taken = 0, Batches = 0;
  while (Taken < Producers * PerProducer) {
    TFastFifoItem* Chain = Fifo.GetFifo();
    if (!Chain) {
      std::this_thread::yield();
      continue;
    }
    ++Batches;
    while (Chain) {
      auto* Item = static_cast<TItem*>(Chain);
      Chain = Chain->FNext;
      ASSERT_EQ(Item->Sequence, Next[Item->Producer]) << "producer " << Item->Producer;
      ++Next[Item->Producer];
      ++Taken;
      delete Item;
    }
  }
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Fifo.GetFifo(), nullptr);
  // One notification per transition from empty: never more than the batches taken (plus the one
  // that may follow the last take).
  EXPECT_LE(Fifo.Notified.load(), Batches + 1);
  EXPECT_EQ(Fifo.Notified.load(), static_cast<int>(Fifo.NotificationCount()));
}

TEST_F(StressTest, ManyProducersSendToOneEndpointEveryMessageOnceInOrderPerProducer) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"SINK");
  std::vector<int> Next(Producers, 0);
  std::atomic<int> Errors{0};
  std::atomic<int> Received{0};
  H->SetOnMessage([&](TCountedMessage* M) {
    // Runs on the endpoint thread only, so Next needs no lock.
    if (M->FValue != Next[M->FProducer]) Errors.fetch_add(1);
    Next[M->FProducer] = M->FValue + 1;
    Received.fetch_add(1);
  });
  std::vector<std::thread> Threads;
  for (int P = 0; P < Producers; ++P)
    Threads.emplace_back([&H, P] {
      for (int I = 0; I < PerProducer; ++I) {
        auto* Msg = new TCountedMessage;
        Msg->FProducer = static_cast<uint32_t>(P);
        Msg->FValue = I;
        Msg->SendTo(H->GetID());
      }
    });
  for (auto& T : Threads) T.join();
  ASSERT_TRUE(WaitUntil([&] { return Received.load() == Producers * PerProducer; }, 60000));
  EXPECT_EQ(Errors.load(), 0);
  ASSERT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; }));
  H->Detach();
  for (int P = 0; P < Producers; ++P) EXPECT_EQ(Next[P], PerProducer);
}

TEST_F(StressTest, AttachAndDetachWhileMessagesFlow) {
  // A steady receiver on the service, while a second handler keeps joining and leaving on another
  // endpoint. Every message reaches the steady one exactly once; the other gets some; none leak.
  auto Steady = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"STEADY");
  std::atomic<int> SteadyCount{0};
  std::vector<int> Next(2, 0);
  std::atomic<int> Errors{0};
  Steady->SetOnMessage([&](TCountedMessage* M) {
    if (M->FValue != Next[M->FProducer]) Errors.fetch_add(1);
    Next[M->FProducer] = M->FValue + 1;
    SteadyCount.fetch_add(1);
  });
  TEndPoint* Other = System->GetThreadEndPoint(u"OTHER");
  std::atomic<bool> Stop{false};
  std::atomic<int> Cycles{0};
  std::thread Churn([&] {
    while (!Stop.load()) {
      auto Visitor = MakeCounted<TRecordingHandler>();
      Visitor->Attach(Other);
      auto Local = MakeCounted<TRecordingHandler>();
      Local->Attach(Steady->GetEndPoint()); // same endpoint as the steady one
      Local->Detach();
      Visitor->Detach();
      Cycles.fetch_add(1);
    }
  });
  constexpr int PerSender = 5000;
  std::vector<std::thread> Senders;
  for (int P = 0; P < 2; ++P)
    Senders.emplace_back([&, P] {
      for (int I = 0; I < PerSender; ++I) {
        auto* Msg = new TCountedMessage;
        Msg->FProducer = static_cast<uint32_t>(P);
        Msg->FValue = I;
        Msg->SendTo(SID_TEST_RECORDER);
      }
    });
  for (auto& T : Senders) T.join();
  ASSERT_TRUE(WaitUntil([&] { return SteadyCount.load() == 2 * PerSender; }, 60000));
  Stop = true;
  Churn.join();
  EXPECT_EQ(Errors.load(), 0);
  EXPECT_GT(Cycles.load(), 0);
  ASSERT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; }));
}

TEST_F(StressTest, PingPongBetweenTwoEndpoints) {
  // Two handlers bounce one message back and forth; each hop crosses threads.
  auto A = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"PING");
  auto B = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"PONG");
  constexpr int Hops = 2000;
  auto Bounce = [](const TGUID& To) {
    return [To](TCountedMessage* M) {
      if (M->FValue >= Hops) return;
      auto* Next = new TCountedMessage;
      Next->FValue = M->FValue + 1;
      Next->SendTo(To);
    };
  };
  A->SetOnMessage(Bounce(B->GetID()));
  B->SetOnMessage(Bounce(A->GetID()));
  SendValue(A->GetID(), 0);
  ASSERT_TRUE(WaitUntil([&] { return A->Count() + B->Count() == Hops + 1; }, 60000));
  EXPECT_EQ(A->Count(), Hops / 2 + 1);
}

} // namespace
