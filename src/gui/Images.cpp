// Icon rendering through poppler with 16-fold supersampling, tinting, the logo resource, the command
// and navigation button helpers, the grid look and the house style sheet.
#include "gui/Images.h"

#include "base/Exceptions.h"
#include "gui/GuiTranslation.h"

#include <poppler-qt6.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <cmath>

namespace {

// Each output pixel averages a 16 x 16 block, which is 256 samples; this is the 256 that
// ReduceBy16 divides by.
constexpr int Supersampling = 16;

// This is empty until LoadIconDocument succeeds.
std::unique_ptr<TIconDocument>& TheIconDocument() {
  static std::unique_ptr<TIconDocument> Instance;
  return Instance;
}

QByteArray ReadResource(const QString& Path) {
  QFile F(Path);
  if (!F.open(QIODevice::ReadOnly)) throw Exception(UnicodeString(u"Resource not found: ") + Path.toStdU16String());
  return F.readAll();
}

// Keeps every row of a grid at the house height unless the grid brings its own delegate.
class TGridRowDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Only the height is forced; the width still comes from the base delegate.
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize S = QStyledItemDelegate::sizeHint(Option, Index);
    S.setHeight(GridRowHeight);
    return S;
  }
};

QFont ArialPoints(int Points) {
  QFont F(QStringLiteral("Arial"));
  F.setPointSize(Points);
  return F;
}

} // namespace

// Exact is Points scaled by 88/72 and then by Size percent. Exact halves round to even: 10.5 gives
// 10 and 11.5 gives 12. For example, 18 points at size 100 give exactly 22.
int IconTargetSize(double Points, double Size) {
  const double Exact = Points * 88.0 * Size / 100.0 / 72.0;
  const double Floor = std::floor(Exact);
  const double Fraction = Exact - Floor;
  if (Fraction > 0.5) return static_cast<int>(Floor) + 1;
  if (Fraction < 0.5) return static_cast<int>(Floor);
  return static_cast<int>(std::fmod(Floor, 2.0) == 0.0 ? Floor : Floor + 1);
}

// Both sides must be multiples of 16. Adding 128 before dividing by 256 rounds to nearest. A full
// block sums to 65280, which gives 255, so the result always fits a byte.
QImage ReduceBy16(const QImage& Grey) {
  TT_ASSERT(Grey.format() == QImage::Format_Grayscale8);
  TT_ASSERT(Grey.width() % Supersampling == 0 && Grey.height() % Supersampling == 0);
  const int W = Grey.width() / Supersampling, H = Grey.height() / Supersampling;
  QImage Out(W, H, QImage::Format_Grayscale8);
  std::vector<uint32_t> Sums(static_cast<size_t>(W));
  for (int Y = 0; Y < H; ++Y) {
    std::fill(Sums.begin(), Sums.end(), 0u);
    for (int Row = 0; Row < Supersampling; ++Row) {
      const uchar* Line = Grey.constScanLine(Y * Supersampling + Row);
      for (int X = 0; X < W; ++X) {
        const uchar* Block = Line + X * Supersampling;
        uint32_t Sum = 0;
        for (int I = 0; I < Supersampling; ++I) Sum += Block[I];
        Sums[static_cast<size_t>(X)] += Sum;
      }
    }
    uchar* Target = Out.scanLine(Y);
    for (int X = 0; X < W; ++X) Target[X] = static_cast<uchar>((Sums[static_cast<size_t>(X)] + 128) / 256);
  }
  return Out;
}

QImage CoverageToIcon(const QImage& Coverage, const QColor& Colour) {
  TT_ASSERT(Coverage.format() == QImage::Format_Grayscale8);
  QImage Out(Coverage.size(), QImage::Format_ARGB32);
  // The colour's own alpha is dropped. Coverage becomes the alpha, and the RGB stays at full
  // strength, because Format_ARGB32 is not premultiplied.
  const QRgb Rgb = Colour.rgb() & 0x00FFFFFFu;
  for (int Y = 0; Y < Coverage.height(); ++Y) {
    const uchar* Source = Coverage.constScanLine(Y);
    auto* Target = reinterpret_cast<QRgb*>(Out.scanLine(Y));
    for (int X = 0; X < Coverage.width(); ++X) Target[X] = Rgb | (static_cast<QRgb>(Source[X]) << 24);
  }
  return Out;
}

TIconDocument::TIconDocument(const QByteArray& Pdf) : FDocument(Poppler::Document::loadFromData(Pdf)) {
  // A document that cannot be loaded, or one that is locked, throws at once rather than failing
  // later at render time.
  if (!FDocument || FDocument->isLocked()) throw Exception(std::string_view("The icon document cannot be read."));
  // Shapes are white on black: brightness is coverage. Supersampling does the smoothing.
  FDocument->setPaperColor(Qt::black);
  FDocument->setRenderBackend(Poppler::Document::SplashBackend);
  FDocument->setRenderHint(Poppler::Document::Antialiasing, false);
  FDocument->setRenderHint(Poppler::Document::ThinLineSolid, true);
}

