// The main window: navigation, menus, page switching, status bar, help and the downloads at start.
#include "gui/MainWindow.h"

#include "gui/AboutPage.h"
#include "gui/ApplicationShell.h"
#include "gui/Busy.h"
#include "gui/CurrencyPage.h"
#include "gui/GuiTranslation.h"
#include "gui/Images.h"
#include "gui/ListDownloads.h"
#include "gui/LogFile.h"
#include "gui/ModernBar.h"
#include "gui/OpenLink.h"
#include "gui/SettingsPage.h"
#include "gui/TranslateComponent.h"
#include "gui/UserNotice.h"
#include "messaging/Logging.h"
#include "scale/MS7391Handler.h"
#include "shell/Settings.h"
#include "shell/Translations.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QString Q(const UnicodeString& S) { return QString::fromStdU16String(S); }

// The size is set in pixels rather than points, so the text height does not depend on the screen's
// DPI.
QFont ArialPixels(int Pixels) {
  QFont F(QStringLiteral("Arial"));
  F.setPixelSize(Pixels);
  return F;
}

} // namespace

// ShowPage casts the result of CreatePreferencesPage to TfraSettings, so this function must keep
// returning that type.
QWidget* CreatePreferencesPage(QWidget* Parent) { return new TfraSettings(Parent); }

QWidget* CreateCurrencyPage(QWidget* Parent) { return new TfraCurrency(Parent); }

QWidget* CreateAboutPage(QWidget* Parent) { return new TfraAbout(Parent); }

TfrmMain::TfrmMain(const TMainWindowOptions& Options, QWidget* Parent) : QMainWindow(Parent), FOptions(Options) {
  setObjectName(QStringLiteral("frmMain"));
  resize(1206, 751);
  setFont(ArialPixels(13));
  // 1. The log switch.
  if (!FOptions.LogFile.empty()) {
    // The log runs at verbose level and flushes every 5000 ms. When the file cannot be opened, the
    // window only reports it on stderr and goes on without a log.
    TLogging::Settings(UTF8ToUnicode(FOptions.LogFile.string()), llVerbose, 5000);
    if (!StartLogFile(FOptions.LogFile, 5000))
      std::fprintf(stderr, "tabletender: cannot write the log file %s\n", FOptions.LogFile.c_str());
  }
  // 2. The caption.
  setWindowTitle(Q(Translate(u"Tabletender_Title")));

  auto* Central = new QWidget(this);
  Central->setObjectName(QStringLiteral("pnlClient"));
  Central->setAutoFillBackground(true);
  QPalette White = Central->palette();
  White.setColor(QPalette::Window, Qt::white);
  Central->setPalette(White);
  auto* Column = new QVBoxLayout(Central);
  Column->setContentsMargins(0, 5, 0, 0);
  Column->setSpacing(5);
  // 3. The navigation bar along the top edge.
  FModernBar = new TModernBar(Central);
  FModernBar->setObjectName(QStringLiteral("FModernBar"));
  FModernBar->SetStyle(QStringLiteral("BrinmoorTop"));
  FModernBar->setFixedHeight(88);
  FModernBar->SetParentAligned(true);
  FModernBar->setAccessibleName(QStringLiteral("[Tabletender]"));
  Column->addWidget(FModernBar);
  // 4. The badge image.
  FModernBar->SetNumberImage(RenderIcon(ipNumberBadge, FModernBar->FNumberBackColor, 100));
  // 5. The navigation buttons.
  FPreferences = AddNavigationButton(FModernBar, QStringLiteral("Preferences"), ipPreferences,
                                     [this](TModernBarItem*) { miPreferencesClick(); }, this);
  FCurrency = AddNavigationButton(FModernBar, QStringLiteral("Currencies"), ipCurrencies,
                                  [this](TModernBarItem*) { miCurrenciesClick(); }, this);
  FAbout = AddNavigationButton(FModernBar, QStringLiteral("About"), ipAbout,
                               [this](TModernBarItem*) { miAboutClick(); }, this);
  // 6. Menus; "[Debug]" only when asked for at start.
  BuildMenus();
  // 7-8. The right margin and the tinted logo.
  FModernBar->SetRightMargin(36);
  // Each colour channel is scaled by the tint: a white pixel becomes 183, 205, 221, and alpha is
  // kept.
  QImage Logo = LoadPngResource(QStringLiteral("LOGOWHITE"));
  TintImage(Logo, NavigationLogoColour);
  FModernBar->SetLogo(Logo);

  FPageArea = new QWidget(Central);
  FPageArea->setObjectName(QStringLiteral("pnlPages"));
  FPageLayout = new QVBoxLayout(FPageArea);
  FPageLayout->setContentsMargins(0, 0, 0, 0);
  Column->addWidget(FPageArea, 1);
  auto* Bottom = new QWidget(Central);
  Bottom->setObjectName(QStringLiteral("pnlBottom"));
  Bottom->setFixedHeight(5);
  // The spacing of 5 set above is dropped here, and a single 5-pixel gap goes in after the
  // navigation bar, at index 1. The page area and the bottom strip therefore touch.
  Column->setSpacing(0);
  Column->insertSpacing(1, 5);
  Column->addWidget(Bottom);
  setCentralWidget(Central);

  BuildStatusBar();
  // 9. Menus and everything else with a bracketed key.
  TranslateComponent(this);
  AssignMnemonics(menuBar());

  // 11. The official lists, off the GUI thread.
  FDownloads = new TListDownloads(this);
  FDownloads->SetNoDownload(FOptions.NoDownload);
  // Both signals lead to ShowDownloadNotice, which reads Running(). Started comes after Running()
  // turns true and Finished after it turns false, so the notice appears and clears.
  connect(FDownloads, &TListDownloads::Started, this, &TfrmMain::ShowDownloadNotice);
  connect(FDownloads, &TListDownloads::Finished, this, &TfrmMain::ShowDownloadNotice);
  // Settings is dereferenced here and at the end of the constructor, so it must exist before the
  // window is built.
  if (FOptions.StartDownloads) FDownloads->Start(Settings->GetRegion(), true);

  tmrCheckTimeout = new QTimer(this);
  tmrCheckTimeout->setInterval(250);
  connect(tmrCheckTimeout, &QTimer::timeout, this, &TfrmMain::tmrCheckTimeoutTimer);
  tmrCheckTimeout->start();

  // 12. A user without a region starts on the Preferences page.
  if (Settings->GetRegion() == 0) miPreferencesClick();
}

