// The flat bar: layout from the start position, painting of the bar and its buttons, mouse hover,
// press and release, keyboard focus and activation, the logo's place and AutoSize.
#include "gui/ModernBar.h"

#include "base/Exceptions.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// Called first in every bar's constructor, before any item exists.
void InstallModernBarAccessibility(); // ModernBarAccessible.cpp

namespace {

// Sizes are in device-independent pixels, so an image with device pixel ratio 2 and 64 pixels
// across counts as 32. A null image counts as 0, so the centring arithmetic below still works
// without an icon.
int LogicalWidth(const QImage& Image) {
  return Image.isNull() ? 0 : qRound(Image.deviceIndependentSize().width());
}
int LogicalHeight(const QImage& Image) {
  return Image.isNull() ? 0 : qRound(Image.deviceIndependentSize().height());
}

// A pixel size rather than a point size keeps caption metrics, and so button widths, independent
// of the screen's DPI.
QFont ArialPixels(int Pixels) {
  QFont F(QStringLiteral("Arial"));
  F.setPixelSize(Pixels);
  return F;
}

// Space kept free on both sides of a caption.
constexpr int CaptionPadding = 2;

// Captions break lines with CR LF; painting wants plain line feeds.
QString CaptionLines(const QString& Caption, int& Breaks) {
  QString Text = Caption;
  // CR LF is replaced before lone CR. In the other order, "A\r\nB" would become two line feeds and
  // count two breaks instead of one.
  Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Text.replace(QChar('\r'), QChar('\n'));
  Breaks = static_cast<int>(Text.count(QChar('\n')));
  return Text;
}

} // namespace

// ---- items ----

void TModernBarItem::Click() {
  if (!FOnClick) return;
  // The flag tells "no owner given" apart from "owner destroyed". The QPointer turns null when the
  // owning object is deleted, and the handler is then skipped.
  if (FHasHandlerOwner && !FHandlerOwner) return;
  // A copy: the handler may replace itself (or the whole bar) while it runs.
  const TModernBarClick Handler = FOnClick;
  Handler(this);
}

void TModernBarItem::SetOnClick(TModernBarClick Handler, QObject* HandlerOwner) {
  FOnClick = std::move(Handler);
  FHandlerOwner = HandlerOwner;
  // A null HandlerOwner leaves the handler unguarded: it runs whenever it is set.
  FHasHandlerOwner = HandlerOwner != nullptr;
}

void TModernBarItem::SetEnabled(bool Value) {
  FEnabled = Value;
  // The bar drops hover, press and focus from an item that can no longer take them, repaints and
  // runs AutoSize.
  FOwner->ItemStateChanged(this);
}

void TModernBarItem::SetVisible(bool Value) {
  FVisible = Value;
  FOwner->ItemStateChanged(this);
}

// With the default 88-pixel height and 8-pixel focus strip, the square is 88 - 8 - 4 = 76.
int TModernBarButton::BaseWidth() const { return FOwner->height() - FOwner->FocusBarHeight() - 4; }

int TModernBarButton::CaptionTop(int Breaks) const {
  // The icon's top edge sits as far below the bar's top as its sides are in from the square's sides.
  const int A = (BaseWidth() - LogicalWidth(FImage)) / 2;
  // Continuing the example with a 32-pixel-tall icon: Top = 22 + 32 - 8 = 46.
  int Top = A + LogicalHeight(FImage) - 8;
  // Several lines start higher instead.
  if (Breaks > 0) Top -= Breaks * QFontMetrics(FOwner->FFont).height() - 3;
  return Top;
}

int TModernBarButton::CaptionLineCount(int Breaks) const {
  const int Room = FOwner->ItemAreaHeight() - CaptionTop(Breaks);
  // The allowed count is whichever is larger: the explicit lines, or the whole line spacings that
  // fit between the caption top and the bottom of the item area. The inner max avoids dividing by
  // zero. A small or negative room still allows Breaks + 1 lines.
  return std::max(Breaks + 1, Room / std::max(1, QFontMetrics(FOwner->FFont).lineSpacing()));
}

