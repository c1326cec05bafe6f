// A minimal PDF writer for vector documents of filled shapes: one page per entry, each with its own
// size in points and a list of shapes filled in one grey level. Shapes are QPainterPaths given with
// the origin at the top left and y growing downwards, as painters draw; the writer turns them into the
// PDF's bottom-up space. Used by the build step that makes the icon document and by tests that need
// small documents of known geometry.
#pragma once

#include <QByteArray>
#include <QPainterPath>
#include <QSizeF>

#include <vector>

struct TPdfShape {
  QPainterPath Path; // its fill rule decides nonzero ("f") or even-odd ("f*") filling
  double Grey = 1.0; // 1 = white
};

struct TPdfPage {
  QSizeF Size; // points; becomes the media box (and thus the crop box)
  std::vector<TPdfShape> Shapes;
};

namespace PdfWriterDetail {

inline QByteArray Num(double V) {
  // A ten-thousandth of a point is far below a device pixel at any zoom the icons are drawn at.
  QByteArray S = QByteArray::number(V, 'f', 4);
  while (S.contains('.') && (S.endsWith('0') || S.endsWith('.'))) {
    const bool Dot = S.endsWith('.');
    S.chop(1);
    if (Dot) break;
  }
  if (S == "-0") S = "0";
  return S;
}

inline QByteArray PathOperators(const QPainterPath& Path) {
  QByteArray Out;
  for (int I = 0; I < Path.elementCount(); ++I) {
    const QPainterPath::Element E = Path.elementAt(I);
    switch (E.type) {
    case QPainterPath::MoveToElement: Out += Num(E.x) + ' ' + Num(E.y) + " m\n"; break;
    case QPainterPath::LineToElement: Out += Num(E.x) + ' ' + Num(E.y) + " l\n"; break;
    case QPainterPath::CurveToElement: {
      const QPainterPath::Element C2 = Path.elementAt(I + 1), End = Path.elementAt(I + 2);
      Out += Num(E.x) + ' ' + Num(E.y) + ' ' + Num(C2.x) + ' ' + Num(C2.y) + ' ' + Num(End.x) + ' ' + Num(End.y) + " c\n";
      I += 2;
      break;
    }
    case QPainterPath::CurveToDataElement: break; // consumed with its curve
    }
  }
  return Out;
}

} // namespace PdfWriterDetail

// The whole document: header, catalog, page tree, pages with their content streams, cross-reference
// table and trailer.
inline QByteArray WritePdf(const std::vector<TPdfPage>& Pages) {
  using namespace PdfWriterDetail;
  QByteArray Out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<qsizetype> Offsets;
  auto Object = [&](int Number, const QByteArray& Body) {
    if (static_cast<size_t>(Number) > Offsets.size()) Offsets.resize(static_cast<size_t>(Number));
    Offsets[static_cast<size_t>(Number - 1)] = Out.size();
    Out += QByteArray::number(Number) + " 0 obj\n" + Body + "\nendobj\n";
  };
  // 1: catalog, 2: page tree, then page and content per page.
  const int Count = static_cast<int>(Pages.size());
  QByteArray Kids;
  for (int I = 0; I < Count; ++I) Kids += QByteArray::number(3 + 2 * I) + " 0 R ";
  Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  Object(2, "<< /Type /Pages /Kids [ " + Kids + "] /Count " + QByteArray::number(Count) + " >>");
  for (int I = 0; I < Count; ++I) {
    const TPdfPage& P = Pages[static_cast<size_t>(I)];
    QByteArray Content = "1 0 0 -1 0 " + Num(P.Size.height()) + " cm\n";
    for (const TPdfShape& S : P.Shapes) {
      Content += Num(S.Grey) + " g\n" + PathOperators(S.Path);
      Content += S.Path.fillRule() == Qt::OddEvenFill ? "f*\n" : "f\n";
    }
    Object(3 + 2 * I, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Num(P.Size.width()) + ' ' +
                          Num(P.Size.height()) + "] /Resources << >> /Contents " + QByteArray::number(4 + 2 * I) +
                          " 0 R >>");
    Object(4 + 2 * I, "<< /Length " + QByteArray::number(Content.size()) + " >>\nstream\n" + Content + "endstream");
  }
  const qsizetype XRef = Out.size();
  Out += "xref\n0 " + QByteArray::number(Offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (qsizetype Offset : Offsets) Out += QByteArray::number(Offset).rightJustified(10, '0') + " 00000 n \n";
  Out += "trailer\n<< /Size " + QByteArray::number(Offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(XRef) + "\n%%EOF\n";
  return Out;
}