TfrmMain::~TfrmMain() {
  // When StartLogFile failed, StopLogFile only clears the hook and finds no file to close.
  if (!FOptions.LogFile.empty()) StopLogFile();
}

void TfrmMain::BuildMenus() {
  QMenuBar* Bar = menuBar();
  Bar->setObjectName(QStringLiteral("mmMain"));
  QMenu* MC = Bar->addMenu(QStringLiteral(" MC "));
  MC->setEnabled(false);
  // The bracketed captions are translation keys, replaced later by TranslateComponent.
  QMenu* File = Bar->addMenu(QStringLiteral("[File]"));
  QAction* Preferences = File->addAction(QStringLiteral("[Preferences]"), this, &TfrmMain::miPreferencesClick);
  Preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
  File->addSeparator();
  QAction* Exit = File->addAction(QStringLiteral("[Exit]"), this, &TfrmMain::miExitClick);
  Exit->setShortcut(QKeySequence::Quit);
  QMenu* Edit = Bar->addMenu(QStringLiteral("[Edit]"));
  QAction* Currencies = Edit->addAction(QStringLiteral("[Currencies]"), this, &TfrmMain::miCurrenciesClick);
  Currencies->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
  QMenu* Help = Bar->addMenu(QStringLiteral("[Help]"));
  QAction* Manual = Help->addAction(QStringLiteral("[Manual]"), this, &TfrmMain::miManualClick);
  Manual->setShortcut(QKeySequence(Qt::Key_F1));
  // With the application context, F1 works from any window of the program, not only from the main
  // window.
  Manual->setShortcutContext(Qt::ApplicationShortcut);
  QAction* Support = Help->addAction(QStringLiteral("[Support]"), this, &TfrmMain::miSupportClick);
  Help->addSeparator();
  QAction* About = Help->addAction(QStringLiteral("[About]"), this, &TfrmMain::miAboutClick);
  About->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_3));
  Q_UNUSED(Support);
  // The Debug menu is always created and only hidden, so DebugMenu() never returns null after
  // construction.
  FDebugMenu = Bar->addMenu(QStringLiteral("[Debug]"));
  FDebugMenu->menuAction()->setVisible(FOptions.ShowDebugMenu);
}

void TfrmMain::BuildStatusBar() {
  QStatusBar* Status = statusBar();
  Status->setObjectName(QStringLiteral("sbStatus"));
  Status->setSizeGripEnabled(false);
  Status->setStyleSheet(QStringLiteral("QStatusBar { background: white; } QStatusBar::item { border: none; }"));
  // The first three fields get fixed minimum widths. The last one has width 0 and stretch 1, so it
  // takes the remaining width.
  const int Widths[] = {60, 200, 200, 0};
  const char* Names[] = {"pnlTime", "pnlScaleState", "pnlCommand", "pnlNotice"};
  for (int I = 0; I < 4; ++I) {
    auto* Field = new QLabel(Status);
    Field->setObjectName(QString::fromLatin1(Names[I]));
    Field->setFont(ArialPixels(12));
    Field->setStyleSheet(QStringLiteral("color: black;"));
    if (Widths[I] > 0) Field->setMinimumWidth(Widths[I]);
    Status->addWidget(Field, Widths[I] > 0 ? 0 : 1);
    FStatus[I] = Field;
  }
  FStatus[0]->setText(QStringLiteral("24:00"));
  FStatus[0]->setAccessibleName(QStringLiteral("time"));
}

// An index outside 0 to 3 gives null.
QLabel* TfrmMain::StatusField(int Index) const { return Index >= 0 && Index < 4 ? FStatus[Index] : nullptr; }

