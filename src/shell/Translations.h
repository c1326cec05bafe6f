// Text lookup by key: every caption, message, hint and web address of the program comes from one
// translation table with a column per language ("enEN", "deDE", ...). The table is loaded on the first
// lookup: from the developer's tab-separated source when it exists (which then also rebuilds
// Translations.dat and its SHA-256 file in the current folder), otherwise from Translations.dat, looked
// for in the current folder first and then in the shipped data folders. Used on one thread (the GUI
// thread in the desktop program); nothing here locks.
#pragma once

#include "base/Text.h"
#include "dataset/MemDataSet.h"

#include <filesystem>
#include <vector>

// The language column used by lookups; the settings' Load sets it. Starts as "enEN".
extern UnicodeString CurrentLanguage;

// The text of Key in CurrentLanguage, with the fallbacks: the first language's text when the current
// one is empty (not for keys ending in "Hint"), and for a missing key its part after the last "." (empty
// for a missing hint), remembered for the next lookup. Placeholders {NAME} are expanded.
UnicodeString Translate(UnicodeStringView Key);
// Translate, then every "<br>" replaced by CR LF.
UnicodeString TranslateMultiLine(UnicodeStringView Key);
// A key between square brackets (longer than 2 characters in all) becomes TranslateMultiLine of the
// key; any other text stays as it is.
UnicodeString TranslateCaption(UnicodeStringView Text);

// A new data set "Languages" ("ID:int#Name:str"): one record per 4-character language column, in
// column order, named by the "LangEN" row (the code when there is none).
IMemDataSet GetLanguages();

// The 4 characters of a code as bytes, the first in the lowest; 0 for a code that is not 4 long.
int32_t LanguageCodeToID(AnsiStringView Code);
// The code of an ID; empty for 0 or a negative ID.
AnsiString LanguageIDToCode(int32_t ID);

// The program version as "major.minor.patch".
UnicodeString GetFileVersionText();
// "VERSION" gives the program version; any other name comes back as "<" + Name + ">".
UnicodeString ExpandPlaceholder(UnicodeStringView Name);

// The developer's source of the table; a missing key is appended to it when it exists. Relative paths
// count from the current folder.
const std::filesystem::path& GetTranslationSource();
void SetTranslationSource(const std::filesystem::path& Path);

// Where Translations.dat is looked for, in order: the current folder, then the shipped data folders.
std::vector<std::filesystem::path> TranslationFileCandidates();

// The table, loaded if needed (the loading errors of the data-set stream reach the caller).
IMemDataSet TranslationTable();
// Releases the table; the next lookup loads it again. CurrentLanguage is reset to "enEN".
void ReleaseTranslations();

// The building blocks shared with the build-time generator: reading the tab-separated UTF-16 source,
// and writing the table as a data-set stream with the SHA-256 file of that stream beside it (64
// upper-case hexadecimal digits, no line end). Both files are replaced whole.
IMemDataSet ReadTranslationSource(const std::filesystem::path& Source);
void WriteTranslationFiles(const IMemDataSet& Table, const std::filesystem::path& DataFile,
                           const std::filesystem::path& DigestFile);

// Where diagnostics of the translation layer go (a table that cannot be found, keys appended to the
// source); standard error unless set.
using TTranslationDiagnostic = void (*)(const UnicodeString& Text);
void SetTranslationDiagnostic(TTranslationDiagnostic Handler);
