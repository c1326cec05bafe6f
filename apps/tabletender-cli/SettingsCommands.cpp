// "settings show" and "settings set": the user's settings as the desktop program keeps them (the
// per-user settings store), shown as JSON with their effective values and changed one at a time with
// the checks the Preferences page's lists give implicitly (a known language, a known region).
#include "CliCommon.h"
#include "CliOutput.h"

#include "JsonText.h"
#include "shell/Settings.h"
#include "shell/TranslationKeys.h"
#include "shell/Translations.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

namespace {

// Both option structs live behind shared_ptr. CLI11 fills their fields during parsing, and the
// deferred Action reads them afterwards.
struct TShowOptions {
  bool Pretty = false;
};

struct TSetOptions {
  std::string Name;
  std::string Value;
};

int32_t IntegerArg(const std::string& Name, const std::string& Value) {
  int32_t Result = 0;
  // A value that is not an integer stops the command with a message naming the setting.
  if (!TryStrToInt(UTF8ToUnicode(Value), Result))
    CliFail(Name + ": \"" + Value + "\" is not a 32-bit integer");
  return Result;
}

// The codes of the translation table's languages, for the check and its message.
std::vector<AnsiString> LanguageCodes() {
  std::vector<AnsiString> Codes;
  IMemDataSet Languages = GetLanguages();
  // Field 0 of each language record is a numeric ID, which is turned into the code the settings
  // store.
  for (TMemRecord* R = Languages->First(); R; R = R->Next()) Codes.push_back(LanguageIDToCode(R->GetIntField(0)));
  return Codes;
}

// Regions are numbered from 1 up to the first number without a name, as the Preferences page lists them.
int32_t KnownRegionCount() {
  int32_t Count = 0;
  while (Translate(RegionNameKey(Count + 1)).find(u'_') == UnicodeString::npos) ++Count;
  return Count;
}

std::string RegionList(int32_t Count) {
  std::string List;
  for (int32_t Region = 1; Region <= Count; ++Region)
    List += (Region > 1 ? ", " : "") + std::to_string(Region) + " " + UnicodeToUTF8(Translate(RegionNameKey(Region)));
  return List;
}

void RunShow(const TShowOptions& O) {
  TSettings S;
  S.Load();
  TJson J = TJson::object();
  J["Database"] = JsonString(S.GetDatabase());
  J["Backup"] = JsonString(S.GetDatabaseBackup());
  J["Language"] = JsonString(S.GetLanguage());
  J["UseDenoms"] = S.GetProduct();
  J["Serial"] = S.GetSerial();
  J["Region"] = S.GetRegion();
  J["DownloadBase"] = JsonString(S.GetDownloadBase());
  TJson Integers = TJson::object(), Texts = TJson::object();
  for (TMemRecord* R = S.GetIntValues()->First(); R; R = R->Next())
    Integers[UnicodeToUTF8(R->GetUnicodeStringField(0))] = R->GetIntField(1);
  for (TMemRecord* R = S.GetStrValues()->First(); R; R = R->Next()) {
    const UnicodeString Name = R->GetUnicodeStringField(0);
    // DownloadBase already appears at the top level, so it is left out of StrValues to avoid
    // listing it twice.
    if (Name != SettingDownloadBase) Texts[UnicodeToUTF8(Name)] = JsonString(R->GetUnicodeStringField(1));
  }
  J["IntValues"] = std::move(Integers);
  J["StrValues"] = std::move(Texts);
  // An indent of -1 gives compact one-line JSON; --pretty indents by 2.
  std::cout << DumpJson(J, O.Pretty ? 2 : -1) << '\n';
}

void RunSet(const TSetOptions& O) {
  TSettings S;
  S.Load();
  const UnicodeString Name = UTF8ToUnicode(O.Name);
  const UnicodeString Value = UTF8ToUnicode(O.Value);
  // The fixed names are compared case-insensitively and tested first. They therefore win over any
  // IntValues or StrValues entry of the same name.
  if (SameText(Name, SettingDatabase)) {
    // Whitespace-only names are rejected, but the value is stored as given, without trimming.
    if (Trim(Value).empty()) CliFail("Database: the name of the count database cannot be empty");
    S.SetDatabase(Value);
  } else if (SameText(Name, SettingBackup)) {
    S.SetDatabaseBackup(Value);
  } else if (SameText(Name, SettingLanguage)) {
    const std::vector<AnsiString> Codes = LanguageCodes();
    // An empty language skips the check and is stored as empty.
    if (!Value.empty() && std::find(Codes.begin(), Codes.end(), UnicodeToAnsi(Value)) == Codes.end()) {
      std::string Known;
      for (const AnsiString& Code : Codes) Known += (Known.empty() ? "" : ", ") + Code;
      CliFail("Language: \"" + O.Value + "\" is not a language of the translation table (" + Known + ")");
    }
    S.SetLanguage(Value);
  } else if (SameText(Name, SettingProduct)) {
    S.SetProduct(IntegerArg(O.Name, O.Value));
  } else if (SameText(Name, SettingSerial)) {
    S.SetSerial(IntegerArg(O.Name, O.Value));
  } else if (SameText(Name, SettingRegion)) {
    const int32_t Region = IntegerArg(O.Name, O.Value);
    const int32_t Count = KnownRegionCount();
    // 0 stands for "no region", so the valid range is 0 through Count.
    if (Region < 0 || Region > Count)
      CliFail("Region: " + O.Value + " is not a region number (0 for none, or " + RegionList(Count) + ")");
    S.SetRegion(Region);
  } else if (SameText(Name, SettingDownloadBase)) {
    S.SetDownloadBase(Value);
  } else if (S.GetIntValues()->ByUnicodeString(0, Name)) {
    S.SetSettingI(Name, IntegerArg(O.Name, O.Value));
  } else if (S.GetStrValues()->ByUnicodeString(0, Name)) {
    S.SetSettingS(Name, Value);
  } else {
    CliFail("unknown setting " + Quoted(O.Name) +
            " (Database, Backup, Language, UseDenoms, Serial, Region, DownloadBase, or a name that \"settings show\" "
            "lists under IntValues or StrValues)");
  }
  // The settings are saved only once the single change has passed its checks.
  S.Save();
  CliSay("setting " + O.Name + " saved");
}

} // namespace

// The callbacks only assign Action; the chosen command runs later, when the caller invokes it.
// Action is captured by reference, so it must outlive parsing. require_subcommand(1) makes
// "settings" alone an error.
void AddSettingsCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Group = App.add_subcommand("settings", "The user's settings (language, region, download base, ...)");
  Group->require_subcommand(1);

  auto Show = std::make_shared<TShowOptions>();
  CLI::App* ShowCmd = Group->add_subcommand("show", "Print every setting with its effective value as JSON");
  ShowCmd->add_flag("--pretty", Show->Pretty, "Indent the JSON");
  // The inner lambda holds its own copy of the shared_ptr, so the parsed options stay alive as
  // long as Action does.
  ShowCmd->callback([&Action, Show] { Action = [Show] { RunShow(*Show); }; });

  auto Set = std::make_shared<TSetOptions>();
  CLI::App* SetCmd = Group->add_subcommand("set", "Change one setting and save the settings");
  SetCmd->add_option("NAME", Set->Name, "Setting name (case-insensitive for the fixed settings)")->required();
  SetCmd->add_option("VALUE", Set->Value, "New value (an empty value returns DownloadBase to its default)")
      ->required();
  SetCmd->callback([&Action, Set] { Action = [Set] { RunSet(*Set); }; });
}
