// "official update", "official show" and "table merge": the official denomination list of a sales
// region, refreshed from the download address and merged into table files. The merge's questions are
// answered by flags: without --yes the merge refuses with the question it would have asked.
#include "CliCommon.h"
#include "JsonText.h"
#include "TableFiles.h"

#include "base/DateTime.h"
#include "dataset/DataSetIO.h"
#include "scale/Denom7391.h"
#include "scale/Denom7391Merge.h"
#include "scale/Denom7391TableFile.h"
#include "shell/OnlineResources.h"
#include "shell/Settings.h"
#include "shell/TranslationKeys.h"
#include "shell/Translations.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- where region, download base and link texts come from -----------------------------------------------

struct TOfficialSource {
  // 0 means no region was chosen. RequireRegion rejects it.
  int32_t Region = 0;
  UnicodeString DownloadBase;
  // Always TranslateLink, which RunUpdate calls to look up a region's link key.
  TTranslateLookup Translate;
};

// RunUpdate treats a result equal to the key as "no such entry". KnownRegionsText uses the same
// test for region names.
UnicodeString TranslateLink(const UnicodeString& Key) {
  return Translate(Key);
}

// The user's settings give the region and the download base; --region and --base (then
// $TABLETENDER_DOWNLOAD_BASE) override them for one run. The link texts come from the translation table.
TOfficialSource OfficialSource(int32_t RegionOption, const std::string& BaseOption) {
  // The settings are loaded on every call.
  TSettings Settings;
  Settings.Load();
  TOfficialSource S;
  S.Region = RegionOption > 0 ? RegionOption : Settings.GetRegion();
  // The base is taken from --base first, then from a non-empty TABLETENDER_DOWNLOAD_BASE (an empty
  // variable is skipped), then from the settings.
  if (!BaseOption.empty()) S.DownloadBase = UTF8ToUnicode(BaseOption);
  else if (const char* Env = std::getenv("TABLETENDER_DOWNLOAD_BASE"); Env && *Env) S.DownloadBase = UTF8ToUnicode(Env);
  else S.DownloadBase = Settings.GetDownloadBase();
  S.Translate = TranslateLink;
  return S;
}

// "1 Euro area, 2 United Kingdom, ..." for the regions that have a list, shipped or downloaded.
std::string KnownRegionsText() {
  std::string Text;
  for (const int32_t Region : KnownRegions()) {
    Text += (Text.empty() ? "" : ", ") + std::to_string(Region);
    const UnicodeString Name = Translate(RegionNameKey(Region));
    // A region without a translated name is listed by its number alone.
    if (Name != RegionNameKey(Region)) Text += " " + UnicodeToUTF8(Name);
  }
  return Text.empty() ? std::string("none; the program's data folder is missing") : Text;
}

std::vector<AnsiString> LanguageCodes() {
  std::vector<AnsiString> Codes;
  IMemDataSet Languages = GetLanguages();
  // Field 0 of each language record is its ID, which becomes the code compared with --language.
  for (TMemRecord* R = Languages->First(); R; R = R->Next()) Codes.push_back(LanguageIDToCode(R->GetIntField(0)));
  return Codes;
}

// Why a region has no list: one that exists but could not be read, or one that does not exist.
std::string MissingListText(int32_t Region) {
  // An empty path means no archive exists. This separates a list that cannot be read (advice to
  // update) from a region that has no list (the known regions are shown).
  const fs::path File = DenominationsArchiveFile(Region);
  if (!File.empty()) return File.string() + " holds no readable official list (run \"official update --region " +
                            std::to_string(Region) + "\")";
  return "there is no official list for region " + std::to_string(Region) + "; the regions with a list are " +
         KnownRegionsText();
}

// S is taken by value and returned, so a call can wrap OfficialSource directly.
TOfficialSource RequireRegion(TOfficialSource S) {
  if (S.Region <= 0)
    CliFail("no sales region chosen: give --region N or store one with \"settings set Region N\" (" +
            KnownRegionsText() + ")");
  return S;
}

std::string DateText(TDateTime D) {
  // A date of 0 or less prints "unknown".
  return D > 0 ? UnicodeToUTF8(FormatDateTime(u"yyyy-mm-dd", D)) : std::string("unknown");
}

