// The language in use. A user who never chose one works in the system's language when the translation
// table has it (the first column whose code starts with the locale's two-letter language), else in
// English; that language counts as the stored one, so saving the Preferences page without touching the
// language list is no change of language.
#pragma once

#include "base/Text.h"

#include <QLocale>

// The code of the table's column for Locale's language, else "enEN".
UnicodeString SystemLanguageCode(const QLocale& Locale = QLocale::system());
// Sets CurrentLanguage to the stored language, or to SystemLanguageCode when none is stored.
void ApplyStoredLanguage();
// The stored language, or the language in use when none is stored.
UnicodeString StoredLanguage();
