// Small text helpers of the currency page: our UTF-16 texts as QStrings, and dates in the user's short
// date format.
#pragma once

#include "base/DateTime.h"
#include "base/Text.h"

#include <QDate>
#include <QLocale>
#include <QString>

#include <cmath>

inline QString Q(UnicodeStringView S) {
  return QString::fromUtf16(S.data(), static_cast<qsizetype>(S.size()));
}

inline UnicodeString U(const QString& S) {
  return S.toStdU16String();
}

// The date part of D as the user's locale writes a short date; empty for 0 (no date).
inline QString ShortDateText(TDateTime D) {
  if (D == 0) return QString();
  const QDate Date = QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(D)));
  return QLocale().toString(Date, QLocale::ShortFormat);
}
