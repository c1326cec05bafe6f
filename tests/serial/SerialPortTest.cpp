// The serial port component against pseudo-terminals: its property rules and texts, the ring across
// its wrap and when full, Recieve with and without OnlyAll, the resumable line-end search, Send with
// its time-outs, Purge, hang-up, the events on the main thread, the trace, and the port listing filters.
#include "SerialTestSupport.h"

#include "serial/Serial.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

// Each test gets its own message system whose headless waker is kept as MainLoop, so events posted
// to the main thread can be pumped on demand. Port is the component under test. Traces holds the
// type and transfer count of every debug event, guarded by TraceLock because Traced reads it while
// the port may still be reporting.
class SerialPortTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The raw pointer is taken before the waker is moved into the message system, which then owns
    // it; MainLoop stays usable until System is reset in TearDown.
    auto Waker = std::make_unique<THeadlessWaker>();
    MainLoop = Waker.get();
    System = std::make_unique<TMessageSystem>(std::move(Waker));
  }
  void TearDown() override {
    // The port is released before the message system is shut down and freed, so the port never
    // outlives the system it was made under.
    Port.reset();
    System->ShutDown();
    System.reset();
  }
  void Open(const TPtyPair& Pty) {
    Port = std::make_unique<TSerial>();
    // Only the event type and transfer count are kept, with the data pointer ignored, so Traced
    // can match pairs such as (deRecv, 14400).
    Port->OnDebugInfo = [this](TSerial*, TDebugEventType Type, const uint8_t*, int32_t, int32_t Transfer) {
      std::lock_guard<std::mutex> Lock(TraceLock);
      Traces.emplace_back(Type, Transfer);
    };
    // The component addresses ports by number; PortNumberOf gives the number that stands for the
    // pseudo-terminal's path.
    Port->SetCOMPort(PortNumberOf(Pty.Path()));
    Port->SetActive(true);
  }
  // The ring must hold exactly Count bytes; a count that overshoots does not satisfy the wait.
  bool WaitForCount(int32_t Count, int64_t TimeoutMs = 10000) {
    return WaitFor([&] { return Port->RxBufferCount() == Count; }, TimeoutMs);
  }
  // Recieve runs with OnlyAll true, so it yields either all Count bytes or the shorter length it
  // returns when the wait ends; the string is cut to that length.
  std::string Take(int32_t Count, int32_t Timeout = 10000) {
    std::string S(static_cast<size_t>(Count), '\0');
    S.resize(static_cast<size_t>(Port->Recieve(S.data(), Count, Timeout, true)));
    return S;
  }
  // True once any recorded event matches both the type and the transfer count.
  bool Traced(TDebugEventType Type, int32_t Transfer) {
    std::lock_guard<std::mutex> Lock(TraceLock);
    return std::find(Traces.begin(), Traces.end(), std::make_pair(Type, Transfer)) != Traces.end();
  }

  std::unique_ptr<TMessageSystem> System;
  THeadlessWaker* MainLoop = nullptr;
  std::unique_ptr<TSerial> Port;
  std::mutex TraceLock;
  std::vector<std::pair<TDebugEventType, int32_t>> Traces;
};

// Returns the message of a std::exception raised by F, or "(nothing raised)", so each expectation
// compares plain texts. Exceptions not derived from std::exception pass through.
std::string ExceptionTextOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const std::exception& E) {
    return E.what();
  }
  return "(nothing raised)";
}

