// The caption lookup of the GUI building blocks.
#include "gui/GuiTranslation.h"

namespace {
// A function-local static is created on first use, so installing and translating work in any
// order.
TCaptionLookup& Lookup() {
  static TCaptionLookup Instance;
  return Instance;
}
} // namespace

void SetCaptionLookup(TCaptionLookup Value) { Lookup() = std::move(Value); }

// With no lookup installed, the key is returned unchanged.
QString TranslateCaption(const QString& Key) { return Lookup() ? Lookup()(Key) : Key; }

QString TranslateCaptionMultiLine(const QString& Key) {
  QString Text = TranslateCaption(Key);
  Text.replace(QStringLiteral("<br>"), QStringLiteral("\r\n"));
  return Text;
}
