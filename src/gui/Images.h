// Icons, the logo and the house look of pages. Every command and navigation icon is a page of the
// program's vector icon document, rendered at run time by 16-fold supersampling into an image whose
// opacity is the page's coverage, in whatever colour the caller asks for. The helpers build a page's
// command bar with its buttons and give grids the house look; the house style sheet comes from the
// resources too. GUI thread only.
#pragma once

#include "gui/ModernBar.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <map>
#include <memory>
#include <tuple>

class QApplication;
class QTreeView;
namespace Poppler {
class Document;
}

// The pages of the icon document the program uses.
enum TIconPage : int {
  ipCurrencies = 1,
  ipBackup = 5,
  ipRestore = 6,
  ipSaveToMS = 7,
  ipPreferences = 9,
  ipAbout = 11,
  ipSave = 17,
  ipUndo = 18,
  ipLoadFromMS = 19,
  ipNumberBadge = 27,
  // The program's icon: the tile in the navigation bar's colour, and the white mark on it.
  ipProgramTile = 28,
  ipProgramMark = 29,
};

// Icon colours by use.
inline const QColor CommandNormalColour{87, 87, 87};
inline const QColor CommandDisabledColour{179, 179, 179};
inline const QColor CommandPressedColour{255, 255, 255};
inline const QColor NavigationNormalColour{255, 255, 255};
inline const QColor NavigationDisabledColour{117, 151, 172};
// The tint of the logo on the navigation bar.
inline const QColor NavigationLogoColour{183, 205, 221};

// The pixel count of a page side of Points points at zoom Size percent: Points x 88 x Size / 100 / 72,
// rounded to the nearest integer, an exact half to the even neighbour.
int IconTargetSize(double Points, double Size);
// Averages each 16 x 16 block of a greyscale image (8 bits per pixel) as (sum + 128) / 256; the image
// must be a multiple of 16 in both directions.
QImage ReduceBy16(const QImage& Grey);
// The icon image of a coverage image (8-bit grey): opacity = coverage, every pixel in Colour. Alpha is
// not premultiplied, so the colour stays exact where coverage is partial.
QImage CoverageToIcon(const QImage& Coverage, const QColor& Colour);

// A PDF document of icons, one per page, numbered from 1.
class TIconDocument {
public:
  // Raises an Exception when Pdf is not a readable PDF document.
  explicit TIconDocument(const QByteArray& Pdf);
  ~TIconDocument();
  TIconDocument(const TIconDocument&) = delete;
  TIconDocument& operator=(const TIconDocument&) = delete;

  int PageCount() const;
  // The page's crop box in points; raises ERangeError for a page that does not exist.
  QSizeF PageSize(int Page) const;
  // The page's coverage at zoom Size percent times PixelRatio, 8-bit grey (kept for later calls).
  QImage Coverage(int Page, int Size, qreal PixelRatio = 1.0) const;
  // The icon of Page in Colour at zoom Size percent. With a PixelRatio above 1 the image has that many
  // more pixels and carries the ratio, so it draws at the same size on screen, only sharper.
  QImage Render(int Page, const QColor& Colour, int Size, qreal PixelRatio = 1.0) const;

private:
  std::unique_ptr<Poppler::Document> FDocument;
  mutable std::map<std::tuple<int, int, int>, QImage> FCoverage;
};

// Opens the icon document of the resources; called once before the first icon is rendered (the
// first RenderIcon does it when nobody did). Raises when the resource is missing or unreadable.
void LoadIconDocument();
TIconDocument& IconDocument();
// The pixel ratio icons are rendered at: that of the sharpest screen.
qreal IconPixelRatio();
// The icon of Page in Colour at zoom Size percent (every caller passes 100), at IconPixelRatio.
QImage RenderIcon(int Page, const QColor& Colour, int Size);

// The PNG resource of that name (resource type IMAGE), with alpha; raises when it is missing.
QImage LoadPngResource(const QString& Name);
// Multiplies each pixel's colour by Colour (channel x component / 255, integer division); alpha stays.
void TintImage(QImage& Image, const QColor& Colour);

// A page's command bar inside Panel: 528 wide, 73 high at the top; left-aligned at x 45 with the
// style "BrinmoorButtonsLeft", or right-aligned against the panel's right edge with "BrinmoorButtons".
TModernBar* CreateCommandBar(QWidget* Panel, bool LeftAligned);
// A command button with its normal, disabled and pressed icons; the caption is the translation of
// CaptionKey (lines broken at "<br>").
TModernBarButton* AddCommandButton(TModernBar* Bar, const QString& CaptionKey, int Page, TModernBarClick OnClick,
                                   QObject* HandlerOwner, bool Enabled, bool Visible, int Size = 100);
// A navigation button with its normal and disabled icons, the page class it stands for and a tag.
TModernBarButton* AddNavigationButton(TModernBar* Bar, const QString& CaptionKey, int Page, TModernBarClick OnClick,
                                      QObject* HandlerOwner, const QMetaObject* PageClass = nullptr, int Tag = 0);

// The house look of a data-set grid: Arial 10, rows and header 26 pixels high, header font Arial 8,
// the header hint of the translation key "ExplainRightMouseButtonHint", no border, rows striped white
// and 238, 238, 238.
inline constexpr int GridRowHeight = 26;
inline constexpr int GridHeaderHeight = 26;
void ApplyDataSetListLook(QTreeView& View);

// The house style sheet of the resources (resource type VCLSTYLE, name BRINMOORTHEME).
QString HouseStyleSheet();
// Applies the house style to the whole program; called once at start-up.
void ApplyHouseStyle(QApplication& App);