std::string PathText(const fs::path& P) {
  return P.string();
}

// ---- update --------------------------------------------------------------------------------------------

struct TUpdateOptions {
  int32_t Region = 0;
  std::string Base;
};

// What changed between two lists, one line per denomination.
void PrintListChanges(const TOfficialList& Old, const TOfficialList& New) {
  // The Active bit is masked off the keys, so only switching a denomination on or off does not
  // show as removed plus added. For example, keys 0x00800005 and 0x00000005 are the same entry.
  constexpr int32_t ActiveBit = 0x00800000;
  auto Index = [](const TOfficialList& L) {
    std::map<int32_t, const TDenom7391*> M;
    // A missing list gives an empty map. For example, when there was no old list, every new
    // denomination prints as "added".
    if (L.Denoms)
      for (TMemRecord* R : L.Denoms->All()) {
        const auto* D = static_cast<const TDenom7391*>(R);
        M[D->Key() & ~ActiveBit] = D;
      }
    return M;
  };
  const auto Before = Index(Old), After = Index(New);
  int Changes = 0;
  for (const auto& [Key, D] : After) {
    const auto It = Before.find(Key);
    if (It == Before.end()) {
      std::cout << "  added:   " << UnicodeToUTF8(D->GetDesc()) << '\n';
      ++Changes;
    } else if (It->second->WeightRef1() != D->WeightRef1() || It->second->WeightRef2() != D->WeightRef2() ||
               It->second->SDRef1() != D->SDRef1() || It->second->SDRef2() != D->SDRef2()) {
      std::cout << "  changed: " << UnicodeToUTF8(D->GetDesc()) << " (" << It->second->WeightRef1() << " g -> "
                << D->WeightRef1() << " g)\n";
      ++Changes;
    }
  }
  for (const auto& [Key, D] : Before)
    if (!After.count(Key)) {
      std::cout << "  removed: " << UnicodeToUTF8(D->GetDesc()) << '\n';
      ++Changes;
    }
  if (Changes == 0) std::cout << "  no denomination changed\n";
}

std::string Report(const char* What, const TDownloadOutcome& Out) {
  const std::string From = UnicodeToUTF8(Out.URL), Into = PathText(Out.File);
  switch (Out.State) {
  case dlsSkipped:
    return std::string(What) + ": nothing to download";
  case dlsReplaced:
    return std::string(What) + ": replaced " + Into + " from " + From;
  case dlsUnchanged:
    return std::string(What) + ": unchanged, " + From + " matches " + Into;
  case dlsKept:
    return std::string(What) + ": downloaded, " + Into + " kept";
  case dlsFailed:
    break;
  }
  // dlsFailed leaves the switch and reaches this line. An empty URL is shown as "its link".
  return std::string(What) + ": " + Into + " kept, the download of " + (From.empty() ? "its link" : From) +
         " failed: " + UnicodeToUTF8(Out.Reason);
}

void RunUpdate(const TUpdateOptions& O) {
  const TOfficialSource S = OfficialSource(O.Region, O.Base);
  // A region without a download link fails before anything is downloaded, firmware texts included.
  if (S.Region > 0) {
    const UnicodeString LinkKey = u"RegionLink_" + IntToStr(S.Region);
    if (S.Translate(LinkKey) == LinkKey)
      CliFail("there is no sales region " + std::to_string(S.Region) + " (no download link " +
              UnicodeToUTF8(LinkKey) + "); the regions with a list are " + KnownRegionsText());
  }
  std::string Failures;
  if (S.Region > 0) {
    // The old list is read before the download so the changes can be compared afterwards.
    const TOfficialList Old = ReadOfficialListOfRegion(S.Region);
    const TDownloadOutcome Out = GetLatestDenominations(S.Region, S.Translate, S.DownloadBase, false);
    const std::string Line = Report("official list", Out);
    // A failed list download is kept back so the firmware texts are still tried. Both failures are
    // joined with "; " into one error at the end, after the successful lines have been printed.
    if (Out.State == dlsFailed) {
      Failures += Line;
    } else {
      std::cout << Line << '\n';
      const TOfficialList New = ReadOfficialListOfRegion(S.Region);
      if (New.Denoms)
        std::cout << "  list \"" << UnicodeToUTF8(Trim(New.Denoms->GetName())) << "\" of " << DateText(New.Date)
                  << ", " << New.Denoms->GetRecordCount() << " denominations\n";
      PrintListChanges(Old, New);
    }
  } else {
    std::cout << "official list: no sales region chosen (--region N), nothing downloaded\n";
  }
  const TDownloadOutcome Firmware = GetLatestFirmware(S.Translate, S.DownloadBase, false);
  const std::string Line = Report("firmware texts", Firmware);
  if (Firmware.State == dlsFailed) Failures += (Failures.empty() ? "" : "; ") + Line;
  else std::cout << Line << '\n';
  if (!Failures.empty()) CliFail(Failures);
}

