// Bracketed keys in string properties, translated through the program's translation table; the key of
// each property stays on the object as a dynamic property "tt_key_<name>".
#include "gui/TranslateComponent.h"

#include "shell/Translations.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QSet>
#include <QVariant>

namespace {

QByteArray KeyProperty(const char* Property) {
  return QByteArray("tt_key_") + Property;
}

void TranslateProperties(QObject* Component) {
  const QMetaObject* Meta = Component->metaObject();
  for (int I = 0; I < Meta->propertyCount(); ++I) {
    const QMetaProperty P = Meta->property(I);
    if (P.typeId() != QMetaType::QString || !P.isWritable() || !P.isReadable()) continue;
    // objectName holds the designed name, never a caption.
    if (qstrcmp(P.name(), "objectName") == 0) continue;
    const QByteArray Remembered = KeyProperty(P.name());
    QString Source = Component->property(Remembered.constData()).toString();
    if (Source.isEmpty()) {
      Source = P.read(Component).toString();
      if (!(Source.size() > 2 && Source.startsWith(QChar('[')) && Source.endsWith(QChar(']')))) continue;
      Component->setProperty(Remembered.constData(), Source);
    }
    const UnicodeString Text = TranslateCaption(Source.toStdU16String());
    QString Value = QString::fromStdU16String(Text);
    // Actions and menus show one line; a line break in their text would show as a box.
    if (qobject_cast<QAction*>(Component) || qobject_cast<QMenu*>(Component))
      Value.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    else
      Value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    P.write(Component, Value);
  }
}

} // namespace

void TranslateComponent(QObject* Component) {
  if (!Component) return;
  TranslateProperties(Component);
  for (QObject* Child : Component->children()) TranslateComponent(Child);
}

QString TranslatedKey(const QObject* Component, const char* Property) {
  QString Key = Component->property(KeyProperty(Property).constData()).toString();
  if (Key.size() > 2) Key = Key.mid(1, Key.size() - 2);
  return Key;
}

void AssignMnemonics(QWidget* Menus) {
  if (!Menus) return;
  const QList<QAction*> Actions = Menus->actions();
  QSet<QChar> Used;
  // Texts that already carry a mnemonic keep it; the others pick around them.
  for (QAction* A : Actions) {
    const QString T = A->text();
    const qsizetype Amp = T.indexOf(QChar('&'));
    if (Amp >= 0 && Amp + 1 < T.size() && T[Amp + 1] != QChar('&')) Used.insert(T[Amp + 1].toLower());
  }
  for (QAction* A : Actions) {
    // A disabled entry cannot be chosen, so it takes no letter from the others.
    if (A->isSeparator() || !A->isEnabled()) continue;
    QString T = A->text();
    if (!T.contains(QChar('&'))) {
      for (qsizetype I = 0; I < T.size(); ++I) {
        const QChar C = T[I].toLower();
        if (!C.isLetterOrNumber() || Used.contains(C)) continue;
        Used.insert(C);
        T.insert(I, QChar('&'));
        A->setText(T);
        break;
      }
    }
    if (QMenu* Sub = A->menu()) AssignMnemonics(Sub);
  }
}
