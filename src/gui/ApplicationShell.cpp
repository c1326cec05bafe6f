// The start-up order and its reverse. Steps of the original platform that nothing here uses (the code
// region of the interface proxies, the PDF engine's and the exporters' tables) have no counterpart.
#include "gui/ApplicationShell.h"

#include "dataset/Locales.h"
#include "gui/DataSetList.h"
#include "gui/GuiTranslation.h"
#include "gui/Language.h"
#include "gui/QtMainThreadWaker.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "scale/MS7391Messages.h"
#include "serial/PortList.h"
#include "serial/SerialHandler.h"
#include "shell/Settings.h"
#include "shell/Translations.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/file.h>

// Receives the answers to the commands of the shutdown on the main-thread endpoint.
class TShutdownRequester : public TMessageHandler {
  TT_CLASS(TShutdownRequester, TMessageHandler)

  void ProcessMS7391ResponseMessage(TMS7391ResponseMessage* Msg) {
    ++FAnswers;
    FLastState = Msg->FState;
  }
  int FAnswers = 0;
  TMS7391CommandState FLastState = csSuccess;
};
TT_BEGIN_CLASS(TShutdownRequester)
  TT_METHOD(ProcessMS7391ResponseMessage)
TT_END_CLASS

namespace {

// Serves the GUI thread's events (the main-thread endpoint among them) until Done or TimeoutMs.
bool ServeUntil(const std::function<bool()>& Done, int64_t TimeoutMs) {
  QElapsedTimer Timer;
  Timer.start();
  QTimer Tick;
  Tick.start(5);
  while (!Done()) {
    if (Timer.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

} // namespace

TApplicationShell::TApplicationShell(TStartupOptions Options) : FOptions(std::move(Options)) {
  try {
    Start();
  } catch (...) {
    ShutDown();
    FreeGlobals();
    throw;
  }
}

TApplicationShell::~TApplicationShell() {
  ShutDown();
  FreeGlobals();
}

void TApplicationShell::Start() {
  // 1. The locale list.
  if (FOptions.LocalesInBackground)
    FLocalesBuilder = std::thread([this] {
      try {
        FLocales = std::make_unique<TLocales>();
      } catch (...) {
        // Built again on the GUI thread by CompleteLocales, where the error reaches the user.
      }
    });
  else
    CompleteLocales();
  // 4. The message system; its main-thread endpoint is served from Qt's event loop and its
  // constructor names this thread "*MAIN*".
  FSystem = std::make_unique<TMessageSystem>(std::make_unique<TQtMainThreadWaker>());
  // 5. The timer, registered so that shutdown detaches it first.
  FSystem->AddMessageHandler(IMessageHandler(TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT")));
  // 6. The serial handler. Ports given with --port join the ports discovery lists.
  if (!FOptions.Switches.Port.empty()) DeclarePort({FOptions.Switches.Port, "04D8", "000A", ""});
  TMessageHandler::CreateAndAttach<TSerialHandler>(u"SERIAL");
  // 7. The scale handler; its attach waits for "TIMER", which step 5 made ready.
  if (FOptions.PortLister)
    TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName, FOptions.PortLister);
  else
    TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName);
  // 10. The settings, and the language in use (the system's when none is stored).
  FSettings = FOptions.SettingsFile.empty() ? std::make_unique<TSettings>()
                                            : std::make_unique<TSettings>(FOptions.SettingsFile);
  Settings = FSettings.get();
  FSettings->Load();
  ApplyStoredLanguage();
  SetCaptionLookup([](const QString& Key) { return QString::fromStdU16String(Translate(Key.toStdU16String())); });
  SetDataSetListTranslator([](UnicodeStringView Key) { return Translate(Key); });
  // 11. The GUI bridge on the main-thread endpoint.
  VCLHandler = TMessageHandler::CreateAndAttach<TVCLHandler>(nullptr);
  FRequester = TMessageHandler::CreateAndAttach<TShutdownRequester>(UnicodeStringView());
  // 12. The count database object.
  if (FOptions.CreateCountDatabase) FCountDatabase = FOptions.CreateCountDatabase(*FSettings);
  // 13. The printer link, unless switched off.
  if (!FOptions.Switches.NoPrinter && FOptions.CreatePrinterLink) FPrinterLink = FOptions.CreatePrinterLink();
  // 15. The start-up trace.
  OpenTrace();
}

void TApplicationShell::CompleteLocales() {
  if (FLocalesBuilder.joinable()) FLocalesBuilder.join();
  if (!FLocales) FLocales = std::make_unique<TLocales>();
  if (Locales == FLocales.get()) return;
  Locales = FLocales.get();
  // What the settings' Load does for the current locale, when the list was not there yet.
  if (TLocale* Current = Locales->GetCurrentLocale()) {
    Current->FormatSettings.ShortTimeFormat = u"hh:mm";
    Current->FormatSettings.LongTimeFormat = u"hh:mm:ss";
  }
}

void TApplicationShell::OpenTrace() {
  const std::filesystem::path& File = FOptions.Switches.SerialTrace;
  if (File.empty()) return;
  // Appended to, never created; a file another process holds is left alone.
  FTrace = std::fopen(File.c_str(), "r+be");
  if (!FTrace) return;
  if (::flock(::fileno(FTrace), LOCK_EX | LOCK_NB) != 0 || std::fseek(FTrace, 0, SEEK_END) != 0) {
    std::fclose(FTrace);
    FTrace = nullptr;
    return;
  }
  const QString Line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
                       QStringLiteral(": deMemo Application Started\r\n");
  // UTF-16 little-endian without a byte-order mark.
  QByteArray Bytes;
  for (QChar C : Line) {
    Bytes.append(static_cast<char>(C.unicode() & 0xFF));
    Bytes.append(static_cast<char>(C.unicode() >> 8));
  }
  std::fwrite(Bytes.constData(), 1, static_cast<size_t>(Bytes.size()), FTrace);
  std::fflush(FTrace);
}

void TApplicationShell::LeaveScaleUnlocked() {
  if (!FRequester || TMS7391::GetState() == msDisconnected) return;
  const TGUID ID = FRequester->GetID();
  auto Ask = [&](void (*Op)(TMS7391ResponseMessage*)) {
    const int Before = FRequester->FAnswers;
    Op(new TMS7391ResponseMessage(ID));
    ServeUntil([&] { return FRequester->FAnswers > Before; }, FOptions.UnlockTimeoutMs);
    return FRequester->FLastState;
  };
  TMS7391::KeepLocked(false);
  // A command still running (a table read the closed page started) is abandoned first, so that the
  // unlock is accepted; the scale then answers it at once.
  if (TMS7391::GetState() == msBusy) Ask(&TMS7391::ResetState);
  if (TMS7391::GetState() != msDisconnected) Ask(&TMS7391::Unlock);
}

void TApplicationShell::ShutDown() {
  if (FShutDownDone) return;
  FShutDownDone = true;
  if (!FSystem) return;
  try {
    LeaveScaleUnlocked();
  } catch (const std::exception&) {
    // The port went away meanwhile: nothing is left to unlock.
  }
  // Detaches the timer (waited for), empties the routing table, lets every thread endpoint detach its
  // handlers on its own thread and joins the worker threads.
  FSystem->ShutDown();
}

void TApplicationShell::FreeGlobals() {
  // In the reverse order of start-up; the workers are joined by now.
  if (FTrace) {
    std::fclose(FTrace);
    FTrace = nullptr;
  }
  FPrinterLink.reset();
  FCountDatabase.reset();
  VCLHandler = nullptr;
  SetCaptionLookup(nullptr);
  SetDataSetListTranslator(nullptr);
  Settings = nullptr;
  FSettings.reset();
  FRequester = nullptr;
  // The main-thread endpoint detaches the bridge and the requester here.
  FSystem.reset();
  TMS7391Status::StatusDisconnected();
  if (FLocalesBuilder.joinable()) FLocalesBuilder.join();
  Locales = nullptr;
  FLocales.reset();
}
