// The GUI bridge: delivery to a page on the GUI thread through the posted-event waker and through the
// headless loop, routing under the bridge, dispatch by name up the message's ancestors, forgetting
// destroyed pages, and the thread and double-registration checks.
#include "GuiTestSupport.h"

#include "base/Exceptions.h"
#include "gui/QtMainThreadWaker.h"
#include "gui/VCLHandler.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class TAlphaMessage : public TSenderMessage {
  TT_CLASS(TAlphaMessage, TSenderMessage)
  TAlphaMessage() { Live.fetch_add(1); }
  ~TAlphaMessage() override { Live.fetch_sub(1); }
  int32_t FValue = 0;
  inline static std::atomic<int> Live{0};
};
class TBetaMessage : public TAlphaMessage { // reaches the Alpha method by the walk
  TT_CLASS(TBetaMessage, TAlphaMessage)
};
class TOtherMessage : public TBaseMessage { // no page method
  TT_CLASS(TOtherMessage, TBaseMessage)
};
class TFailMessage : public TBaseMessage {
  TT_CLASS(TFailMessage, TBaseMessage)
};
TT_BEGIN_CLASS(TAlphaMessage)
  TT_PROPERTY(Value, FValue)
TT_END_CLASS
TT_DEFINE_CLASS(TBetaMessage)
TT_DEFINE_CLASS(TOtherMessage)
TT_DEFINE_CLASS(TFailMessage)

const TGUID SID_PAGE_GROUP{0x5D1C0A77, 0x2B1E, 0x4F60, {0x81, 0x22, 0x0B, 0x6A, 0x31, 0x9C, 0x40, 0x11}};

// A page as the desktop program writes one: a QObject with a class table of processing methods.
class TTestPage : public QObject, public TTypedObject {
  TT_CLASS(TTestPage, TTypedObject)

  struct TEntry {
    std::string Class;
    int32_t Value;
    TThreadID Thread;
  };

  explicit TTestPage(bool ADetachInDestructor = false) : FDetachInDestructor(ADetachInDestructor) {}
  ~TTestPage() override {
    if (FDetachInDestructor) VCLHandler->DetachComponent(this);
  }

  void ProcessAlphaMessage(TAlphaMessage* Msg) {
    Entries.push_back({Msg->ClassName(), Msg->FValue, GetCurrentThreadID()});
  }
  void ProcessFailMessage(TFailMessage*) {
    Entries.push_back({"Fail", 0, GetCurrentThreadID()});
    throw std::runtime_error("page failed");
  }

  std::vector<TEntry> Entries;
  bool FDetachInDestructor;
};
TT_BEGIN_CLASS(TTestPage)
  TT_METHOD(ProcessAlphaMessage)
  TT_METHOD(ProcessFailMessage)
TT_END_CLASS

// Pings itself through the message timer until it has seen Wanted pings, as pages do for periodic work.
class TPingingPage : public QObject, public TTypedObject {
  TT_CLASS(TPingingPage, TTypedObject)

  explicit TPingingPage(int AWanted) : FWanted(AWanted) { FID = VCLHandler->AttachComponent(this); }
  void Start() { TMessageTimer::Send(TBaseMessage::CreateReceiver<TPingMessage>(FID), 5); }
  void ProcessPingMessage(TPingMessage*) {
    Threads.push_back(GetCurrentThreadID());
    if (static_cast<int>(Threads.size()) < FWanted) Start();
  }

  std::vector<TThreadID> Threads;
  TGUID FID;
  int FWanted;
};
TT_BEGIN_CLASS(TPingingPage)
  TT_METHOD(ProcessPingMessage)
TT_END_CLASS

void SendAlpha(const TGUID& Receiver, int32_t Value) {
  auto* Msg = new TAlphaMessage;
  Msg->FValue = Value;
  Msg->SendTo(Receiver);
}

// A message system whose main thread is woken by Qt events (the desktop program) or by the
// headless loop (the command line), with the bridge attached as start-up attaches it.
class VCLHandlerTest : public ::testing::TestWithParam<bool> {
protected:
  bool QtLoop() const { return GetParam(); }
  void SetUp() override {
    std::unique_ptr<TMainThreadWaker> Waker;
    if (QtLoop()) {
      Waker = std::make_unique<TQtMainThreadWaker>();
    } else {
      auto Headless = std::make_unique<THeadlessWaker>();
      FHeadless = Headless.get();
      Waker = std::move(Headless);
    }
    System = std::make_unique<TMessageSystem>(std::move(Waker));
    VCLHandler = TMessageHandler::CreateAndAttach<TVCLHandler>(nullptr);
  }
  void TearDown() override {
    VCLHandler = nullptr;
    System.reset();
    EXPECT_EQ(TAlphaMessage::Live.load(), 0) << "messages leaked or freed twice";
  }
  // Serves the main thread's loop until Condition holds.
  bool Serve(const std::function<bool()>& Condition) {
    if (QtLoop()) return PumpUntil(Condition);
    return FHeadless->RunUntil(Condition, 10000);
  }
  // Serves whatever is queued for the main thread now.
  void Drain() {
    System->MainThreadEndPoint()->Waker().ProcessPending();
    if (QtLoop()) QCoreApplication::processEvents();
  }

