// Translation of a window: bracketed keys in string properties of the window and everything it owns,
// translated again from the remembered keys after a change of language, and mnemonics for every menu
// entry that does not clash within its menu.
#include "GuiTestSupport.h"

#include "gui/TranslateComponent.h"
#include "shell/Translations.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QString Q(const char16_t* Key) { return QString::fromStdU16String(Translate(Key)); }

// The letter after the single "&" of Text, lower case; a null QChar when there is none.
QChar Mnemonic(const QString& Text) {
  const qsizetype At = Text.indexOf(QChar('&'));
  return At >= 0 && At + 1 < Text.size() ? Text[At + 1].toLower() : QChar();
}

} // namespace

TEST(TranslateComponent, TranslatesKeysOfEveryOwnedObjectAndAgainAfterAChangeOfLanguage) {
  CurrentLanguage = u"enEN";
  QMainWindow Window;
  auto* Label = new QLabel(QStringLiteral("[Settings]"), &Window);
  auto* Plain = new QLabel(QStringLiteral("no key"), &Window);
  auto* Bare = new QLabel(QStringLiteral("[]"), &Window);
  Label->setToolTip(QStringLiteral("[Region]"));
  QMenu* File = Window.menuBar()->addMenu(QStringLiteral("[File]"));
  QAction* Exit = File->addAction(QStringLiteral("[Exit]"));
  QAction* Preferences = File->addAction(QStringLiteral("[Preferences]"));
  QMenu* Help = Window.menuBar()->addMenu(QStringLiteral("[Help]"));

  TranslateComponent(&Window);
  EXPECT_EQ(Label->text(), Q(u"Settings"));
  EXPECT_EQ(Label->toolTip(), Q(u"Region"));
  EXPECT_EQ(Plain->text(), QStringLiteral("no key"));
  EXPECT_EQ(Bare->text(), QStringLiteral("[]"));
  EXPECT_EQ(File->title(), Q(u"File"));
  EXPECT_EQ(Exit->text(), Q(u"Exit"));
  EXPECT_EQ(TranslatedKey(Label, "text"), QStringLiteral("Settings"));

  AssignMnemonics(Window.menuBar());
  QSet<QChar> Used;
  for (QAction* A : File->actions()) {
    const QChar M = Mnemonic(A->text());
    ASSERT_FALSE(M.isNull()) << A->text().toStdString();
    EXPECT_FALSE(Used.contains(M)) << "two entries of one menu share " << QString(M).toStdString();
    Used.insert(M);
  }
  EXPECT_FALSE(Mnemonic(File->title()).isNull());
  EXPECT_FALSE(Mnemonic(Help->title()).isNull());

  CurrentLanguage = u"deDE";
  TranslateComponent(&Window);
  AssignMnemonics(Window.menuBar());
  EXPECT_EQ(Label->text(), QStringLiteral("Einstellungen"));
  EXPECT_EQ(QString(File->title()).remove(QChar('&')), QStringLiteral("Datei"));
  EXPECT_EQ(QString(Exit->text()).remove(QChar('&')), QStringLiteral("Beenden"));
  EXPECT_EQ(QString(Preferences->text()).remove(QChar('&')), QStringLiteral("Einstellungen"));
  EXPECT_FALSE(Mnemonic(Exit->text()).isNull());
  ReleaseTranslations();
}
