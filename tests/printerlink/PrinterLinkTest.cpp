// The printer link on pseudo-terminals: the port it chooses and its line settings, receipts arriving
// through the port's data events, the timer that finishes a count 2 s after its last line, the store
// with serial blocks printed after their count, a store that fails or is absent, a port that goes away,
// and Stop.
#include "ReceiptTestSupport.h"
#include "SerialTestSupport.h"

#include "printerlink/RidudCounterPrinterLink.h"

#include <sys/file.h>
#include <termios.h>

#include <chrono>
#include <stdexcept>

namespace {

// Records what the link stores; fails while Failing is set.
class TFakeStore : public IReceiptStore {
public:
  // The store hands out ascending identifiers from 41, so the first stored count gets 41. The
  // tests expect 41 as the serial block's key and as DataID.
  int32_t StoreCount(const TReceipt& Count, TDateTime When) override {
    // It throws before recording anything, so a failed store leaves Counts and Times unchanged.
    if (Failing) throw std::runtime_error("the database is locked");
    Counts.push_back(Count);
    Times.push_back(When);
    return NextID++;
  }
  void StoreSerials(int32_t CountID, const std::vector<TReceiptSerial>& Serials) override {
    if (Failing) throw std::runtime_error("the database is locked");
    // The count identifier is kept with the block, so tests can check which count the block went
    // under.
    SerialBlocks.emplace_back(CountID, Serials);
  }

