// The look of the bars and an icon against committed reference images (tests/gui/reference), within
// a small tolerance for font rasterisers. After a deliberate change of the look, run the test program
// with TABLETENDER_UPDATE_REFERENCE=1 to write new references, and look at them before committing.
#include "GuiTestSupport.h"

#include "gui/Images.h"
#include "gui/ModernBar.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QWidget>

#include <cstdlib>

namespace {

struct TDifference {
  double MeanChannel = 0; // mean absolute difference per channel
  double FarShare = 0;    // share of pixels with a channel more than 48 apart
};

TDifference Compare(const QImage& A, const QImage& B) {
  TDifference D;
  const QImage X = A.convertToFormat(QImage::Format_ARGB32), Y = B.convertToFormat(QImage::Format_ARGB32);
  uint64_t Sum = 0, Far = 0;
  for (int Row = 0; Row < X.height(); ++Row)
    for (int Col = 0; Col < X.width(); ++Col) {
      const QRgb P = X.pixel(Col, Row), Q = Y.pixel(Col, Row);
      const int Diffs[] = {std::abs(qRed(P) - qRed(Q)), std::abs(qGreen(P) - qGreen(Q)), std::abs(qBlue(P) - qBlue(Q)),
                           std::abs(qAlpha(P) - qAlpha(Q))};
      int Max = 0;
      for (int Diff : Diffs) {
        Sum += static_cast<uint64_t>(Diff);
        Max = std::max(Max, Diff);
      }
      Far += Max > 48;
    }
  const double Pixels = static_cast<double>(X.width()) * X.height();
  D.MeanChannel = static_cast<double>(Sum) / (Pixels * 4);
  D.FarShare = static_cast<double>(Far) / Pixels;
  return D;
}

void ExpectLooksLikeReference(const QImage& Actual, const QString& Name) {
  const QString File = ReferenceDir() + QLatin1Char('/') + Name + QStringLiteral(".png");
  if (std::getenv("TABLETENDER_UPDATE_REFERENCE")) {
    QDir().mkpath(ReferenceDir());
    ASSERT_TRUE(Actual.save(File, "PNG")) << File.toStdString();
    return;
  }
  const QImage Reference(File);
  ASSERT_FALSE(Reference.isNull()) << "missing reference " << File.toStdString();
  const QString Saved = QDir::temp().filePath(QStringLiteral("tabletender-") + Name + QStringLiteral("-actual.png"));
  ASSERT_EQ(Actual.size(), Reference.size()) << "actual image: " << (Actual.save(Saved), Saved.toStdString());
  const TDifference D = Compare(Actual, Reference);
  // Glyph edges may differ between font rasterisers; shapes, colours and places may not.
  EXPECT_LE(D.MeanChannel, 2.0) << "actual image: " << (Actual.save(Saved), Saved.toStdString());
  EXPECT_LE(D.FarShare, 0.005) << "actual image: " << (Actual.save(Saved), Saved.toStdString());
}

TEST(RenderingTest, NavigationBarLooksAsDesigned) {
  QWidget Window;
  Window.resize(700, 88);
  auto* Bar = new TModernBar(&Window);
  Bar->SetStyle(QStringLiteral("BrinmoorTop"));
  Bar->setGeometry(0, 0, 700, 88);
  Bar->SetParentAligned(true);
  Bar->SetNumberImage(IconDocument().Render(ipNumberBadge, Bar->FNumberBackColor, 100));
  AddNavigationButton(Bar, QStringLiteral("Settings"), ipPreferences, nullptr, nullptr);
  TModernBarButton* Tables = AddNavigationButton(Bar, QStringLiteral("Tables"), ipCurrencies, nullptr, nullptr);
  TModernBarButton* About = AddNavigationButton(Bar, QStringLiteral("About"), ipAbout, nullptr, nullptr);
  TModernBarButton* Off = AddNavigationButton(Bar, QStringLiteral("Off"), ipSave, nullptr, nullptr);
  Tables->SetNumberOverlay(4);
  Off->SetEnabled(false);
  Bar->SetActiveItem(About);
  Bar->SetRightMargin(36);
  QImage Logo = LoadPngResource(QStringLiteral("LOGOWHITE"));
  TintImage(Logo, NavigationLogoColour);
  Bar->SetLogo(Logo);
  ExpectLooksLikeReference(RenderWidget(*Bar), QStringLiteral("navigation-bar"));
}

TEST(RenderingTest, CommandBarLooksAsDesigned) {
  QWidget Panel;
  Panel.resize(600, 73);
  auto* Bar = new TModernBar(&Panel);
  Bar->SetStyle(QStringLiteral("BrinmoorButtonsLeft"));
  Bar->setGeometry(0, 0, 600, 73);
  AddCommandButton(Bar, QStringLiteral("Backup"), ipBackup, nullptr, nullptr, true, true);
  AddCommandButton(Bar, QStringLiteral("Restore"), ipRestore, nullptr, nullptr, false, true);
  TModernBarButton* Save = AddCommandButton(Bar, QStringLiteral("Save"), ipSave, nullptr, nullptr, true, true);
  AddCommandButton(Bar, QStringLiteral("Two<br>lines"), ipUndo, nullptr, nullptr, true, true);
  Bar->SetFlags({});
  Bar->SetActiveItem(Save);
  // Each button sized the bar to the buttons so far; the picture wants room for the logo too.
  Bar->setGeometry(0, 0, 600, 73);
  QImage Logo = LoadPngResource(QStringLiteral("LOGOWHITE"));
  TintImage(Logo, QColor(74, 74, 74));
  Bar->SetLogo(Logo.scaledToHeight(24, Qt::SmoothTransformation));
  ExpectLooksLikeReference(RenderWidget(*Bar), QStringLiteral("command-bar"));
}

TEST(RenderingTest, IconsLookAsDesigned) {
  // Icons involve no fonts: the tolerance only absorbs rasteriser versions.
  QImage Sheet(4 * 64, 64, QImage::Format_ARGB32);
  Sheet.fill(QColor(0, 88, 122));
  int X = 0;
  for (int Page : {ipPreferences, ipCurrencies, ipSaveToMS, ipUndo}) {
    const QImage Icon = IconDocument().Render(Page, NavigationNormalColour, 100);
    QPainter P(&Sheet);
    P.drawImage(QPoint(X + 7, 7), Icon);
    X += 64;
  }
  ExpectLooksLikeReference(Sheet, QStringLiteral("icons"));
}

} // namespace