  std::unique_ptr<TMessageSystem> System;
  THeadlessWaker* FHeadless = nullptr;
};

TEST_P(VCLHandlerTest, MessageFromAnotherThreadReachesThePageOnTheGuiThread) {
  TTestPage Page;
  const TGUID ID = VCLHandler->AttachComponent(&Page);
  ASSERT_FALSE(ID.IsEmpty());
  EXPECT_EQ(VCLHandler->ComponentID(&Page), ID);
  // Routed to the bridge as soon as AttachComponent returns.
  EXPECT_EQ(System->RouteCount(ID), 1u);
  std::thread Sender([&] {
    for (int32_t V = 1; V <= 3; ++V) SendAlpha(ID, V);
  });
  Sender.join();
  ASSERT_TRUE(Serve([&] { return Page.Entries.size() == 3; }));
  for (int32_t V = 1; V <= 3; ++V) {
    EXPECT_EQ(Page.Entries[V - 1].Value, V);
    EXPECT_EQ(Page.Entries[V - 1].Thread, GetCurrentThreadID());
  }
}

TEST_P(VCLHandlerTest, PagePingsItselfThroughTheMessageTimer) {
  auto Timer = TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT");
  ASSERT_TRUE(System->Require(TMessageTimer::ComponentName(), 10000));
  TPingingPage Page(3);
  Page.Start();
  ASSERT_TRUE(Serve([&] { return Page.Threads.size() == 3; }));
  for (TThreadID T : Page.Threads) EXPECT_EQ(T, GetCurrentThreadID());
  Timer->Detach();
}

TEST_P(VCLHandlerTest, DerivedClassUsesTheBaseMethodAndUnknownClassesAreIgnored) {
  TTestPage Page;
  const TGUID ID = VCLHandler->AttachComponent(&Page);
  (new TOtherMessage)->SendTo(ID);
  auto* Beta = new TBetaMessage;
  Beta->FValue = 7;
  Beta->SendTo(ID);
  SendAlpha(ID, 8);
  auto* Beta2 = new TBetaMessage; // now through the binding made for the first one
  Beta2->FValue = 9;
  Beta2->SendTo(ID);
  ASSERT_TRUE(Serve([&] { return Page.Entries.size() == 3; }));
  EXPECT_EQ(Page.Entries[0].Class, "TBetaMessage");
  EXPECT_EQ(Page.Entries[0].Value, 7);
  EXPECT_EQ(Page.Entries[1].Class, "TAlphaMessage");
  EXPECT_EQ(Page.Entries[2].Value, 9);
}

TEST_P(VCLHandlerTest, DestroyedPageLeavesTheRoutingTablesAndQueuedMessagesAreNotDelivered) {
  auto Page = std::make_unique<TTestPage>();
  auto Other = std::make_unique<TTestPage>();
  const TGUID ID = VCLHandler->AttachComponent(Page.get());
  const TGUID OtherID = VCLHandler->AttachComponent(Other.get());
  // Queued for the page, which then goes without saying goodbye.
  SendAlpha(ID, 1);
  Page.reset();
  EXPECT_EQ(VCLHandler->ComponentCount(), 1u);
  EXPECT_EQ(System->RouteCount(ID), 0u);
  EXPECT_EQ(System->RouteCount(OtherID), 1u);
  // After the page is gone the message has no route at all and is freed by Send.
  SendAlpha(ID, 2);
  SendAlpha(OtherID, 3);
  ASSERT_TRUE(Serve([&] { return Other->Entries.size() == 1; }));
  Drain();
  EXPECT_EQ(Other->Entries[0].Value, 3);
  EXPECT_EQ(TAlphaMessage::Live.load(), 0);
}

