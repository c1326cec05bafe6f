// Orderly shutdown and the main-thread loop: handlers detached last-registered first, a busy handler
// that outlasts its time-out, the callback, refusal of new endpoints, thread names, components, and
// messages that arrive while a processing method runs a nested loop.
#include "MessagingTestSupport.h"

namespace {

using ShutdownTest = MessagingTest;

TEST_F(ShutdownTest, HandlersAreDetachedLastFirstAndTheCallbackRunsOnce) {
  std::mutex Lock;
  std::vector<std::string> Order;
  auto Make = [&](const char16_t* EndPoint, std::string Name) {
    auto H = MakeCounted<TRecordingHandler>();
    H->FOnDetach = [&Lock, &Order, Name] {
      std::lock_guard<std::mutex> L(Lock);
      Order.push_back(Name);
    };
    H->Attach(EndPoint[0] ? System->GetThreadEndPoint(EndPoint) : System->MainThreadEndPoint());
    System->AddMessageHandler(H);
    return H;
  };
  auto A = Make(u"A", "A");
  auto B = Make(u"B", "B");
  auto M = Make(u"", "M");
  int Calls = 0;
  System->ShutDown([&](TMessageSystem& S) {
    EXPECT_EQ(&S, System.get());
    ++Calls;
  });
  System->ShutDown([&](TMessageSystem&) { ++Calls; });
  EXPECT_EQ(Calls, 1);
  for (auto* H : {A.Get(), B.Get(), M.Get()}) {
    EXPECT_EQ(H->FDetachCount.load(), 1);
    EXPECT_EQ(H->GetEndPoint(), nullptr);
  }
  EXPECT_TRUE(System->Terminated());
  EXPECT_EQ(System->RouteCount(SID_TEST_RECORDER), 0u);
  EXPECT_EQ(Order, (std::vector<std::string>{"M", "B", "A"}));
  SendValue(A->GetID(), 1); // after shutdown: freed at once
  EXPECT_EQ(TCountedMessage::Live.load(), 0);
  try {
    System->GetThreadEndPoint(u"LATE");
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Cannot get thread endpoint while terminating (LATE)");
  }
}

TEST_F(ShutdownTest, BusyHandlerOutlastingItsTimeoutIsReportedAndShutdownStillCompletes) {
  System->SetTerminateTimeoutPerHandle(100);
  auto Busy = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"BUSY");
  auto Quick = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"QUICK");
  System->AddMessageHandler(Busy);
  System->AddMessageHandler(Quick);
  std::atomic<bool> Inside{false};
  std::atomic<bool> Finished{false};
  Busy->SetOnMessage([&](TCountedMessage* M) {
    if (M->FValue != 1) return;
    Inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Finished = true;
  });
  SendValue(Busy->GetID(), 1);
  SendValue(Busy->GetID(), 2); // queued before the detach request, so still delivered
  ASSERT_TRUE(WaitUntil([&] { return Inside.load(); }));
  System->ShutDown();
  EXPECT_TRUE(Finished.load());
  EXPECT_EQ(Busy->Count(), 2u);
  EXPECT_EQ(Busy->FDetachCount.load(), 1);
  EXPECT_EQ(Quick->FDetachCount.load(), 1);
  const auto Lines = DebugLines();
  ASSERT_EQ(Lines.size(), 1u);
  // "yyyy-mm-dd hh:nn:ss.zzz " then the text
  EXPECT_EQ(Lines[0].substr(23), " MessageHandler in endpoint [BUSY] did not shutdown in time...");
  EXPECT_EQ(Lines[0][4], '-');
  EXPECT_EQ(Lines[0][19], '.');
  EXPECT_EQ(TCountedMessage::Live.load(), 0);
}

TEST_F(ShutdownTest, ThreadNamesAndComponents) {
  EXPECT_EQ(System->GetThreadName(GetCurrentThreadID()), u"*MAIN*");
  TEndPoint* EP = System->GetThreadEndPoint(u"NAMED");
  EXPECT_EQ(System->GetThreadEndPoint(u"NAMED"), EP);
  EXPECT_TRUE(WaitUntil([&] { return System->GetThreadName(EP->ThreadID()) == u"NAMED"; }));
  EXPECT_EQ(System->GetThreadName(4242), u"4242   ");
  System->SetThreadName(4242, u"x");
  EXPECT_EQ(System->GetThreadName(4242), u"x");
  System->SetThreadName(4242, u"");
  EXPECT_EQ(System->GetThreadName(4242), u"4242   ");

  EXPECT_FALSE(System->Require("PART", 0));
  std::thread Later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    System->Ready("PART");
  });
  EXPECT_TRUE(System->Require("PART", WaitInfinite));
  Later.join();
  EXPECT_TRUE(System->Require("PART", 0));
  EXPECT_EQ(&System->ComponentEvent("PART"), &System->ComponentEvent("PART"));
}

TEST_F(ShutdownTest, MessagesArrivingDuringANestedLoopWaitForTheOuterMethodInOrder) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"");
  std::vector<int32_t> SeenInside;
  H->SetOnMessage([&](TCountedMessage* M) {
    if (M->FValue != 1) return;
    // A modal loop inside a processing method: later messages must wait for this method to return.
    std::thread([&] {
      for (int32_t V = 2; V <= 4; ++V) SendValue(H->GetID(), V);
    }).join();
    MainLoop->RunUntil([] { return false; }, 50);
    for (const auto& E : H->Entries()) SeenInside.push_back(E.Value);
  });
  SendValue(H->GetID(), 1);
  ASSERT_TRUE(MainLoop->RunUntil([&] { return H->Count() == 4; }, 5000));
  EXPECT_EQ(SeenInside, (std::vector<int32_t>{1}));
  std::vector<int32_t> Values;
  for (const auto& E : H->Entries()) Values.push_back(E.Value);
  EXPECT_EQ(Values, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(ShutdownTest, LoopOutsideMessageProcessingDispatchesAtOnce) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"");
  std::thread([&] { SendValue(H->GetID(), 9); }).join();
  EXPECT_TRUE(MainLoop->RunUntil([&] { return H->Count() == 1; }, 5000));
}

} // namespace