TEST_F(SerialPortTest, PropertyRulesAndTheirTexts) {
  TSerial S;
  // With a 65536-byte receive buffer, the expected limits are half and three quarters of it: 32768
  // and 49152.
  S.SetRxBufferSize(65536);
  EXPECT_EQ(S.XOffLimit(), 32768);
  EXPECT_EQ(S.XOnLimit(), 49152);
  // Flags are compared as whole values: switching OutX on and RTS to handshake must turn 0x1011
  // into 0x2111.
  EXPECT_EQ(S.Flags(), 0x1011u);
  EXPECT_EQ(S.DTR(), sDTREnable);
  EXPECT_EQ(S.RTS(), sRTSEnable);
  S.SetOutX(true);
  S.SetRTS(sRTSHandshake);
  EXPECT_EQ(S.Flags(), 0x2111u);
  EXPECT_TRUE(S.OutX());
  // Each case pairs a call on the unopened component with the exact text it must raise, so any
  // change of wording fails here.
  const struct {
    std::function<void()> Call;
    const char* Text;
  } Cases[] = {
      {[&] { S.SetBaudRate(299); }, "TSerial: Baudrate value invalid"},
      {[&] { S.SetByteSize(9); }, "TSerial: ByteSize value invalid"},
      {[&] { S.SetByteSize(4); }, "TSerial: ByteSize value invalid"},
      {[&] { S.SetTxBufferSize(0); }, "TSerial: TxBufferSize value invalid"},
      {[&] { S.SetRxBufferSize(0); }, "TSerial: RxBufferSize value invalid"},
      {[&] { S.Send("x", 100); }, "TSerial: Cannot change Send method while inactive."},
      {[&] { S.Recieve(nullptr, 1, 0, false); }, "TSerial: Cannot change Recieve method while inactive."},
      {[&] { S.RecieveLine("\n", 0); }, "TSerial: Cannot change Recieve method while inactive."},
      {[&] { S.Purge(true, true); }, "TSerial: Cannot change Purge method while inactive."},
      {[&] { (void)S.RxBufferCount(); }, "TSerial: Cannot change RxBufferCount property while inactive."},
  };
  for (const auto& Case : Cases) EXPECT_EQ(ExceptionTextOf(Case.Call), Case.Text);

  TPtyPair Pty;
  Open(Pty);
  EXPECT_TRUE(Port->Active());
  // An open port has a real descriptor behind Handle; closing must put InvalidOSHandle back, as
  // the end of this test checks.
  EXPECT_NE(Port->Handle(), InvalidOSHandle);
  // While the port is active, its number and buffer sizes are locked, unlike the baud rate below.
  EXPECT_EQ(ExceptionTextOf([&] { Port->SetCOMPort(2); }), "TSerial: Cannot change COMPort property while active.");
  EXPECT_EQ(ExceptionTextOf([&] { Port->SetRxBufferSize(10); }), "TSerial: Cannot change RxBufferSize property while active.");
  EXPECT_EQ(ExceptionTextOf([&] { Port->SetTxBufferSize(10); }), "TSerial: Cannot change TxBufferSize property while active.");
  // The baud rate is applied at once while open.
  Port->SetBaudRate(57600);
  termios T{};
  // The setting is read back through the test's own descriptor of the port side, so it proves the
  // terminal itself changed.
  ASSERT_EQ(tcgetattr(Pty.PortSide(), &T), 0);
  EXPECT_EQ(cfgetospeed(&T), speed_t(B57600));
  EXPECT_TRUE(Traced(deConnect, 0));
  Port->SetActive(false);
  EXPECT_TRUE(Traced(deDisconnect, 0));
  EXPECT_EQ(Port->Handle(), InvalidOSHandle);
}

TEST_F(SerialPortTest, OpeningAPortThatIsNotThereOrIsHeldFails) {
  TSerial S;
  // Opening this number must fail with code 2 and leave Active false.
  S.SetCOMPort(987654);
  EXPECT_EQ(ExceptionTextOf([&] { S.SetActive(true); }), "(Low level): CreateFile failed with code 2");
  EXPECT_FALSE(S.Active());
  TPtyPair Pty;
  Open(Pty);
  TSerial Second;
  Second.SetCOMPort(PortNumberOf(Pty.Path()));
  // A second open of a port the fixture already holds fails with code 16. The text goes on after
  // that code, so only its start is matched, with rfind at 0.
  EXPECT_EQ(ExceptionTextOf([&] { Second.SetActive(true); }).rfind("(Low level): CreateFile failed with code 16. ", 0), 0u);
  EXPECT_FALSE(Second.Active());
}