void TfrmMain::tmrCheckTimeoutTimer() {
  FStatus[0]->setText(QTime::currentTime().toString(QStringLiteral("hh:mm")));
  // The printer link can raise the scale's state: disconnected becomes ready when the printer is
  // connected, and ready becomes busy when the printer is busy. StateKeys is indexed by the
  // result, so the states must be 0, 1 and 2 in the order of the keys.
  int State = static_cast<int>(TMS7391::GetState());
  if (const IPrinterLinkState* Link = FOptions.PrinterLink) {
    if (State == msDisconnected && Link->IsConnected()) State = msReady;
    if (State == msReady && Link->IsBusy()) State = msBusy;
  }
  static const char16_t* const StateKeys[] = {u"Disconnected", u"Connected", u"Busy"};
  const QString StateText = Q(Translate(StateKeys[State]));
  // A label is touched only when its text changes, so a tick that finds nothing new changes
  // nothing.
  if (FStatus[1]->text() != StateText) {
    FStatus[1]->setText(StateText);
    FStatus[1]->setAccessibleName(StateText);
  }
  const QString Command = Q(TMS7391::LastCommandDescription());
  if (FStatus[2]->text() != Command) FStatus[2]->setText(Command);
}

void TfrmMain::ShowDownloadNotice() {
  FStatus[3]->setText(FDownloads && FDownloads->Running() ? Q(Translate(u"Updating_Lists")) : QString());
}

void TfrmMain::miPreferencesClick() {
  FModernBar->SetActiveItem(FPreferences);
  DoActivateClass(pkPreferences);
}

void TfrmMain::miCurrenciesClick() {
  FModernBar->SetActiveItem(FCurrency);
  DoActivateClass(pkCurrencies);
}

void TfrmMain::miAboutClick() {
  FModernBar->SetActiveItem(FAbout);
  DoActivateClass(pkAbout);
}

void TfrmMain::miExitClick() { close(); }

void TfrmMain::miSupportClick() { OpenLink(Q(Translate(u"ServiceSupportURL2")), this); }

void TfrmMain::miManualClick() {
  // The manual's own address is tried first. Only when opening it fails is the translated
  // ManualURL opened instead.
  if (!OpenUrl(ManualUrl())) OpenLink(Q(Translate(u"ManualURL")), this);
}

void TfrmMain::DoActivateClass(TPageKind Kind) {
  // 1. The page is shown already: nothing to do.
  if (FActiveControl && FActiveKind == Kind) return;
  // 2. The page refuses to be left (it has said why).
  if (auto* Busy = dynamic_cast<IBusy*>(FActiveControl); Busy && Busy->IsBusy()) {
    Beep();
    return;
  }
  ShowPage(Kind);
}

void TfrmMain::ShowPage(TPageKind Kind) {
  // 3. The old page goes once its own event (a click on it) is over.
  if (QWidget* Old = FActiveControl) {
    FPageLayout->removeWidget(Old);
    Old->hide();
    Old->deleteLater();
  }
  // For pkNone the method returns here, leaving no page shown.
  FActiveControl = nullptr;
  FActiveKind = pkNone;
  QWidget* Page = nullptr;
  switch (Kind) {
  case pkPreferences: {
    auto* Preferences = static_cast<TfraSettings*>(CreatePreferencesPage(FPageArea));
    // The call is queued so that the Preferences page finishes its own handler first.
    // OnLanguageChanged then replaces that page, and deleteLater removes it only after its event
    // is over.
    connect(Preferences, &TfraSettings::LanguageChanged, this, &TfrmMain::OnLanguageChanged, Qt::QueuedConnection);
    Page = Preferences;
    break;
  }
  case pkCurrencies:
    Page = CreateCurrencyPage(FPageArea);
    break;
  case pkAbout:
    Page = CreateAboutPage(FPageArea);
    break;
  case pkNone:
    return;
  }
  FPageLayout->addWidget(Page);
  Page->show();
  FActiveControl = Page;
  FActiveKind = Kind;
}

void TfrmMain::OnLanguageChanged() {
  Retranslate();
  // The page that changed the language shows its texts anew, in the new language.
  if (FActiveKind == pkPreferences) ShowPage(pkPreferences);
}

void TfrmMain::Retranslate() {
  setWindowTitle(Q(Translate(u"Tabletender_Title")));
  TranslateComponent(this);
  AssignMnemonics(menuBar());
  FPreferences->SetCaption(TranslateCaptionMultiLine(QStringLiteral("Preferences")));
  FCurrency->SetCaption(TranslateCaptionMultiLine(QStringLiteral("Currencies")));
  FAbout->SetCaption(TranslateCaptionMultiLine(QStringLiteral("About")));
  ShowDownloadNotice();
  // Called here so the scale state appears in the new language at once, not at the next 250 ms
  // tick.
  tmrCheckTimeoutTimer();
}

void TfrmMain::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  // Only the first show raises and activates the window, so later shows do not pull it to the
  // front.
  if (FShownOnce) return;
  FShownOnce = true;
  raise();
  activateWindow();
}

void TfrmMain::RaiseWindow() {
  // A minimised window comes back maximised; any other window is shown at its current size.
  if (isMinimized()) showMaximized();
  else show();
  raise();
  activateWindow();
}