// A caption that does not fit the square wraps at spaces within the lines below the icon; a caption that
// still does not fit makes the button wider, so that no caption is ever cut off in any language.
int TModernBarButton::Width() const {
  const int Base = BaseWidth();
  // Without a caption the button is always the plain square.
  if (FCaption.isEmpty()) return Base;
  // Cache key: the caption, font, bar height and icon width. The icon width is taken in device
  // pixels, unlike LogicalWidth. QChar(0) separators keep neighbouring fields from running
  // together. Only a change to one of these fields recomputes the width.
  const QString Key = FCaption + QChar(0) + FOwner->FFont.key() + QChar(0) + QString::number(FOwner->height()) +
                      QChar(0) + QString::number(FImage.width());
  if (Key == FFitKey) return FFitWidth;
  int Breaks = 0;
  const QString Text = CaptionLines(FCaption, Breaks);
  const QFontMetrics Metrics(FOwner->FFont);
  const int Lines = CaptionLineCount(Breaks);
  int W = Base;
  // The width grows by 2 pixels at a time until the wrapped caption fits both the width and the
  // allowed line count. The search gives up at about six squares, so a caption that never fits
  // yields that cap.
  for (; W < Base * 6; W += 2) {
    // The 4096-pixel height keeps the measurement from being clipped vertically, so Need reports
    // the true wrapped height.
    const QRect Need = Metrics.boundingRect(QRect(0, 0, W - 2 * CaptionPadding, 4096),
                                            Qt::AlignHCenter | Qt::TextWordWrap, Text);
    if (Need.width() <= W - 2 * CaptionPadding && Need.height() <= Lines * Metrics.lineSpacing()) break;
  }
  // The cap is cached like any other result, so a caption that cannot fit is not searched again on
  // every call.
  FFitKey = Key;
  FFitWidth = W;
  return W;
}

// The rectangle spans the item area only; the focus strip below it is never part of an item.
QRect TModernBarButton::GetRect(int Left) const { return QRect(Left, 0, Width(), FOwner->ItemAreaHeight()); }

QString TModernBarButton::AccessibleName() const {
  QString Name = FCaption;
  Name.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  Name.replace(QChar('\n'), QChar(' '));
  Name.replace(QChar('\r'), QChar(' '));
  // Line breaks become spaces, and simplified() collapses runs of spaces and trims both ends. The
  // screen reader hears the caption as one line.
  return Name.simplified();
}

void TModernBarButton::SetCaption(const QString& Value) {
  FCaption = Value;
  // The width follows the caption the next time it is asked for (painting, hit tests, AutoSize).
  FOwner->update();
}

void TModernBarButton::SetNumberOverlay(int Number) {
  // Setting the same number again does not trigger a repaint.
  if (Number == FNumber) return;
  FNumber = Number;
  FOwner->update();
}

void TModernBarButton::SetImage(const QImage& Value) {
  FImage = Value;
  FOwner->update();
}

void TModernBarButton::SetImageDisabled(const QImage& Value) {
  FImageDisabled = Value;
  FOwner->update();
}

void TModernBarButton::SetImagePressed(const QImage& Value) {
  FImagePressed = Value;
  FOwner->update();
}

const QImage& TModernBarButton::ImageFor(TModernItemFlags Flags) const {
  if (!FEnabled) Flags.Include(mifDisabled);
  // The pressed image wins over the disabled one when both flags are set. A missing variant falls
  // back to the normal image.
  if (Flags.Contains(mifSelected) && !FImagePressed.isNull()) return FImagePressed;
  if (Flags.Contains(mifDisabled) && !FImageDisabled.isNull()) return FImageDisabled;
  return FImage;
}

