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
#include "shell/Translations.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {

// ---- where region, download base and link texts come from -----------------------------------------------

struct TOfficialSource {
  int32_t Region = 0;
  UnicodeString DownloadBase;
  TTranslateLookup Translate;
};

UnicodeString TranslateLink(const UnicodeString& Key) {
  return Translate(Key);
}

// The user's settings give the region and the download base; --region and --base (then
// $TABLETENDER_DOWNLOAD_BASE) override them for one run. The link texts come from the translation table.
TOfficialSource OfficialSource(int32_t RegionOption, const std::string& BaseOption) {
  TSettings Settings;
  Settings.Load();
  TOfficialSource S;
  S.Region = RegionOption > 0 ? RegionOption : Settings.GetRegion();
  if (!BaseOption.empty()) S.DownloadBase = UTF8ToUnicode(BaseOption);
  else if (const char* Env = std::getenv("TABLETENDER_DOWNLOAD_BASE"); Env && *Env) S.DownloadBase = UTF8ToUnicode(Env);
  else S.DownloadBase = Settings.GetDownloadBase();
  S.Translate = TranslateLink;
  return S;
}

TOfficialSource RequireRegion(TOfficialSource S) {
  if (S.Region <= 0) CliFail("no sales region chosen: give --region N or store one with \"settings set Region N\" (1 euro area, 2 United Kingdom, 3 Switzerland, 4 United States)");
  return S;
}

std::string DateText(TDateTime D) {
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
  constexpr int32_t ActiveBit = 0x00800000;
  auto Index = [](const TOfficialList& L) {
    std::map<int32_t, const TDenom7391*> M;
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
  return std::string(What) + ": " + Into + " kept, the download of " + (From.empty() ? "its link" : From) +
         " failed: " + UnicodeToUTF8(Out.Reason);
}

void RunUpdate(const TUpdateOptions& O) {
  const TOfficialSource S = OfficialSource(O.Region, O.Base);
  std::string Failures;
  if (S.Region > 0) {
    const TOfficialList Old = ReadOfficialListOfRegion(S.Region);
    const TDownloadOutcome Out = GetLatestDenominations(S.Region, S.Translate, S.DownloadBase, false);
    const std::string Line = Report("official list", Out);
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
  const TOfficialSource S = RequireRegion(OfficialSource(O.Region, {}));
  const fs::path File = DenominationsArchiveFile(S.Region);
  if (File.empty()) CliFail("no official list for region " + std::to_string(S.Region) + " (run \"official update\")");
  const TBytes Archive = ReadArchiveFile(File);
  const TOfficialList List = ReadOfficialListFromArchive(Archive);
  if (!List.Denoms) CliFail(PathText(File) + " holds no readable official list");
  TJson Out = TJson::object();
  Out["region"] = S.Region;
  Out["archive"] = PathText(File);
  Out["date"] = List.Date > 0 ? TJson(DateText(List.Date)) : TJson(nullptr);
  Out["version"] = UnicodeToUTF8(UTF8ToUnicode(List.VersionText));
  Out["description"] = JsonString(DenominationsTextOf(Archive, UTF8ToUnicode(O.Language)));
  const TJson Table = TableJsonOf(List.Denoms);
  for (auto It = Table.begin(); It != Table.end(); ++It)
    Out[It.key()] = It.value();
  std::cout << DumpJson(Out, O.Pretty ? 2 : -1) << '\n';
}

// ---- merge ---------------------------------------------------------------------------------------------

struct TMergeOptions {
  std::string File;
  std::string OutFile;
  int32_t Region = 0;
  bool Yes = false;
  bool NoPackages = false;
};

std::string QuestionText(const TMergeQuestion& Q) {
  return "The table \"" + UnicodeToUTF8(Q.TableName) + "\" of " + DateText(Q.TableDate) +
         " differs from the official list \"" + UnicodeToUTF8(Q.OfficialName) + "\" of " + DateText(Q.OfficialDate) +
         ". Merge it with the official list?";
}

void RunMerge(const TMergeOptions& O) {
  if (fs::path(O.OutFile).extension() != ".mds") CliFail("merge writes a denominations file (.mds), not " + Quoted(O.OutFile));
  const TOfficialSource S = RequireRegion(OfficialSource(O.Region, {}));
  const IMemDataSet Table = LoadTableFile(PathArg(O.File));
  const TOfficialList List = ReadOfficialListOfRegion(S.Region);
  if (!List.Denoms)
    CliFail("no official list for region " + std::to_string(S.Region) + " (run \"official update\")");

  std::string Asked;
  TDenomMergeCallbacks Ask;
  Ask.ConfirmMerge = [&O, &Asked](const TMergeQuestion& Q) {
    if (!O.Yes) Asked = QuestionText(Q);
    return O.Yes;
  };
  Ask.ConfirmPackages = [&O] { return !O.NoPackages; };
  const TSetDataOptions Options{sdoMergeWithOfficial, sdoReadFromFile};
  const TDenomMergeResult R = MergeWithOfficial(Table, List.Denoms, List.Date, Options, Ask);
  if (!Asked.empty()) {
    std::cout << Asked << "\nNothing was written; run again with --yes to merge.\n";
    throw ECliExit(CliExitDeclined);
  }
  // Saved as the currency page saves a table: the Active bits follow what the user sees.
  for (TMemRecord* Rec : Table->All()) {
    auto* D = static_cast<TDenom7391*>(Rec);
    D->SetActive(D->SelectedActive());
  }
  SaveDataSetToFile(Table, PathArg(O.OutFile));
  std::cout << (R.Options.Contains(sdoMergedWithOfficial) ? "merged with the official list \"" +
                                                               UnicodeToUTF8(Trim(List.Denoms->GetName())) + "\" of " +
                                                               DateText(List.Date)
                                                         : std::string("already up to date with the official list"))
            << ": " << Table->GetRecordCount() << " denominations written to " << O.OutFile << '\n';
}

} // namespace

void AddOfficialCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Group = App.add_subcommand("official", "The official denomination list of a sales region");
  Group->require_subcommand(1);

  auto Update = std::make_shared<TUpdateOptions>();
  CLI::App* UpdateCmd = Group->add_subcommand(
      "update", "Download the official list of the region and the firmware texts, and say what changed");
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

  CLI::App* Table = App.get_subcommand("table");
  auto Merge = std::make_shared<TMergeOptions>();
  CLI::App* MergeCmd = Table->add_subcommand(
      "merge", "Merge the table in FILE with the official list of the region and write it to OUT (.mds)");
  MergeCmd->add_option("FILE", Merge->File, "Denominations file (.mds) or weight-table file (.bin)")->required();
  MergeCmd->add_option("-o,--output", Merge->OutFile, "Denominations file to write")->required();
  MergeCmd->add_option("--region", Merge->Region, "Sales region (1 to 4; default: the stored Region setting)")->check(CLI::Range(0, 255));
  MergeCmd->add_flag("--yes", Merge->Yes, "Agree to the merge; without it a merge that changes the table is refused");
  MergeCmd->add_flag("--no-packages", Merge->NoPackages, "Do not copy package contents from the official list");
  MergeCmd->callback([&Action, Merge] { Action = [Merge] { RunMerge(*Merge); }; });
}