// ---- show ----------------------------------------------------------------------------------------------

struct TShowOptions {
  int32_t Region = 0;
  std::string Language = "enEN";
  bool Pretty = false;
};

void RunShow(const TShowOptions& O) {
  // A language without a column would silently show the English description.
  const std::vector<AnsiString> Codes = LanguageCodes();
  if (std::find(Codes.begin(), Codes.end(), O.Language) == Codes.end()) {
    std::string Known;
    for (const AnsiString& Code : Codes) Known += (Known.empty() ? "" : ", ") + Code;
    CliFail("--language: " + Quoted(O.Language) + " is not a language of the translation table (" + Known + ")");
  }
  const TOfficialSource S = RequireRegion(OfficialSource(O.Region, {}));
  const fs::path File = DenominationsArchiveFile(S.Region);
  if (File.empty()) CliFail(MissingListText(S.Region));
  // The archive is read once and serves both the list and its description.
  const TBytes Archive = ReadArchiveFile(File);
  const TOfficialList List = ReadOfficialListFromArchive(Archive);
  if (!List.Denoms) CliFail(MissingListText(S.Region));
  TJson Out = TJson::object();
  Out["region"] = S.Region;
  Out["archive"] = PathText(File);
  Out["date"] = List.Date > 0 ? TJson(DateText(List.Date)) : TJson(nullptr);
  Out["version"] = UnicodeToUTF8(UTF8ToUnicode(List.VersionText));
  // JsonString keeps unpaired surrogates, and DumpJson writes them back as escapes.
  Out["description"] = JsonString(DenominationsTextOf(Archive, UTF8ToUnicode(O.Language)));
  const TJson Table = TableJsonOf(List.Denoms);
  // The table's members follow the header fields. A member with the same key as a header field
  // overwrites its value and keeps its position.
  for (auto It = Table.begin(); It != Table.end(); ++It)
    Out[It.key()] = It.value();
  std::cout << DumpJson(Out, O.Pretty ? 2 : -1) << '\n';
}

// ---- merge ---------------------------------------------------------------------------------------------

struct TMergeOptions {
  std::string File;
  std::string OutFile;
  std::string Regions;
  bool Yes = false;
  bool NoPackages = false;
  bool DryRun = false;
};

// "1,3" as region numbers; the stored region when the text is empty.
std::vector<int32_t> MergeRegions(const std::string& Text) {
  std::vector<int32_t> Regions;
  // With no --region text, the stored region is used. RequireRegion stops the command when none is
  // stored.
  if (Text.empty()) {
    Regions.push_back(RequireRegion(OfficialSource(0, {})).Region);
    return Regions;
  }
  size_t Start = 0;
  // "<=" also parses the empty item after a trailing comma, so "1,3," fails on "". "1, 3,1" gives
  // 1 and 3: items are trimmed, duplicates are dropped and first order is kept. A missing comma
  // makes find return npos, which min clamps to the text's end.
  while (Start <= Text.size()) {
    const size_t End = std::min(Text.find(',', Start), Text.size());
    const UnicodeString Item = Trim(UTF8ToUnicode(Text.substr(Start, End - Start)));
    int32_t N = 0;
    if (!TryStrToInt(Item, N) || N < 1 || N > 255)
      CliFail("--region: " + Quoted(UnicodeToUTF8(Item)) + " is no region number; give one or more numbers separated by commas "
              "(for example --region 1,3)");
    if (std::find(Regions.begin(), Regions.end(), N) == Regions.end()) Regions.push_back(N);
    Start = End + 1;
  }
  return Regions;
}