void TModernBarButton::Paint(QPainter& Canvas, int Left, TModernItemFlags Flags) {
  // A hidden item draws nothing at all, not even its background.
  if (!FVisible) return;
  if (!FEnabled) Flags.Include(mifDisabled);
  const TModernBar& Bar = *FOwner;
  const QRect R = GetRect(Left);
  QColor Back = Bar.FUnfocussedColor;
  // Background priority: disabled, then selected, then hot or focussed, then the plain colour.
  if (Flags.Contains(mifDisabled)) Back = Bar.FInactiveColor;
  else if (Flags.Contains(mifSelected)) Back = Bar.FActiveColor;
  else if (Flags.Contains(mifHot) || Flags.Contains(mifFocussed)) Back = Bar.FFocussedColor;
  Canvas.fillRect(R, Back);

  const QImage& Picture = ImageFor(Flags);
  const int W = Width();
  const int A = (BaseWidth() - LogicalWidth(Picture)) / 2;
  // The icon is centred across the full width, which can be wider than the square. Its height
  // comes from the square alone, so a widened button keeps its icon at the same place vertically.
  if (!Picture.isNull()) Canvas.drawImage(QPoint(Left + (W - LogicalWidth(Picture)) / 2, A - 3), Picture);

  QColor TextColor = Bar.FFontDefaultColor;
  // Hover changes only the background; the text colour follows disabled first, then selected.
  if (Flags.Contains(mifDisabled)) TextColor = Bar.FFontDisabledColor;
  else if (Flags.Contains(mifSelected)) TextColor = Bar.FFontSelectedColor;
  int Breaks = 0;
  const QString Text = CaptionLines(FCaption, Breaks);
  Canvas.setFont(Bar.FFont);
  Canvas.setPen(TextColor);
  const int Top = CaptionTop(Breaks);
  const QFontMetrics Metrics(Bar.FFont);
  // The room runs from the caption top to the bottom of the item area, inset by CaptionPadding on
  // the left and right.
  const QRect Room(Left + CaptionPadding, Top, W - 2 * CaptionPadding, Bar.ItemAreaHeight() - Top);
  // A caption counts as one line only if it has no explicit break and fits the room unwrapped.
  const bool OneLine = Metrics.horizontalAdvance(Text) <= Room.width() && Breaks == 0;
  // A single line is centred in the room below the icon, as it always was; wrapped lines start at its top.
  const int Align = Qt::AlignHCenter | Qt::TextWordWrap | (OneLine ? Qt::AlignVCenter : Qt::AlignTop);
  Canvas.drawText(Room, Align, Text);

  // Zero means no badge, so nothing more is drawn.
  if (FNumber == 0) return;
  const QString Number = QString::number(FNumber);
  const QImage& Badge = Bar.NumberImage();
  // A badge image is used when the bar has one; otherwise a filled circle is drawn.
  if (!Badge.isNull()) {
    // B centres the badge across the button and is reused as its vertical offset, B - 3.
    const int B = (W - LogicalWidth(Badge)) / 2;
    Canvas.drawImage(QPoint(Left + B, B - 3), Badge);
    // The number uses the bar's font without bold, italic or underline.
    QFont Plain = Bar.FFont;
    Plain.setBold(false);
    Plain.setItalic(false);
    Plain.setUnderline(false);
    Canvas.setFont(Plain);
    Canvas.setPen(Bar.FNumberTextColor);
    const QPoint Centre(Left + B + 47, B + 8);
    // A 100-by-100 square around the point, drawn with AlignCenter, centres the number text on
    // that point.
    Canvas.drawText(QRect(Centre.x() - 50, Centre.y() - 50, 100, 100), Qt::AlignCenter, Number);
    return;
  }
  // The top-right ninth of the button, shrunk by an eighth on each side.
  const int RLeft = R.left(), RTop = R.top(), RRight = R.left() + R.width(), RBottom = R.top() + R.height();
  // Example: a button at 0 that is 76 wide and 80 tall gives the corner (50,0) to (76,26). That is
  // 27 pixels each way, so DX = DY = 3, leaving (53,3) to (73,23).
  QRect Ninth(QPoint((2 * RRight + RLeft) / 3, RTop), QPoint(RRight, (2 * RTop + RBottom) / 3));
  const int DX = Ninth.width() / 8, DY = Ninth.height() / 8;
  Ninth.adjust(DX, DY, -DX, -DY);
  // save and restore keep the antialiasing, empty pen and badge brush from reaching later drawing.
  Canvas.save();
  Canvas.setRenderHint(QPainter::Antialiasing, true);
  Canvas.setPen(Qt::NoPen);
  Canvas.setBrush(Bar.FNumberBackColor);
  Canvas.drawEllipse(Ninth);
  Canvas.restore();
  QFont Bold = Bar.FFont;
  Bold.setBold(true);
  // pixelSize() is -1 when the font was sized in points, so the number grows by one unit in
  // whichever unit the font uses.
  if (Bold.pixelSize() > 0) Bold.setPixelSize(Bold.pixelSize() + 1);
  else Bold.setPointSizeF(Bold.pointSizeF() + 1);
  Canvas.setFont(Bold);
  Canvas.setPen(Bar.FNumberTextColor);
  Canvas.drawText(Ninth, Qt::AlignCenter, Number);
}

