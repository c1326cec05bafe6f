// The translation table: loading (source, or Translations.dat in the current folder or the shipped
// data folders), lookups with their fallbacks, placeholders and the language list. The source and the
// data file are the data-set layer's CSV import and binary stream; the digest file is SHA-256.
#include "shell/Translations.h"

#include "base/Format.h"
#include "dataset/CSVImport.h"
#include "dataset/DataSetIO.h"
#include "platform/Streams.h"
#include "platform/DataFolders.h"
#include "shell/Sha256.h"

#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

// The language column Translate reads. A result of 0 or less from GetFieldIndex sends lookups to
// field 1 instead. ReleaseTranslations sets it back to "enEN".
UnicodeString CurrentLanguage = u"enEN";

namespace {

constexpr std::u16string_view DataFileName = u"Translations.dat";
// Rewritten beside Translations.dat each time the table is rebuilt from the source.
constexpr std::u16string_view DigestFileName = u"Translation.sha256";
// Key of the row that holds each language's own name in its column. AddLanguageRows and
// GetLanguages both read it.
constexpr std::u16string_view LanguageNameKey = u"LangEN";

// Filled by the first TranslationTable call and kept until ReleaseTranslations. If LoadTable
// throws, the handle stays null, so the next call tries the whole load again.
IMemDataSet Table;
// A relative path, counted from the current folder. While it exists, each load rebuilds the data
// files from it, and each new non-hint key is appended to it.
fs::path Source = "../Source/RerezOraza7391/Translations.txt";
// Limits the missing-table message to one per load cycle. ReleaseTranslations clears it.
bool MissingTableReported = false;

void StandardErrorDiagnostic(const UnicodeString& Text) {
  std::fprintf(stderr, "tabletender: %s\n", UnicodeToUTF8(Text).c_str());
}
TTranslationDiagnostic Diagnostic = StandardErrorDiagnostic;

UnicodeString PathText(const fs::path& Path) {
  return UTF8ToUnicode(Path.string());
}

bool IsFile(const fs::path& Path) {
  std::error_code Error;
  // The error_code overload makes a missing or unreadable path count as no file instead of
  // throwing.
  return fs::is_regular_file(Path, Error);
}

bool EndsWithHint(UnicodeStringView Key) {
  return Key.ends_with(u"Hint");
}

// With neither source nor data file every lookup shows its fallback: a key column and one language.
IMemDataSet EmptyTable() {
  IMemDataSet Result = CreateDataSet(u"CSV", 0);
  Result->AddField(mftUnicodeString, u"Key", {mffNullable});
  Result->AddField(mftUnicodeString, u"enEN", {mffNullable});
  // The key index is what ByUnicodeString searches in field 0. LoadTable refuses any table without
  // an index.
  Result->AddIndex(u"Key", 0, mitOrderedNonUnique);
  return Result;
}

// Rows "lang_" + code carrying each language's own name in field 1, so that the name shows in every
// language through the field-1 fallback.
void AddLanguageRows(TMemDataSet& T) {
  if (T.GetIndexCount() == 0) return;
  TMemRecord* Names = T.ByUnicodeString(0, LanguageNameKey);
  if (!Names) return;
  const int32_t Count = T.GetFieldCount();
  for (int32_t I = 1; I < Count; ++I) {
    const UnicodeString& Code = T.GetFieldName(I);
    // Only 4-character field names count as language codes, the same test GetLanguages uses.
    if (Code.size() != 4) continue;
    const UnicodeString Name = Names->GetUnicodeStringField(I);
    TMemRecord* Row = T.AddRecord();
    Row->SetUnicodeStringField(0, u"lang_" + Code);
    // Only field 1 is filled. A lookup of "lang_deDE" in any other language therefore finds an
    // empty cell and falls back to field 1, which holds the German name from the LangEN row.
    if (!Name.empty()) Row->SetUnicodeStringField(1, Name);
  }
}

IMemDataSet LoadTable() {
  IMemDataSet Result;
  // A present source wins over every data file. It rewrites Translations.dat and its digest in the
  // current folder on each load.
  if (IsFile(Source)) {
    Result = ReadTranslationSource(Source);
    WriteTranslationFiles(Result, fs::path(DataFileName), fs::path(DigestFileName));
    Diagnostic(u"Translations DAT file created");
  } else {
    // Only the first candidate that is a regular file is loaded, even if later ones exist. If that
    // file fails to load, the error goes to the caller.
    for (const fs::path& Candidate : TranslationFileCandidates()) {
      if (!IsFile(Candidate)) continue;
      LoadDataSetFromFile(PathText(Candidate), {}, nullptr, Result);
      break;
    }
    if (!Result) {
      if (!MissingTableReported) {
        MissingTableReported = true;
        Diagnostic(u"Translations.dat was not found in the current folder nor in the data folders; "
                   u"texts show their keys (set TABLETENDER_DATA_DIR to the folder that holds it)");
      }
      // The empty table passes the check below, so lookups keep working and show their fallbacks.
      Result = EmptyTable();
    }
  }
  // This check matters for tables read from the source or a data file. AddLanguageRows and every
  // lookup rely on the index.
  if (Result->GetFieldCount() < 2 || Result->GetIndexCount() == 0)
    throw Exception(std::string_view("The translation table needs a key column, a language column and an index"));
  AddLanguageRows(*Result);
  return Result;
}

// Appends "CR LF Key TAB Text" to the source as UTF-16LE, keeping every byte already there.
void AppendToSource(UnicodeStringView Key, UnicodeStringView Text) {
  // The whole file is read and written back, so every earlier byte is kept and only the new line
  // is added at the end.
  TBytes Bytes = ReadFileBytes(PathText(Source));
  const UnicodeString Line = u"\r\n" + UnicodeString(Key) + u"\t" + UnicodeString(Text);
  for (char16_t C : Line) {
    Bytes.push_back(static_cast<uint8_t>(C));
    // Low byte first, then high byte: for example u'A' (0x0041) becomes 0x41, 0x00.
    Bytes.push_back(static_cast<uint8_t>(C >> 8));
  }
  WriteFileBytes(PathText(Source), Bytes);
  Diagnostic(u"Translate: " + UnicodeString(Key));
}

UnicodeString ExpandPlaceholders(UnicodeString Text) {
  for (;;) {
    const size_t Open = Text.find(u'{');
    const size_t Close = Text.find(u'}');
    // Each pass expands the first "{...}". A '}' before the first '{' ends expansion, so in
    // "a}{VERSION}" the placeholder stays as written.
    if (Open == UnicodeString::npos || Close == UnicodeString::npos || Open > Close) return Text;
    // For example "v{VERSION}" becomes "v" plus GetFileVersionText(), and "{X}" becomes "<X>".
    Text.replace(Open, Close - Open + 1, ExpandPlaceholder(UnicodeStringView(Text).substr(Open + 1, Close - Open - 1)));
  }
}

} // namespace