TEST_F(SerialPortTest, RingDeliversInOrderAcrossItsWrap) {
  TPtyPair Pty;
  Open(Pty);
  std::string First(60000, '\0');
  // The pattern repeats every 251 bytes, so a byte delivered out of place or twice shows as a
  // mismatch.
  for (size_t I = 0; I < First.size(); ++I) First[I] = static_cast<char>(I % 251);
  // Put blocks until everything is written, so the writer runs on its own thread while Take drains
  // the port.
  std::thread Writer([&] { Pty.Put(First); });
  EXPECT_EQ(Take(60000), First);
  Writer.join();
  const std::string Second = "across the end of the ring and on from its start";
  std::string Long;
  // 300 copies of the 48-byte text give 14400 bytes. They follow the 60000 already read, so this
  // block is the one that runs over the end of the ring.
  for (int I = 0; I < 300; ++I) Long += Second;
  Pty.Put(Long);
  EXPECT_EQ(Take(static_cast<int32_t>(Long.size())), Long);
  // The single Recieve call behind Take is traced with the full 14400.
  EXPECT_TRUE(Traced(deRecv, static_cast<int32_t>(Long.size())));
}

TEST_F(SerialPortTest, FullRingLeavesTheRestInTheDriverUntilThereIsRoom) {
  TPtyPair Pty;
  Open(Pty);
  // RingSize + 20000 bytes cannot all fit in the ring, so part of them has to wait in the driver.
  // Multiplying by 13 cycles through all 256 byte values.
  std::string Data(TSerial::RingSize + 20000, '\0');
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>((I * 13) % 256);
  std::thread Writer([&] { Pty.Put(Data); });
  // The ring counts as full at RingSize - 1 bytes; the count must stop there while the writer is
  // still blocked.
  ASSERT_TRUE(WaitForCount(TSerial::RingSize - 1));
  // Taking 30000 bytes makes room, and the bytes held in the driver must then follow in order.
  std::string Got = Take(30000);
  Got += Take(static_cast<int32_t>(Data.size()) - 30000);
  Writer.join();
  EXPECT_TRUE(Got == Data);
}

TEST_F(SerialPortTest, RecieveWithAndWithoutOnlyAll) {
  TPtyPair Pty;
  Open(Pty);
  Pty.Put("abc");
  ASSERT_TRUE(WaitForCount(3));
  char Buffer[16];
  // With OnlyAll, 10 bytes are wanted but only 3 are at hand: after 50 ms the call gives 0 and
  // leaves all 3 in the ring.
  EXPECT_EQ(Port->Recieve(Buffer, 10, 50, true), 0); // expired: nothing taken
  EXPECT_EQ(Port->RxBufferCount(), 3);
  EXPECT_EQ(Port->Recieve(Buffer, 10, 0, true), 0);
  EXPECT_EQ(Port->Recieve(Buffer, 2, 0, true), 2); // enough at hand
  // Without OnlyAll, the 1 remaining byte is returned at once instead of waiting for 10.
  EXPECT_EQ(Port->Recieve(Buffer, 10, 50, false), 1); // what there is
  EXPECT_EQ(Buffer[0], 'c');
  // A wait that more bytes end.
  std::thread Later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Pty.Put("12");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Pty.Put("345");
  });
  EXPECT_EQ(Take(5), "12345");
  Later.join();
}

