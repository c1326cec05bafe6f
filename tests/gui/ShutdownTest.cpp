// Start-up and shutdown of the desktop program: the seams of the count database and the printer link,
// the start-up trace, and a shutdown that leaves the scale unlocked and joins the workers even while
// the scale handler is in the middle of a command.
#include "DesktopTestSupport.h"
#include "WaitFor.h"

#include "messaging/Logging.h"
#include "messaging/MessageSystem.h"
#include "scale/MS7391Handler.h"

#include <QLabel>

#include <fstream>
#include <iterator>

namespace {

class TFakePrinterLink : public IPrinterLinkState {
public:
  bool IsConnected() const override { return Connected; }
  bool IsBusy() const override { return Busy; }
  bool Connected = true;
  bool Busy = true;
};

std::string ReadAll(const std::filesystem::path& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

} // namespace

TEST_F(DesktopTest, ShutdownDuringACommandWaitsForItLeavesTheScaleUnlockedAndJoinsTheWorkers) {
  StoreSettings(1, u"enEN");
  StartEmulator(300);
  StartShell();
  ASSERT_TRUE(PumpUntil([] { return TMS7391::GetState() == msReady; }, 30000));
  TMS7391::Lock(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Sim->Locked() && TMS7391::GetState() == msReady; }, 10000));
  // The scale handler is now waiting for a slow answer when the program ends.
  TMS7391::GetDisplay(nullptr);
  ASSERT_TRUE(PumpUntil([] { return TMS7391::GetState() == msBusy; }, 10000));
  Shell->ShutDown();
  EXPECT_TRUE(Shell->ShutDownDone());
  EXPECT_TRUE(Shell->System().Terminated());
  // The scale takes its time to answer; the unlock was sent before the handlers went.
  EXPECT_TRUE(WaitFor([&] { return !Sim->Locked(); }, 10000)) << "the scale is left unlocked";
  // A second call changes nothing.
  Shell->ShutDown();
  Shell.reset();
  EXPECT_EQ(MessageSystem, nullptr);
  EXPECT_EQ(Settings, nullptr);
}

TEST_F(DesktopTest, ShutdownWithAnIdleScaleUnlocksIt) {
  StoreSettings(1, u"enEN");
  StartEmulator();
  StartShell();
  ASSERT_TRUE(PumpUntil([] { return TMS7391::GetState() == msReady; }, 30000));
  TMS7391::Lock(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Sim->Locked(); }, 10000));
  StartWindow(Quiet());
  // As closing the window does: the window goes first, then the handlers.
  Window.reset();
  Shell.reset();
  EXPECT_TRUE(WaitFor([&] { return !Sim->Locked(); }, 10000)) << "the scale is left unlocked";
}

TEST_F(DesktopTest, ThePrinterLinkIsCreatedUnlessSwitchedOffAndCountsInTheStatusBar) {
  StoreSettings(1, u"enEN");
  for (bool NoPrinter : {true, false}) {
    int Created = 0;
    TStartupOptions O;
    O.Switches.NoPrinter = NoPrinter;
    O.CreatePrinterLink = [&Created] {
      ++Created;
      return std::make_shared<TFakePrinterLink>();
    };
    bool DatabaseSawSettings = false;
    O.CreateCountDatabase = [&DatabaseSawSettings](TSettings& S) {
      DatabaseSawSettings = S.GetDatabase() == u"DKT.fdb" && Settings == &S;
      return std::make_shared<int>(1);
    };
    StartShell(std::move(O));
    EXPECT_EQ(Created, NoPrinter ? 0 : 1);
    EXPECT_EQ(Shell->PrinterLink() == nullptr, NoPrinter);
    EXPECT_TRUE(DatabaseSawSettings);
    EXPECT_TRUE(Shell->HasCountDatabase());
    TMainWindowOptions W = Quiet();
    W.PrinterLink = Shell->PrinterLink();
    StartWindow(W);
    Window->tmrCheckTimeoutTimer();
    // The scale is disconnected; a connected, busy printer link makes the program busy.
    const char16_t* Expected = NoPrinter ? u"Disconnected" : u"Busy";
    EXPECT_EQ(Window->StatusField(1)->text(), QString::fromStdU16String(Translate(Expected)));
    Window.reset();
    Shell.reset();
  }
}

TEST_F(DesktopTest, TheStartupTraceIsAppendedToAnExistingFileOnly) {
  const std::filesystem::path Trace = Folder / "serial.log";
  TStartupOptions O;
  O.Switches.SerialTrace = Trace;
  StartShell(O);
  EXPECT_FALSE(Shell->TraceOpen());
  EXPECT_FALSE(std::filesystem::exists(Trace)) << "the trace file is never created";
  Shell.reset();

  std::ofstream(Trace, std::ios::binary) << "x";
  StartShell(O);
  EXPECT_TRUE(Shell->TraceOpen());
  Shell.reset();
  const std::string Bytes = ReadAll(Trace);
  // "x", then "yyyy-mm-dd hh:mm:ss.zzz: deMemo Application Started" CR LF in UTF-16LE without a BOM.
  const std::u16string Line = u": deMemo Application Started\r\n";
  ASSERT_EQ(Bytes.size(), 1 + 2 * (23 + Line.size()));
  EXPECT_EQ(Bytes[0], 'x');
  std::u16string Text;
  for (size_t I = 1; I + 1 < Bytes.size(); I += 2)
    Text.push_back(static_cast<char16_t>(static_cast<uint8_t>(Bytes[I]) | static_cast<uint8_t>(Bytes[I + 1]) << 8));
  EXPECT_EQ(Text.substr(23), Line);
  EXPECT_EQ(Text[4], u'-');
  EXPECT_EQ(Text[10], u' ');
  EXPECT_EQ(Text[19], u'.');
}

TEST_F(DesktopTest, TheLogSwitchWritesEveryEntryToItsFile) {
  StoreSettings(1, u"enEN");
  StartShell();
  TMainWindowOptions O = Quiet();
  O.LogFile = Folder / "tabletender.log";
  StartWindow(O);
  TLogging::Warning("a warning for the log switch");
  Window.reset();
  const std::string Log = ReadAll(Folder / "tabletender.log");
  EXPECT_NE(Log.find("a warning for the log switch"), std::string::npos) << Log;
  EXPECT_NE(Log.find("warning"), std::string::npos);
}
