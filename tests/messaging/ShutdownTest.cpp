// Orderly shutdown and the main-thread loop: handlers detached last-registered first, a busy handler
// that outlasts its time-out, the callback, refusal of new endpoints, thread names, components, and
// messages that arrive while a processing method runs a nested loop.
#include "MessagingTestSupport.h"

#include <cstdlib>
#include <regex>

namespace {

using ShutdownTest = MessagingTest;

TEST_F(ShutdownTest, HandlersAreDetachedLastFirstAndTheCallbackRunsOnce) {
  std::mutex Lock;
  std::vector<std::string> Order;
  // Each handler is registered with AddMessageHandler so that ShutDown detaches it. Name is
  // captured by value because the detach callback outlives this call.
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
  // A second ShutDown does nothing, so its callback does not run and Calls stays 1.
  System->ShutDown([&](TMessageSystem&) { ++Calls; });
  EXPECT_EQ(Calls, 1);
  for (auto* H : {A.Get(), B.Get(), M.Get()}) {
    EXPECT_EQ(H->FDetachCount.load(), 1);
    EXPECT_EQ(H->GetEndPoint(), nullptr);
  }
  EXPECT_TRUE(System->Terminated());
  EXPECT_EQ(System->RouteCount(SID_TEST_RECORDER), 0u);
  // Detached in reverse order of registration: M, added last, goes first.
  EXPECT_EQ(Order, (std::vector<std::string>{"M", "B", "A"}));
  // A is detached, so its ID has no route any more.
  SendValue(A->GetID(), 1); // after shutdown: freed at once
  EXPECT_EQ(TCountedMessage::Live.load(), 0);
  try {
    // No new endpoint may be created once terminating; the requested name appears in the error
    // text.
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
  std::atomic<bool> Release{false};
  std::atomic<bool> Finished{false};
  std::mutex Lock;
  std::vector<std::string> Lines;
  // The busy method ends only once the time-out has been reported, however slow the machine.
  TMessageSystem::SetDebugOutSink([&](const UnicodeString& Line) {
    // Lines is guarded because the sink may be called on a thread other than the test's.
    std::lock_guard<std::mutex> L(Lock);
    Lines.push_back(UnicodeToUTF8(Line));
    Release = true;
  });
  Busy->SetOnMessage([&](TCountedMessage* M) {
    // Only value 1 blocks; value 2 returns at once, which lets Count reach 2 after the release.
    if (M->FValue != 1) return;
    Inside = true;
    while (!Release.load()) std::this_thread::yield();
    Finished = true;
  });
  SendValue(Busy->GetID(), 1);
  SendValue(Busy->GetID(), 2); // queued before the detach request, so still delivered
  // ShutDown must begin while the busy method runs, or no time-out would be reported.
  ASSERT_TRUE(WaitUntil([&] { return Inside.load(); }));
  System->ShutDown();
  // Cleared before the assertions so that no later debug line reaches a sink that refers to this
  // test's locals.
  TMessageSystem::SetDebugOutSink(nullptr);
  EXPECT_TRUE(Finished.load());
  EXPECT_EQ(Busy->Count(), 2u);
  EXPECT_EQ(Busy->FDetachCount.load(), 1);
  EXPECT_EQ(Quick->FDetachCount.load(), 1);
  // The endpoint finished the detach that the shutdown had stopped waiting for.
  EXPECT_EQ(Busy->GetEndPoint(), nullptr);
  ASSERT_EQ(Lines.size(), 1u);
  // "yyyy-mm-dd hh:nn:ss.zzz " then the text
  EXPECT_EQ(Lines[0].substr(23), " MessageHandler in endpoint [BUSY] did not shutdown in time...");
  // Index 4 follows the year and index 19 the seconds, so these spot-check the layout without
  // depending on the clock.
  EXPECT_EQ(Lines[0][4], '-');
  EXPECT_EQ(Lines[0][19], '.');
  EXPECT_EQ(TCountedMessage::Live.load(), 0);
}

TEST_F(ShutdownTest, MessagesSentWhileShuttingDownAreDeliveredOrFreed) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"SINK");
  System->AddMessageHandler(H);
  const TGUID Receiver = H->GetID();
  std::atomic<int> Started{0};
  std::atomic<bool> Stop{false};
  std::vector<std::thread> Senders;
  for (int P = 0; P < 2; ++P)
    Senders.emplace_back([&] {
      Started.fetch_add(1);
      while (!Stop.load()) {
        // A bounded backlog: the point is sending during the shutdown, not a queue without end.
        if (TCountedMessage::Live.load() > 1000) std::this_thread::yield();
        else SendValue(Receiver, 1);
      }
    });
  // More than 100 deliveries ensure the shutdown happens while both senders are still sending.
  ASSERT_TRUE(WaitUntil([&] { return Started.load() == 2 && H->Count() > 100; }));
  System->ShutDown();
  EXPECT_EQ(H->GetEndPoint(), nullptr);
  const size_t Delivered = H->Count();
  SendValue(Receiver, 2);
  Stop = true;
  for (auto& T : Senders) T.join();
  // The senders kept going after the detach, yet nothing more was delivered; every message after
  // it was freed, so nothing is live once they have joined.
  EXPECT_EQ(H->Count(), Delivered); // nothing after the detach
  EXPECT_EQ(TCountedMessage::Live.load(), 0);
}