TEST_F(SerialPortTest, RecieveLineFindsLineEndsSplitOverArrivalsAndTheRingEnd) {
  TPtyPair Pty;
  Open(Pty);
  Pty.Put("first\r");
  ASSERT_TRUE(WaitForCount(6));
  // The ring holds "first\r" with no "\n" yet, so the call gives an empty string and consumes
  // nothing.
  EXPECT_EQ(Port->RecieveLine("\r\n", 0), "");
  EXPECT_EQ(Port->RecieveLine("\r\n", 50), ""); // timed out: the ring untouched
  EXPECT_EQ(Port->RxBufferCount(), 6);
  std::thread Later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Pty.Put("\nsecond");
  });
  // The "\n" arrives after "\r" has already been searched, so the search must match a line end
  // split across two arrivals.
  EXPECT_EQ(Port->RecieveLine("\r\n", 10000), "first");
  Later.join();
  ASSERT_TRUE(WaitForCount(6));
  // The two line-end bytes dropped after the line are traced as a purge of 2, and "second" stays
  // behind.
  EXPECT_TRUE(Traced(dePurge, 2));
  EXPECT_EQ(Take(6), "second");
  // A line end at the very start gives an empty line and removes only the line end.
  Pty.Put("\r\nX");
  ASSERT_TRUE(WaitForCount(3));
  EXPECT_EQ(Port->RecieveLine("\r\n", 1000), "");
  EXPECT_EQ(Port->RxBufferCount(), 1);
  EXPECT_EQ(Take(1), "X");
  // A line end that straddles the end of the ring: "first\r\n", "second" and "\r\nX" were read so far,
  // so after the fill "a" is the ring's second-last byte, "\r" its last and "\n" its first.
  const int32_t Used = 7 + 6 + 3;
  // 16 bytes read plus a fill of RingSize - 18 come to RingSize - 2. So "a" and "\r" take the
  // ring's last two slots, and "\n" wraps round to the first.
  const std::string Fill(static_cast<size_t>(TSerial::RingSize - Used - 2), 'f');
  std::thread Writer([&] { Pty.Put(Fill); });
  EXPECT_EQ(Take(static_cast<int32_t>(Fill.size())), Fill);
  Writer.join();
  Pty.Put("a\r\nb");
  // The search must join the "\r" at the ring's end with the "\n" at its start; only "a" is
  // returned, and "b" stays in the ring.
  EXPECT_EQ(Port->RecieveLine("\r\n", 10000), "a");
  EXPECT_EQ(Take(1), "b");
}

TEST_F(SerialPortTest, SendAndItsTimeOut) {
  TPtyPair Pty;
  Open(Pty);
  Port->Send("hello", 1000);
  EXPECT_EQ(Pty.Take(5), "hello");
  Port->Send("", 1000); // nothing
  // Nobody reads the device side: its queue fills.
  const std::string Block(1024 * 1024, 'x');
  // With the last argument false, a time-out is reported instead of raised. The result is
  // negative, and once the sign bit is cleared it must still be above zero.
  const int32_t Count = Port->Send(Block.data(), static_cast<int32_t>(Block.size()), 100, false);
  EXPECT_LT(Count, 0);
  EXPECT_GT(Count & 0x7FFFFFFF, 0);
  // The string form raises on the same time-out.
  EXPECT_EQ(ExceptionTextOf([&] { Port->Send(Block, 100); }), "TSerial: Send method timed out");
}

TEST_F(SerialPortTest, PurgeDiscardsWhatWasReceived) {
  TPtyPair Pty;
  Open(Pty);
  Pty.Put("abc");
  ASSERT_TRUE(WaitForCount(3));
  // Purge(false, true) leaves the 3 received bytes in place, and its trace carries 3.
  Port->Purge(false, true);
  EXPECT_EQ(Port->RxBufferCount(), 3);
  EXPECT_TRUE(Traced(dePurge, 3));
  // Purge(true, false) empties the ring, and its trace carries 0.
  Port->Purge(true, false);
  EXPECT_EQ(Port->RxBufferCount(), 0);
  EXPECT_TRUE(Traced(dePurge, 0));
  // After a purge, the ring still takes new data and delivers it.
  Pty.Put("d");
  EXPECT_EQ(Take(1), "d");
}

