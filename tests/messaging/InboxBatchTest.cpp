// How an endpoint takes its inbox: the batch index over a taken chain (order, block boundaries, reuse),
// a long burst queued while the endpoint is busy, and dispatch after the routing records changed.
#include "MessagingTestSupport.h"

namespace {

using InboxTest = MessagingTest;

struct TNumberedItem : TFastFifoItem {
  explicit TNumberedItem(size_t N) : Number(N) {}
  size_t Number;
};

// A chain as TakeAll hands it over: items 0..Count-1 added in that order, so the newest comes first.
TFastFifoItem* MakeChain(std::vector<std::unique_ptr<TNumberedItem>>& Items, size_t Count) {
  Items.clear();
  TFastFifoItem* Head = nullptr;
  for (size_t I = 0; I < Count; ++I) {
    Items.push_back(std::make_unique<TNumberedItem>(I));
    Items.back()->FNext = Head;
    Head = Items.back().get();
  }
  return Head;
}

// Every position holds the item the chain has there; the oldest item sits at Count() - 1.
void ExpectIndexed(const TFastFifoBatch& Batch, size_t Count) {
  ASSERT_EQ(Batch.Count(), Count);
  for (size_t I = 0; I < Count; ++I)
    ASSERT_EQ(static_cast<TNumberedItem*>(Batch[I])->Number, Count - 1 - I) << "position " << I;
}

TEST(FastFifoBatch, IndexesTheChainNewestFirstAcrossBlockBoundaries) {
  constexpr size_t B = TFastFifoBatch::BlockSize;
  for (size_t Count : {size_t{0}, size_t{1}, B - 1, B, B + 1, 3 * B + 5}) {
    SCOPED_TRACE(Count);
    std::vector<std::unique_ptr<TNumberedItem>> Items;
    TFastFifoItem* Chain = MakeChain(Items, Count);
    TFastFifoBatch Batch;
    Batch.Assign(Chain);
    ExpectIndexed(Batch, Count);
    // The chain is read, never relinked.
    size_t Linked = 0;
    for (TFastFifoItem* Item = Chain; Item; Item = Item->FNext)
      ++Linked;
    EXPECT_EQ(Linked, Count);
  }
}

TEST(FastFifoBatch, ReusedAfterClearForShorterAndLongerChains) {
  constexpr size_t B = TFastFifoBatch::BlockSize;
  TFastFifoBatch Batch;
  std::vector<std::unique_ptr<TNumberedItem>> Items;
  // Long, then short with blocks kept, then long again after the blocks were given back.
  const struct {
    size_t Count;
    size_t KeepAfter;
  } Steps[] = {{2 * B + 3, 2 * B}, {7, 0}, {B + 9, 0}, {0, 0}, {5, B}};
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Count);
    Batch.Assign(MakeChain(Items, Step.Count));
    ExpectIndexed(Batch, Step.Count);
    Batch.Clear(Step.KeepAfter);
    EXPECT_EQ(Batch.Count(), 0u);
  }
}

TEST_F(InboxTest, BurstQueuedWhileTheEndpointIsBusyArrivesWholeAndInOrder) {
  // The endpoint is held inside a processing method while the producers queue far more than one
  // batch index keeps between batches; then a second, smaller burst reuses what is kept.
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"BURST");
  constexpr int Senders = 2;
  std::atomic<bool> Hold{true};
  std::atomic<bool> Held{false};
  std::vector<int> Next(Senders, 0);
  std::atomic<int> Errors{0};
  std::atomic<int> Received{0};
  H->SetOnMessage([&](TCountedMessage* M) {
    if (M->FValue < 0) {
      Held = true;
      while (Hold.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    if (M->FValue != Next[M->FProducer]) Errors.fetch_add(1);
    Next[M->FProducer] = M->FValue + 1;
    Received.fetch_add(1);
  });
  auto Burst = [&](int PerSender) {
    std::vector<std::thread> Threads;
    for (int P = 0; P < Senders; ++P)
      Threads.emplace_back([&H, P, PerSender] {
        for (int I = 0; I < PerSender; ++I) {
          auto* Msg = new TCountedMessage;
          Msg->FProducer = static_cast<uint32_t>(P);
          Msg->FValue = I;
          Msg->SendTo(H->GetID());
        }
      });
    for (auto& T : Threads)
      T.join();
  };

  SendValue(H->GetID(), -1);
  ASSERT_TRUE(WaitUntil([&] { return Held.load(); }));
  constexpr int First = 40000;
  Burst(First);
  EXPECT_TRUE(H->GetEndPoint()->MessagesPending());
  Hold = false;
  ASSERT_TRUE(WaitUntil([&] { return Received.load() == Senders * First; }, 60000));
  EXPECT_EQ(Errors.load(), 0);
  ASSERT_TRUE(WaitUntil([] { return TCountedMessage::Live.load() == 0; }));

  Next.assign(Senders, 0);
  Received = 0;
  Hold = true;
  Held = false;
  SendValue(H->GetID(), -1);
  ASSERT_TRUE(WaitUntil([&] { return Held.load(); }));
  constexpr int Second = 3000;
  Burst(Second);
  Hold = false;
  ASSERT_TRUE(WaitUntil([&] { return Received.load() == Senders * Second; }, 60000));
  EXPECT_EQ(Errors.load(), 0);
  H->Detach();
}

TEST_F(InboxTest, ARecordRebuiltDuringItsOwnDispatchServesTheNextMessage) {
  // The endpoint remembers the routing record it dispatched to last. Rebuilding the handler's records
  // from inside the dispatch frees that record once the dispatch is over; the next message to the
  // same receiver must find the new one.
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"REBUILD");
  TRecordingHandler* Raw = H.Get();
  H->SetOnMessage([Raw](TCountedMessage* M) {
    if (M->FValue == 1) Raw->GetEndPoint()->ServiceListChanged(IMessageHandler(Raw));
  });
  SendValue(H->GetID(), 1);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 1; }));
  SendValue(H->GetID(), 2);
  SendValue(SID_TEST_RECORDER, 3);
  ASSERT_TRUE(WaitUntil([&] { return H->Count() == 3; }));
  EXPECT_EQ(H->Entries()[1].Value, 2);
  EXPECT_EQ(H->Entries()[2].Value, 3);
  H->Detach();
}

} // namespace
