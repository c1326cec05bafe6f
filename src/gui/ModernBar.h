// The flat bar of large square buttons: the main window's navigation bar along the top edge and the
// command bar of each page. It paints itself completely (background, items, focus strip, number
// badges, logo), tracks the item under the mouse, keeps one selected item, and takes its colours,
// sizes and flags from a named style. Keyboard users reach the items with Tab and the arrow keys and
// press them with Enter or Space; screen readers see each item as a button with its caption.
#pragma once

#include "base/Set.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TModernBar;
class TModernBarItem;

enum TModernBarFlag : uint8_t { mbfAutoResetActive, mbfAlignRight };
using TModernBarFlags = TSet<TModernBarFlag>;

// Paint state of one item (bits 0 to 4 in this order).
enum TModernItemFlag : uint8_t { mifSmall, mifHot, mifDisabled, mifSelected, mifFocussed };
using TModernItemFlags = TSet<TModernItemFlag>;

// Called with the item as sender.
using TModernBarClick = std::function<void(TModernBarItem* Sender)>;

// Base of every item; the bar owns its items.
class TModernBarItem {
public:
  explicit TModernBarItem(TModernBar* AOwner) : FOwner(AOwner) {}
  virtual ~TModernBarItem() = default;
  TModernBarItem(const TModernBarItem&) = delete;
  TModernBarItem& operator=(const TModernBarItem&) = delete;

  // Runs the click handler, unless its owner is gone.
  virtual void Click();
  // The item's rectangle when its left edge is at Left.
  virtual QRect GetRect(int Left) const = 0;
  virtual void Paint(QPainter& Canvas, int Left, TModernItemFlags Flags) = 0;
  virtual int Width() const = 0;
  // The text a screen reader announces.
  virtual QString AccessibleName() const { return QString(); }

  TModernBar* Owner() const noexcept { return FOwner; }
  bool Enabled() const noexcept { return FEnabled; }
  bool Visible() const noexcept { return FVisible; }
  // Both repaint the bar and resize it to its items.
  void SetEnabled(bool Value);
  void SetVisible(bool Value);
  void SetOnClick(TModernBarClick Handler, QObject* HandlerOwner = nullptr);

  int FTag = 0;
  // The page class the main window shows for this item, or none.
  const QMetaObject* FTagControlClass = nullptr;
  int FLastLeft = 0;

protected:
  TModernBar* FOwner;
  TModernBarClick FOnClick;
  // Set when the handler belongs to an object; the handler is not run once that object is gone.
  QPointer<QObject> FHandlerOwner;
  bool FHasHandlerOwner = false;
  bool FEnabled = true;
  bool FVisible = true;
};

class TModernBarButton : public TModernBarItem {
public:
  explicit TModernBarButton(TModernBar* AOwner) : TModernBarItem(AOwner) {}

  QRect GetRect(int Left) const override;
  void Paint(QPainter& Canvas, int Left, TModernItemFlags Flags) override;
  int Width() const override;
  QString AccessibleName() const override;

  const QString& Caption() const noexcept { return FCaption; }
  void SetCaption(const QString& Value);
  int Number() const noexcept { return FNumber; }
  // The badge number (0: no badge); repaints when it changes.
  void SetNumberOverlay(int Number);
  // QImage copies share their pixels until written, so keeping "a copy" costs nothing.
  void SetImage(const QImage& Value);
  void SetImageDisabled(const QImage& Value);
  void SetImagePressed(const QImage& Value);
  const QImage& Image() const noexcept { return FImage; }
  const QImage& ImageDisabled() const noexcept { return FImageDisabled; }
  const QImage& ImagePressed() const noexcept { return FImagePressed; }

  // The image a paint with these flags draws (for tests and the gallery).
  const QImage& ImageFor(TModernItemFlags Flags) const;
  // The square a button takes when its caption fits: the bar's height less the focus strip.
  int BaseWidth() const;

private:
  // Where the caption starts (from the top) and how many lines it may take.
  int CaptionTop(int Breaks) const;
  int CaptionLineCount(int Breaks) const;

  // The width the caption needs, for the caption, font and bar height it was computed for.
  mutable int FFitWidth = -1;
  mutable QString FFitKey;
  QImage FImage;
  QString FCaption;
  QImage FImageDisabled;
  int FNumber = 0;
  QImage FImagePressed;
};

using TModernBarButtonFactory = std::function<std::unique_ptr<TModernBarButton>(TModernBar* Owner)>;

class TModernBar : public QWidget {
  Q_OBJECT
public:
  explicit TModernBar(QWidget* AOwner = nullptr);
  ~TModernBar() override;

  // "BrinmoorTop", "BrinmoorButtons" or "BrinmoorButtonsLeft"; another name changes nothing but the
  // button class, which every style resets to TModernBarButton.
  void SetStyle(const QString& Name);
  // Creates an item of the button class with caption, a copy of Image and the handler, and appends it.
  TModernBarButton* AddButton(const QString& Caption, const QImage& Image, TModernBarClick OnClick,
                              QObject* HandlerOwner = nullptr);
  // Appends Item (the bar takes it) and repaints.
  TModernBarItem* AddItem(std::unique_ptr<TModernBarItem> Item);
  // Raises ERangeError "Item Index out of range" outside 0 .. count - 1.
  TModernBarItem* GetItem(int Index) const;
  int GetItemCount() const noexcept { return static_cast<int>(FItems.size()); }
  int IndexOf(const TModernBarItem* Item) const noexcept;

