// The desktop program's run: options that need no display (--help, --version), the one instance per
// user, the start-up and shutdown of TApplicationShell around the main window, and SIGTERM/SIGINT
// ending the program as closing its window does.
#include "DesktopProgram.h"

#include "CountServices.h"

#include "gui/ApplicationShell.h"
#include "gui/Images.h"
#include "gui/ListDownloads.h"
#include "gui/MainWindow.h"
#include "gui/ProgramSwitches.h"
#include "gui/SingleInstance.h"
#include "gui/TerminationSignals.h"
#include "platform/DataFolders.h"
#include "shell/Translations.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int ExitBadInput = 2;
constexpr int ExitStartFailed = 1;

// Runs Work once, right after Watched has been painted for the first time.
class TAfterFirstPaint : public QObject {
public:
  TAfterFirstPaint(QWidget* Watched, std::function<void()> AWork) : QObject(Watched), FWork(std::move(AWork)) {
    Watched->installEventFilter(this);
  }
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && FWork) {
      Watched->removeEventFilter(this);
      QTimer::singleShot(0, this, [Work = std::move(FWork)] { Work(); });
      FWork = nullptr;
    }
    return QObject::eventFilter(Watched, Event);
  }

private:
  std::function<void()> FWork;
};

} // namespace

int RunDesktopProgram(int argc, char** argv, const TDesktopHooks& Hooks) {
  // Answered before Qt looks for a display, so they work on a text console too.
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--help") == 0 || std::strcmp(argv[I], "-h") == 0) {
      std::fputs(ProgramUsage("tabletender").c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[I], "--version") == 0) {
      std::printf("tabletender %s\n", UnicodeToUTF8(GetFileVersionText()).c_str());
      return 0;
    }
  }

  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tabletender"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tabletender"));
  QApplication::setApplicationVersion(QString::fromStdU16String(GetFileVersionText()));
  QGuiApplication::setDesktopFileName(QStringLiteral("tabletender"));

  // Qt has taken its own options out of the list by now.
  std::vector<std::string> Args;
  const QStringList Arguments = QCoreApplication::arguments();
  for (qsizetype I = 1; I < Arguments.size(); ++I) Args.push_back(Arguments[I].toStdString());
  TStartupOptions Options;
  Options.LocalesInBackground = true;
  InstallCountServices(Options);
  Options.Switches = ReadProgramSwitches(ProgramFolder() / "tabletender", Args);
  if (!Options.Switches.Unknown.empty()) {
    std::fprintf(stderr, "tabletender: unknown option %s\n%s", Options.Switches.Unknown.front().c_str(),
                 ProgramUsage("tabletender").c_str());
    return ExitBadInput;
  }

  // A second start raises the first window and ends quietly.
  TSingleInstance Instance;
  if (!Instance.Acquire()) {
    if (!Instance.RaiseRunning())
      std::fprintf(stderr, "tabletender: already running; its window could not be raised\n");
    return 0;
  }
  // The Debug menu is asked for by holding Ctrl while the program starts.
  const bool ShowDebugMenu = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
  ApplyHouseStyle(App);

  int Status = 0;
  try {
    TApplicationShell Shell(std::move(Options));
    {
      TMainWindowOptions WindowOptions;
      WindowOptions.LogFile = Shell.Options().Switches.LogFile;
      WindowOptions.ShowDebugMenu = ShowDebugMenu;
      WindowOptions.NoDownload = Shell.Options().Switches.NoDownload;
      WindowOptions.PrinterLink = Shell.PrinterLink();
      TfrmMain Window(WindowOptions);
      QObject::connect(&Instance, &TSingleInstance::RaiseRequested, &Window, &TfrmMain::RaiseWindow);
      TTerminationSignals Signals;
      QObject::connect(&Signals, &TTerminationSignals::Requested, &Window, &TfrmMain::close);
      // The locale list is in place before the user can do anything with the window.
      new TAfterFirstPaint(&Window, [&Shell] { Shell.CompleteLocales(); });
      Window.showMaximized();
      if (Hooks.WindowShown) Hooks.WindowShown(Window);
      Status = App.exec();
    }
    // The window and its page are gone; now the handlers are detached and the workers joined.
    Shell.ShutDown();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "tabletender: %s\n", E.what());
    QMessageBox::critical(nullptr, QStringLiteral("Tabletender"), QString::fromUtf8(E.what()));
    Status = ExitStartFailed;
  }
  // A download still inside its time-out writes only its own archive, atomically; it does not keep
  // the program from ending.
  if (TListDownloads::WorkersRunning() > 0) {
    std::fflush(nullptr);
    ::_exit(Status);
  }
  return Status;
}