TEST_F(SerialPortTest, HangUpIsReportedInsteadOfSilence) {
  TPtyPair Pty;
  Open(Pty);
  Pty.Put("bye");
  ASSERT_TRUE(WaitForCount(3));
  // Closing the device side hangs up the pseudo-terminal; the 3 bytes already in the ring must
  // still come out first.
  Pty.CloseMaster();
  EXPECT_EQ(Take(3), "bye"); // what came before is still delivered
  // A further wait must raise rather than end quietly. The text is searched rather than compared,
  // since it may say more.
  const std::string Text = ExceptionTextOf([&] { Take(1, 10000); });
  EXPECT_NE(Text.find("TSerial: The port stopped delivering data"), std::string::npos) << Text;
  EXPECT_TRUE(Port->Active()); // the client closes it
  Port->SetActive(false);
}

TEST_F(SerialPortTest, AReaderThatFailsIsHeardByAClientThatReadsWithoutWaiting) {
  TPtyPair Pty;
  Port = std::make_unique<TSerial>();
  std::atomic<int> Events{0};
  // No fixture Open is used here, so no trace callback is set; only data events are counted.
  Port->OnDataRecieved = [&](TSerial*) { ++Events; };
  Port->SetCOMPort(PortNumberOf(Pty.Path()));
  Port->SetActive(true);
  Pty.Put("ab");
  // The main loop, where events are delivered, runs until an event has come and both bytes are in
  // the ring.
  ASSERT_TRUE(MainLoop->RunUntil([&] { return Events.load() > 0 && Port->RxBufferCount() == 2; }, 10000));
  const int Before = Events.load();
  Pty.CloseMaster();
  // The failure comes as a data event, and reads without waiting deliver what is left, then raise.
  EXPECT_TRUE(MainLoop->RunUntil([&] { return Events.load() > Before; }, 10000));
  char Buffer[4];
  // Timeout 0 without OnlyAll still hands over the 2 bytes left; only the next call raises.
  EXPECT_EQ(Port->Recieve(Buffer, 4, 0, false), 2);
  std::string Text = ExceptionTextOf([&] { Port->Recieve(Buffer, 1, 0, false); });
  EXPECT_NE(Text.find("stopped delivering data"), std::string::npos) << Text;
  Text = ExceptionTextOf([&] { Port->RecieveLine("\r\n", 0); });
  EXPECT_NE(Text.find("stopped delivering data"), std::string::npos) << Text;
}