  bool Failing = false;
  int32_t NextID = 41;
  std::vector<TReceipt> Counts;
  std::vector<TDateTime> Times;
  std::vector<std::pair<int32_t, std::vector<TReceiptSerial>>> SerialBlocks;
};

class PrinterLinkTest : public ::testing::Test {
protected:
  // The fixture keeps a raw pointer to the waker before ownership moves into the message system;
  // RunUntil drives the loop through that pointer. The TIMEOUT timer handler is attached before
  // any link starts.
  void SetUp() override {
    auto Waker = std::make_unique<THeadlessWaker>();
    Loop = Waker.get();
    System = std::make_unique<TMessageSystem>(std::move(Waker));
    System->AddMessageHandler(IMessageHandler(TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT")));
  }
  // The link is stopped and released while the message system still exists; only then is the
  // system shut down and destroyed.
  void TearDown() override {
    if (Link) Link->Stop();
    Link.Reset();
    System->ShutDown();
    System.reset();
  }
  void StartLink(const std::string& DeclaredPort, std::shared_ptr<IReceiptStore> Store = nullptr) {
    Link = MakeCounted<TRidudCounterPrinterLink>(DeclaredPort, std::move(Store));
    // Each receipt is appended with its arrival time on the steady clock, so tests can measure
    // when it was delivered.
    Link->OnReceipt = [this](const TReceipt& R) {
      Receipts.push_back(R);
      ReceiptTimes.push_back(std::chrono::steady_clock::now());
    };
    Link->OnNotice = [this](const UnicodeString& Text) { Notices.push_back(UnicodeToUTF8(Text)); };
    Link->Start();
  }
  // Serves the main thread until Done holds or TimeoutMs passed.
  bool RunUntil(const std::function<bool()>& Done, int64_t TimeoutMs = 15000) {
    // Each inner call is given 50 ms. The outer loop checks the overall deadline between calls and
    // gives up once it has passed.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > Deadline) return false;
      Loop->RunUntil(Done, 50);
    }
    return true;
  }
  // Counts the notices that contain Part as a substring, so tests can check a message was said
  // exactly once.
  size_t NoticesWith(const std::string& Part) const {
    return static_cast<size_t>(std::count_if(Notices.begin(), Notices.end(),
                                             [&](const std::string& N) { return N.find(Part) != std::string::npos; }));
  }

  std::unique_ptr<TMessageSystem> System;
  THeadlessWaker* Loop = nullptr;
  TCountedPtr<TRidudCounterPrinterLink> Link;
  std::vector<TReceipt> Receipts;
  std::vector<std::chrono::steady_clock::time_point> ReceiptTimes;
  std::vector<std::string> Notices;
};

TEST_F(PrinterLinkTest, OpensTheDeclaredPortAt9600EightNoneOne) {
  TPtyPair Pty;
  StartLink(Pty.Path());
  ASSERT_TRUE(RunUntil([&] { return Link->GetConnected(); }));
  EXPECT_EQ(Link->PortPath(), Pty.Path());
  EXPECT_EQ(Link->Parser().Source(), "8753");
  EXPECT_EQ(NoticesWith("Listening for receipts on " + Pty.Path()), 1u);
  termios T{};
  ASSERT_EQ(tcgetattr(Pty.PortSide(), &T), 0);
  EXPECT_EQ(cfgetispeed(&T), B9600);
  EXPECT_EQ(cfgetospeed(&T), B9600);
  // The CSIZE bits must equal CS8. The next line requires no parity, one stop bit (CSTOPB clear)
  // and no hardware flow control.
  EXPECT_EQ(T.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(T.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // The port is held exclusively while the link has it.
  EXPECT_NE(flock(Pty.PortSide(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(PrinterLinkTest, ReceiptsArriveThroughThePortAndCountsGoToTheStoreAndOnResult) {
  TPtyPair Pty;
  auto Store = std::make_shared<TFakeStore>();
  std::vector<std::tuple<AnsiString, AnsiString, int32_t, int32_t>> Results; // source, currency, ID, rows
  StartLink(Pty.Path(), Store);
  // DataID arrives by reference; the handler records its value together with the source, the
  // currency and the row count.
  Link->OnResult = [&Results](const AnsiString& Source, const AnsiString& Currency, int32_t& DataID, const IMemDataSet& Data) {
    Results.emplace_back(Source, Currency, DataID, Data->GetRecordCount());
    EXPECT_EQ(Data->GetName(), u"Count");
  };
  ASSERT_TRUE(RunUntil([&] { return Link->GetConnected(); }));
  // The header, then the rest in pieces: lines split across arrivals.
  Pty.Put(R9416.substr(0, 7));
  // Only the first 7 bytes have arrived, so Busy turning true shows that a receipt began before
  // its first line was complete.
  ASSERT_TRUE(RunUntil([&] { return Link->GetBusy(); }));
  // The rest, added to a serial block, arrives in one piece, so the parser must join the split
  // line.
  Pty.Put(R9416.substr(7) + "SERIAL NUMBERS\nEUR 50 AB1234567*\n");
  ASSERT_TRUE(RunUntil([&] { return Receipts.size() == 2; }));
  EXPECT_EQ(Describe(Receipts[0]), "9416 EUR [500x10=5000] total=5000 ok");
  EXPECT_EQ(Describe(Receipts[1]), "9416  [] total=- ok EUR:5000:AB1234567* +follows");
  EXPECT_FALSE(Link->GetBusy());
  // The count became one stored row; the serial block printed after it went under its identifier.
  ASSERT_EQ(Store->Counts.size(), 1u);
  EXPECT_EQ(Store->Counts[0].Lines, (std::vector<TReceiptLine>{{500, 10, 5000}}));
  ASSERT_EQ(Store->SerialBlocks.size(), 1u);
  // 41 is the first identifier the fake store hands out, so the block went under the count stored
  // just before it.
  EXPECT_EQ(Store->SerialBlocks[0].first, 41);
  EXPECT_EQ(Store->SerialBlocks[0].second, (std::vector<TReceiptSerial>{{"EUR", 5000, "AB1234567*"}}));
  ASSERT_EQ(Results.size(), 2u);
  // Only the first result is checked: source, currency, identifier 41 and one row.
  EXPECT_EQ(Results[0], std::make_tuple(AnsiString("9416"), AnsiString("EUR"), 41, 1));
  EXPECT_EQ(Link->DataID(), 41);
  EXPECT_EQ(NoticesWith("not stored"), 0u);
}

TEST_F(PrinterLinkTest, A630TCountIsFinishedByTheTimerTwoSecondsAfterItsLastLine) {
  TPtyPair Pty;
  auto Store = std::make_shared<TFakeStore>();
  StartLink(Pty.Path(), Store);
  ASSERT_TRUE(RunUntil([&] { return Link->GetConnected(); }));
  const auto Sent = std::chrono::steady_clock::now();
  Pty.Put(R630T);
  ASSERT_TRUE(RunUntil([&] { return !Receipts.empty(); }));
  // Nothing follows R630T, so the receipt must come from the timer, no sooner than ReadyDelayMs
  // after sending.
  EXPECT_GE(ReceiptTimes[0] - Sent, std::chrono::milliseconds(TReceiptParser::ReadyDelayMs));
  EXPECT_EQ(Describe(Receipts[0]),
            "630-T EUR [500x10=5000 1000x2=2000] total=7000 ok EUR:5000:AB1234567* EUR:1000:CD7654321 @2024-05-01 12:30");
  EXPECT_FALSE(Link->GetBusy());
  // One stored count with its serial numbers and the receipt's own time.
  ASSERT_EQ(Store->Counts.size(), 1u);
  EXPECT_EQ(Store->Counts[0].Serials.size(), 2u);
  // The stored time is the one printed on the receipt, not the time of storing.
  EXPECT_EQ(Store->Times[0], EncodeDateTime(2024, 5, 1, 12, 30, 0, 0));
  // The serial numbers went in with the count's own row, so no separate block was stored.
  EXPECT_TRUE(Store->SerialBlocks.empty());
}

TEST_F(PrinterLinkTest, WithoutAStoreTheLinkSaysSoOnceAndGoesOn) {
  TPtyPair Pty;
  StartLink(Pty.Path());
  ASSERT_TRUE(RunUntil([&] { return Link->GetConnected(); }));
  Pty.Put(R8753 + R9416);
  ASSERT_TRUE(RunUntil([&] { return Receipts.size() == 2; }));
  EXPECT_EQ(NoticesWith("No count database"), 1u);
  // With no store, no identifier is assigned and DataID stays 0.
  EXPECT_EQ(Link->DataID(), 0);
}

TEST_F(PrinterLinkTest, AFailingStoreIsReportedOnceAndTheLinkKeepsReading) {
  TPtyPair Pty;
  auto Store = std::make_shared<TFakeStore>();
  Store->Failing = true;
  StartLink(Pty.Path(), Store);
  ASSERT_TRUE(RunUntil([&] { return Link->GetConnected(); }));
  // The serial block cannot go under a count that was not stored; it is stored on its own later.
  Pty.Put(R8753 + R9416 + "SERIAL\nEUR 50 AB1\nTHANK YOU\n");
  ASSERT_TRUE(RunUntil([&] { return Receipts.size() == 3; }));
  EXPECT_EQ(NoticesWith("cannot be stored (the database is locked)"), 1u);
  EXPECT_TRUE(Store->Counts.empty());
  Store->Failing = false;
  Pty.Put(R5897);
  ASSERT_TRUE(RunUntil([&] { return Receipts.size() == 4; }));
  // After recovery there is one "stored again" notice. Only R5897 is stored, so the receipts that
  // failed earlier are not retried.
  EXPECT_EQ(NoticesWith("stored again"), 1u);
  ASSERT_EQ(Store->Counts.size(), 1u);
  EXPECT_EQ(Store->Counts[0].Source, "5897");
}

TEST_F(PrinterLinkTest, ASerialBlockAfterAFailedCountIsStoredAsItsOwnCount) {
  TPtyPair Pty;
  auto Store = std::make_shared<TFakeStore>();
  StartLink(Pty.Path(), Store);
  ASSERT_TRUE(RunUntil([&] { return Link->GetConnected(); }));
  Store->Failing = true;
  Pty.Put(R9416);
  ASSERT_TRUE(RunUntil([&] { return Receipts.size() == 1; }));
  Store->Failing = false;
  Pty.Put("SERIAL\nEUR 50 AB1\nTHANK YOU\n");
  ASSERT_TRUE(RunUntil([&] { return Receipts.size() == 2; }));
  // The count before the block was not stored, so the block goes through StoreCount as a count
  // without lines, not through StoreSerials.
  EXPECT_TRUE(Store->SerialBlocks.empty());
  ASSERT_EQ(Store->Counts.size(), 1u);
  EXPECT_TRUE(Store->Counts[0].Lines.empty());
  EXPECT_EQ(Store->Counts[0].Serials, (std::vector<TReceiptSerial>{{"EUR", 5000, "AB1"}}));
}

TEST_F(PrinterLinkTest, APortThatGoesAwayIsClosedAndSaidOnce) {
  TPtyPair Pty;
  StartLink(Pty.Path());
  ASSERT_TRUE(RunUntil([&] { return Link->GetConnected(); }));
  // Closing the master side makes the port fail under the link.
  Pty.CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return !Link->GetConnected(); }));
  EXPECT_EQ(NoticesWith("stopped working"), 1u);
}

TEST_F(PrinterLinkTest, AnAdapterOfProlificIsChosenAndOthersAreLeftAlone) {
  TPtyPair Other, Adapter;
  // This port is declared with a maker the link does not choose.
  DeclarePort({Other.Path(), "04D8", "000A", ""});
  StartLink("");
  // A port whose maker is unknown (it may be the scale) is not taken.
  Loop->RunUntil([] { return false; }, TRidudCounterPrinterLink::OpenDelayMs * 4);
  EXPECT_FALSE(Link->GetConnected());
  // The adapter is declared only now and is found on a later look, because no port is open yet.
  DeclarePort({Adapter.Path(), "067B", "2303", "Prolific Technology Inc."});
  // The ports are looked at again while none is open.
  ASSERT_TRUE(RunUntil([&] { return Link->GetConnected(); }));
  EXPECT_EQ(Link->PortPath(), Adapter.Path());
}

TEST_F(PrinterLinkTest, StopClosesThePort) {
  TPtyPair Pty;
  StartLink(Pty.Path());
  ASSERT_TRUE(RunUntil([&] { return Link->GetConnected(); }));
  Link->Stop();
  EXPECT_FALSE(Link->GetConnected());
  // After Stop, the port's lock has been released, so the test can take an exclusive non-blocking
  // lock itself.
  EXPECT_EQ(flock(Pty.PortSide(), LOCK_EX | LOCK_NB), 0);
}

TEST(PrinterLinkCountDataSet, HoldsTheRowsUnderTheCountSchema) {
  // One record per line, with denomination, count and value fields, checked here on the first
  // record.
  const IMemDataSet DS = TRidudCounterPrinterLink::CountDataSet({{500, 10, 5000}, {1000, 2, 2000}});
  ASSERT_EQ(DS->GetRecordCount(), 2);
  TMemRecord* R = DS->First();
  EXPECT_EQ(R->GetIntField(fldCountDenom), 500);
  EXPECT_EQ(R->GetIntField(fldCountCount), 10);
  EXPECT_EQ(R->GetIntField(fldCountValue), 5000);
  EXPECT_EQ(CountDetailsJson({{500, 10, 5000}, {1000, 2, 2000}}),
            "[{\"denom\":500,\"count\":10,\"value\":5000},{\"denom\":1000,\"count\":2,\"value\":2000}]");
  // An empty list gives an empty JSON array.
  EXPECT_EQ(CountDetailsJson({}), "[]");
}

} // namespace