TIconDocument::~TIconDocument() = default;

int TIconDocument::PageCount() const { return FDocument->numPages(); }

// Pages are numbered from 1; 0 or anything past the count throws ERangeError.
QSizeF TIconDocument::PageSize(int Page) const {
  if (Page < 1 || Page > PageCount()) throw ERangeError(std::string_view("Icon page out of range"));
  const std::unique_ptr<Poppler::Page> P(FDocument->page(Page - 1));
  if (!P) throw ERangeError(std::string_view("Icon page out of range"));
  return P->pageSizeF();
}

QImage TIconDocument::Coverage(int Page, int Size, qreal PixelRatio) const {
  // The pixel ratio is keyed in hundredths, so 1.25 becomes 125. The cache does not hold the
  // colour, so normal, disabled and pressed icons of one page and size share a single rendering.
  const auto Key = std::make_tuple(Page, Size, static_cast<int>(std::lround(PixelRatio * 100)));
  if (const auto Found = FCoverage.find(Key); Found != FCoverage.end()) return Found->second;

  const QSizeF Box = PageSize(Page);
  const double Zoom = Size * PixelRatio;
  const int W = IconTargetSize(Box.width(), Zoom), H = IconTargetSize(Box.height(), Zoom);
  QImage Grey(W, H, QImage::Format_Grayscale8);
  Grey.fill(0);
  // A zero width or height skips rendering and caches the all-black image as it is.
  if (W > 0 && H > 0) {
    const std::unique_ptr<Poppler::Page> P(FDocument->page(Page - 1));
    // The crop box spread over exactly 16 W x 16 H pixels.
    const double XRes = 72.0 * W * Supersampling / Box.width(), YRes = 72.0 * H * Supersampling / Box.height();
    const QImage Rendered = P->renderToImage(XRes, YRes, 0, 0, W * Supersampling, H * Supersampling);
    if (Rendered.isNull()) throw Exception(std::string_view("The icon document cannot be rendered."));
    QImage Big(W * Supersampling, H * Supersampling, QImage::Format_Grayscale8);
    Big.fill(0);
    const QImage Rgb = Rendered.convertToFormat(QImage::Format_RGB32);
    // Only the overlap is copied; any part the renderer did not deliver stays at zero coverage.
    const int Rows = std::min(Rgb.height(), Big.height()), Columns = std::min(Rgb.width(), Big.width());
    for (int Y = 0; Y < Rows; ++Y) {
      const auto* Source = reinterpret_cast<const QRgb*>(Rgb.constScanLine(Y));
      uchar* Target = Big.scanLine(Y);
      // With black paper and white shapes the channels agree, so green alone serves as the
      // coverage.
      for (int X = 0; X < Columns; ++X) Target[X] = static_cast<uchar>(qGreen(Source[X]));
    }
    Grey = ReduceBy16(Big);
  }
  FCoverage.emplace(Key, Grey);
  return Grey;
}

QImage TIconDocument::Render(int Page, const QColor& Colour, int Size, qreal PixelRatio) const {
  QImage Icon = CoverageToIcon(Coverage(Page, Size, PixelRatio), Colour);
  // The image holds device pixels, so the ratio makes it paint at its logical size.
  Icon.setDevicePixelRatio(PixelRatio);
  return Icon;
}

void LoadIconDocument() {
  if (TheIconDocument()) return;
  // If reading or loading throws, nothing is stored and the next call tries again.
  TheIconDocument() = std::make_unique<TIconDocument>(ReadResource(QStringLiteral(":/tabletender/PDF/ICONS")));
}

TIconDocument& IconDocument() {
  LoadIconDocument();
  return *TheIconDocument();
}

qreal IconPixelRatio() {
  const qreal Ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  // Without an application the ratio is 1.0, and ratios below 1 are raised to 1.
  return Ratio >= 1.0 ? Ratio : 1.0;
}

QImage RenderIcon(int Page, const QColor& Colour, int Size) {
  return IconDocument().Render(Page, Colour, Size, IconPixelRatio());
}

// A missing resource, or data that is not a PNG, throws. The result is always Format_ARGB32.
QImage LoadPngResource(const QString& Name) {
  QImage Image;
  if (!Image.loadFromData(ReadResource(QStringLiteral(":/tabletender/IMAGE/") + Name), "PNG"))
    throw Exception(UnicodeString(u"Resource is not a PNG image: ") + Name.toStdU16String());
  return Image.convertToFormat(QImage::Format_ARGB32);
}

