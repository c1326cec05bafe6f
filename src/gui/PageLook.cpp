// Panels, captions and link labels of the Preferences and About pages.
#include "gui/PageLook.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// Sizes are in pixels, not points, matching the pixel measures of the panels.
QFont ArialPixels(int Pixels, bool Bold) {
  QFont F(QStringLiteral("Arial"));
  F.setPixelSize(Pixels);
  F.setBold(Bold);
  return F;
}

} // namespace

QFrame* ColourPanel(QWidget* Parent, const QColor& Colour, const char* Name) {
  auto* Panel = new QFrame(Parent);
  Panel->setObjectName(QString::fromLatin1(Name));
  Panel->setAutoFillBackground(true);
  // A style sheet rule by name keeps the colour under the house style sheet as well.
  Panel->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border: none; }")
                           .arg(Panel->objectName(), Colour.name()));
  // The palette colour serves painting that ignores the style sheet; autoFillBackground makes it
  // fill the whole panel.
  QPalette P = Panel->palette();
  P.setColor(QPalette::Window, Colour);
  Panel->setPalette(P);
  return Panel;
}

QLabel* CaptionLabel(QWidget* Parent, const QString& Caption, int Pixels, bool Bold, const QColor& TextColour,
                     const char* Name) {
  auto* Label = new QLabel(Caption, Parent);
  if (Name) Label->setObjectName(QString::fromLatin1(Name));
  Label->setFont(ArialPixels(Pixels, Bold));
  QPalette P = Label->palette();
  P.setColor(QPalette::WindowText, TextColour);
  Label->setPalette(P);
  // The transparent background lets the panel's colour show behind the label; the text colour is
  // set in both the palette and the style sheet, as ColourPanel does for the background.
  Label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(TextColour.name()));
  return Label;
}

QFrame* TitleStrip(QWidget* Parent, const QColor& Colour, const QString& Caption, const QColor& TextColour, int Pixels,
                   bool Bold, const char* Name, QLabel** LabelOut) {
  QFrame* Strip = ColourPanel(Parent, Colour, Name);
  // At least 33 pixels high; taller when a wrapped caption needs more.
  Strip->setMinimumHeight(33);
  auto* Layout = new QHBoxLayout(Strip);
  Layout->setContentsMargins(10, 4, 10, 4);
  QLabel* Label = CaptionLabel(Strip, Caption, Pixels, Bold, TextColour);
  Label->setWordWrap(true);
  Layout->addWidget(Label);
  // LabelOut may be null when the caller needs no handle on the caption.
  if (LabelOut) *LabelOut = Label;
  return Strip;
}

TLinkLabel::TLinkLabel(QWidget* Parent, const QString& Caption, int Pixels) : QLabel(Caption, Parent) {
  QFont F(QStringLiteral("Arial"));
  F.setPixelSize(Pixels);
  F.setUnderline(true);
  setFont(F);
  setCursor(Qt::PointingHandCursor);
  // StrongFocus makes the label reachable with Tab as well as by clicking.
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(QStringLiteral("QLabel { color: #0b5d8c; background: transparent; }"
                               "QLabel:focus { background: #ffffff; }"));
  setAccessibleDescription(QStringLiteral("link"));
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event) {
  // Only a left release inside the label opens the link, so pressing and dragging off it cancels,
  // as with a button.
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) {
    emit Clicked();
    return;
  }
  QLabel::mouseReleaseEvent(Event);
}

void TLinkLabel::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter || Event->key() == Qt::Key_Space) {
    emit Clicked();
    return;
  }
  QLabel::keyPressEvent(Event);
}

void TLinkLabel::focusInEvent(QFocusEvent* Event) {
  QLabel::focusInEvent(Event);
  // Repaints so the :focus background appears or goes at once.
  update();
}

void TLinkLabel::focusOutEvent(QFocusEvent* Event) {
  QLabel::focusOutEvent(Event);
  update();
}