// ---- the bar ----

TModernBar::TModernBar(QWidget* AOwner) : QWidget(AOwner), FFont(ArialPixels(14)) {
  InstallModernBarAccessibility();
  // Buttons of the plain class until SetButtonClass or a style changes this.
  FButtonClass = [](TModernBar* Owner) { return std::make_unique<TModernBarButton>(Owner); };
  // Tracking delivers mouse moves without a button held, which drives the hover state.
  setMouseTracking(true);
  // StrongFocus lets both Tab and a click give the bar keyboard focus.
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent fills every pixel with the background and focus strip, so Qt need not clear the
  // widget first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(528, 88);
}

TModernBar::~TModernBar() {
  // The QPointer is null once the parent is gone, so a filter is removed only from a parent that
  // still exists.
  if (FWatchedParent) FWatchedParent->removeEventFilter(this);
}

void TModernBar::SetStyle(const QString& Name) {
  // Every call resets the factory, even one with an unknown name, so a custom SetButtonClass must
  // come after SetStyle.
  FButtonClass = [](TModernBar* Owner) { return std::make_unique<TModernBarButton>(Owner); };
  if (Name == QLatin1String("BrinmoorTop")) {
    FBackColor = FInactiveColor = FUnfocussedColor = QColor(0, 88, 122);
    FFocussedColor = QColor(0, 111, 144);
    FActiveColor = QColor(18, 141, 205);
    FFocusBarHeight = 8;
    FLeftMargin = 32;
    FRightMargin = 0;
    FFont = ArialPixels(14);
    FFontDefaultColor = QColor(Qt::white);
    FFontDisabledColor = QColor(117, 151, 172);
    FFontSelectedColor = QColor(Qt::white);
    // Empty flags: the selection stays after a click and the items start at the left margin.
    SetFlags({});
  } else if (Name == QLatin1String("BrinmoorButtons") || Name == QLatin1String("BrinmoorButtonsLeft")) {
    const bool Right = Name == QLatin1String("BrinmoorButtons");
    FBackColor = FInactiveColor = FUnfocussedColor = QColor(228, 228, 228);
    FFocussedColor = QColor(202, 202, 202);
    FActiveColor = QColor(78, 137, 200);
    FFocusBarHeight = 0;
    FLeftMargin = 0;
    // Only the right-aligned variant keeps a 45-pixel margin at the right.
    FRightMargin = Right ? 45 : 0;
    FFont = ArialPixels(12);
    FFontDefaultColor = QColor(127, 127, 127);
    FFontDisabledColor = QColor(179, 179, 179);
    FFontSelectedColor = QColor(Qt::white);
    // Both button styles clear the selection after each click.
    SetFlags(Right ? TModernBarFlags{mbfAutoResetActive, mbfAlignRight} : TModernBarFlags{mbfAutoResetActive});
  } else {
    // An unknown name keeps every colour, size and flag, and does not repaint.
    return;
  }
  // The badge colours are set only for the known styles.
  FNumberTextColor = QColor(Qt::white);
  FNumberBackColor = QColor(229, 35, 34);
  update();
}

TModernBarButton* TModernBar::AddButton(const QString& Caption, const QImage& Image, TModernBarClick OnClick,
                                        QObject* HandlerOwner) {
  // The factory decides the class, so buttons added after SetButtonClass use the custom class.
  std::unique_ptr<TModernBarButton> Button = FButtonClass(this);
  Button->SetCaption(Caption);
  Button->SetOnClick(std::move(OnClick), HandlerOwner);
  Button->SetImage(Image);
  return static_cast<TModernBarButton*>(AddItem(std::move(Button)));
}