std::string DifferenceText(const TMergeQuestion& Q) {
  return "The table \"" + UnicodeToUTF8(Q.TableName) + "\" of " + DateText(Q.TableDate) +
         " differs from the official list \"" + UnicodeToUTF8(Q.OfficialName) + "\" of " + DateText(Q.OfficialDate) +
         ".";
}

void PrintSummary(const TMergeQuestion& Q) {
  for (const UnicodeString& Line : MergeSummaryLines(Q)) std::cout << "  " << UnicodeToUTF8(Line) << '\n';
}

std::string CurrencyList(const std::vector<UnicodeString>& Currencies) {
  std::string Text;
  for (const UnicodeString& C : Currencies) Text += (Text.empty() ? "" : ", ") + UnicodeToUTF8(C);
  return Text;
}

std::string ListCurrencies(const IMemDataSet& List) {
  // Distinct currencies, in the order the list holds them.
  std::vector<UnicodeString> Currencies;
  for (TMemRecord* R : List->All()) {
    const UnicodeString C = static_cast<const TDenom7391*>(R)->Currency();
    if (std::find(Currencies.begin(), Currencies.end(), C) == Currencies.end()) Currencies.push_back(C);
  }
  return CurrencyList(Currencies);
}

void RunMerge(const TMergeOptions& O) {
  // The options are checked before any file or list is read.
  if (!O.DryRun && O.OutFile.empty()) CliFail("merge needs --output FILE (.mds), or --dry-run to only show the changes");
  if (!O.OutFile.empty() && fs::path(O.OutFile).extension() != ".mds")
    CliFail("merge writes a denominations file (.mds), not " + Quoted(O.OutFile));
  const std::vector<int32_t> Regions = MergeRegions(O.Regions);
  const IMemDataSet Table = LoadTableFile(PathArg(O.File));
  std::vector<TOfficialList> Lists;
  // Every region must have a readable list, or the command stops before anything is merged.
  for (const int32_t Region : Regions) {
    Lists.push_back(ReadOfficialListOfRegion(Region));
    if (!Lists.back().Denoms) CliFail(MissingListText(Region));
  }
  const TOfficialList List = CombineOfficialLists(Lists);

  // A dry run answers every question No, which leaves the table as it was.
  bool Refused = false, NoCommon = false;
  TDenomMergeCallbacks Ask;
  // A question asked without --yes marks the run as refused. Refused never goes back to false.
  // NoCommon only records that the question came up, so the warning can be printed below.
  Ask.ConfirmNoCommonCurrency = [&](const TMergeQuestion&) {
    NoCommon = true;
    Refused = Refused || !O.Yes;
    return O.Yes && !O.DryRun;
  };
  Ask.ConfirmMerge = [&](const TMergeQuestion&) {
    Refused = Refused || !O.Yes;
    return O.Yes && !O.DryRun;
  };
  // Package contents are copied unless --no-packages is given, even on a dry run.
  Ask.ConfirmPackages = [&O] { return !O.NoPackages; };
  const TSetDataOptions Options{sdoMergeWithOfficial, sdoReadFromFile};
  const TDenomMergeResult R = MergeWithOfficial(Table, List.Denoms, List.Date, Options, Ask);
  const TMergeQuestion& Q = R.Summary;
  const std::string ListName = UnicodeToUTF8(Trim(List.Denoms->GetName()));

  // With no changes and an output file, the code falls through and still writes the table. For
  // example, a .bin table is saved as .mds.
  if (!Q.HasChanges()) {
    std::cout << "already up to date with the official list \"" << ListName << "\" of " << DateText(List.Date);
    if (!Q.KeptCurrencies.empty()) std::cout << " (" << CurrencyList(Q.KeptCurrencies) << " not in the list, kept)";
    if (O.DryRun || O.OutFile.empty()) {
      std::cout << "; nothing written\n";
      return;
    }
  } else {
    // The question is appended only when the merge was refused outside a dry run.
    std::cout << DifferenceText(Q) << (Refused && !O.DryRun ? " Merge it with the official list?" : "") << '\n';
    if (NoCommon)
      std::cout << "The table has no currency in common with the official list (its currencies: "
                << CurrencyList(Q.KeptCurrencies) << "; the list's: " << ListCurrencies(List.Denoms)
                << "). Is this the list of the region you meant?\n";
    std::cout << (O.DryRun ? "The merge would change:\n" : "Changes:\n");
    PrintSummary(Q);
    if (O.DryRun) {
      std::cout << "Nothing was written (--dry-run).\n";
      return;
    }
    // The refusal ends with CliExitDeclined, and no file is written.
    if (Refused) {
      std::cout << "Nothing was written; run again with --yes to merge.\n";
      throw ECliExit(CliExitDeclined);
    }
  }
  // Saved as the currency page saves a table: the Active bits follow what the user sees.
  for (TMemRecord* Rec : Table->All()) {
    auto* D = static_cast<TDenom7391*>(Rec);
    D->SetActive(D->SelectedActive());
  }
  SaveDataSetToFile(Table, PathArg(O.OutFile));
  // The "merged" prefix appears only when the merge result says the table was merged.
  if (R.Options.Contains(sdoMergedWithOfficial))
    std::cout << "merged with the official list \"" << ListName << "\" of " << DateText(List.Date);
  std::cout << ": " << Table->GetRecordCount() << " denominations written to " << O.OutFile << '\n';
}

} // namespace

void AddOfficialCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Group = App.add_subcommand("official", "The official denomination list of a sales region");
  // Exactly one of "update" and "show" must follow "official".
  Group->require_subcommand(1);

  // The options live in shared objects that CLI11 fills while parsing. The callback runs after its
  // subcommand is parsed and only stores the action, which holds its own reference to the options.
  auto Update = std::make_shared<TUpdateOptions>();
  CLI::App* UpdateCmd = Group->add_subcommand(
      "update", "Download the official list of the region and the firmware texts, and say what changed");
  // The range allows 0, which means the stored Region setting is used.
  UpdateCmd->add_option("--region", Update->Region, "Sales region (1 to 4; default: the stored Region setting)")->check(CLI::Range(0, 255));
  UpdateCmd->add_option("--base", Update->Base,
                        "Address the links are resolved against (default: $TABLETENDER_DOWNLOAD_BASE, else the "
                        "shipped data folder)");
  UpdateCmd->callback([&Action, Update] { Action = [Update] { RunUpdate(*Update); }; });

  auto Show = std::make_shared<TShowOptions>();
  CLI::App* ShowCmd = Group->add_subcommand(
      "show", "Print the official list of the region as one JSON object, with its date and description");
  ShowCmd->add_option("--region", Show->Region, "Sales region (1 to 4; default: the stored Region setting)")->check(CLI::Range(0, 255));
  ShowCmd->add_option("--language", Show->Language, "Language code of the description (default enEN)");
  ShowCmd->add_flag("--pretty", Show->Pretty, "Indent the JSON text");
  ShowCmd->callback([&Action, Show] { Action = [Show] { RunShow(*Show); }; });

  // The "table" command must already be added to App before this is called.
  CLI::App* Table = App.get_subcommand("table");
  auto Merge = std::make_shared<TMergeOptions>();
  CLI::App* MergeCmd = Table->add_subcommand(
      "merge", "Merge the table in FILE with the official list of the region and write it to OUT (.mds)");
  MergeCmd->add_option("FILE", Merge->File, "Denominations file (.mds) or weight-table file (.bin)")->required();
  MergeCmd->add_option("-o,--output", Merge->OutFile, "Denominations file to write (required unless --dry-run)");
  // Kept as text: MergeRegions splits and checks it.
  MergeCmd->add_option("--region", Merge->Regions,
                       "Sales region, or several separated by commas for shops that take their neighbours' "
                       "currencies (1,3); default: the stored Region setting");
  MergeCmd->add_flag("--yes", Merge->Yes, "Agree to the merge; without it a merge that changes the table is refused");
  MergeCmd->add_flag("--no-packages", Merge->NoPackages, "Do not copy package contents from the official list");
  MergeCmd->add_flag("--dry-run", Merge->DryRun, "Only print what the merge would change; write nothing");
  MergeCmd->callback([&Action, Merge] { Action = [Merge] { RunMerge(*Merge); }; });
}
