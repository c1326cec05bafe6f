// Icons and the house look: the size rule, the 16-fold reduction, coverage becoming opacity, the
// colours, tinting, the program's own icon document and logo, the button helpers and the grid look.
#include "GuiTestSupport.h"

#include "base/Exceptions.h"
#include "gui/GuiTranslation.h"
#include "gui/Images.h"
#include "gui/icons/PdfWriter.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

// Builds a path holding one axis-aligned rectangle, the only kind of shape the test pages need.
QPainterPath Rect(double X, double Y, double W, double H) {
  QPainterPath P;
  P.addRect(QRectF(X, Y, W, H));
  return P;
}

// Page 1: 11 x 11 points, all covered. Page 2: 32 x 32 points, the left half covered. Page 3: empty.
TIconDocument& TestDocument() {
  // Static, so the PDF bytes are written and parsed once and every test shares the document. Pages
  // count from 1. At size 100, pixels are points × 88/72, so the pages come out as 13 × 13, 39 ×
  // 39 and 24 × 12 pixels.
  static TIconDocument Document(WritePdf({
      TPdfPage{QSizeF(11, 11), {TPdfShape{Rect(0, 0, 11, 11)}}},
      TPdfPage{QSizeF(32, 32), {TPdfShape{Rect(0, 0, 16, 32)}}},
      TPdfPage{QSizeF(20, 10), {}},
  }));
  return Document;
}

// Restores the identity caption lookup when a test is done.
struct TLookupGuard {
  // Clears the lookup in its destructor, so a test that leaves early through a failed ASSERT still
  // resets it.
  ~TLookupGuard() { SetCaptionLookup(nullptr); }
};

// The rule traced through the cases is pixels = points × 88/72 × Size/100. For example, 11 ×
// 1.2222 = 13.44 gives 13, and 75 × 1.2222 × 0.06 = 5.5 gives 6. A tie rounds to the even
// neighbour, so 16.5 gives 16, not 17.
TEST(IconSizeTest, PointsBecomePixelsAt88DotsPerInchRoundedHalfToEven) {
  struct TCase {
    double Points;
    double Size;
    int Pixels;
  };
  const TCase Cases[] = {
      {11, 100, 13},  // 13.44
      {40, 100, 49},  // 48.89
      {52, 100, 64},  // 63.56
      {75, 6, 6},     // exactly 5.5: to the even 6
      {75, 18, 16},   // exactly 16.5: to the even 16
      {11, 200, 27},  // a pixel ratio of 2: 26.89
      {0, 100, 0},
  };
  for (const TCase& C : Cases) EXPECT_EQ(IconTargetSize(C.Points, C.Size), C.Pixels) << C.Points << " pt at " << C.Size;
}

TEST(IconSizeTest, EachBlockOf16By16AveragesWithRounding) {
  // The image is 64 × 16, so it holds four 16 × 16 blocks. Block 2 keeps the zero fill and must
  // reduce to 0.
  QImage Big(64, 16, QImage::Format_Grayscale8);
  Big.fill(0);
  for (int Y = 0; Y < 16; ++Y) {
    uchar* Line = Big.scanLine(Y);
    for (int X = 0; X < 16; ++X) Line[X] = 255;            // block 0: full
    // Block 1 has its top eight rows full. That is 128 pixels of 255, a sum of 32640, and 32640 /
    // 256 = 127.5, which must round up to 128.
    for (int X = 16; X < 32; ++X) Line[X] = Y < 8 ? 255 : 0; // block 1: half
    // Column 48 is the first column of block 3. Only its row 0 is lit, so the average is 255/256
    // and must round to 1, not truncate to 0.
    Line[48] = Y == 0 ? 255 : 0;                           // block 3: one pixel
  }
  const QImage Small = ReduceBy16(Big);
  ASSERT_EQ(Small.size(), QSize(4, 1));
  EXPECT_EQ(Small.constScanLine(0)[0], 255);
  EXPECT_EQ(Small.constScanLine(0)[1], 128);
  EXPECT_EQ(Small.constScanLine(0)[2], 0);
  EXPECT_EQ(Small.constScanLine(0)[3], 1); // (255 + 128) / 256
}

TEST(IconColourTest, CoverageBecomesOpacityInTheRequestedColour) {
  QImage Coverage(3, 1, QImage::Format_Grayscale8);
  Coverage.scanLine(0)[0] = 0;
  Coverage.scanLine(0)[1] = 128;
  Coverage.scanLine(0)[2] = 255;
  // Each colour, white included, must come out with its RGB untouched. Coverage sets only the
  // alpha byte.
  for (const QColor& Colour : {CommandNormalColour, NavigationDisabledColour, QColor(Qt::white)}) {
    const QImage Icon = CoverageToIcon(Coverage, Colour);
    ASSERT_EQ(Icon.format(), QImage::Format_ARGB32);
    for (int X = 0; X < 3; ++X) {
      const QRgb P = Icon.pixel(X, 0);
      EXPECT_EQ(qAlpha(P), Coverage.constScanLine(0)[X]);
      // Masks off the alpha byte so that only the RGB channels are compared.
      EXPECT_EQ(QColor(P).rgb() & 0xFFFFFF, Colour.rgb() & 0xFFFFFF);
    }
  }
}