TModernBarItem* TModernBar::AddItem(std::unique_ptr<TModernBarItem> Item) {
  // Items reach the bar through their owner pointer, so an item made for another bar is rejected.
  TT_ASSERT(Item && Item->Owner() == this);
  FItems.push_back(std::move(Item));
  // Adding an item repaints but does not resize the bar; AutoSize does that.
  update();
  return FItems.back().get();
}

TModernBarItem* TModernBar::GetItem(int Index) const {
  if (Index < 0 || Index >= GetItemCount()) throw ERangeError(std::string_view("Item Index out of range"));
  return FItems[static_cast<size_t>(Index)].get();
}

int TModernBar::IndexOf(const TModernBarItem* Item) const noexcept {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I].get() == Item) return static_cast<int>(I);
  // -1 means not found. Callers use the index as the accessible child number, which counts hidden
  // items too.
  return -1;
}

void TModernBar::SetActiveItem(TModernBarItem* Item) {
  if (Item == FActiveItem) return;
  FActiveItem = Item;
  update();
  // Screen readers hear only about a new selection, and only while accessibility is active.
  // Clearing the selection sends no event.
  if (QAccessible::isActive() && Item) {
    QAccessible::State Changed;
    Changed.checked = true;
    QAccessibleStateChangeEvent E(this, Changed);
    E.setChild(IndexOf(Item));
    QAccessible::updateAccessibility(&E);
  }
}

void TModernBar::SetFlags(TModernBarFlags Value) {
  FFlags = Value;
  // Setting mbfAutoResetActive drops any current selection at once.
  if (FFlags.Contains(mbfAutoResetActive)) SetActiveItem(nullptr);
  update();
}

void TModernBar::SetLogo(const QImage& Image) {
  FLogo = Image;
  update();
}

void TModernBar::SetNumberImage(const QImage& Image) {
  FNumberImage = Image;
  update();
}

void TModernBar::SetLogoXPos(int Value) {
  FLogoXPos = Value;
  update();
}

void TModernBar::SetLogoLineColor(std::optional<QColor> Value) {
  FLogoLineColor = Value;
  // An empty optional means no line is drawn.
  update();
}

void TModernBar::SetLeftMargin(int Value) {
  FLeftMargin = Value;
  update();
}

void TModernBar::SetRightMargin(int Value) {
  FRightMargin = Value;
  update();
}

void TModernBar::SetButtonClass(TModernBarButtonFactory Factory) {
  // The new factory applies only to buttons added afterwards.
  TT_ASSERT(Factory);
  FButtonClass = std::move(Factory);
}

void TModernBar::SetAnchors(bool Left, bool Right) {
  FAnchorLeft = Left;
  FAnchorRight = Right;
  // The anchors decide whether the parent must be watched, so the watch is set up again.
  WatchParent();
}

void TModernBar::SetParentAligned(bool Value) { FParentAligned = Value; }

void TModernBar::WatchParent() {
  QWidget* Parent = parentWidget();
  // The filter is removed only when the parent itself has changed.
  if (FWatchedParent && FWatchedParent != Parent) FWatchedParent->removeEventFilter(this);
  FWatchedParent = nullptr;
  if (!Parent || !FAnchorRight) return;
  // Example: parent 800 wide, bar at x 300 and 400 wide: the distance is 100.
  FRightDistance = Parent->width() - (x() + width());
  Parent->installEventFilter(this);
  FWatchedParent = Parent;
}

bool TModernBar::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FWatchedParent && Event->type() == QEvent::Resize && FAnchorRight && !FParentAligned) {
    const int ParentWidth = FWatchedParent->width();
    // Continuing the example with the parent grown to 900: with both anchors the width becomes
    // 500. With the right anchor only, the bar moves to x = 400.
    if (FAnchorLeft) resize(ParentWidth - FRightDistance - x(), height());
    else move(ParentWidth - FRightDistance - width(), y());
  }
  // The filter only watches: every event still reaches the parent.
  return QWidget::eventFilter(Watched, Event);
}

