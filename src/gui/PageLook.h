// The house look of the Preferences and About pages: their colours, coloured panels (QFrames that keep
// their colour whatever the style says), caption labels in Arial at pixel sizes, and link labels.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>

inline const QColor TitleBlue{18, 141, 205};
inline const QColor RowGrey{229, 229, 229};
inline const QColor LightGrey{241, 241, 241};
inline const QColor CommandGrey{228, 228, 228};
inline const QColor PaleBlue{183, 205, 221};

// A panel filled with Colour, named Name (for tests and screen readers' structure).
QFrame* ColourPanel(QWidget* Parent, const QColor& Colour, const char* Name);
// A label with Caption (usually a bracketed key), Arial at Pixels, bold when asked, in TextColour.
QLabel* CaptionLabel(QWidget* Parent, const QString& Caption, int Pixels, bool Bold,
                     const QColor& TextColour = Qt::black, const char* Name = nullptr);
// A 33-pixel strip with a caption 10 pixels from its left edge.
QFrame* TitleStrip(QWidget* Parent, const QColor& Colour, const QString& Caption, const QColor& TextColour,
                   int Pixels, bool Bold, const char* Name, QLabel** LabelOut = nullptr);

// A label that shows an address and opens it when clicked or when Enter or Space is pressed on it:
// underlined, hand cursor, reachable with Tab, announced as a link.
class TLinkLabel : public QLabel {
  Q_OBJECT
public:
  explicit TLinkLabel(QWidget* Parent, const QString& Caption, int Pixels);

signals:
  void Clicked();

protected:
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
};