void SetTranslationDiagnostic(TTranslationDiagnostic Handler) {
  // A null handler restores standard error, so Diagnostic is never null when called.
  Diagnostic = Handler ? Handler : StandardErrorDiagnostic;
}

const fs::path& GetTranslationSource() {
  return Source;
}

void SetTranslationSource(const fs::path& Path) {
  Source = Path;
}

std::vector<fs::path> TranslationFileCandidates() {
  std::vector<fs::path> Result{fs::path(DataFileName)};
  for (const fs::path& Folder : ProgramDataFolders()) Result.push_back(Folder / DataFileName);
  return Result;
}

IMemDataSet TranslationTable() {
  if (!Table) Table = LoadTable();
  return Table;
}

void ReleaseTranslations() {
  Table.Reset();
  CurrentLanguage = u"enEN";
  MissingTableReported = false;
}

IMemDataSet ReadTranslationSource(const fs::path& Path) {
  IMemDataSet Result;
  LoadCSVDataSetFromFile(PathText(Path), true, true, Result, {}, false, {}, 1, '\t');
  // A source without a header line leaves Result empty, and this raises instead of returning a
  // null table.
  if (!Result) throw Exception(Format("The translation source %s holds no header line", {PathText(Path)}));
  return Result;
}

void WriteTranslationFiles(const IMemDataSet& Data, const fs::path& DataFile, const fs::path& DigestFile) {
  SaveDataSetToFile(Data, PathText(DataFile));
  // The digest is taken over the bytes read back from disk, so it matches the file exactly as
  // saved.
  const TBytes Bytes = ReadFileBytes(PathText(DataFile));
  WriteFileAnsi(PathText(DigestFile), SHA256HexUpper(Bytes));
}