TEST(SerialPortList, DeclaredPortsAreListedWhileTheyExistAndEachDeviceOnce) {
  // The directory name carries the process id, so runs at the same time each use their own
  // directory.
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / ("tt-declared-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  const std::string Device = (Dir / "device").string(), Link = (Dir / "link").string(),
                    Stale = (Dir / "stale").string();
  // A one-byte regular file serves as the device. Link points at it, and Stale points at a path
  // that is never made.
  std::ofstream(Device).put('\n');
  std::filesystem::create_symlink(Device, Link);
  std::filesystem::create_symlink(Dir / "gone", Stale);
  // Blanks around entries and their parts are no part of them.
  const std::vector<TDeclaredPort> Parsed = ParseDeclaredPorts(" " + Stale + " = 04d8 : 000a ;" + Link + "=04D8:000A; " + Device + " ");
  ASSERT_EQ(Parsed.size(), 3u);
  EXPECT_EQ(Parsed[0].Path, Stale);
  EXPECT_EQ(Parsed[0].ProductID, "000A");
  EXPECT_EQ(Parsed[2].Path, Device);
  for (const TDeclaredPort& P : Parsed) DeclarePort(P);
  std::vector<std::string> Listed;
  const IMemDataSet Ports = ListComPorts();
  for (TMemRecord* R : Ports->All()) {
    const std::string File = UnicodeToUTF8(R->GetUnicodeStringField(fldComPortFile));
    // Only entries under this test's directory are kept, since other ports may be listed as well.
    if (File.rfind(Dir.string(), 0) == 0) Listed.push_back(File);
  }
  // The stale link is left out (it would be tried for ever before the live one); the device and its
  // link are one port, under the first path declared.
  EXPECT_EQ(Listed, std::vector<std::string>{Link});
  std::filesystem::remove_all(Dir);
}

TEST_F(SerialPortTest, DataEventsRunOnTheMainThread) {
  TPtyPair Pty;
  Port = std::make_unique<TSerial>();
  std::atomic<int> Recieved{0}, Transmitted{0};
  std::atomic<bool> OnMain{true};
  // Main is the test's own thread, which runs the loop below. Each handler checks that it runs
  // there; the receive handler also checks that it was given this port.
  const TThreadID Main = GetCurrentThreadID();
  Port->OnDataRecieved = [&](TSerial* S) {
    OnMain = OnMain && GetCurrentThreadID() == Main && S == Port.get();
    ++Recieved;
  };
  Port->OnDataTransmitted = [&](TSerial*) {
    OnMain = OnMain && GetCurrentThreadID() == Main;
    ++Transmitted;
  };
  Port->SetCOMPort(PortNumberOf(Pty.Path()));
  Port->SetActive(true);
  Pty.Put("ping");
  EXPECT_TRUE(MainLoop->RunUntil([&] { return Recieved.load() > 0; }, 10000));
  Port->Send("pong", 1000);
  EXPECT_TRUE(MainLoop->RunUntil([&] { return Transmitted.load() > 0; }, 10000));
  EXPECT_TRUE(OnMain.load());
  char Buffer[4];
  EXPECT_EQ(Port->Recieve(Buffer, 4, 1000, true), 4); // the event did not take the bytes
}

TEST(SerialPortList, EnumerateComPortsFiltersByManufacturerAndIdentifiers) {
  // Declared ports are listed while their paths exist.
  for (const char* P : {"/tmp/tt-enum-a", "/tmp/tt-enum-b", "/tmp/tt-enum-c"}) std::ofstream(P).put('\n');
  DeclarePort({"/tmp/tt-enum-a", "04D8", "000A", "Prolific Technology Inc."});
  // Entry b has no identifiers and no maker, yet it must still pass the "Prolific" filter below.
  DeclarePort({"/tmp/tt-enum-b", "", "", ""});
  DeclarePort({"/tmp/tt-enum-c", "067B", "2303", "Other Maker"});
  // Only this test's names are gathered, into a set, so neither the order nor other ports matter.
  const auto Names = [](const std::vector<std::pair<UnicodeString, int32_t>>& List) {
    std::set<UnicodeString> S;
    for (const auto& [Name, Number] : List)
      if (Name.find(u"tt-enum") != UnicodeString::npos) S.insert(Name);
    return S;
  };
  std::vector<std::pair<UnicodeString, int32_t>> List;
  // Filtering on part of the maker's name keeps a and the identifier-less b, and drops c.
  EXPECT_TRUE(TSerial::EnumerateComPorts(List, u"Prolific", u""));
  EXPECT_EQ(Names(List), (std::set<UnicodeString>{u"Serial port (/tmp/tt-enum-a)", u"Serial port (/tmp/tt-enum-b)"}));
  for (const auto& [Name, Number] : List)
    if (Name == u"Serial port (/tmp/tt-enum-a)") {
      EXPECT_EQ(Number, PortNumberOf("/tmp/tt-enum-a"));
    }
  const size_t Before = List.size();
  // The vendor and product ids joined as "067B2303" match only c. The new entries are appended
  // after the earlier ones, which are then cut off by erase.
  EXPECT_TRUE(TSerial::EnumerateComPorts(List, u"", u"067B2303")); // appended, not cleared
  EXPECT_GT(List.size(), Before);
  List.erase(List.begin(), List.begin() + static_cast<ptrdiff_t>(Before));
  EXPECT_EQ(Names(List), (std::set<UnicodeString>{u"Serial port (/tmp/tt-enum-c)"}));
}

} // namespace