void TintImage(QImage& Image, const QColor& Colour) {
  if (Image.format() != QImage::Format_ARGB32 && Image.format() != QImage::Format_RGB32)
    Image = Image.convertToFormat(Image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const uint32_t R = static_cast<uint32_t>(Colour.red()), G = static_cast<uint32_t>(Colour.green()),
                 B = static_cast<uint32_t>(Colour.blue());
  for (int Y = 0; Y < Image.height(); ++Y) {
    auto* Line = reinterpret_cast<QRgb*>(Image.scanLine(Y));
    for (int X = 0; X < Image.width(); ++X) {
      const QRgb P = Line[X];
      // Each channel is scaled by the colour's channel over 255. White leaves the image as it is,
      // and red 200 under red 128 becomes 100. Alpha is kept.
      Line[X] = qRgba(static_cast<int>(qRed(P) * R / 255), static_cast<int>(qGreen(P) * G / 255),
                      static_cast<int>(qBlue(P) * B / 255), qAlpha(P));
    }
  }
}

TModernBar* CreateCommandBar(QWidget* Panel, bool LeftAligned) {
  TT_ASSERT(Panel != nullptr);
  auto* Bar = new TModernBar(Panel);
  // The bar is 528 x 73 either way. Left bars sit at x 45 and anchor left; otherwise the bar's
  // right edge meets the panel's right edge and anchors right.
  if (LeftAligned) {
    Bar->SetStyle(QStringLiteral("BrinmoorButtonsLeft"));
    Bar->setGeometry(45, 0, 528, 73);
    Bar->SetAnchors(true, false);
  } else {
    Bar->SetStyle(QStringLiteral("BrinmoorButtons"));
    Bar->setGeometry(Panel->width() - 528, 0, 528, 73);
    Bar->SetAnchors(false, true);
  }
  Bar->show();
  return Bar;
}

TModernBarButton* AddCommandButton(TModernBar* Bar, const QString& CaptionKey, int Page, TModernBarClick OnClick,
                                   QObject* HandlerOwner, bool Enabled, bool Visible, int Size) {
  TT_ASSERT(Bar != nullptr);
  TModernBarButton* Button = Bar->AddButton(TranslateCaptionMultiLine(CaptionKey),
                                            RenderIcon(Page, CommandNormalColour, Size), std::move(OnClick), HandlerOwner);
  Button->SetImageDisabled(RenderIcon(Page, CommandDisabledColour, Size));
  Button->SetImagePressed(RenderIcon(Page, CommandPressedColour, Size));
  Button->SetEnabled(Enabled);
  Button->SetVisible(Visible);
  return Button;
}

TModernBarButton* AddNavigationButton(TModernBar* Bar, const QString& CaptionKey, int Page, TModernBarClick OnClick,
                                      QObject* HandlerOwner, const QMetaObject* PageClass, int Tag) {
  TT_ASSERT(Bar != nullptr);
  // Navigation icons always use size 100 and get no pressed image. The tag and page class are
  // stored on the button for the click handler.
  TModernBarButton* Button = Bar->AddButton(TranslateCaptionMultiLine(CaptionKey),
                                            RenderIcon(Page, NavigationNormalColour, 100), std::move(OnClick), HandlerOwner);
  Button->FTag = Tag;
  Button->FTagControlClass = PageClass;
  Button->SetImageDisabled(RenderIcon(Page, NavigationDisabledColour, 100));
  return Button;
}

void ApplyDataSetListLook(QTreeView& View) {
  View.setFont(ArialPoints(10));
  View.setFrameShape(QFrame::NoFrame);
  View.setAlternatingRowColors(true);
  QPalette Colours = View.palette();
  Colours.setColor(QPalette::Base, Qt::white);
  Colours.setColor(QPalette::AlternateBase, QColor(238, 238, 238));
  View.setPalette(Colours);
  // With uniform row heights the view measures one row and assumes the rest, which matches the
  // fixed-height delegate below.
  View.setUniformRowHeights(true);
  // A grid with a delegate of its own (check boxes, state colours) keeps it and sizes its rows there.
  if (View.itemDelegate() == nullptr || View.itemDelegate()->metaObject() == &QStyledItemDelegate::staticMetaObject)
    View.setItemDelegate(new TGridRowDelegate(&View));
  QHeaderView* Header = View.header();
  Header->setFont(ArialPoints(8));
  Header->setFixedHeight(GridHeaderHeight);
  Header->setToolTip(TranslateCaption(QStringLiteral("ExplainRightMouseButtonHint")));
}

QString HouseStyleSheet() {
  // The sheet is read from the resources on every call and is not cached.
  return QString::fromUtf8(ReadResource(QStringLiteral(":/tabletender/VCLSTYLE/BRINMOORTHEME")));
}

void ApplyHouseStyle(QApplication& App) {
  // Fusion draws the same on every desktop, so the house colours look as intended everywhere.
  if (QStyle* Fusion = QStyleFactory::create(QStringLiteral("Fusion"))) App.setStyle(Fusion);
  // The style sheet is applied even when Fusion is unavailable and the current style is kept.
  App.setStyleSheet(HouseStyleSheet());
}
