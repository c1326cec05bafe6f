// The desktop program's test bench: a private set of XDG folders and a settings file, the message and
// beep sinks that record instead of blocking, the start-up of TApplicationShell (optionally with the
// emulator in-process, found through its link), and the main window on top of it.
#pragma once

#include "GuiTestSupport.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

#include "gui/ApplicationShell.h"
#include "gui/ListDownloads.h"
#include "gui/MainWindow.h"
#include "gui/OpenLink.h"
#include "gui/UserNotice.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "shell/Settings.h"
#include "shell/Translations.h"

#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

class DesktopTest : public ::testing::Test {
protected:
  DesktopTest()
      : FConfig("XDG_CONFIG_HOME", Folder.File("config")), FData("XDG_DATA_HOME", Folder.File("data")),
        FRuntime("XDG_RUNTIME_DIR", Folder.File("run")), FPorts("TABLETENDER_PORTS", nullptr) {}

  void SetUp() override {
    SetMessageSink([this](QWidget*, const QString& Text) { Messages.push_back(Text); });
    SetBeepSink([this] { ++Beeps; });
    SetUrlOpener([this](const QUrl& Url) {
      Opened.push_back(Url);
      return true;
    });
  }
  void TearDown() override {
    // A download round still running writes into this test's data folder; it ends first.
    EXPECT_TRUE(PumpUntil([] { return TListDownloads::WorkersRunning() == 0; }, 60000));
    Window.reset();
    Shell.reset();
    Sim.reset();
    SetMessageSink(nullptr);
    SetBeepSink(nullptr);
    SetUrlOpener(nullptr);
    ReleaseTranslations();
  }

  // A window that starts no downloads (the tests that want them start them).
  static TMainWindowOptions Quiet() {
    TMainWindowOptions O;
    O.StartDownloads = false;
    return O;
  }

  std::filesystem::path SettingsFile() const { return Folder / "settings.reg"; }

  // A settings file as a user leaves it after saving the Preferences page.
  void StoreSettings(int32_t Region, const std::u16string& Language) {
    TSettings S(SettingsFile());
    S.SetRegion(Region);
    S.SetLanguage(Language);
    S.Save();
  }

  // Declared ports stay in every later list of the process, so every test uses one link.
  static const std::string& SimLink() {
    static const std::string Link = [] {
      auto P = std::filesystem::temp_directory_path() / ("tt-desktop-sim-" + std::to_string(::getpid()));
      std::filesystem::create_directories(P);
      return (P / "scale").string();
    }();
    return Link;
  }

  // The emulator with the demo table, on a link that the shell is told about with --port.
  void StartEmulator(int32_t LatencyMs = 0) {
    TMS7391SimOptions O;
    O.TableFile = TT_GUI_TEST_PROJECT_DIR "/data/demo/euro-demo.mds";
    O.LinkPath = SimLink();
    O.Faults.ExtraLatencyMs = LatencyMs;
    Sim = std::make_unique<TMS7391Simulator>(O);
    Sim->Start();
  }

  void StartShell(TStartupOptions Options = {}) {
    Options.SettingsFile = SettingsFile();
    if (Sim) Options.Switches.Port = SimLink();
    else Options.PortLister = [] { return CreateDataSet(u"COMPorts", u"COM:int#FILE:str;PortName:str;Manufacturer:str;HardwareID:str"); };
    Shell = std::make_unique<TApplicationShell>(std::move(Options));
  }

  void StartWindow(TMainWindowOptions Options = {}) {
    Window = std::make_unique<TfrmMain>(Options);
    Window->resize(1206, 751);
    Window->show();
  }

  TTempFolder Folder{"tt-desktop"};
  std::vector<QString> Messages;
  int Beeps = 0;
  std::vector<QUrl> Opened;
  std::unique_ptr<TMS7391Simulator> Sim;
  std::unique_ptr<TApplicationShell> Shell;
  std::unique_ptr<TfrmMain> Window;

private:
  TScopedEnv FConfig, FData, FRuntime, FPorts;
};