  TModernBarItem* ActiveItem() const noexcept { return FActiveItem; }
  // Selects Item (or none) and repaints; the current item again changes nothing.
  void SetActiveItem(TModernBarItem* Item);
  TModernBarItem* HotItem() const noexcept { return FHotItem; }
  // The item that keyboard focus is on, or none.
  TModernBarItem* FocusItem() const noexcept { return FFocusItem; }
  // What a click on Item does (keyboard and screen readers press items this way): makes it the
  // selected item, runs its click and clears the selection again on command bars. Nothing for an
  // item that is hidden or disabled.
  void Activate(TModernBarItem* Item);

  TModernBarFlags Flags() const noexcept { return FFlags; }
  // With mbfAutoResetActive the selection is cleared at once.
  void SetFlags(TModernBarFlags Value);
  void SetLogo(const QImage& Image);
  void SetNumberImage(const QImage& Image);
  const QImage& NumberImage() const noexcept { return FNumberImage; }
  void SetLogoXPos(int Value);
  void SetLogoLineColor(std::optional<QColor> Value);
  void SetLeftMargin(int Value);
  void SetRightMargin(int Value);
  int LeftMargin() const noexcept { return FLeftMargin; }
  int RightMargin() const noexcept { return FRightMargin; }
  void SetButtonClass(TModernBarButtonFactory Factory);

  // Which edges of its parent the bar keeps its distance to (left only by default), and whether the
  // parent's layout decides its width (the navigation bar); AutoSize follows these.
  void SetAnchors(bool Left, bool Right);
  void SetParentAligned(bool Value);
  // Width = margins of the anchored sides + widths of the visible items; a bar anchored only to the
  // right keeps its right edge. A bar aligned by its parent keeps the width it is given.
  void AutoSize();

  // Layout, as painting and hit testing use it.
  int FocusBarHeight() const noexcept { return FFocusBarHeight; }
  int ItemAreaHeight() const noexcept { return height() - FFocusBarHeight; }
  int StartPosition() const;
  // The enabled visible item whose rectangle holds Pos, or none.
  TModernBarItem* ItemAt(QPoint Pos) const;
  // Where Item is drawn; empty for an invisible one.
  QRect ItemRect(const TModernBarItem* Item) const;
  // Where the logo is drawn now; empty when it is not drawn.
  QRect LogoRect() const;

  // Colours and fonts of the current style, read by the items when they paint.
  QColor FBackColor{0, 88, 122};
  QColor FFocussedColor{0, 111, 144};
  QColor FActiveColor{18, 141, 205};
  QColor FInactiveColor{0, 88, 122};
  QColor FUnfocussedColor{0, 88, 122};
  QColor FFontDefaultColor{Qt::white};
  QColor FFontDisabledColor{117, 151, 172};
  QColor FFontSelectedColor{Qt::white};
  QColor FNumberTextColor{Qt::white};
  QColor FNumberBackColor{229, 35, 34};
  QFont FFont;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void leaveEvent(QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  bool focusNextPrevChild(bool Next) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void changeEvent(QEvent* Event) override;

private:
  friend class TModernBarItem;
  friend class TModernBarButton;

  void SetHotItem(TModernBarItem* Item);
  void SetFocusItem(TModernBarItem* Item);
  // The next enabled visible item after (Step 1) or before (Step -1) From; none at the ends.
  TModernBarItem* Neighbour(TModernBarItem* From, int Step) const;
  TModernBarItem* FirstFocusable(bool FromEnd) const;
  // An item was shown, hidden, enabled or disabled: focus and hover must not stay on it.
  void ItemStateChanged(TModernBarItem* Item);
  void WatchParent();

  int FFocusBarHeight = 8;
  bool FMouseDown = false;
  TModernBarItem* FActiveItem = nullptr;
  TModernBarItem* FHotItem = nullptr;
  TModernBarItem* FDownItem = nullptr;
  TModernBarItem* FFocusItem = nullptr;
  std::vector<std::unique_ptr<TModernBarItem>> FItems;
  int FLeftMargin = 32;
  TModernBarFlags FFlags;
  int FRightMargin = 0;
  QImage FLogo;
  int FLogoXPos = -1;
  std::optional<QColor> FLogoLineColor;
  QImage FNumberImage;
  TModernBarButtonFactory FButtonClass;
  // Keyboard focus is drawn only after the keyboard brought it, not after a click.
  bool FKeyboardFocus = false;
  bool FAnchorLeft = true;
  bool FAnchorRight = false;
  bool FParentAligned = false;
  // Distance of the right edge to the parent's right edge, kept for a bar anchored only to the right.
  int FRightDistance = 0;
  QPointer<QWidget> FWatchedParent;
};