void TModernBar::AutoSize() {
  if (FParentAligned) return;
  // Margins count only on the anchored sides. With the default left anchor, only the left margin
  // is added.
  int W = (FAnchorLeft ? FLeftMargin : 0) + (FAnchorRight ? FRightMargin : 0);
  for (const auto& Item : FItems)
    if (Item->Visible()) W += Item->Width();
  if (FAnchorRight && !FAnchorLeft) {
    const int Right = x() + width();
    // A bar anchored only to the right grows or shrinks leftwards, keeping its right edge.
    setGeometry(Right - W, y(), W, height());
  } else {
    resize(W, height());
  }
  // The distance is recorded again, so later parent resizes keep the new size.
  if (FWatchedParent) FRightDistance = FWatchedParent->width() - (x() + width());
}

QSize TModernBar::sizeHint() const {
  // Unlike AutoSize, both margins count whatever the anchors are, and the height is simply the
  // current one.
  int W = FLeftMargin + FRightMargin;
  for (const auto& Item : FItems)
    if (Item->Visible()) W += Item->Width();
  return QSize(W, height());
}

// Width 0 lets a layout shrink the bar as far as it needs.
QSize TModernBar::minimumSizeHint() const { return QSize(0, height()); }

int TModernBar::StartPosition() const {
  if (!FFlags.Contains(mbfAlignRight)) return FLeftMargin;
  int Widths = 0;
  for (const auto& Item : FItems)
    if (Item->Visible()) Widths += Item->Width();
  // Example: width 528, right margin 45 and two 76-wide items give 528 - 45 - 152 = 331. Items
  // wider than the bar make this negative.
  return width() - FRightMargin - Widths;
}

QRect TModernBar::ItemRect(const TModernBarItem* Item) const {
  int Left = StartPosition();
  for (const auto& I : FItems) {
    if (!I->Visible()) continue;
    if (I.get() == Item) return I->GetRect(Left);
    Left += I->Width();
  }
  // An item that is hidden, or not on this bar, yields an empty rectangle.
  return QRect();
}

TModernBarItem* TModernBar::ItemAt(QPoint Pos) const {
  int Left = StartPosition();
  for (const auto& I : FItems) {
    if (!I->Visible()) continue;
    // Items do not overlap, so a disabled item under Pos ends the search with none.
    if (I->GetRect(Left).contains(Pos)) return I->Enabled() ? I.get() : nullptr;
    Left += I->Width();
  }
  return nullptr;
}

QRect TModernBar::LogoRect() const {
  if (FLogo.isNull()) return QRect();
  const int LW = LogicalWidth(FLogo), LH = LogicalHeight(FLogo);
  // The logo is centred vertically in the item area.
  const int Y = (ItemAreaHeight() - LH) / 2;
  if (FLogoXPos >= 0) return QRect(FLogoXPos, Y, LW, LH);
  const int Start = StartPosition();
  if (FFlags.Contains(mbfAlignRight)) {
    // With right-aligned items, the logo sits at the left margin only if a 32-pixel gap remains
    // before the first item.
    if (LW + FLeftMargin + 32 < Start) return QRect(FLeftMargin, Y, LW, LH);
    return QRect();
  }
  int End = Start;
  for (const auto& I : FItems)
    if (I->Visible()) End += I->Width();
  // Too little room: the logo is left out rather than clipped.
  if (End + 32 + LW < width() - FRightMargin) return QRect(width() - FRightMargin - LW, Y, LW, LH);
  return QRect();
}

