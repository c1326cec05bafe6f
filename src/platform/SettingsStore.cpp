// The text side of the settings store: reading and writing registry export text. The file side (where
// the file lives, reading it, the atomic replacement) is in posix/SettingsStoreFile.cpp.
#include "platform/SettingsStore.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::u16string_view Header5 = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view Header4 = u"REGEDIT4";

[[noreturn]] void Damaged(size_t Line, std::string_view What) {
  throw ESettingsFileError("line " + std::to_string(Line) + ": " + std::string(What));
}

// A value line that cannot be read; the line is kept as it is.
struct TUnreadableLine {
  std::string Reason;
};

[[noreturn]] void Unreadable(std::string_view Reason) {
  throw TUnreadableLine{std::string(Reason)};
}

bool HasControlCharacter(UnicodeStringView S) {
  return std::any_of(S.begin(), S.end(), [](char16_t C) { return C < u' '; });
}

// A high surrogate not followed by a low one, or a low one alone: UTF-8 cannot carry it.
bool HasUnpairedSurrogate(UnicodeStringView S) {
  for (size_t I = 0; I < S.size(); ++I) {
    const char16_t C = S[I];
    if (C >= 0xD800 && C <= 0xDBFF) {
      if (I + 1 >= S.size() || S[I + 1] < 0xDC00 || S[I + 1] > 0xDFFF) return true;
      ++I;
    } else if (C >= 0xDC00 && C <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

bool StartsWithNoCase(UnicodeStringView S, std::u16string_view Prefix) {
  return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

// The bytes as UTF-16: UTF-16LE after its byte-order mark, otherwise strict UTF-8 (a mark skipped), or
// Windows-1252 for a REGEDIT4 file that is not UTF-8.
UnicodeString DecodeText(std::string_view Bytes) {
  if (Bytes.size() >= 2 && static_cast<uint8_t>(Bytes[0]) == 0xFF && static_cast<uint8_t>(Bytes[1]) == 0xFE) {
    if (Bytes.size() % 2 != 0) throw ESettingsFileError(std::string_view("UTF-16 text of odd length"));
    UnicodeString Text;
    Text.reserve(Bytes.size() / 2 - 1);
    for (size_t I = 2; I < Bytes.size(); I += 2)
      Text.push_back(static_cast<char16_t>(static_cast<uint8_t>(Bytes[I]) | static_cast<uint8_t>(Bytes[I + 1]) << 8));
    if (HasUnpairedSurrogate(Text)) throw ESettingsFileError(std::string_view("not valid UTF-16 text (unpaired surrogate)"));
    return Text;
  }
  if (Bytes.substr(0, 3) == "\xEF\xBB\xBF") Bytes.remove_prefix(3);
  UnicodeString Text;
  if (TryUTF8ToUnicode(Bytes, Text)) return Text;
  // The registry editor's older format is in the ANSI code page.
  if (Bytes.starts_with("REGEDIT4")) return AnsiToUnicode(Bytes);
  throw ESettingsFileError(std::string_view("not UTF-8 or UTF-16 text"));
}

std::vector<UnicodeString> SplitLines(const UnicodeString& Text) {
  std::vector<UnicodeString> Lines;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find(u'\n', Start);
    if (End == UnicodeString::npos) End = Text.size();
    UnicodeString Line = Text.substr(Start, End - Start);
    // Every CR before the line end goes: a lone one would not survive the next write and read.
    while (!Line.empty() && Line.back() == u'\r') Line.pop_back();
    Lines.push_back(std::move(Line));
    Start = End + 1;
  }
  // The line end of the last line starts no further line (a continued value must not take it in).
  if (!Text.empty() && Text.back() == u'\n') Lines.pop_back();
  return Lines;
}

// A quoted string starting at Pos (on the quote); Pos ends after the closing quote. Backslash takes the
// next character literally, which covers the two escapes the registry editor writes (\\ and \").
bool ReadQuoted(UnicodeStringView Line, size_t& Pos, UnicodeString& Result) {
  Result.clear();
  for (++Pos; Pos < Line.size(); ++Pos) {
    char16_t C = Line[Pos];
    if (C == u'"') {
      ++Pos;
      return true;
    }
    if (C == u'\\' && Pos + 1 < Line.size()) C = Line[++Pos];
    Result.push_back(C);
  }
  return false;
}

std::string Quote(UnicodeStringView S) {
  UnicodeString Escaped = u"\"";
  for (char16_t C : S) {
    if (C == u'\\' || C == u'"') Escaped.push_back(u'\\');
    Escaped.push_back(C);
  }
  Escaped.push_back(u'"');
  return UnicodeToUTF8(Escaped);
}

// hex(1): the UTF-16LE bytes of a text with its terminating zero, as the registry editor writes a
// REG_SZ that cannot stand between quotes (a text with line breaks).
std::string HexText(UnicodeStringView S) {
  std::string Result = "hex(1):";
  size_t Count = 0;
  auto Byte = [&](unsigned B) {
    char Digits[4];
    std::snprintf(Digits, sizeof Digits, "%02x", B & 0xFF);
    if (Count > 0) Result += (Count % 25 == 0) ? ",\\\n  " : ",";
    Result += Digits;
    ++Count;
  };
  for (char16_t C : S) {
    Byte(C);
    Byte(C >> 8);
  }
  Byte(0);
  Byte(0);
  return Result;
}

// The text of hex(1) data, false when the bytes are not well formed.
bool ParseHexText(UnicodeStringView Data, UnicodeString& Result) {
  std::vector<uint8_t> Bytes;
  int Digit = -1;
  for (char16_t C : Data) {
    if (C == u'\\' || C == u' ' || C == u'\t' || C == u'\n') continue;
    if (C == u',') {
      if (Digit >= 0) return false;
      continue;
    }
    const int V = HexDigitValue(C);
    if (V < 0) return false;
    if (Digit < 0) {
      Digit = V;
    } else {
      Bytes.push_back(static_cast<uint8_t>(Digit << 4 | V));
      Digit = -1;
    }
  }
  if (Digit >= 0 || Bytes.size() % 2 != 0) return false;
  Result.clear();
  for (size_t I = 0; I < Bytes.size(); I += 2) Result.push_back(static_cast<char16_t>(Bytes[I] | Bytes[I + 1] << 8));
  if (!Result.empty() && Result.back() == 0) Result.pop_back(); // the terminator; zeros before it are data
  return true;
}

void CheckName(UnicodeStringView Name) {
  if (HasControlCharacter(Name) || HasUnpairedSurrogate(Name))
    throw EArgumentException(std::string_view("A settings name cannot hold control characters or unpaired surrogates"));
}

} // namespace

TSettingsStore::TSettingsStore(std::filesystem::path FileName) : FFileName(std::move(FileName)) {}

const TSettingsValue* TSettingsStore::Find(UnicodeStringView Name) const {
  for (const TSettingsValue& V : FValues)
    if (V.Type != svtUnreadable && SameText(V.Name, Name)) return &V;
  return nullptr;
}

TSettingsValue& TSettingsStore::Slot(UnicodeStringView Name) {
  for (TSettingsValue& V : FValues)
    if (V.Type != svtUnreadable && SameText(V.Name, Name)) return V;
  // Names read from a file write back as they came; a new one must fit between quotes on one line.
  CheckName(Name);
  TSettingsValue& V = FValues.emplace_back();
  V.Name = UnicodeString(Name);
  return V;
}

void TSettingsStore::WriteText(UnicodeStringView Name, UnicodeStringView Value) {
  TSettingsValue& V = Slot(Name);
  V.Type = svtText;
  V.Text = UnicodeString(Value);
  V.Integer = 0;
  V.RawData.clear();
}

void TSettingsStore::WriteInteger(UnicodeStringView Name, int32_t Value) {
  TSettingsValue& V = Slot(Name);
  V.Type = svtInteger;
  V.Integer = Value;
  V.Text.clear();
  V.RawData.clear();
}

std::string TSettingsStore::FormatText() const {
  std::string Text = "Windows Registry Editor Version 5.00\n\n[";
  Text += KeyName;
  Text += "]\n";
  for (const TSettingsValue& V : FValues) {
    if (V.Type == svtUnreadable) {
      Text += V.RawData + '\n';
      continue;
    }
    Text += V.Name.empty() ? std::string("@") : Quote(V.Name);
    Text += '=';
    switch (V.Type) {
    case svtText:
      // Line breaks cannot stand between quotes, nor can unpaired surrogates in UTF-8 text.
      Text += HasControlCharacter(V.Text) || HasUnpairedSurrogate(V.Text) ? HexText(V.Text) : Quote(V.Text);
      break;
    case svtInteger: {
      char Digits[16];
      std::snprintf(Digits, sizeof Digits, "dword:%08x", static_cast<uint32_t>(V.Integer));
      Text += Digits;
      break;
    }
    case svtOther:
      Text += V.RawData;
      break;
    case svtUnreadable:
      break;
    }
    Text += '\n';
  }
  if (!FOtherSections.empty()) Text += "\n" + FOtherSections;
  return Text;
}

void TSettingsStore::ParseText(std::string_view Bytes) {
  FValues.clear();
  FUnreadLines.clear();
  FOtherSections.clear();
  try {
    ParseLines(Bytes);
  } catch (...) {
    FValues.clear();
    FUnreadLines.clear();
    FOtherSections.clear();
    throw;
  }
}

void TSettingsStore::ParseLines(std::string_view Bytes) {
  const std::vector<UnicodeString> Lines = SplitLines(DecodeText(Bytes));
  const UnicodeString OurKey = UTF8ToUnicode(KeyName);
  enum { BeforeHeader, Outside, OurSection, OtherSection } State = BeforeHeader;
  std::string Other;

  for (size_t I = 0; I < Lines.size(); ++I) {
    const size_t LineNo = I + 1;
    const UnicodeString Line = Trim(Lines[I]);
    if (State == OtherSection && !(Line.size() >= 2 && Line.front() == u'[' && Line.back() == u']')) {
      Other += UnicodeToUTF8(Lines[I]) + "\n";
      continue;
    }
    if (Line.empty() || Line.front() == u';') continue;
    if (State == BeforeHeader) {
      if (Line != Header5 && Line != Header4) Damaged(LineNo, "not registry export text (it must begin with \"Windows Registry Editor Version 5.00\")");
      State = Outside;
      continue;
    }
    if (Line.front() == u'[') {
      if (Line.back() != u']') Damaged(LineNo, "unterminated key name");
      if (SameText(UnicodeStringView(Line).substr(1, Line.size() - 2), OurKey)) {
        State = OurSection;
      } else {
        State = OtherSection;
        Other += UnicodeToUTF8(Lines[I]) + "\n";
      }
      continue;
    }
    if (State != OurSection) Damaged(LineNo, "value outside a key");

    TSettingsValue Value;
    try {
      // "Name"=data or @=data
      size_t Pos = 0;
      UnicodeString Name;
      if (Line[0] == u'@') {
        Pos = 1;
      } else if (Line[0] != u'"' || !ReadQuoted(Line, Pos, Name)) {
        Unreadable("a value must begin with its name in double quotes");
      }
      while (Pos < Line.size() && (Line[Pos] == u' ' || Line[Pos] == u'\t')) ++Pos;
      if (Pos >= Line.size() || Line[Pos] != u'=') Unreadable("\"=\" expected after the value name");
      UnicodeString Data = Trim(UnicodeStringView(Line).substr(Pos + 1));

      Value.Name = Name;
      if (!Data.empty() && Data[0] == u'"') {
        size_t DataPos = 0;
        if (!ReadQuoted(Data, DataPos, Value.Text)) Unreadable("unterminated text value");
        if (DataPos != Data.size()) Unreadable("characters after the closing quote");
        Value.Type = svtText;
      } else if (StartsWithNoCase(Data, u"dword:")) {
        const UnicodeStringView Hex = UnicodeStringView(Data).substr(6);
        if (Hex.empty() || Hex.size() > 8) Unreadable("a dword value needs 1 to 8 hexadecimal digits");
        uint32_t N = 0;
        for (char16_t C : Hex) {
          const int D = HexDigitValue(C);
          if (D < 0) Unreadable("a dword value needs 1 to 8 hexadecimal digits");
          N = N << 4 | static_cast<uint32_t>(D);
        }
        Value.Type = svtInteger;
        Value.Integer = static_cast<int32_t>(N);
      } else {
        // Another type: kept as written, with the continuation lines of long hex data.
        UnicodeString Raw = Data;
        while (!Raw.empty() && Raw.back() == u'\\' && I + 1 < Lines.size()) Raw += u"\n" + Lines[++I];
        // A continuation at the end of the file continues nothing; kept, it would take in whatever is
        // written after the value next time.
        if (!Raw.empty() && Raw.back() == u'\\')
          while (!Raw.empty() && (Raw.back() == u'\\' || Raw.back() <= u' ')) Raw.pop_back();
        if (StartsWithNoCase(Raw, u"hex(1):") && ParseHexText(UnicodeStringView(Raw).substr(7), Value.Text)) {
          Value.Type = svtText;
        } else {
          Value.Type = svtOther;
          Value.RawData = UnicodeToUTF8(Raw);
        }
      }
    } catch (const TUnreadableLine& Kept) {
      Value = TSettingsValue();
      Value.Type = svtUnreadable;
      Value.RawData = UnicodeToUTF8(Lines[I]);
      FValues.push_back(std::move(Value));
      FUnreadLines.push_back({LineNo, Kept.Reason});
      continue;
    }
    // A name given twice counts once, with its last value, as an import into the registry would do.
    if (const TSettingsValue* Old = Find(Value.Name)) {
      TSettingsValue& Slot = FValues[static_cast<size_t>(Old - FValues.data())];
      Value.Name = Slot.Name;
      Slot = std::move(Value);
    } else {
      FValues.push_back(std::move(Value));
    }
  }
  if (State == BeforeHeader) throw ESettingsFileError(std::string_view("empty file (registry export text expected)"));
  while (Other.size() >= 2 && Other.ends_with("\n\n")) Other.pop_back();
  FOtherSections = std::move(Other);
}
