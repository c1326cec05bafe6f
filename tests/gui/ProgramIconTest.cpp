// The program's icon pages of the icon document, which the package draws into the hicolor theme: they
// render at exactly the pixel sizes asked for, the tile fills the square but for its rounded corners,
// and the mark stays on the tile with a margin, so that no size shows it cut off or bleeding over.
#include "gui/Images.h"

#include <gtest/gtest.h>

namespace {

// The program icon's pages are 48 pixels wide at a pixel ratio of 1.
QImage ProgramCoverage(int Page, int Side) { return IconDocument().Coverage(Page, 100, Side / 48.0); }

} // namespace

TEST(ProgramIconTest, TileAndMarkRenderAtEveryThemeSize) {
  LoadIconDocument();
  for (const int Side : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(Side);
    const QImage Tile = ProgramCoverage(ipProgramTile, Side);
    const QImage Mark = ProgramCoverage(ipProgramMark, Side);
    ASSERT_EQ(Tile.size(), QSize(Side, Side));
    ASSERT_EQ(Mark.size(), QSize(Side, Side));

    // The rounded corner stays open, the middle and the middle of each edge are covered.
    const auto At = [](const QImage& I, int X, int Y) { return I.constScanLine(Y)[X]; };
    EXPECT_EQ(At(Tile, 0, 0), 0);
    EXPECT_EQ(At(Tile, Side - 1, Side - 1), 0);
    EXPECT_EQ(At(Tile, Side / 2, Side / 2), 255);
    EXPECT_EQ(At(Tile, Side / 2, Side / 8), 255);
    EXPECT_EQ(At(Tile, Side / 8, Side / 2), 255);

    int MarkPixels = 0;
    for (int Y = 0; Y < Side; ++Y)
      for (int X = 0; X < Side; ++X)
        if (At(Mark, X, Y) > 0) {
          ++MarkPixels;
          ASSERT_EQ(At(Tile, X, Y), 255) << "mark off the tile at " << X << "," << Y;
        }
    // The mark is drawn, and the tile shows around it.
    EXPECT_GT(MarkPixels, Side * Side / 10);
    EXPECT_LT(MarkPixels, Side * Side / 2);
  }
}
