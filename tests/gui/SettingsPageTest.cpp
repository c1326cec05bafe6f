// The Preferences page: the lists as the settings leave them, Save and Undo with their enabling, a
// first save that only picks a region, and a change of language that keeps the user in the program
// and translates the open window at once.
#include "DesktopTestSupport.h"

#include "gui/Language.h"
#include "gui/ModernBar.h"
#include "gui/SettingsPage.h"
#include "shell/TranslationKeys.h"

#include <QComboBox>
#include <QFrame>
#include <QMenuBar>
#include <QCoreApplication>
#include <QPointer>

namespace {

int IndexOfCode(QComboBox* Box, const char* Code) { return Box->findData(LanguageCodeToID(Code)); }

} // namespace

TEST_F(DesktopTest, FirstStartShowsTheListsSortedWithNothingSavedYet) {
  StartShell();
  StartWindow(Quiet());
  auto* Page = qobject_cast<TfraSettings*>(Window->ActivePage());
  ASSERT_NE(Page, nullptr);
  // The language in use (no language stored) is selected; no region is.
  EXPECT_EQ(Page->cbLanguage->count(), 4);
  EXPECT_EQ(Page->cbLanguage->currentIndex(), IndexOfCode(Page->cbLanguage, UnicodeToUTF8(CurrentLanguage).c_str()));
  EXPECT_EQ(Page->cbRegions->currentIndex(), -1);
  ASSERT_EQ(Page->cbRegions->count(), RegionCount);
  for (int I = 1; I < Page->cbRegions->count(); ++I)
    EXPECT_LT(QString::localeAwareCompare(Page->cbRegions->itemText(I - 1), Page->cbRegions->itemText(I)), 0);
  EXPECT_TRUE(Page->pnlNoRegionTitle->isVisible());
  EXPECT_TRUE(Page->pnlNoRegionDetail->isVisible());
  EXPECT_FALSE(Page->FSave->Enabled());
  EXPECT_FALSE(Page->FUndo->Enabled());
  // A change of the language alone: Undo, but no Save without a region.
  Page->cbLanguage->setCurrentIndex(IndexOfCode(Page->cbLanguage, "deDE"));
  Page->DataChanged();
  EXPECT_FALSE(Page->FSave->Enabled());
  EXPECT_TRUE(Page->FUndo->Enabled());
  Page->cbRegions->setCurrentIndex(0);
  Page->DataChanged();
  EXPECT_TRUE(Page->FSave->Enabled());
  // Undo returns the language list only, and both buttons go off.
  Page->UndoClick();
  EXPECT_EQ(Page->cbLanguage->currentIndex(), IndexOfCode(Page->cbLanguage, UnicodeToUTF8(CurrentLanguage).c_str()));
  EXPECT_EQ(Page->cbRegions->currentIndex(), 0);
  EXPECT_FALSE(Page->FSave->Enabled());
  EXPECT_FALSE(Page->FUndo->Enabled());
}

TEST_F(DesktopTest, AFirstSaveThatOnlyPicksARegionIsNoChangeOfLanguage) {
  StartShell();
  StartWindow(Quiet());
  auto* Page = qobject_cast<TfraSettings*>(Window->ActivePage());
  ASSERT_NE(Page, nullptr);
  const UnicodeString InUse = CurrentLanguage;
  const QString Title = Window->windowTitle();
  QPointer<TfraSettings> Alive = Page;
  Page->cbRegions->setCurrentIndex(Page->cbRegions->findData(3));
  Page->DataChanged();
  Page->FBar->Activate(Page->FSave);
  QCoreApplication::processEvents();
  EXPECT_FALSE(Alive.isNull()) << "the page was not rebuilt: the language did not change";
  EXPECT_EQ(CurrentLanguage, InUse);
  EXPECT_EQ(Window->windowTitle(), Title);
  EXPECT_TRUE(Window->isVisible());
  EXPECT_FALSE(Page->pnlNoRegionTitle->isVisible());
  EXPECT_FALSE(Page->FSave->Enabled());
  // Stored: the region, and the language in use as the user's choice.
  TSettings Stored(SettingsFile());
  Stored.Load();
  EXPECT_EQ(Stored.GetRegion(), 3);
  EXPECT_EQ(Stored.GetLanguage(), InUse);
  // The page may be left now.
  Window->miAboutClick();
  EXPECT_EQ(Window->ActivePageKind(), pkAbout);
  EXPECT_EQ(Beeps, 0);
}

TEST_F(DesktopTest, AChangeOfLanguageTranslatesTheOpenWindowAtOnce) {
  StoreSettings(2, u"enEN");
  StartShell();
  StartWindow(Quiet());
  Window->miPreferencesClick();
  auto* Page = qobject_cast<TfraSettings*>(Window->ActivePage());
  ASSERT_NE(Page, nullptr);
  QPointer<TfraSettings> Old = Page;
  Page->cbLanguage->setCurrentIndex(IndexOfCode(Page->cbLanguage, "frFR"));
  Page->DataChanged();
  Page->SaveClick();
  EXPECT_TRUE(Messages.empty()) << "no restart message: the program goes on";
  ASSERT_TRUE(PumpUntil([&] { return Old.isNull(); }));
  EXPECT_EQ(CurrentLanguage, u"frFR");
  EXPECT_EQ(Window->windowTitle(), QStringLiteral("Tabletender pour la MS7391"));
  EXPECT_EQ(Window->PreferencesButton()->Caption(), QStringLiteral("Préférences"));
  QStringList Menus;
  for (QAction* A : Window->menuBar()->actions()) Menus << QString(A->text()).remove(QChar('&'));
  EXPECT_TRUE(Menus.contains(QStringLiteral("Fichier"))) << Menus.join(',').toStdString();
  EXPECT_TRUE(Menus.contains(QStringLiteral("Aide")));
  // The page is built anew in the new language, on the stored settings.
  auto* Fresh = qobject_cast<TfraSettings*>(Window->ActivePage());
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(Fresh->cbLanguage->currentIndex(), IndexOfCode(Fresh->cbLanguage, "frFR"));
  EXPECT_EQ(Fresh->cbRegions->currentText(), QStringLiteral("Royaume-Uni"));
  TSettings Stored(SettingsFile());
  Stored.Load();
  EXPECT_EQ(Stored.GetLanguage(), u"frFR");
  EXPECT_TRUE(Window->isVisible());
}

TEST(SystemLanguage, TheSystemsLanguageWhenTheTableHasItElseEnglish) {
  struct TCase {
    const char* Locale;
    const char16_t* Expected;
  };
  for (const TCase& C : {TCase{"de_AT", u"deDE"}, TCase{"nl_BE", u"nlNL"}, TCase{"fr_CA", u"frFR"},
                         TCase{"en_US", u"enEN"}, TCase{"ja_JP", u"enEN"}, TCase{"C", u"enEN"}})
    EXPECT_EQ(SystemLanguageCode(QLocale(QString::fromLatin1(C.Locale))), C.Expected) << C.Locale;
  ReleaseTranslations();
}