void TModernBar::paintEvent(QPaintEvent*) {
  QPainter Canvas(this);
  Canvas.fillRect(QRect(0, 0, width(), ItemAreaHeight()), FBackColor);
  // The focus strip takes the active colour and runs under the whole bar.
  if (FFocusBarHeight > 0) Canvas.fillRect(QRect(0, ItemAreaHeight(), width(), FFocusBarHeight), FActiveColor);

  // Focus marks and the focus colour show only while the bar itself has focus.
  const bool ShowFocus = hasFocus();
  int Left = StartPosition();
  for (const auto& I : FItems) {
    if (!I->Visible()) continue;
    TModernItemFlags Flags;
    if (I.get() == FActiveItem) Flags.Include(mifSelected);
    if (I.get() == FHotItem) Flags.Include(mifHot);
    if (ShowFocus && I.get() == FFocusItem) Flags.Include(mifFocussed);
    // Each paint records where the item was last drawn.
    I->FLastLeft = Left;
    I->Paint(Canvas, Left, Flags);
    // The dotted frame shows only for focus that came from the keyboard. After a click, the focus
    // item looks only hot.
    if (ShowFocus && FKeyboardFocus && I.get() == FFocusItem) {
      // The hot colour alone does not show focus on a selected item.
      QPen Dots(I.get() == FActiveItem ? FFontSelectedColor : FFontDefaultColor, 1, Qt::DotLine);
      Canvas.setPen(Dots);
      Canvas.setBrush(Qt::NoBrush);
      // The extra pixel inset on the right and bottom compensates for drawRect, which covers width
      // + 1 pixels with a one-pixel pen.
      Canvas.drawRect(I->GetRect(Left).adjusted(3, 3, -4, -4));
    }
    Left += I->Width();
  }

  if (FLogoLineColor) {
    Canvas.setPen(QPen(*FLogoLineColor, 1));
    // The line sits one pixel left of the left margin, runs the full height including the strip,
    // and is drawn over the items.
    Canvas.drawLine(FLeftMargin - 1, 0, FLeftMargin - 1, height() - 1);
  }
  const QRect Logo = LogoRect();
  // The logo is drawn last, on top of everything else.
  if (!Logo.isEmpty()) Canvas.drawImage(Logo.topLeft(), FLogo);
}

void TModernBar::SetHotItem(TModernBarItem* Item) {
  if (Item == FHotItem) return;
  FHotItem = Item;
  update();
}

void TModernBar::mouseMoveEvent(QMouseEvent* Event) {
  // ItemAt never returns a disabled item, so such items never look hot.
  SetHotItem(ItemAt(Event->position().toPoint()));
  QWidget::mouseMoveEvent(Event);
}

void TModernBar::leaveEvent(QEvent* Event) {
  SetHotItem(nullptr);
  QWidget::leaveEvent(Event);
}

void TModernBar::mousePressEvent(QMouseEvent* Event) {
  // Other buttons are ignored entirely.
  if (Event->button() != Qt::LeftButton) return;
  FMouseDown = true;
  // A click hides the dotted frame until the keyboard is used again.
  FKeyboardFocus = false;
  FDownItem = ItemAt(Event->position().toPoint());
  SetHotItem(FDownItem);
  // Pressing only marks the item; it is activated on release.
  if (FDownItem) SetFocusItem(FDownItem);
}

void TModernBar::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return;
  FMouseDown = false;
  const QPoint Pos = Event->position().toPoint();
  TModernBarItem* Hit = ItemAt(Pos);
  // FDownItem is cleared before the handler runs, since the handler may remove items or the bar.
  TModernBarItem* Down = std::exchange(FDownItem, nullptr);
  QPointer<TModernBar> Self(this);
  // The item runs only when the release lands on the same item as the press, so dragging off
  // cancels the click.
  if (Hit && Hit == Down) Activate(Hit);
  // The handler may have destroyed the bar; Self is then null and no member is touched.
  if (Self) SetHotItem(ItemAt(Pos));
}

void TModernBar::Activate(TModernBarItem* Item) {
  if (!Item || !Item->Visible() || !Item->Enabled()) return;
  QPointer<TModernBar> Self(this);
  // The item is selected before its handler runs.
  SetActiveItem(Item);
  // The selected look (and the pressed image) shows while the handler runs.
  if (isVisible()) repaint();
  Item->Click();
  // If the handler destroyed the bar, nothing more may be touched.
  if (!Self) return;
  // Command bars drop the selection again once the handler returns.
  if (FFlags.Contains(mbfAutoResetActive)) SetActiveItem(nullptr);
}

void TModernBar::SetFocusItem(TModernBarItem* Item) {
  if (Item == FFocusItem) return;
  FFocusItem = Item;
  update();
  // Screen readers hear about focus moves only while the bar has focus.
  if (Item && hasFocus() && QAccessible::isActive()) {
    QAccessibleEvent E(this, QAccessible::Focus);
    E.setChild(IndexOf(Item));
    QAccessible::updateAccessibility(&E);
  }
}

