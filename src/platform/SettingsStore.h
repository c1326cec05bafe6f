// The per-user settings store: the values of one registry-like key, kept as registry export text
// ("Windows Registry Editor Version 5.00", one [HKEY_CURRENT_USER\...] section, "Name"="text" and
// "Name"=dword:0000000a lines) in one file under the user's configuration folder. Names are matched
// without regard to case, as the registry does; values of types this program does not use (hex,
// hex(2), ...), lines of the key that cannot be read, and sections of other keys are written back
// exactly as they were read. A save replaces the file through the program's atomic file writer, so a
// crash or a full disk during a save leaves the previous file whole, and a file that is a symbolic
// link is written where the link points.
#pragma once

#include "base/Exceptions.h"
#include "base/Text.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A settings file that cannot be read as registry export text; the message names the line.
TT_DECLARE_EXCEPTION(ESettingsFileError, Exception);

enum TSettingsValueType : uint8_t {
  svtText,    // REG_SZ
  svtInteger, // REG_DWORD
  svtOther,   // any other type, kept as written
  svtUnreadable // a line of the key that could not be read, kept verbatim; it has no name
};

// A line of the key that could not be read: its number (from 1) and why.
struct TSettingsUnreadLine {
  size_t Line = 0;
  std::string Reason;
};

struct TSettingsValue {
  UnicodeString Name;
  TSettingsValueType Type = svtText;
  UnicodeString Text;  // svtText
  int32_t Integer = 0; // svtInteger; a DWORD above 0x7FFFFFFF reads as a negative number
  std::string RawData; // svtOther: the text after "=", continuation lines included, as in the file;
                       // svtUnreadable: the whole line
};

class TSettingsStore {
public:
  // The key this store stands for, as the section header names it.
  static constexpr std::string_view KeyName = "HKEY_CURRENT_USER\\Software\\Brinmoor\\DKT\\4";

  explicit TSettingsStore(std::filesystem::path FileName);

  // ${XDG_CONFIG_HOME:-~/.config}/Brinmoor/DKT/4.reg
  static std::filesystem::path DefaultFileName();

  const std::filesystem::path& FileName() const { return FFileName; }

  // Reads the file. Returns false when it does not exist (the key does not exist; the store is then
  // empty). A line of the key that cannot be read is kept as it is and listed in UnreadLines; the rest
  // is read. Raises ESettingsFileError for a file that is no registry export text at all and EOSError
  // when it cannot be read; the store is empty after either.
  bool Open();

  // The value of that name (any case), or none; unread lines have no name.
  const TSettingsValue* Find(UnicodeStringView Name) const;
  // Every value in file order, unread lines included.
  const std::vector<TSettingsValue>& Values() const { return FValues; }
  // The lines the last Open or ParseText kept without reading them.
  const std::vector<TSettingsUnreadLine>& UnreadLines() const { return FUnreadLines; }

  // Replace the value of that name (its stored spelling and place are kept, its type becomes the new
  // one) or append a new value.
  void WriteText(UnicodeStringView Name, UnicodeStringView Value);
  void WriteInteger(UnicodeStringView Name, int32_t Value);

  // Writes the store to its file through the atomic file writer (a temporary file beside the file the
  // name leads to, flushed to the disk, then renamed over it; a new file is readable by the user
  // alone); the folders are created as needed. Raises EOSError naming the file when any step fails,
  // and the previous file is then unchanged.
  void Save();

  // The text form, and reading it back (ESettingsFileError for damaged text). Parse accepts UTF-8 (with
  // or without a byte-order mark), UTF-16LE with its byte-order mark, as the registry editor writes, and
  // REGEDIT4 files in the ANSI code page; it writes UTF-8.
  std::string FormatText() const;
  void ParseText(std::string_view Bytes);

private:
  TSettingsValue& Slot(UnicodeStringView Name);
  void ParseLines(std::string_view Bytes);

  std::filesystem::path FFileName;
  std::vector<TSettingsValue> FValues;
  std::vector<TSettingsUnreadLine> FUnreadLines;
  std::string FOtherSections; // sections of other keys, kept as read
};

// Test hook: when set, called by Save after the temporary file has been written and flushed and
// before it is renamed over the file; a hook that throws makes the save fail at that point.
using TSettingsSaveHook = void (*)(const std::filesystem::path& TemporaryFile);
void SetSettingsStoreSaveHook(TSettingsSaveHook Hook);
