// Build step: draws the program's icon document and its logo from the shapes below. The icons are
// vector pages, white on nothing, one per page number the program asks for (the others stay empty),
// so that brightness is coverage and the colour comes from the caller at run time. The logo is a
// white wordmark with alpha. Usage: tt_icon_document <output folder>.
#include "gui/icons/PdfWriter.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <vector>

namespace {

constexpr double IconSide = 40; // points: 49 pixels at 88 dots per inch

QPainterPath Disc(double X, double Y, double R) {
  QPainterPath P;
  P.addEllipse(QPointF(X, Y), R, R);
  return P;
}

QPainterPath Rounded(double X, double Y, double W, double H, double R) {
  QPainterPath P;
  P.addRoundedRect(QRectF(X, Y, W, H), R, R);
  return P;
}

QPainterPath Polygon(std::initializer_list<QPointF> Points) {
  QPainterPath P;
  P.addPolygon(QPolygonF(Points));
  P.closeSubpath();
  return P;
}

// The outline of a stroked line, as a shape to fill.
QPainterPath Stroke(const QPainterPath& Line, double Width, Qt::PenCapStyle Cap = Qt::RoundCap,
                    Qt::PenJoinStyle Join = Qt::RoundJoin) {
  QPainterPathStroker S;
  S.setWidth(Width);
  S.setCapStyle(Cap);
  S.setJoinStyle(Join);
  S.setMiterLimit(4);
  return S.createStroke(Line);
}

// Several subpaths in one shape; with even-odd filling, a subpath inside another cuts a hole.
QPainterPath EvenOdd(std::initializer_list<QPainterPath> Parts) {
  QPainterPath P;
  for (const QPainterPath& Part : Parts) P.addPath(Part);
  P.setFillRule(Qt::OddEvenFill);
  return P;
}

// An arrow along the vertical at X from Y0 to the tip at Y1 (down when Y1 > Y0).
QPainterPath VerticalArrow(double X, double Y0, double Y1) {
  const double Dir = Y1 > Y0 ? 1 : -1;
  QPainterPath Shaft;
  Shaft.moveTo(X, Y0);
  Shaft.lineTo(X, Y1 - Dir * 6);
  QPainterPath P = Stroke(Shaft, 3.6, Qt::FlatCap);
  P.addPath(Polygon({QPointF(X - 7, Y1 - Dir * 7), QPointF(X + 7, Y1 - Dir * 7), QPointF(X, Y1)}));
  return P;
}

// The open tray that files go into and come out of.
QPainterPath Tray() {
  QPainterPath Line;
  Line.moveTo(7, 24);
  Line.lineTo(7, 33);
  Line.lineTo(33, 33);
  Line.lineTo(33, 24);
  return Stroke(Line, 3.4, Qt::RoundCap, Qt::MiterJoin);
}

// The scale: a body with its display window and a weighing plate on a stem.
QPainterPath Scale() {
  QPainterPath Body = EvenOdd({Rounded(5, 25, 30, 9.5, 2.2), Rounded(9, 27.8, 11, 3.8, 0.8)});
  Body.addPath(Rounded(8, 19.5, 24, 2.8, 1.2));
  Body.addPath(Rounded(18.2, 21.5, 3.6, 4, 0));
  return Body;
}

QPainterPath Gear() {
  constexpr int Teeth = 8;
  constexpr double Outer = 15, Inner = 11.5, Cx = 20, Cy = 20;
  constexpr double Pi = std::numbers::pi;
  QPolygonF Outline;
  for (int T = 0; T < Teeth; ++T) {
    const double Centre = 2 * Pi * T / Teeth;
    const double HalfTooth = Pi / Teeth * 0.42, HalfTop = Pi / Teeth * 0.30;
    auto At = [&](double Angle, double R) { return QPointF(Cx + R * std::cos(Angle), Cy + R * std::sin(Angle)); };
    Outline << At(Centre - HalfTooth, Inner) << At(Centre - HalfTop, Outer) << At(Centre + HalfTop, Outer)
            << At(Centre + HalfTooth, Inner);
    // The rim between this tooth and the next.
    const double Next = 2 * Pi * (T + 1) / Teeth - HalfTooth;
    for (int S = 1; S < 6; ++S) Outline << At(Centre + HalfTooth + (Next - Centre - HalfTooth) * S / 6, Inner);
  }
  QPainterPath Body;
  Body.addPolygon(Outline);
  Body.closeSubpath();
  return EvenOdd({Body, Disc(Cx, Cy, 5)});
}

std::map<int, std::vector<QPainterPath>> IconShapes() {
  std::map<int, std::vector<QPainterPath>> Icons;
  // 1: currencies - a stack of coins beside a coin seen from the front.
  Icons[1] = {Rounded(4, 27.5, 16, 5, 2.4), Rounded(4, 21.5, 16, 5, 2.4), Rounded(4, 15.5, 16, 5, 2.4),
              EvenOdd({Disc(27.5, 17, 9), Disc(27.5, 17, 7.2), Disc(27.5, 17, 5.2)})};
  // 5: backup - into the tray; 6: restore - out of it.
  Icons[5] = {Tray(), VerticalArrow(20, 5, 28)};
  Icons[6] = {Tray(), VerticalArrow(20, 28, 5)};
  // 7: write the table to the scale; 19: read it from the scale.
  Icons[7] = {Scale(), VerticalArrow(20, 2, 17.5)};
  Icons[19] = {Scale(), VerticalArrow(20, 17.5, 2)};
  // 9: preferences - a gear.
  Icons[9] = {Gear()};
  // 11: about - an "i" cut out of a disc.
  Icons[11] = {EvenOdd({Disc(20, 20, 15), Disc(20, 12.2, 2.4), Rounded(18, 16.5, 4, 12.5, 1)})};
  // 17: save - a diskette with its shutter and label.
  Icons[17] = {EvenOdd({Polygon({QPointF(7, 7), QPointF(28, 7), QPointF(33, 12), QPointF(33, 33), QPointF(7, 33)}),
                        Rounded(12.5, 9.5, 13, 6.5, 0.6), Rounded(20.5, 10.7, 3, 4.1, 0.3),
                        Rounded(11, 20, 18, 10.5, 1)})};
  // 18: undo - a hooked arrow turning back to the left.
  QPainterPath Hook;
  Hook.moveTo(31, 32);
  Hook.cubicTo(34, 22, 29, 13.5, 19, 13.5);
  Hook.lineTo(14, 13.5);
  Icons[18] = {Stroke(Hook, 3.8, Qt::RoundCap), Polygon({QPointF(5.5, 13.5), QPointF(15, 6.5), QPointF(15, 20.5)})};
  return Icons;
}

// 27: the badge behind a number on a navigation button. Its page is wider than an icon, so the disc
// sits where the bar centres the number: 47 and 11 pixels from the image's corner.
TPdfPage BadgePage() {
  constexpr double PixelToPoint = 72.0 / 88.0;
  return TPdfPage{QSizeF(52, 52), {TPdfShape{Disc(47 * PixelToPoint, 11 * PixelToPoint, 9 * PixelToPoint)}}};
}

// 28 and 29: the program's own icon (desktop entry, window), drawn on a 64-unit grid on pages of 48
// pixels at 88 dots per inch, so that a pixel ratio of N / 48 renders it at exactly N pixels. 28 is
// the tile, painted in the navigation bar's colour; 29 the mark on it, a coin on the plate of a scale.
constexpr double ProgramIconSide = 48 * 72.0 / 88.0;

TPdfPage ProgramIconPage(std::initializer_list<QPainterPath> Shapes) {
  const QTransform Scale = QTransform::fromScale(ProgramIconSide / 64, ProgramIconSide / 64);
  TPdfPage Page{QSizeF(ProgramIconSide, ProgramIconSide), {}};
  for (const QPainterPath& Shape : Shapes) Page.Shapes.push_back(TPdfShape{Scale.map(Shape)});
  return Page;
}

// Separate shapes, so that the stem may overlap the coin and the plate without cutting holes.
TPdfPage ProgramMarkPage() {
  return ProgramIconPage({EvenOdd({Disc(32, 26, 17), Disc(32, 26, 13), Disc(32, 26, 8.5)}),
                          Rounded(29.5, 41, 5, 7, 0), Rounded(12, 47, 40, 6.5, 3)});
}

std::vector<TPdfPage> IconPages() {
  const std::map<int, std::vector<QPainterPath>> Icons = IconShapes();
  std::vector<TPdfPage> Pages;
  for (int Number = 1; Number <= 29; ++Number) {
    if (Number == 27) {
      Pages.push_back(BadgePage());
      continue;
    }
    if (Number == 28 || Number == 29) {
      Pages.push_back(Number == 28 ? ProgramIconPage({Rounded(2, 2, 60, 60, 13)}) : ProgramMarkPage());
      continue;
    }
    TPdfPage Page{QSizeF(IconSide, IconSide), {}};
    if (const auto Found = Icons.find(Number); Found != Icons.end())
      for (const QPainterPath& Shape : Found->second) Page.Shapes.push_back(TPdfShape{Shape});
    Pages.push_back(std::move(Page));
  }
  return Pages;
}

// ---- logo ----

// Letters of the wordmark as polylines in a 20 x 30 box, drawn like the segments of a scale's display.
std::vector<std::vector<QPointF>> Letter(char C) {
  switch (C) {
  case 'T': return {{{0, 0}, {20, 0}}, {{10, 0}, {10, 30}}};
  case 'A': return {{{0, 30}, {0, 6}, {6, 0}, {14, 0}, {20, 6}, {20, 30}}, {{0, 17}, {20, 17}}};
  case 'B':
    return {{{0, 15}, {0, 0}, {14, 0}, {18, 4}, {18, 11}, {14, 15}, {0, 15}, {15, 15}, {20, 20}, {20, 26}, {16, 30}, {0, 30}, {0, 15}}};
  case 'L': return {{{0, 0}, {0, 30}, {20, 30}}};
  case 'E': return {{{20, 0}, {0, 0}, {0, 30}, {20, 30}}, {{0, 15}, {15, 15}}};
  case 'N': return {{{0, 30}, {0, 0}, {20, 30}, {20, 0}}};
  case 'D': return {{{0, 0}, {0, 30}, {13, 30}, {20, 23}, {20, 7}, {13, 0}, {0, 0}}};
  case 'R': return {{{0, 30}, {0, 0}, {14, 0}, {20, 6}, {20, 10}, {15, 15}, {0, 15}}, {{8, 15}, {20, 30}}};
  default: return {};
  }
}

QImage Logo() {
  const char* Word = "TABLETENDER";
  constexpr double LetterWidth = 20, Gap = 7, StrokeWidth = 4, Mark = 44, MarkGap = 16;
  const int Letters = static_cast<int>(std::strlen(Word));
  const int Width = static_cast<int>(Mark + MarkGap + Letters * LetterWidth + (Letters - 1) * Gap + StrokeWidth + 2);
  QImage Image(Width, 48, QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing, true);
  P.setPen(Qt::NoPen);
  P.setBrush(Qt::white);
  // The mark: a coin on the plate of a scale.
  P.drawPath(EvenOdd({Disc(23, 19, 17), Disc(23, 19, 13.5), Disc(23, 19, 9.5)}));
  P.drawRoundedRect(QRectF(2, 39, 42, 5), 2, 2);
  const double Top = 9;
  double X = Mark + MarkGap + StrokeWidth / 2;
  for (const char* C = Word; *C; ++C, X += LetterWidth + Gap) {
    for (const auto& Line : Letter(*C)) {
      QPainterPath Path;
      Path.moveTo(X + Line[0].x(), Top + Line[0].y());
      for (size_t I = 1; I < Line.size(); ++I) Path.lineTo(X + Line[I].x(), Top + Line[I].y());
      P.drawPath(Stroke(Path, StrokeWidth, Qt::SquareCap, Qt::MiterJoin));
    }
  }
  P.end();
  return Image.convertToFormat(QImage::Format_ARGB32);
}

bool WriteFile(const QString& Name, const QByteArray& Data) {
  QFile F(Name);
  return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write(Data) == Data.size() && F.flush();
}

} // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", Argv[0]);
    return 2;
  }
  const QString Folder = QString::fromLocal8Bit(Argv[1]);
  if (!WriteFile(Folder + QStringLiteral("/icons.pdf"), WritePdf(IconPages()))) {
    std::fprintf(stderr, "cannot write %s/icons.pdf\n", Argv[1]);
    return 1;
  }
  if (!Logo().save(Folder + QStringLiteral("/logowhite.png"), "PNG")) {
    std::fprintf(stderr, "cannot write %s/logowhite.png\n", Argv[1]);
    return 1;
  }
  return 0;
}