TModernBarItem* TModernBar::Neighbour(TModernBarItem* From, int Step) const {
  int I = IndexOf(From);
  // An item not on the bar falls back to the first usable item, counted from the end when stepping
  // backwards.
  if (I < 0) return FirstFocusable(Step < 0);
  for (I += Step; I >= 0 && I < GetItemCount(); I += Step) {
    TModernBarItem* Item = FItems[static_cast<size_t>(I)].get();
    if (Item->Visible() && Item->Enabled()) return Item;
  }
  // There is no wrap-around: arrow keys stop at the ends, and Tab leaves the bar.
  return nullptr;
}

TModernBarItem* TModernBar::FirstFocusable(bool FromEnd) const {
  const int Count = GetItemCount();
  for (int N = 0; N < Count; ++N) {
    TModernBarItem* Item = FItems[static_cast<size_t>(FromEnd ? Count - 1 - N : N)].get();
    if (Item->Visible() && Item->Enabled()) return Item;
  }
  return nullptr;
}

void TModernBar::ItemStateChanged(TModernBarItem* Item) {
  // The selection is not cleared here, so a hidden or disabled item can stay selected.
  if (!Item->Visible() || !Item->Enabled()) {
    if (FHotItem == Item) FHotItem = nullptr;
    if (FDownItem == Item) FDownItem = nullptr;
    if (FFocusItem == Item) FFocusItem = nullptr;
  }
  update();
  // Every such change resizes the bar unless its parent aligns it.
  AutoSize();
}

void TModernBar::keyPressEvent(QKeyEvent* Event) {
  TModernBarItem* Target = nullptr;
  switch (Event->key()) {
  case Qt::Key_Left:
  // Without a focus item, Left and Up start at the last usable item, while Right and Down start at
  // the first.
  case Qt::Key_Up: Target = FFocusItem ? Neighbour(FFocusItem, -1) : FirstFocusable(true); break;
  case Qt::Key_Right:
  case Qt::Key_Down: Target = FFocusItem ? Neighbour(FFocusItem, 1) : FirstFocusable(false); break;
  case Qt::Key_Home: Target = FirstFocusable(false); break;
  case Qt::Key_End: Target = FirstFocusable(true); break;
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Space:
    FKeyboardFocus = true;
    // Enter and Space press the focus item the same way a click does.
    if (FFocusItem) Activate(FFocusItem);
    return;
  default: QWidget::keyPressEvent(Event); return;
  }
  // Any navigation key turns on the dotted frame, even when no item changes. The update then shows
  // it.
  FKeyboardFocus = true;
  if (Target) SetFocusItem(Target);
  update();
}

bool TModernBar::focusNextPrevChild(bool Next) {
  // Tab walks the items first and leaves the bar after the last one.
  if (hasFocus() && FFocusItem) {
    if (TModernBarItem* Target = Neighbour(FFocusItem, Next ? 1 : -1)) {
      FKeyboardFocus = true;
      SetFocusItem(Target);
      // Returning true keeps focus inside the bar while items remain in that direction.
      return true;
    }
  }
  return QWidget::focusNextPrevChild(Next);
}

void TModernBar::focusInEvent(QFocusEvent* Event) {
  const Qt::FocusReason Reason = Event->reason();
  // Only focus brought by Tab, Backtab or a shortcut shows the dotted frame.
  FKeyboardFocus = Reason == Qt::TabFocusReason || Reason == Qt::BacktabFocusReason || Reason == Qt::ShortcutFocusReason;
  if (Reason == Qt::TabFocusReason) FFocusItem = FirstFocusable(false);
  else if (Reason == Qt::BacktabFocusReason) FFocusItem = FirstFocusable(true);
  else if (!FFocusItem || !FFocusItem->Visible() || !FFocusItem->Enabled())
    FFocusItem = FActiveItem && FActiveItem->Enabled() && FActiveItem->Visible() ? FActiveItem : FirstFocusable(false);
  QWidget::focusInEvent(Event);
  update();
}

void TModernBar::focusOutEvent(QFocusEvent* Event) {
  QWidget::focusOutEvent(Event);
  // The repaint removes the focus marks.
  update();
}

void TModernBar::changeEvent(QEvent* Event) {
  // A new parent means the watch and the right distance must be set up again.
  if (Event->type() == QEvent::ParentChange) WatchParent();
  QWidget::changeEvent(Event);
}