// Each channel becomes pixel × colour / 255; for example 128 × 74 / 255 = 37.1 gives 37. Alpha is
// never touched, and the fully transparent pixel keeps its RGB when tinted with white.
TEST(IconColourTest, TintMultipliesEachChannelAndKeepsAlpha) {
  struct TCase {
    QRgb Pixel;
    QColor Colour;
    QRgb Expected;
  };
  const TCase Cases[] = {
      {qRgba(255, 255, 255, 255), QColor(183, 205, 221), qRgba(183, 205, 221, 255)},
      {qRgba(0, 0, 0, 200), QColor(183, 205, 221), qRgba(0, 0, 0, 200)},
      {qRgba(128, 128, 128, 77), QColor(74, 74, 74), qRgba(37, 37, 37, 77)},
      {qRgba(255, 100, 10, 0), QColor(255, 255, 255), qRgba(255, 100, 10, 0)},
  };
  for (const TCase& C : Cases) {
    QImage Image(1, 1, QImage::Format_ARGB32);
    Image.setPixel(0, 0, C.Pixel);
    TintImage(Image, C.Colour);
    // Streams the input pixel in hex into the failure message, so the failing case can be
    // identified.
    EXPECT_EQ(Image.pixel(0, 0), C.Expected) << std::hex << C.Pixel;
  }
}

TEST(IconRenderTest, PageSizeAndCoverageOfAKnownDocument) {
  TIconDocument& Doc = TestDocument();
  ASSERT_EQ(Doc.PageCount(), 3);
  EXPECT_EQ(Doc.PageSize(1), QSizeF(11, 11));
  // The document has three pages, so page 4 is past the end and must throw rather than return an
  // empty size.
  EXPECT_THROW(Doc.PageSize(4), ERangeError);

  // Page 1 is fully covered, so every pixel of its 13 × 13 rendering must be fully opaque.
  const QImage Full = Doc.Render(1, QColor(Qt::white), 100);
  ASSERT_EQ(Full.size(), QSize(13, 13));
  for (int Y = 0; Y < 13; ++Y)
    for (int X = 0; X < 13; ++X) ASSERT_EQ(qAlpha(Full.pixel(X, Y)), 255) << X << "," << Y;

  // 32 points are 39 pixels; the covered half ends at 19.56 pixels, inside column 19.
  const QImage Half = Doc.Coverage(2, 100);
  ASSERT_EQ(Half.size(), QSize(39, 39));
  for (int Y = 0; Y < 39; ++Y) {
    const uchar* Line = Half.constScanLine(Y);
    for (int X = 0; X < 19; ++X) ASSERT_EQ(Line[X], 255) << X;
    // Column 19 is covered for 0.56 of its width, about 143 of 255. The bounds leave room for the
    // renderer's antialiasing.
    EXPECT_GT(Line[19], 100);
    EXPECT_LT(Line[19], 180);
    for (int X = 20; X < 39; ++X) ASSERT_EQ(Line[X], 0) << X;
  }

  const QImage Empty = Doc.Coverage(3, 100);
  // Page 3 has no shapes. Its size still follows the rule (20 × 10 points gives 24 × 12 pixels),
  // and every byte must be zero.
  EXPECT_EQ(Empty.size(), QSize(24, 12));
  EXPECT_TRUE(std::all_of(Empty.constBits(), Empty.constBits() + Empty.sizeInBytes(), [](uchar V) { return V == 0; }));
}

TEST(IconRenderTest, GreyAndColouredIconsShareSizeAndOpacity) {
  TIconDocument& Doc = TestDocument();
  const QImage Grey = Doc.Render(2, CommandNormalColour, 100);
  const QImage Blue = Doc.Render(2, QColor(18, 141, 205), 100);
  ASSERT_EQ(Grey.size(), Blue.size());
  for (int Y = 0; Y < Grey.height(); ++Y)
    for (int X = 0; X < Grey.width(); ++X) {
      const QRgb G = Grey.pixel(X, Y), B = Blue.pixel(X, Y);
      ASSERT_EQ(qAlpha(G), qAlpha(B));
      // The grey RGB stays 87 on every pixel, transparent ones too. Only alpha carries the shape,
      // so the grey and coloured icons differ only in RGB.
      ASSERT_EQ(qRed(G), 87);
      ASSERT_EQ(qGreen(G), 87);
      ASSERT_EQ(qBlue(G), 87);
      ASSERT_EQ(QColor(B).rgb() & 0xFFFFFF, QColor(18, 141, 205).rgb() & 0xFFFFFF);
    }
}

