// The main window, TfrmMain: the navigation bar with its three buttons and the logo, the translated
// menus, one page at a time (Preferences, Currencies, About), and the status bar with the time, the
// scale's state and the command it is working on (polled every 250 ms). A page that implements IBusy may
// refuse to be left: the window beeps and the page stays. The downloads of the official lists run
// off the GUI thread while the window is already on screen.
#pragma once

#include <QMainWindow>

#include <filesystem>
#include <functional>

class IPrinterLinkState;
class QLabel;
class QMenu;
class QTimer;
class QVBoxLayout;
class TListDownloads;
class TModernBar;
class TModernBarButton;

// The pages the window shows.
enum TPageKind : int { pkNone, pkPreferences, pkCurrencies, pkAbout };

// The page of each kind, created with the window's page area as parent.
QWidget* CreatePreferencesPage(QWidget* Parent);
QWidget* CreateCurrencyPage(QWidget* Parent);
QWidget* CreateAboutPage(QWidget* Parent);

struct TMainWindowOptions {
  // The log switch: the log file to write, or none.
  std::filesystem::path LogFile;
  // The "[Debug]" menu is shown (Ctrl was held while the program started).
  bool ShowDebugMenu = false;
  // NODOWNLOAD: downloads happen, their results are discarded.
  bool NoDownload = false;
  // Start the two downloads while the window is created.
  bool StartDownloads = true;
  // The printer link, or none.
  IPrinterLinkState* PrinterLink = nullptr;
};

class TfrmMain : public QMainWindow {
  Q_OBJECT
public:
  explicit TfrmMain(const TMainWindowOptions& Options = {}, QWidget* Parent = nullptr);
  ~TfrmMain() override;

  void miPreferencesClick();
  void miCurrenciesClick();
  void miAboutClick();
  void miExitClick();
  void miSupportClick();
  // F1 and Help > Manual: the user manual.
  void miManualClick();
  // Shows a page of Kind unless it is shown already or the shown page refuses to be left.
  void DoActivateClass(TPageKind Kind);
  // Refreshes the status bar.
  void tmrCheckTimeoutTimer();
  // Translates the window again in the language now in use.
  void Retranslate();
  // Brings the window to the front (a second start of the program asks for this).
  void RaiseWindow();

  QWidget* ActivePage() const noexcept { return FActiveControl; }
  TPageKind ActivePageKind() const noexcept { return FActiveKind; }
  TModernBar* ModernBar() const noexcept { return FModernBar; }
  TModernBarButton* PreferencesButton() const noexcept { return FPreferences; }
  TModernBarButton* CurrencyButton() const noexcept { return FCurrency; }
  TModernBarButton* AboutButton() const noexcept { return FAbout; }
  QMenu* DebugMenu() const noexcept { return FDebugMenu; }
  TListDownloads* Downloads() const noexcept { return FDownloads; }
  // The status bar's fields: time, scale state, command, notice.
  QLabel* StatusField(int Index) const;

protected:
  void showEvent(QShowEvent* Event) override;

private:
  void BuildMenus();
  void BuildStatusBar();
  void ShowDownloadNotice();
  void OnLanguageChanged();
  void ShowPage(TPageKind Kind);

  TMainWindowOptions FOptions;
  QWidget* FActiveControl = nullptr;
  TPageKind FActiveKind = pkNone;
  TModernBar* FModernBar = nullptr;
  TModernBarButton* FPreferences = nullptr;
  TModernBarButton* FCurrency = nullptr;
  TModernBarButton* FAbout = nullptr;
  QWidget* FPageArea = nullptr;
  QVBoxLayout* FPageLayout = nullptr;
  QMenu* FDebugMenu = nullptr;
  QLabel* FStatus[4] = {};
  QTimer* tmrCheckTimeout = nullptr;
  TListDownloads* FDownloads = nullptr;
  bool FShownOnce = false;
};