TEST_P(VCLHandlerTest, PageThatDetachesInItsDestructorIsDetachedOnce) {
  auto Page = std::make_unique<TTestPage>(true);
  TTestPage Stays;
  const TGUID ID = VCLHandler->AttachComponent(Page.get());
  VCLHandler->AttachComponent(&Stays);
  Page.reset();
  EXPECT_EQ(VCLHandler->ComponentCount(), 1u);
  EXPECT_EQ(System->RouteCount(ID), 0u);
  // Detaching a page that is not registered does nothing.
  VCLHandler->DetachComponent(&Stays);
  VCLHandler->DetachComponent(&Stays);
  EXPECT_EQ(VCLHandler->ComponentCount(), 0u);
}

TEST_P(VCLHandlerTest, SharedServiceReachesEveryPageEvenWhenOneFails) {
  TTestPage First, Second;
  const TGUID Services[] = {SID_PAGE_GROUP};
  VCLHandler->AttachComponent(&First, Services);
  VCLHandler->AttachComponent(&Second, Services);
  EXPECT_EQ(System->RouteCount(SID_PAGE_GROUP), 1u); // one endpoint: the bridge's
  (new TFailMessage)->SendTo(SID_PAGE_GROUP);
  SendAlpha(SID_PAGE_GROUP, 5);
  ASSERT_TRUE(Serve([&] { return First.Entries.size() == 2 && Second.Entries.size() == 2; }));
  EXPECT_EQ(First.Entries[0].Class, "Fail");
  EXPECT_EQ(Second.Entries[0].Class, "Fail");
  EXPECT_EQ(First.Entries[1].Value, 5);
  EXPECT_EQ(Second.Entries[1].Value, 5);
}

TEST_P(VCLHandlerTest, RegistrationChecksThreadAndDuplicates) {
  TTestPage Page;
  VCLHandler->AttachComponent(&Page);
  try {
    VCLHandler->AttachComponent(&Page);
    FAIL() << "a second registration must fail";
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.what()).find("Component already added."), std::string::npos);
  }
  std::string AttachError, DetachError;
  TTestPage Elsewhere;
  std::thread Other([&] {
    try {
      VCLHandler->AttachComponent(&Elsewhere);
    } catch (const EAssertionFailed& E) {
      AttachError = E.what();
    }
    try {
      VCLHandler->DetachComponent(&Page);
    } catch (const EAssertionFailed& E) {
      DetachError = E.what();
    }
  });
  Other.join();
  EXPECT_NE(AttachError.find("TVCLHandler.AttachComponent: Cannot be called from another thread"), std::string::npos);
  EXPECT_NE(DetachError.find("TVCLHandler.DetachComponent: Cannot be called from another thread"), std::string::npos);
  EXPECT_EQ(VCLHandler->ComponentCount(), 1u);
}

TEST_P(VCLHandlerTest, ShutdownDetachesThePagesAndTheBridge) {
  TTestPage First, Second;
  const TGUID A = VCLHandler->AttachComponent(&First);
  const TGUID B = VCLHandler->AttachComponent(&Second);
  ASSERT_EQ(System->RouteCount(IID_IVCLHandler), 1u);
  System->MainThreadEndPoint()->DetachAll();
  EXPECT_EQ(VCLHandler->ComponentCount(), 0u);
  EXPECT_EQ(VCLHandler->GetEndPoint(), nullptr);
  EXPECT_EQ(System->RouteCount(A), 0u);
  EXPECT_EQ(System->RouteCount(B), 0u);
  EXPECT_EQ(System->RouteCount(IID_IVCLHandler), 0u);
}

INSTANTIATE_TEST_SUITE_P(Loops, VCLHandlerTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "QtEvents" : "Headless"; });

TEST(QtMainThreadWakerTest, WakeupsFromOtherThreadsCoalesceIntoPostedEvents) {
  TQtMainThreadWaker Waker;
  std::atomic<int> Runs{0};
  Waker.SetWakeProcedure([&] { Runs.fetch_add(1); });
  std::thread Other([&] {
    for (int I = 0; I < 100; ++I) Waker.Wake();
  });
  Other.join();
  ASSERT_TRUE(PumpUntil([&] { return Runs.load() >= 1; }));
  QCoreApplication::processEvents();
  // One wake-up pending at a time: a hundred calls before the loop ran give one run.
  EXPECT_EQ(Runs.load(), 1);
  // Served directly, the posted event that follows finds nothing to do.
  Waker.Wake();
  Waker.ProcessPending();
  QCoreApplication::processEvents();
  EXPECT_EQ(Runs.load(), 2);
  Waker.Wake();
  ASSERT_TRUE(PumpUntil([&] { return Runs.load() == 3; }));
}

} // namespace
