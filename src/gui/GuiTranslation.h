// Captions of the GUI building blocks go through one lookup by translation key. Until the program
// installs its translation table, a key stands for itself.
#pragma once

#include <QString>

#include <functional>

using TCaptionLookup = std::function<QString(const QString& Key)>;

// Installs the lookup (none: keys stand for themselves). GUI thread.
void SetCaptionLookup(TCaptionLookup Lookup);
// The text of Key.
QString TranslateCaption(const QString& Key);
// The text of Key with each "<br>" turned into a line break (CR LF), for captions of several lines.
QString TranslateCaptionMultiLine(const QString& Key);
