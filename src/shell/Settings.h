// The user's settings for the whole process: language, sales region, a few fixed values and two
// open-ended sets of named integers and texts that pages use to remember their own choices. Loaded once
// at start-up from the per-user settings store and written back only by Save (the Preferences page's
// Save command, or "settings set" of the command line). Used on one thread; nothing here locks.
#pragma once

#include "base/Text.h"
#include "dataset/MemDataSet.h"
#include "shell/OnlineResources.h"

#include <filesystem>
#include <functional>

class TSettings {
public:
  // The defaults; the store file is TSettingsStore::DefaultFileName() unless given.
  TSettings();
  explicit TSettings(std::filesystem::path StoreFile);
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  // Fills the object from the store and sets CurrentLanguage from Language when the store exists. A
  // line that cannot be read is reported through OnWarning and the rest is read; a store that cannot be
  // read at all is reported once, the defaults then stay in memory and the file is left as it is until
  // Save. Expects a freshly created object (the value sets are appended to).
  void Load();
  // Writes the six fixed values, then the integer and the text values, into the store, keeping every
  // other value there as it is. Raises EOSError when the store cannot be written; the previous file is
  // then unchanged. Lines of the store that could not be read stay in it as they are. A file that
  // cannot be read at all is first copied beside itself as "<name>.damaged" (or ".damaged.2", ...: a
  // copy is never overwritten), which OnWarning reports; without that copy nothing is saved.
  void Save();

  int32_t GetSettingI(UnicodeStringView Name) const;
  void SetSettingI(UnicodeStringView Name, int32_t Value);
  UnicodeString GetSettingS(UnicodeStringView Name) const;
  void SetSettingS(UnicodeStringView Name, UnicodeStringView Value);

  // Layouts of lists, read from and written to the store directly under "List" + Language + Index.
  UnicodeString GetListLayout(int32_t Index) const;
  void SetListLayout(int32_t Index, UnicodeStringView Value);

  const UnicodeString& GetLanguage() const { return FLanguage; }
  void SetLanguage(UnicodeStringView Value) { FLanguage = UnicodeString(Value); }
  int32_t GetLoggedOn() const { return FLoggedOn; }
  void SetLoggedOn(int32_t Value) { FLoggedOn = Value; }
  const UnicodeString& GetDatabaseBackup() const { return FBackup; }
  void SetDatabaseBackup(UnicodeStringView Value) { FBackup = UnicodeString(Value); }
  int32_t GetSerial() const { return FSerial; }
  void SetSerial(int32_t Value) { FSerial = Value; }
  const UnicodeString& GetDatabase() const { return FDatabase; }
  void SetDatabase(UnicodeStringView Value) { FDatabase = UnicodeString(Value); }
  int32_t GetPrivilege() const { return FPrivilege; }
  // Privilege only rises.
  void SetPrivilege(int32_t Value);
  int32_t GetProduct() const { return FProduct; }
  void SetProduct(int32_t Value) { FProduct = Value; }
  int32_t GetRegion() const { return FRegion; }
  void SetRegion(int32_t Value) { FRegion = Value; }

  // The address that relative download links are resolved against: the text value "DownloadBase" when
  // it is set and not empty, else DefaultDownloadBase().
  UnicodeString GetDownloadBase() const;
  // Stores an absolute file://, http:// or https:// address, with a "/" added when it lacks its final
  // one; an empty value returns to the default. Raises EArgumentException for anything else.
  void SetDownloadBase(UnicodeStringView Value);
  // The file:// address of the shipped data folder, ending in "/"; empty when there is no data folder.
  static UnicodeString DefaultDownloadBase();

  // Refresh the archive of the stored region and the firmware archive from their download links (the
  // translation texts "RegionLink_" + Region and "FirmwareLink" resolved against GetDownloadBase). With
  // NoDownload (the program's first argument "NODOWNLOAD") the download happens and its result is
  // discarded. Never raises: the outcome says what happened.
  TDownloadOutcome GetLatestDenominations(bool NoDownload = false) const;
  TDownloadOutcome GetLatestFirmware(bool NoDownload = false) const;

  // The open-ended value sets: "Name:str#Value:int" and "Name:str#Value:str".
  const IMemDataSet& GetIntValues() const { return FIntValues; }
  const IMemDataSet& GetStrValues() const { return FStrValues; }

  const std::filesystem::path& GetStoreFile() const { return FStoreFile; }

  // Receives the warnings of Load (damaged store, a fixed value of the wrong type); standard error
  // unless replaced.
  std::function<void(const UnicodeString&)> OnWarning;

private:
  void Warn(const UnicodeString& Text) const;

  UnicodeString FLanguage;
  int32_t FLoggedOn = 0;
  UnicodeString FBackup;
  int32_t FSerial = 0;
  UnicodeString FDatabase = u"DKT.fdb";
  int32_t FPrivilege = 0;
  int32_t FProduct = 0;
  int32_t FRegion = 0;
  IMemDataSet FIntValues;
  IMemDataSet FStrValues;

  std::filesystem::path FStoreFile;
  bool FStoreDamaged = false;
};

// The process's one settings object, created and loaded at start-up.
extern TSettings* Settings;

// Names of the fixed values in the store.
inline constexpr std::u16string_view SettingDatabase = u"Database";
inline constexpr std::u16string_view SettingBackup = u"Backup";
inline constexpr std::u16string_view SettingLanguage = u"Language";
inline constexpr std::u16string_view SettingProduct = u"UseDenoms";
inline constexpr std::u16string_view SettingSerial = u"Serial";
inline constexpr std::u16string_view SettingRegion = u"Region";
inline constexpr std::u16string_view SettingDownloadBase = u"DownloadBase";
