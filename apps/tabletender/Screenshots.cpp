// tabletender-screenshots: renders the real main window into PNG files for scripts/screenshots: the
// Preferences page on a first start, the Preferences page with a region, the Currencies page without a
// scale, and the About page, in every language of the translation table. The scale factor comes from the environment (QT_SCALE_FACTOR), so
// the script runs it once per factor. Settings and downloads stay in a folder of its own.
#include "gui/ApplicationShell.h"
#include "gui/Images.h"
#include "gui/MainWindow.h"
#include "gui/OpenLink.h"
#include "shell/Settings.h"
#include "shell/Translations.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

namespace {

void Settle() {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tabletender-screenshots OUTPUT-FOLDER SUFFIX\n");
    return 2;
  }
  const QString Out = QString::fromLocal8Bit(argv[1]);
  const QString Suffix = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(Out);
  const std::string Private = (QDir(Out).absolutePath() + QStringLiteral("/.state")).toStdString();
  setenv("XDG_CONFIG_HOME", (Private + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Private + "/data").c_str(), 1);
  unsetenv("TABLETENDER_PORTS");

  QApplication App(argc, argv);
  ApplyHouseStyle(App);
  SetUrlOpener([](const QUrl&) { return true; });
  TStartupOptions Options;
  Options.SettingsFile = Private + "/settings.reg";
  // No scale: the status bar shows the disconnected state.
  Options.PortLister = [] {
    return CreateDataSet(u"COMPorts", u"COM:int#FILE:str;PortName:str;Manufacturer:str;HardwareID:str");
  };
  TApplicationShell Shell(std::move(Options));

  int Written = 0;
  IMemDataSet Languages = GetLanguages();
  for (TMemRecord* R : Languages->All()) {
    const UnicodeString Code = AnsiToUnicode(LanguageIDToCode(R->GetIntField(0)));
    CurrentLanguage = Code;
    Settings->SetLanguage(Code);
    struct TShot {
      const char* Name;
      int32_t Region;
      TPageKind Page;
    };
    for (const TShot& S : {TShot{"preferences-first-start", 0, pkPreferences}, TShot{"preferences", 1, pkPreferences},
                           TShot{"currencies", 1, pkCurrencies}, TShot{"about", 1, pkAbout}}) {
      Settings->SetRegion(S.Region);
      TMainWindowOptions Quiet;
      Quiet.StartDownloads = false;
      TfrmMain Window(Quiet);
      Window.resize(1206, 800);
      Window.show();
      if (S.Page == pkAbout) Window.miAboutClick();
      else if (S.Page == pkCurrencies) Window.miCurrenciesClick();
      else Window.miPreferencesClick();
      Window.tmrCheckTimeoutTimer();
      Settle();
      const QString File = QStringLiteral("%1/main-%2-%3%4.png")
                               .arg(Out, QString::fromLatin1(S.Name), QString::fromStdU16String(Code), Suffix);
      if (!Window.grab().save(File, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", File.toLocal8Bit().constData());
        return 1;
      }
      ++Written;
    }
  }
  std::printf("%d main window screenshots\n", Written);
  return 0;
}
