// What screen readers see of the bar: a tool bar whose children are its items, each a button named
// by its caption, with its disabled, hidden, selected and focus states and a press action. The items
// are painted, not widgets, so their interfaces are made here and kept for the life of the bar.
#include "gui/ModernBar.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <unordered_map>

namespace {

// An item's interface holds the bar and a position, not the item: each call looks the item up
// again through GetItem(FIndex), so it describes whatever item sits at that position now. It has
// no QObject; the bar's interface registers it and deletes it by Id.
class TModernBarItemAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
  TModernBarItemAccessible(TModernBar* ABar, int AIndex) : FBar(ABar), FIndex(AIndex) {}

  // FBar is a QPointer, so it turns null when the bar is destroyed; an index at or past the item
  // count, after items were removed, also makes the interface invalid, and the queries that check
  // this then return empty answers.
  bool isValid() const override { return FBar && FIndex < FBar->GetItemCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FBar ? FBar->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return FBar ? QAccessible::queryAccessibleInterface(FBar) : nullptr; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text T) const override {
    if (!isValid() || T != QAccessible::Name) return QString();
    return Item()->AccessibleName();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return QRect();
    const QRect R = FBar->ItemRect(Item());
    // An empty item rectangle is reported as an empty QRect instead of being mapped to screen
    // coordinates.
    return R.isEmpty() ? QRect() : QRect(FBar->mapToGlobal(R.topLeft()), R.size());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State S;
    if (!isValid()) {
      S.invalid = true;
      return S;
    }
    const TModernBarItem* I = Item();
    S.disabled = !I->Enabled();
    // An item counts as invisible when it is hidden itself or when the whole bar is hidden.
    S.invisible = !I->Visible() || !FBar->isVisible();
    S.focusable = I->Enabled() && I->Visible();
    S.focused = FBar->hasFocus() && FBar->FocusItem() == I;
    // The bar's active item is reported as checked, so a screen reader can tell which one is
    // selected.
    S.checked = FBar->ActiveItem() == I;
    return S;
  }
  void* interface_cast(QAccessible::InterfaceType T) override {
    return T == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& Name) override {
    if (isValid() && Name == pressAction()) FBar->Activate(Item());
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
  TModernBarItem* Item() const { return FBar->GetItem(FIndex); }

  QPointer<TModernBar> FBar;
  int FIndex;
};

class TModernBarAccessible final : public QAccessibleWidget {
public:
  explicit TModernBarAccessible(TModernBar* Bar) : QAccessibleWidget(Bar, QAccessible::ToolBar) {}
  ~TModernBarAccessible() override {
    for (const auto& Entry : FChildren) QAccessible::deleteAccessibleInterface(Entry.second);
  }

  int childCount() const override { return Bar()->GetItemCount(); }
  // Child interfaces are made on first request, registered, and cached by index as Ids; later
  // requests look the Id up again, and every cached one is deleted with the bar's interface.
  QAccessibleInterface* child(int Index) const override {
    if (Index < 0 || Index >= childCount()) return nullptr;
    auto Found = FChildren.find(Index);
    if (Found == FChildren.end()) {
      auto* Child = new TModernBarItemAccessible(Bar(), Index);
      Found = FChildren.emplace(Index, QAccessible::registerAccessibleInterface(Child)).first;
    }
    return QAccessible::accessibleInterface(Found->second);
  }
  int indexOfChild(const QAccessibleInterface* Child) const override {
    // Only children already handed out by child() are in the cache, so an interface not made there
    // gives -1.
    for (const auto& Entry : FChildren)
      if (QAccessible::accessibleInterface(Entry.second) == Child) return Entry.first;
    return -1;
  }
  QAccessibleInterface* childAt(int X, int Y) const override {
    // X and Y are screen coordinates, hence the mapping into the bar before the hit test.
    const TModernBarItem* Item = Bar()->ItemAt(Bar()->mapFromGlobal(QPoint(X, Y)));
    return Item ? child(Bar()->IndexOf(Item)) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    if (!Bar()->hasFocus() || !Bar()->FocusItem()) return nullptr;
    return child(Bar()->IndexOf(Bar()->FocusItem()));
  }

private:
  TModernBar* Bar() const { return static_cast<TModernBar*>(widget()); }

  // Mutable because the const child() fills it.
  mutable std::unordered_map<int, QAccessible::Id> FChildren;
};

QAccessibleInterface* ModernBarFactory(const QString& ClassName, QObject* Object) {
  if (ClassName == QLatin1String("TModernBar") && Object && Object->isWidgetType())
    return new TModernBarAccessible(static_cast<TModernBar*>(Object));
  return nullptr;
}

} // namespace

void InstallModernBarAccessibility() {
  // A function-local static is initialised once, thread-safely, so repeated calls install the
  // factory only the first time.
  static const bool Installed = [] {
    QAccessible::installFactory(&ModernBarFactory);
    return true;
  }();
  (void)Installed;
}
