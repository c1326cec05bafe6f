// The main window: the first page with and without a stored region, refusal of a page change with its
// beep, no rebuild of the page shown, the menus and their keys, the status bar following the scale
// (the emulator in-process), and the downloads that run while the window is already usable.
#include "DesktopTestSupport.h"

#include "gui/ListDownloads.h"
#include "gui/ModernBar.h"
#include "gui/SettingsPage.h"
#include "scale/MS7391Handler.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QCoreApplication>
#include <QPointer>
#include <QTime>

namespace {

// Every action of a menu bar, with the menus' own actions, depth first.
void CollectActions(QWidget* Menus, std::vector<QAction*>& Out) {
  for (QAction* A : Menus->actions()) {
    if (A->isSeparator()) continue;
    Out.push_back(A);
    if (A->menu()) CollectActions(A->menu(), Out);
  }
}

QAction* ActionWithShortcut(QMainWindow& W, const QKeySequence& Keys) {
  std::vector<QAction*> All;
  CollectActions(W.menuBar(), All);
  for (QAction* A : All)
    if (A->shortcut() == Keys) return A;
  return nullptr;
}

} // namespace

TEST_F(DesktopTest, WithoutARegionThePreferencesPageIsShownAndRefusesToBeLeft) {
  StartShell();
  StartWindow(Quiet());
  ASSERT_EQ(Window->ActivePageKind(), pkPreferences);
  EXPECT_EQ(Window->ModernBar()->ActiveItem(), Window->PreferencesButton());
  QPointer<QWidget> Page = Window->ActivePage();

  // Through the navigation bar, as a click does, and through the menu handlers.
  Window->ModernBar()->Activate(Window->CurrencyButton());
  Window->miAboutClick();
  EXPECT_EQ(Window->ActivePage(), Page.data()) << "the page stays";
  EXPECT_EQ(Window->ActivePageKind(), pkPreferences);
  EXPECT_EQ(Beeps, 2);
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0], QString::fromStdU16String(TranslateMultiLine(u"NoRegion_MustSpecify")));
  // The highlight has moved to the chosen button although the page stayed.
  EXPECT_EQ(Window->ModernBar()->ActiveItem(), Window->AboutButton());
}

TEST_F(DesktopTest, WithARegionNoPageIsShownUntilOneIsChosenAndTheShownPageIsNotRebuilt) {
  StoreSettings(1, u"enEN");
  StartShell();
  StartWindow(Quiet());
  EXPECT_EQ(Window->ActivePage(), nullptr);
  EXPECT_EQ(Window->ModernBar()->ActiveItem(), nullptr);

  Window->miAboutClick();
  ASSERT_EQ(Window->ActivePageKind(), pkAbout);
  QPointer<QWidget> About = Window->ActivePage();
  Window->miAboutClick();
  Window->ModernBar()->Activate(Window->AboutButton());
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->ActivePage(), About.data());
  ASSERT_FALSE(About.isNull()) << "choosing the page shown must not rebuild it";

  // Leaving it replaces it; the old page is released once its events are over.
  Window->miPreferencesClick();
  EXPECT_EQ(Window->ActivePageKind(), pkPreferences);
  EXPECT_TRUE(PumpUntil([&] {
    // Outside of an event loop's exec, deferred deletions wait for an explicit turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return About.isNull();
  }));
  EXPECT_EQ(Beeps, 0);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(DesktopTest, MenusHaveMnemonicsAndTheirKeys) {
  StoreSettings(1, u"enEN");
  StartShell();
  StartWindow(Quiet());
  std::vector<QAction*> All;
  CollectActions(Window->menuBar(), All);
  ASSERT_GE(All.size(), 9u);
  for (QAction* A : All) {
    if (!A->isVisible() || !A->isEnabled()) continue;
    EXPECT_TRUE(A->text().contains(QChar('&'))) << A->text().toStdString() << " has no mnemonic";
    EXPECT_FALSE(A->text().contains(QChar('['))) << A->text().toStdString() << " is not translated";
  }
  struct TKey {
    QKeySequence Keys;
    TPageKind Page;
  };
  for (const TKey& K : {TKey{QKeySequence(Qt::CTRL | Qt::Key_3), pkAbout}, TKey{QKeySequence(Qt::CTRL | Qt::Key_2), pkCurrencies},
                        TKey{QKeySequence(Qt::CTRL | Qt::Key_1), pkPreferences}}) {
    QAction* A = ActionWithShortcut(*Window, K.Keys);
    ASSERT_NE(A, nullptr) << K.Keys.toString().toStdString();
    A->trigger();
    EXPECT_EQ(Window->ActivePageKind(), K.Page) << K.Keys.toString().toStdString();
  }
  QAction* Help = ActionWithShortcut(*Window, QKeySequence(Qt::Key_F1));
  ASSERT_NE(Help, nullptr);
  Help->trigger();
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0], ManualUrl());
  EXPECT_TRUE(Opened[0].toLocalFile().endsWith(QStringLiteral("doc/tabletender/manual.html")));
}