TEST(IconRenderTest, HighDensityScreensGetMorePixelsAtTheSameSize) {
  // At a pixel ratio of 2, 11 points gives 26.89, which rounds to 27 pixels. Qt reports the
  // logical size as 27 / 2 = 13.5.
  const QImage Sharp = TestDocument().Render(1, QColor(Qt::white), 100, 2.0);
  EXPECT_EQ(Sharp.size(), QSize(27, 27));
  EXPECT_EQ(Sharp.devicePixelRatio(), 2.0);
  EXPECT_NEAR(Sharp.deviceIndependentSize().width(), 13.5, 0.01);
}

TEST(IconDocumentTest, EveryIconThePagesUseIsDrawnWithinItsPage) {
  LoadIconDocument();
  TIconDocument& Doc = IconDocument();
  // Checks that the bundled document has at least 27 pages before it indexes pages by the icon
  // constants.
  ASSERT_GE(Doc.PageCount(), 27);
  for (int Page : {ipCurrencies, ipBackup, ipRestore, ipSaveToMS, ipPreferences, ipAbout, ipSave, ipUndo,
                   ipLoadFromMS, ipNumberBadge}) {
    SCOPED_TRACE(Page);
    const QImage C = Doc.Coverage(Page, 100);
    // 49 pixels is what 40 points give at size 100, and 64 pixels is what 52 points give. So the
    // badge page is the one larger page among those checked.
    EXPECT_EQ(C.size(), Page == ipNumberBadge ? QSize(64, 64) : QSize(49, 49));
    int Covered = 0, Edge = 0;
    for (int Y = 0; Y < C.height(); ++Y)
      for (int X = 0; X < C.width(); ++X) {
        const bool On = C.constScanLine(Y)[X] > 0;
        Covered += On;
        // Counts covered pixels on the outer border. Any such pixel means the drawing reaches the
        // page edge.
        Edge += On && (X == 0 || Y == 0 || X == C.width() - 1 || Y == C.height() - 1);
      }
    // Requires more than a twentieth of the pixels to be covered. At 49 × 49 that is more than 120
    // pixels.
    EXPECT_GT(Covered, C.width() * C.height() / 20) << "an icon with almost nothing on it";
    EXPECT_EQ(Edge, 0) << "an icon touching its page's edge";
  }
}

TEST(IconDocumentTest, LogoIsAWhiteImageWithAlpha) {
  const QImage Logo = LoadPngResource(QStringLiteral("LOGOWHITE"));
  ASSERT_FALSE(Logo.isNull());
  EXPECT_TRUE(Logo.hasAlphaChannel());
  EXPECT_LE(Logo.height(), 80) << "must fit the navigation bar's item area";
  int Opaque = 0;
  for (int Y = 0; Y < Logo.height(); ++Y)
    for (int X = 0; X < Logo.width(); ++X) {
      const QRgb P = Logo.pixel(X, Y);
      // Only fully opaque pixels must be pure white. Semi-transparent edge pixels are left
      // unchecked.
      if (qAlpha(P) == 255) {
        ++Opaque;
        ASSERT_EQ(P, qRgba(255, 255, 255, 255));
      }
    }
  EXPECT_GT(Opaque, 500);
  // A resource name that does not exist must raise the program's Exception rather than return a
  // null image.
  EXPECT_THROW(LoadPngResource(QStringLiteral("NOSUCHIMAGE")), Exception);
}

TEST(CommandBarHelperTest, BarsAreCreatedInTheirPlaceAndStyle) {
  QWidget Panel;
  Panel.resize(900, 73);
  TModernBar* Left = CreateCommandBar(&Panel, true);
  // The left bar is 528 pixels wide at x 45 and fills the panel's 73-pixel height.
  EXPECT_EQ(Left->geometry(), QRect(45, 0, 528, 73));
  EXPECT_FALSE(Left->Flags().Contains(mbfAlignRight));
  EXPECT_TRUE(Left->Flags().Contains(mbfAutoResetActive));
  TModernBar* Right = CreateCommandBar(&Panel, false);
  // The right bar sits flush with the panel's right edge. Its 45-pixel margin lies inside the bar.
  EXPECT_EQ(Right->geometry(), QRect(900 - 528, 0, 528, 73));
  EXPECT_TRUE(Right->Flags().Contains(mbfAlignRight));
  EXPECT_EQ(Right->RightMargin(), 45);
  // Adding buttons sizes the right-aligned bar to them, its right edge staying.
  AddCommandButton(Right, QStringLiteral("Save"), ipSave, nullptr, nullptr, true, true);
  AddCommandButton(Right, QStringLiteral("Undo"), ipUndo, nullptr, nullptr, true, true);
  // After two buttons the bar shrinks to 183 pixels wide and moves to x 717, so its right edge
  // stays at 900.
  EXPECT_EQ(Right->geometry(), QRect(900 - 183, 0, 183, 73));
}