UnicodeString Translate(UnicodeStringView Key) {
  // A blank or whitespace-only key returns empty before the table is touched, so it neither loads
  // the table nor adds a row.
  if (Trim(Key).empty()) return {};
  TMemDataSet& T = *TranslationTable();
  UnicodeString Result;
  if (TMemRecord* Row = T.ByUnicodeString(0, Key)) {
    // A result of 0 or less (0 is the key column) reads the first language column instead.
    int32_t Column = T.GetFieldIndex(CurrentLanguage);
    if (Column <= 0) Column = 1;
    Result = Row->GetUnicodeStringField(Column);
    // Hints get no fallback: an empty cell for "SaveHint" stays empty.
    if (Result.empty() && !EndsWithHint(Key)) Result = Row->GetUnicodeStringField(1);
  } else {
    if (!EndsWithHint(Key)) {
      const size_t Dot = Key.rfind(u'.');
      // For example a missing "Main.File.Exit" gives "Exit", and a key without a dot gives itself.
      Result = UnicodeString(Dot == UnicodeStringView::npos ? Key : Key.substr(Dot + 1));
    }
    // The added row is found by the next lookup of the same key, so the key is appended to the
    // source only once.
    TMemRecord* Added = T.AddRecord();
    Added->SetUnicodeStringField(0, Key);
    if (!Result.empty()) Added->SetUnicodeStringField(1, Result);
    if (!EndsWithHint(Key) && IsFile(Source)) AppendToSource(Key, Result);
  }
  return ExpandPlaceholders(std::move(Result));
}

UnicodeString TranslateMultiLine(UnicodeStringView Key) {
  UnicodeString Text = Translate(Key);
  // The search resumes at P + 2, just past the two inserted characters: "a<br>b" becomes "a", CR
  // LF, "b".
  for (size_t P = Text.find(u"<br>"); P != UnicodeString::npos; P = Text.find(u"<br>", P + 2))
    Text.replace(P, 4, u"\r\n");
  return Text;
}

UnicodeString TranslateCaption(UnicodeStringView Text) {
  // "[]" has only two characters and stays as it is, while "[About]" gives
  // TranslateMultiLine("About").
  if (Text.size() > 2 && Text.front() == u'[' && Text.back() == u']')
    return TranslateMultiLine(Text.substr(1, Text.size() - 2));
  return UnicodeString(Text);
}

IMemDataSet GetLanguages() {
  TMemDataSet& T = *TranslationTable();
  IMemDataSet Result = CreateDataSet(u"Languages", u"ID:int#Name:str");
  TMemRecord* Names = T.ByUnicodeString(0, LanguageNameKey);
  for (int32_t I = 1; I < T.GetFieldCount(); ++I) {
    const UnicodeString& Code = T.GetFieldName(I);
    if (Code.size() != 4) continue;
    // When the LangEN row exists but its cell is empty, the name is empty. The code is used only
    // when there is no such row.
    UnicodeString Name = Names ? Names->GetUnicodeStringField(I) : Code;
    TMemRecord* Rec = Result->AddRecord();
    Rec->SetIntField(0, LanguageCodeToID(UnicodeToAnsi(Code)));
    Rec->SetUnicodeStringField(1, Name);
  }
  return Result;
}

int32_t LanguageCodeToID(AnsiStringView Code) {
  if (Code.size() != 4) return 0;
  uint32_t ID = 0;
  // The loop runs from the last character down, so the first character ends in the lowest byte:
  // "enEN" gives 0x4E456E65.
  for (int I = 3; I >= 0; --I) ID = ID << 8 | static_cast<uint8_t>(Code[static_cast<size_t>(I)]);
  return static_cast<int32_t>(ID);
}

AnsiString LanguageIDToCode(int32_t ID) {
  if (ID <= 0) return {};
  AnsiString Code(4, '\0');
  for (size_t I = 0; I < 4; ++I) Code[I] = static_cast<char>(static_cast<uint32_t>(ID) >> (8 * I) & 0xFF);
  return Code;
}

UnicodeString GetFileVersionText() {
  return Format("%d.%d.%d", {TT_VERSION_MAJOR, TT_VERSION_MINOR, TT_VERSION_PATCH});
}

UnicodeString ExpandPlaceholder(UnicodeStringView Name) {
  if (Name == u"VERSION") return GetFileVersionText();
  return u"<" + UnicodeString(Name) + u">";
}