TEST_F(DesktopTest, TheDebugMenuAppearsOnlyWhenAskedForAtStart) {
  StoreSettings(1, u"enEN");
  StartShell();
  for (bool Asked : {false, true}) {
    TMainWindowOptions O = Quiet();
    O.ShowDebugMenu = Asked;
    StartWindow(O);
    ASSERT_NE(Window->DebugMenu(), nullptr);
    EXPECT_EQ(Window->DebugMenu()->menuAction()->isVisible(), Asked);
    EXPECT_TRUE(Window->DebugMenu()->actions().isEmpty());
    Window.reset();
  }
}

TEST_F(DesktopTest, TheStatusBarFollowsTheScale) {
  StoreSettings(1, u"enEN");
  // Slow answers keep a command in progress long enough to be seen.
  StartEmulator(400);
  StartShell();
  StartWindow(Quiet());
  const QString Connected = QString::fromStdU16String(Translate(u"Connected"));
  const QString Busy = QString::fromStdU16String(Translate(u"Busy"));
  const QString Disconnected = QString::fromStdU16String(Translate(u"Disconnected"));
  QLabel* State = Window->StatusField(1);
  QLabel* Command = Window->StatusField(2);
  ASSERT_TRUE(PumpUntil([&] { return State->text() == Connected; }, 30000)) << State->text().toStdString();
  EXPECT_TRUE(Command->text().isEmpty());
  EXPECT_TRUE(QTime::fromString(Window->StatusField(0)->text(), QStringLiteral("hh:mm")).isValid());

  // A command in progress: busy, with its description; then ready again with the field empty.
  TMS7391::GetDisplay(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return State->text() == Busy; }, 10000));
  EXPECT_FALSE(Command->text().isEmpty());
  ASSERT_TRUE(PumpUntil([&] { return State->text() == Connected; }, 10000));
  EXPECT_TRUE(Command->text().isEmpty());

  Sim->Stop();
  EXPECT_TRUE(PumpUntil([&] { return State->text() == Disconnected; }, 15000));
}

TEST_F(DesktopTest, TheDownloadsRunWhileTheWindowIsUsableAndRefreshThePreferencesTexts) {
  StoreSettings(1, u"enEN");
  StartShell();
  StartWindow();
  TListDownloads* Downloads = Window->Downloads();
  ASSERT_NE(Downloads, nullptr);
  // The constructor returned with the round started; the notice says so until it ends.
  Window->miPreferencesClick();
  auto* Page = qobject_cast<TfraSettings*>(Window->ActivePage());
  ASSERT_NE(Page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !Downloads->Running(); }, 60000));
  EXPECT_TRUE(Window->StatusField(3)->text().isEmpty());
  // The shipped lists are the default download address: both downloads find their archive.
  EXPECT_NE(Downloads->Denominations().State, dlsFailed) << UnicodeToUTF8(Downloads->Denominations().Reason);
  EXPECT_NE(Downloads->Firmware().State, dlsFailed) << UnicodeToUTF8(Downloads->Firmware().Reason);
  const QString Unknown = QString::fromStdU16String(Translate(u"Unknown_Version"));
  EXPECT_NE(Page->lblDenomVersion->text(), Unknown);
  EXPECT_NE(Page->lblFirmwareversion->text(), Unknown);
}

TEST_F(DesktopTest, ADownloadThatHangsDoesNotHoldTheWindow) {
  StoreSettings(1, u"enEN");
  {
    TSettings S(SettingsFile());
    S.Load();
    // A port nobody answers on: the connection is refused or times out, never within the test's pumping.
    S.SetDownloadBase(u"http://10.255.255.1/lists/");
    S.Save();
  }
  StartShell();
  StartWindow(Quiet());
  THttpOptions Short;
  Short.ConnectTimeoutMs = 3000;
  Short.TotalTimeoutMs = 3000;
  Window->Downloads()->SetHttpOptions(Short);
  Window->Downloads()->Start(1, true);
  // The window answers at once: the notice is shown, and a page change happens while the round runs.
  EXPECT_EQ(Window->StatusField(3)->text(), QString::fromStdU16String(Translate(u"Updating_Lists")));
  Window->miAboutClick();
  EXPECT_EQ(Window->ActivePageKind(), pkAbout);
  ASSERT_TRUE(PumpUntil([&] { return !Window->Downloads()->Running(); }, 30000));
  EXPECT_EQ(Window->Downloads()->Denominations().State, dlsFailed);
  EXPECT_TRUE(Window->StatusField(3)->text().isEmpty());
}