TEST_F(ShutdownTest, ThreadNamesAndComponents) {
  EXPECT_EQ(System->GetThreadName(GetCurrentThreadID()), u"*MAIN*");
  TEndPoint* EP = System->GetThreadEndPoint(u"NAMED");
  EXPECT_EQ(System->GetThreadEndPoint(u"NAMED"), EP);
  // The endpoint thread records its own name, so this has to be waited for.
  EXPECT_TRUE(WaitUntil([&] { return System->GetThreadName(EP->ThreadID()) == u"NAMED"; }));
  // An unknown thread is named by its number padded with spaces; setting an empty name brings that
  // form back.
  EXPECT_EQ(System->GetThreadName(4242), u"4242   ");
  System->SetThreadName(4242, u"x");
  EXPECT_EQ(System->GetThreadName(4242), u"x");
  System->SetThreadName(4242, u"");
  EXPECT_EQ(System->GetThreadName(4242), u"4242   ");

  // With a zero time-out Require only reports the state. With WaitInfinite it blocks until the
  // other thread calls Ready about 20 ms later, and after that a zero time-out succeeds too.
  EXPECT_FALSE(System->Require("PART", 0));
  std::thread Later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    System->Ready("PART");
  });
  EXPECT_TRUE(System->Require("PART", WaitInfinite));
  Later.join();
  EXPECT_TRUE(System->Require("PART", 0));
  // Each component name maps to one event object.
  EXPECT_EQ(&System->ComponentEvent("PART"), &System->ComponentEvent("PART"));
}

TEST_F(ShutdownTest, MessagesArrivingDuringANestedLoopWaitForTheOuterMethodInOrder) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"");
  std::vector<int32_t> SeenInside;
  bool NestedWakeup = false;
  H->SetOnMessage([&](TCountedMessage* M) {
    if (M->FValue != 1) return;
    // A modal loop inside a processing method: later messages must wait for this method to return.
    std::thread([&] {
      for (int32_t V = 2; V <= 4; ++V) SendValue(H->GetID(), V);
    }).join();
    NestedWakeup = MainLoop->ProcessMessages(10000);
    for (const auto& E : H->Entries()) SeenInside.push_back(E.Value);
  });
  SendValue(H->GetID(), 1);
  ASSERT_TRUE(MainLoop->RunUntil([&] { return H->Count() == 4; }, 10000));
  EXPECT_TRUE(NestedWakeup);
  EXPECT_EQ(SeenInside, (std::vector<int32_t>{1}));
  std::vector<int32_t> Values;
  for (const auto& E : H->Entries()) Values.push_back(E.Value);
  EXPECT_EQ(Values, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(ShutdownTest, DebugLineGoesToStandardErrorOnlyWhenSwitchedOn) {
  // With no sink, debug lines go to standard error, and only while the variable is set.
  TMessageSystem::SetDebugOutSink(nullptr);
  unsetenv("TABLETENDER_DEBUG");
  testing::internal::CaptureStderr();
  System->DebugOut(u"quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("TABLETENDER_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  System->DebugOut("port %d", {3});
  const std::string Out = testing::internal::GetCapturedStderr();
  unsetenv("TABLETENDER_DEBUG");
  EXPECT_TRUE(std::regex_match(Out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} port 3\n)"))) << Out;
}

TEST_F(ShutdownTest, LoopOutsideMessageProcessingDispatchesAtOnce) {
  auto H = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"");
  // Joined before the loop runs, so the message is already queued when RunUntil starts; outside
  // any processing method it is dispatched at once.
  std::thread([&] { SendValue(H->GetID(), 9); }).join();
  EXPECT_TRUE(MainLoop->RunUntil([&] { return H->Count() == 1; }, 5000));
}

} // namespace
