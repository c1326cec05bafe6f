// The language in use, from the settings and the system locale.
#include "gui/Language.h"

#include "shell/Settings.h"
#include "shell/Translations.h"

// Takes the first two letters of the locale name in lower case, for example "de" from "de_DE", and
// returns the first four-character code in the table whose first two letters match in lower case.
// A locale name such as "C" gives one letter, so the table is skipped and the result is "enEN".
UnicodeString SystemLanguageCode(const QLocale& Locale) {
  const QString Name = Locale.name(); // "de_DE"
  const UnicodeString Wanted = Name.left(2).toLower().toStdU16String();
  if (Wanted.size() == 2) {
    IMemDataSet Languages = GetLanguages();
    for (TMemRecord* R : Languages->All()) {
      const UnicodeString Code = AnsiToUnicode(LanguageIDToCode(R->GetIntField(0)));
      if (Code.size() == 4 && LowerCase(Code.substr(0, 2)) == Wanted) return Code;
    }
  }
  return u"enEN";
}

void ApplyStoredLanguage() {
  if (Settings && !Settings->GetLanguage().empty()) CurrentLanguage = Settings->GetLanguage();
  else CurrentLanguage = SystemLanguageCode();
}

UnicodeString StoredLanguage() {
  // With nothing stored this returns what ApplyStoredLanguage set, so the system's language counts
  // as the stored one.
  if (Settings && !Settings->GetLanguage().empty()) return Settings->GetLanguage();
  return CurrentLanguage;
}