TEST(CommandBarHelperTest, ButtonsGetTranslatedCaptionsAndTheirIconsInEachColour) {
  TLookupGuard Guard;
  // Keys other than SaveToMS come back in brackets, so each caption shows whether it went through
  // the lookup.
  SetCaptionLookup([](const QString& Key) { return Key == QStringLiteral("SaveToMS") ? QStringLiteral("Write to<br>scale") : QStringLiteral("[") + Key + QStringLiteral("]"); });
  QWidget Panel;
  Panel.resize(700, 73);
  TModernBar* Bar = CreateCommandBar(&Panel, true);
  int Runs = 0;
  TModernBarButton* Write = AddCommandButton(Bar, QStringLiteral("SaveToMS"), ipSaveToMS, [&](TModernBarItem*) { ++Runs; },
                                             &Panel, false, true);
  // The <br> in the looked-up caption is turned into a CR LF line break.
  EXPECT_EQ(Write->Caption(), QStringLiteral("Write to\r\nscale"));
  EXPECT_FALSE(Write->Enabled());
  EXPECT_TRUE(Write->Visible());
  // Each state image must equal a fresh render of the same page in that state's colour at the
  // current icon pixel ratio.
  const QImage Expected = IconDocument().Render(ipSaveToMS, CommandNormalColour, 100, IconPixelRatio());
  EXPECT_EQ(Write->Image(), Expected);
  EXPECT_EQ(Write->ImageDisabled(), IconDocument().Render(ipSaveToMS, CommandDisabledColour, 100, IconPixelRatio()));
  EXPECT_EQ(Write->ImagePressed(), IconDocument().Render(ipSaveToMS, CommandPressedColour, 100, IconPixelRatio()));
  Write->SetEnabled(true);
  // The button starts disabled, so it is enabled before Activate, which must run its handler
  // exactly once.
  Bar->Activate(Write);
  EXPECT_EQ(Runs, 1);

  TModernBar Nav;
  Nav.SetStyle(QStringLiteral("BrinmoorTop"));
  // A navigation button stores the tag and the tag control class it is given. It gets normal and
  // disabled images but no pressed image.
  TModernBarButton* About = AddNavigationButton(&Nav, QStringLiteral("About"), ipAbout, nullptr, nullptr,
                                                &QWidget::staticMetaObject, 7);
  EXPECT_EQ(About->Caption(), QStringLiteral("[About]"));
  EXPECT_EQ(About->FTag, 7);
  EXPECT_EQ(About->FTagControlClass, &QWidget::staticMetaObject);
  EXPECT_EQ(About->Image(), IconDocument().Render(ipAbout, NavigationNormalColour, 100, IconPixelRatio()));
  EXPECT_EQ(About->ImageDisabled(), IconDocument().Render(ipAbout, NavigationDisabledColour, 100, IconPixelRatio()));
  EXPECT_TRUE(About->ImagePressed().isNull());
}

TEST(GridLookTest, GridsGetTheHouseFontsHeightsAndStripes) {
  TLookupGuard Guard;
  // The lookup appends "!", so the header tooltip proves it was looked up under its key.
  SetCaptionLookup([](const QString& Key) { return Key + QStringLiteral("!"); });
  QTreeView View;
  QStandardItemModel Model(3, 2);
  View.setModel(&Model);
  ApplyDataSetListLook(View);
  EXPECT_EQ(View.font().family(), QStringLiteral("Arial"));
  EXPECT_EQ(View.font().pointSize(), 10);
  EXPECT_EQ(View.header()->font().pointSize(), 8);
  EXPECT_EQ(View.header()->height(), GridHeaderHeight);
  EXPECT_EQ(View.header()->toolTip(), QStringLiteral("ExplainRightMouseButtonHint!"));
  EXPECT_TRUE(View.alternatingRowColors());
  EXPECT_EQ(View.palette().color(QPalette::AlternateBase), QColor(238, 238, 238));
  EXPECT_EQ(View.palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(View.frameShape(), QFrame::NoFrame);
  View.resize(300, 200);
  // The view is shown so that rows get laid out before visualRect measures the row height.
  View.show();
  EXPECT_EQ(View.visualRect(Model.index(1, 0)).height(), GridRowHeight);
  EXPECT_FALSE(HouseStyleSheet().isEmpty());
}

} // namespace
