// Start-up and shutdown of the desktop program. The constructor brings up the process-wide objects in
// their fixed order: the locale list, the message system with its main-thread endpoint (woken by Qt's
// event loop, the GUI thread named "*MAIN*"), the message timer on "TIMEOUT", the serial handler on
// "SERIAL", the scale handler on "MS7391", the settings, the GUI bridge, the count database and the
// printer link (created through factories of the program, so this library needs neither), and the
// start-up trace.
// ShutDown (also run by the destructor, exactly once) leaves the scale unlocked, detaches the handlers
// on their own threads and joins the workers, and only then are the global objects freed, in reverse.
// The main window is created after the constructor and destroyed before ShutDown.
#pragma once

#include "gui/ProgramSwitches.h"
#include "gui/VCLHandler.h"
#include "scale/MS7391Handler.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

class TMessageSystem;
class TLocales;
class TSettings;
class TShutdownRequester;

// What the main window's status bar needs of the printer link.
class IPrinterLinkState {
public:
  virtual ~IPrinterLinkState() = default;
  virtual bool IsConnected() const = 0;
  virtual bool IsBusy() const = 0;
};

struct TStartupOptions {
  TProgramSwitches Switches;
  // The settings store file; empty for the user's default store.
  std::filesystem::path SettingsFile;
  // How the scale handler lists ports; empty for port discovery (with --port and TABLETENDER_PORTS).
  TMS7391Handler::TPortLister PortLister;
  // The count database object, created from the settings; none without a factory.
  std::function<std::shared_ptr<void>(TSettings& Settings)> CreateCountDatabase;
  // The printer link, unless switched off; none without a factory.
  std::function<std::shared_ptr<IPrinterLinkState>()> CreatePrinterLink;
  // How long ShutDown waits for the scale to confirm the unlock.
  int64_t UnlockTimeoutMs = 2000;
  // Build the locale list on a thread of its own (it reads every locale ICU has, which takes longer
  // than the rest of the start-up together); CompleteLocales installs it. Nothing before the main
  // window's first paint reads it.
  bool LocalesInBackground = false;
};

class TApplicationShell {
public:
  // On the GUI thread, after the QApplication exists. Raises when a step fails; what was created by
  // then is torn down again.
  explicit TApplicationShell(TStartupOptions Options);
  ~TApplicationShell();
  TApplicationShell(const TApplicationShell&) = delete;
  TApplicationShell& operator=(const TApplicationShell&) = delete;

  // Waits for the locale list built in the background and installs it as the process's list, with the
  // program's time formats; nothing when it is installed already.
  void CompleteLocales();

  // Leaves the scale unlocked and shuts the message system down; later calls do nothing.
  void ShutDown();
  bool ShutDownDone() const noexcept { return FShutDownDone; }

  const TStartupOptions& Options() const noexcept { return FOptions; }
  TMessageSystem& System() const { return *FSystem; }
  IPrinterLinkState* PrinterLink() const noexcept { return FPrinterLink.get(); }
  bool HasCountDatabase() const noexcept { return FCountDatabase != nullptr; }
  bool TraceOpen() const noexcept { return FTrace != nullptr; }

private:
  void Start();
  void OpenTrace();
  void LeaveScaleUnlocked();
  void FreeGlobals();

  TStartupOptions FOptions;
  std::unique_ptr<TLocales> FLocales;
  std::thread FLocalesBuilder;
  std::unique_ptr<TMessageSystem> FSystem;
  std::unique_ptr<TSettings> FSettings;
  TCountedPtr<TShutdownRequester> FRequester;
  std::shared_ptr<void> FCountDatabase;
  std::shared_ptr<IPrinterLinkState> FPrinterLink;
  std::FILE* FTrace = nullptr;
  bool FShutDownDone = false;
};
