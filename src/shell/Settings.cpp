// The settings object over the settings store. Every access to the store opens it anew, as a registry
// key would be opened: Save writes its values into what the file holds at that moment, so values that
// others wrote meanwhile (list layouts, values of types this program does not use) stay.
#include "shell/Settings.h"

#include "base/FormatSettings.h"
#include "dataset/Locales.h"
#include "platform/DataFolders.h"
#include "platform/OSError.h"
#include "platform/SettingsStore.h"
#include "shell/OnlineResources.h"
#include "shell/Translations.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

TSettings* Settings = nullptr;

namespace {

constexpr std::array<std::u16string_view, 6> FixedNames = {SettingDatabase, SettingBackup, SettingLanguage,
                                                            SettingProduct,  SettingSerial, SettingRegion};

bool IsFixedName(UnicodeStringView Name) {
  for (std::u16string_view Fixed : FixedNames)
    if (SameText(Name, Fixed)) return true;
  return false;
}

// The download addresses are translation texts, so that each language may point to its own server.
UnicodeString TranslateLink(const UnicodeString& Key) {
  return Translate(Key);
}

UnicodeString PathText(const fs::path& Path) {
  return UTF8ToUnicode(Path.string());
}

bool StartsWithNoCase(UnicodeStringView S, UnicodeStringView Prefix) {
  return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

// Copies a damaged settings file to "<name>.damaged", or "<name>.damaged.2", ... : the first free name,
// so no earlier copy is ever overwritten. Raises EOSError when no copy could be made.
fs::path KeepDamagedCopy(const fs::path& File) {
  for (int N = 1; N < 1000; ++N) {
    const fs::path Copy = File.string() + ".damaged" + (N == 1 ? std::string() : "." + std::to_string(N));
    std::error_code Error;
    if (fs::exists(fs::symlink_status(Copy, Error))) continue;
    // copy_options::none refuses an existing target, so a copy made meanwhile is not overwritten either.
    if (fs::copy_file(File, Copy, fs::copy_options::none, Error)) return Copy;
    if (Error != std::errc::file_exists) RaiseOSError(Error.value(), "Cannot keep a copy of the damaged settings file " + File.string());
  }
  RaiseOSError(EEXIST, "Cannot keep a copy of the damaged settings file " + File.string());
}

UnicodeString ListLayoutName(const UnicodeString& Language, int32_t Index) {
  return u"List" + Language + IntToStr(Index);
}

} // namespace

TSettings::TSettings() : TSettings(TSettingsStore::DefaultFileName()) {}

TSettings::TSettings(fs::path StoreFile)
    : FIntValues(CreateDataSet(u"IntValues", u"Name:str#Value:int")),
      FStrValues(CreateDataSet(u"StrValues", u"Name:str#Value:str")), FStoreFile(std::move(StoreFile)) {}

void TSettings::Warn(const UnicodeString& Text) const {
  if (OnWarning) OnWarning(Text);
  else std::fprintf(stderr, "tabletender: %s\n", UnicodeToUTF8(Text).c_str());
}

void TSettings::Load() {
  TFormatSettings Formats = UserFormatSettings();
  Formats.ShortTimeFormat = u"hh:mm";
  Formats.LongTimeFormat = u"hh:mm:ss";
  SetUserFormatSettings(Formats);
  if (Locales)
    if (TLocale* Current = Locales->GetCurrentLocale()) {
      Current->FormatSettings.ShortTimeFormat = u"hh:mm";
      Current->FormatSettings.LongTimeFormat = u"hh:mm:ss";
    }

  TSettingsStore Store(FStoreFile);
  bool Exists = false;
  try {
    Exists = Store.Open();
  } catch (const ESettingsFileError& E) {
    FStoreDamaged = true;
    Warn(E.Message() + u"; the default settings are used, and the file is replaced when the settings are saved "
                       u"(the damaged file is then kept beside it as " + PathText(FStoreFile.filename()) +
         u".damaged, or under the next free number)");
  } catch (const Exception& E) {
    Warn(E.Message() + u"; the default settings are used");
  }
  for (const TSettingsUnreadLine& Line : Store.UnreadLines())
    Warn(PathText(FStoreFile) + u": line " + IntToStr(static_cast<int32_t>(Line.Line)) + u" cannot be read (" +
         UTF8ToUnicode(Line.Reason) + u"); it is kept in the file as it is, and the other values are read");

  if (Exists) {
    auto ReadText = [&](std::u16string_view Name, UnicodeString& Field) {
      const TSettingsValue* V = Store.Find(Name);
      if (!V) return;
      if (V->Type == svtText) Field = V->Text;
      else Warn(PathText(FStoreFile) + u": the value \"" + UnicodeString(Name) + u"\" is not a text; its default is used");
    };
    auto ReadInteger = [&](std::u16string_view Name, int32_t& Field) {
      const TSettingsValue* V = Store.Find(Name);
      if (!V) return;
      if (V->Type == svtInteger) Field = V->Integer;
      else Warn(PathText(FStoreFile) + u": the value \"" + UnicodeString(Name) + u"\" is not a dword; its default is used");
    };
    ReadText(SettingDatabase, FDatabase);
    ReadText(SettingBackup, FBackup);
    ReadText(SettingLanguage, FLanguage);
    ReadInteger(SettingProduct, FProduct);
    ReadInteger(SettingSerial, FSerial);
    ReadInteger(SettingRegion, FRegion);
    CurrentLanguage = FLanguage;

    // The fixed names are left out whatever their case: a copy of "region" in the integer set would
    // be written after the fixed value and undo a region chosen while the program runs.
    for (const TSettingsValue& V : Store.Values()) {
      if (IsFixedName(V.Name)) continue;
      if (V.Type == svtInteger) {
        TMemRecord* Rec = FIntValues->AddRecord();
        Rec->SetUnicodeStringField(0, V.Name);
        Rec->SetIntField(1, V.Integer);
      } else if (V.Type == svtText) {
        TMemRecord* Rec = FStrValues->AddRecord();
        Rec->SetUnicodeStringField(0, V.Name);
        Rec->SetUnicodeStringField(1, V.Text);
      }
    }
  }
  FLoggedOn = -1;
}

void TSettings::Save() {
  TSettingsStore Store(FStoreFile);
  try {
    Store.Open();
  } catch (const ESettingsFileError&) {
    // The user saves over a file that cannot be read: its bytes are kept first, or nothing is saved.
    const fs::path Copy = KeepDamagedCopy(FStoreFile);
    Warn(PathText(FStoreFile) + u" could not be read; it is kept as " + PathText(Copy) +
         u" and replaced by the settings now saved");
  }
  Store.WriteText(SettingDatabase, FDatabase);
  Store.WriteText(SettingBackup, FBackup);
  Store.WriteText(SettingLanguage, FLanguage);
  Store.WriteInteger(SettingProduct, FProduct);
  Store.WriteInteger(SettingSerial, FSerial);
  Store.WriteInteger(SettingRegion, FRegion);
  for (TMemRecord* Rec = FIntValues->First(); Rec; Rec = Rec->Next())
    Store.WriteInteger(Rec->GetUnicodeStringField(0), Rec->GetIntField(1));
  for (TMemRecord* Rec = FStrValues->First(); Rec; Rec = Rec->Next())
    Store.WriteText(Rec->GetUnicodeStringField(0), Rec->GetUnicodeStringField(1));
  Store.Save();
  FStoreDamaged = false;
}

int32_t TSettings::GetSettingI(UnicodeStringView Name) const {
  const TMemRecord* Rec = FIntValues->ByUnicodeString(0, Name);
  return Rec ? Rec->GetIntField(1) : 0;
}

void TSettings::SetSettingI(UnicodeStringView Name, int32_t Value) {
  TMemRecord* Rec = FIntValues->ByUnicodeString(0, Name);
  if (!Rec) {
    Rec = FIntValues->AddRecord();
    Rec->SetUnicodeStringField(0, Name);
  }
  Rec->SetIntField(1, Value);
}

UnicodeString TSettings::GetSettingS(UnicodeStringView Name) const {
  const TMemRecord* Rec = FStrValues->ByUnicodeString(0, Name);
  return Rec ? Rec->GetUnicodeStringField(1) : UnicodeString();
}

void TSettings::SetSettingS(UnicodeStringView Name, UnicodeStringView Value) {
  TMemRecord* Rec = FStrValues->ByUnicodeString(0, Name);
  if (!Rec) {
    Rec = FStrValues->AddRecord();
    Rec->SetUnicodeStringField(0, Name);
  }
  Rec->SetUnicodeStringField(1, Value);
}

UnicodeString TSettings::GetListLayout(int32_t Index) const {
  if (FStoreDamaged) return {};
  TSettingsStore Store(FStoreFile);
  try {
    if (!Store.Open()) return {};
  } catch (const Exception&) {
    return {};
  }
  const TSettingsValue* V = Store.Find(ListLayoutName(FLanguage, Index));
  return V && V->Type == svtText ? V->Text : UnicodeString();
}

void TSettings::SetListLayout(int32_t Index, UnicodeStringView Value) {
  // A damaged file is replaced only by an explicit Save.
  if (FStoreDamaged) return;
  TSettingsStore Store(FStoreFile);
  try {
    if (!Store.Open()) return;
  } catch (const Exception&) {
    // Damaged, or unreadable for the system (permissions, an input/output error): as a key that
    // cannot be opened, nothing is written.
    return;
  }
  const UnicodeString Name = ListLayoutName(FLanguage, Index);
  Store.WriteText(Name, Value);
  try {
    Store.Save();
  } catch (const Exception& E) {
    // A list layout is a convenience; the list goes on with its layout in memory.
    Warn(E.Message() + u"; the list layout is not stored");
    return;
  }
  // Load copied the layout into the text values; keep that copy current, or the next Save would
  // write the layout of the start back.
  if (TMemRecord* Rec = FStrValues->ByUnicodeString(0, Name)) Rec->SetUnicodeStringField(1, Value);
}

void TSettings::SetPrivilege(int32_t Value) {
  if (Value > FPrivilege) FPrivilege = Value;
}

UnicodeString TSettings::GetDownloadBase() const {
  UnicodeString Stored = GetSettingS(SettingDownloadBase);
  return Stored.empty() ? DefaultDownloadBase() : Stored;
}

void TSettings::SetDownloadBase(UnicodeStringView Value) {
  UnicodeString Address = Trim(Value);
  if (!Address.empty()) {
    const bool Known = StartsWithNoCase(Address, u"file:///") || StartsWithNoCase(Address, u"http://") ||
                       StartsWithNoCase(Address, u"https://");
    const size_t Scheme = Address.find(u"://");
    if (!Known || Address.size() <= Scheme + 3 || Address.find_first_of(u" \t\r\n\"<>\\") != UnicodeString::npos)
      throw EArgumentException(u"DownloadBase must be an absolute file:///, http:// or https:// address, not \"" +
                               UnicodeString(Value) + u"\"");
    if (Address.back() != u'/') Address.push_back(u'/');
  }
  SetSettingS(SettingDownloadBase, Address);
}

UnicodeString TSettings::DefaultDownloadBase() {
  return ::DefaultDownloadBase();
}

TDownloadOutcome TSettings::GetLatestDenominations(bool NoDownload) const {
  return ::GetLatestDenominations(FRegion, TranslateLink, GetDownloadBase(), NoDownload);
}

TDownloadOutcome TSettings::GetLatestFirmware(bool NoDownload) const {
  return ::GetLatestFirmware(TranslateLink, GetDownloadBase(), NoDownload);
}
