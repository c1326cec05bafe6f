// Build step: renders the program's icon from the icon document among the program's resources into
// the hicolor theme's layout, <output folder>/<N>x<N>/apps/tabletender.png for the usual sizes. The
// tile page is painted in the navigation bar's colour and the mark page in white over it, both through
// the same supersampled coverage the program's own icons use.
// Usage: tt_program_icon_export <output folder>.
#include "gui/Images.h"

#include <QDir>
#include <QPainter>

#include <cstdio>
#include <exception>

namespace {

constexpr int Sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
const QColor TileColour{0, 88, 122};
// The pages are 48 pixels wide at a pixel ratio of 1.
constexpr double PageSideInPixels = 48;

QImage ProgramIcon(int Side) {
  const qreal Ratio = Side / PageSideInPixels;
  // Coverage at the pixel ratio, coloured without a device pixel ratio: these images are drawn 1:1.
  const QImage Tile = CoverageToIcon(IconDocument().Coverage(ipProgramTile, 100, Ratio), TileColour);
  const QImage Mark = CoverageToIcon(IconDocument().Coverage(ipProgramMark, 100, Ratio), Qt::white);
  if (Tile.size() != QSize(Side, Side) || Mark.size() != QSize(Side, Side)) return {};
  QImage Icon(Side, Side, QImage::Format_ARGB32_Premultiplied);
  Icon.fill(Qt::transparent);
  QPainter P(&Icon);
  P.drawImage(QPoint(0, 0), Tile);
  P.drawImage(QPoint(0, 0), Mark);
  P.end();
  return Icon.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", Argv[0]);
    return 2;
  }
  try {
    for (const int Side : Sizes) {
      const QString Folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(Argv[1])).arg(Side);
      const QString File = Folder + QStringLiteral("/tabletender.png");
      const QImage Icon = ProgramIcon(Side);
      if (Icon.isNull()) {
        std::fprintf(stderr, "the program icon does not render at %d pixels\n", Side);
        return 1;
      }
      if (!QDir().mkpath(Folder) || !Icon.save(File, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(File));
        return 1;
      }
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
