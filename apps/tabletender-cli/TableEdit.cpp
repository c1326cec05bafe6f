// "table show" as text, "table set", "table diff" and the denomination view of a write.
#include "TableEdit.h"

#include "CliOutput.h"

#include "dataset/DataSetIO.h"
#include "scale/Denom7391.h"
#include "scale/Denom7391Selection.h"
#include "scale/Denom7391TableFile.h"
#include "scale/MS7391Codes.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

namespace {

std::string Utf8(UnicodeStringView S) {
  return UnicodeToUTF8(S);
}

// Also used for package kinds, which are passed to ItemTypeName the same way.
std::string LowerTypeName(uint8_t Typ) {
  return AsciiLowerCase(Utf8(ItemTypeName(Typ)));
}

// Only types 1 and 2 have a currency and a value; other types are named by their key.
bool IsCoinOrNote(const TDenom7391& D) {
  return D.Typ() == 1 || D.Typ() == 2;
}

// "EUR 0.50 coin", "voucher 3".
std::string DenomName(uint8_t Typ, UnicodeStringView Currency, double Value, int32_t Identity) {
  if (Typ == 1 || Typ == 2) return FormatMoney(Currency, Value) + " " + LowerTypeName(Typ);
  // Only the key's low byte is shown. For example, key 0x0203 of a non-money type prints the type
  // name followed by " 3".
  return LowerTypeName(Typ) + " " + std::to_string(Identity & 0xFF);
}

std::string DenomName(const TDenom7391& D) {
  // For a non-money record the currency and value are replaced by empty and 0, so that only the
  // key is used.
  return IsCoinOrNote(D) ? DenomName(D.Typ(), D.Currency(), D.DenomValue(), D.Key())
                         : DenomName(D.Typ(), u"", 0, D.Key());
}

// NaN, for a weight that is not set, counts as 0 for comparisons and display.
double OrZero(double V) {
  return std::isnan(V) ? 0.0 : V;
}

// The packages a version is counted in: "roll 40, bag 500"; a mixed slot says so.
std::string PackagesText(const TDenom7391& D, int Version) {
  std::string S;
  for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
    const auto Kind = static_cast<uint8_t>(K);
    // A slot whose first sub-text is 3 is mixed. It always shows its version-1 content, even on
    // the version-2 line.
    const bool Mixed = D.PackageSubText1(Kind) == 3;
    const uint16_t Content = Version == 1 || Mixed ? D.PackageContent1(Kind) : D.PackageContent2(Kind);
    // Kinds with a content of 0 are left out; the result is "-" when every kind is empty.
    if (Content == 0) continue;
    if (!S.empty()) S += ", ";
    S += LowerTypeName(Kind) + " " + std::to_string(Content) + (Mixed ? " mixed" : "");
  }
  return S.empty() ? "-" : S;
}

std::string GramsOrDash(double V) {
  // NaN, zero and negative weights all show as "-".
  return OrZero(V) > 0 ? FormatGrams(V) : std::string("-");
}

std::string Number(double V, bool Grams) {
  if (Grams) return FormatGrams(V);
  char Buffer[32];
  // Values that are not grams use %g, so 0.5 prints "0.5" and 1000000 prints "1e+06".
  std::snprintf(Buffer, sizeof Buffer, "%g", V);
  return Buffer;
}

// ---- table set ---------------------------------------------------------------------------------------

struct TSetOptions {
  std::string File;
  std::string OutFile;
  std::vector<std::string> Activate;
  std::vector<std::string> Deactivate;
};

// Text keeps the argument as typed for messages; On is true for --activate and false for
// --deactivate.
struct TSelection {
  std::string Text;
  TDenomSelector Selector;
  bool On = false;
};

// Stops at the first argument that does not parse and names the option it came with.
std::vector<TSelection> ParseSelections(const std::vector<std::string>& Texts, bool On, const char* Option) {
  std::vector<TSelection> List;
  for (const std::string& Text : Texts) {
    TSelection S{Text, {}, On};
    if (!TryParseDenomSelector(Text, S.Selector))
      CliFail(std::string(Option) + " " + Quoted(Text) +
              ": name a currency (EUR) or one of its denominations (EUR:0.50, EUR:500)");
    List.push_back(std::move(S));
  }
  return List;
}

// Without a value, lists the table's currencies. With a value, lists every value of that currency
// by selecting on the currency alone (nullopt value).
std::string AvailableText(const IMemDataSet& DS, const TDenomSelector& S) {
  std::string List;
  if (!S.Value) {
    for (const UnicodeString& C : TableCurrencies(DS)) List += (List.empty() ? "" : ", ") + Utf8(C);
    return List.empty() ? "the table has no coins or notes" : "the table has " + List;
  }
  for (TDenom7391* D : SelectDenominations(DS, {S.Currency, std::nullopt}))
    List += (List.empty() ? "" : ", ") + FormatMoney(u"", D->DenomValue());
  return List.empty() ? "the table has no " + Utf8(S.Currency) : "the " + Utf8(S.Currency) + " values are " + List;
}

void RunSet(const TSetOptions& O) {
  if (O.Activate.empty() && O.Deactivate.empty()) CliFail("say what to change with --activate or --deactivate");
  // Only the extension is checked; a .bin output is refused before anything is loaded.
  if (LowerExtension(O.OutFile) != ".mds")
    CliFail(Quoted(O.OutFile) + ": table set writes a denominations file (.mds); \"table convert\" makes an image of it");
  std::vector<TSelection> All = ParseSelections(O.Activate, true, "--activate");
  for (TSelection& S : ParseSelections(O.Deactivate, false, "--deactivate")) All.push_back(std::move(S));
  // Whole currencies first, then single denominations: "--deactivate EUR --activate EUR:2" leaves only
  // the 2 euro coin on.
  std::stable_partition(All.begin(), All.end(), [](const TSelection& S) { return !S.Selector.Value; });
  const IMemDataSet DS = LoadTableForUser(O.File);
  // Holds the last selection that set each record. The pointers into All stay valid because All is
  // not changed after the partition.
  std::map<TDenom7391*, const TSelection*> ChosenBy;
  for (const TSelection& S : All) {
    const std::vector<TDenom7391*> Found = SelectDenominations(DS, S.Selector);
    // A selection that matches nothing fails and lists what the table does have.
    if (Found.empty()) CliFail(O.File + " has no " + S.Text + ": " + AvailableText(DS, S.Selector));
    for (TDenom7391* D : Found) {
      const auto It = ChosenBy.find(D);
      // The same level asked for both states is a contradiction, not an order.
      if (It != ChosenBy.end() && It->second->On != S.On && It->second->Selector.Value.has_value() == S.Selector.Value.has_value())
        CliFail(DenomName(*D) + " is both activated (" + (S.On ? S.Text : It->second->Text) + ") and deactivated (" +
                (S.On ? It->second->Text : S.Text) + ")");
      ChosenBy[D] = &S;
      // Only the selected state changes here. Active keeps the file's state until
      // StoreSelectedActive, which is what the change list below compares against.
      D->SetSelectedActive(S.On);
    }
  }
  TJson Changes = TJson::array();
  std::string Text;
  for (TMemRecord* R : DS->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    if (D->Active() == D->SelectedActive()) continue;
    Changes.push_back({{"type", Utf8(ItemTypeName(D->Typ()))},
                       {"currency", Utf8(D->Currency())},
                       {"value", DoubleToJson(D->DenomValue())},
                       {"active", D->SelectedActive()}});
    Text += DenomName(*D) + ": " + (D->SelectedActive() ? "activated" : "deactivated") + "\n";
  }
  TJson Currencies = TJson::object();
  // Indexed by CurrencyCheckState, so its result must be 0, 1 or 2.
  static const char* const StateNames[] = {"off", "on", "mixed"};
  for (const UnicodeString& C : TableCurrencies(DS)) Currencies[Utf8(C)] = StateNames[CurrencyCheckState(DS, C)];
  // This must come after the change list is built and before saving: it is what puts the new
  // states into the data set that is written.
  StoreSelectedActive(DS);
  SaveDataSetToFile(DS, PathArg(O.OutFile));
  if (CliTextOutput()) {
    std::cout << (Text.empty() ? std::string("nothing changed\n") : Text);
    for (const auto& [C, State] : Currencies.items()) std::cout << C << ": " << State.get<std::string>() << "\n";
  } else {
    std::cout << DumpJson(TJson{{"changes", std::move(Changes)}, {"currencies", std::move(Currencies)}, {"output", O.OutFile}}) << '\n';
  }
  // Each change adds exactly one line to Text, so counting the newlines gives the number changed.
  CliSay("wrote " + O.OutFile + ": " + Plural(static_cast<int64_t>(Text.empty() ? 0 : std::count(Text.begin(), Text.end(), '\n')), "denomination", "denominations") + " changed");
}

// ---- table diff --------------------------------------------------------------------------------------

struct TDiffOptions {
  std::string From;
  std::string To;
};

void RunDiff(const TDiffOptions& O) {
  // Both files go through LoadTableForUser, so either can be .mds or .bin.
  const TTableDiff Diff = DiffTables(LoadTableForUser(O.From), LoadTableForUser(O.To));
  if (CliTextOutput()) {
    std::cout << DiffText(Diff);
    return;
  }
  TJson J = TJson::object();
  J["from"] = {{"file", O.From}, {"name", JsonString(Diff.NameFrom)}, {"timestamp", DoubleToJson(Diff.DateFrom)}};
  J["to"] = {{"file", O.To}, {"name", JsonString(Diff.NameTo)}, {"timestamp", DoubleToJson(Diff.DateTo)}};
  J["changes"] = DiffJson(Diff);
  std::cout << DumpJson(J) << '\n';
}

} // namespace

IMemDataSet LoadTableForUser(const std::string& File) {
  try {
    return LoadTableFile(PathArg(File));
  } catch (const ETableFileError&) {
    throw;
  } catch (const Exception& E) {
    std::string Why = E.what();
    if (Why.find(File) != std::string::npos) throw;
    // The stream reader's texts start with the data set's class ("MemDataSet: ...").
    if (const size_t Colon = Why.find(": "); Colon != std::string::npos && Why.find(' ') > Colon) Why = Why.substr(Colon + 2);
    CliFail(File + ": cannot be read as a table (" + Why + ")");
  }
}

std::string TableSummary(const IMemDataSet& DS) {
  std::string Currencies;
  for (const UnicodeString& C : TableCurrencies(DS)) Currencies += (Currencies.empty() ? "" : ", ") + Utf8(C);
  return Plural(DS->GetRecordCount(), "denomination", "denominations") + (Currencies.empty() ? "" : " (" + Currencies + ")");
}

std::string TableText(const IMemDataSet& DS) {
  std::string S = "Table \"" + Utf8(Trim(DS->GetName())) + "\" of " + FormatDateForPeople(DS->GetTimestamp()) + ", " +
                  TableSummary(DS) + "\n";
  char Line[512];
  // The header and the rows share one format so the columns line up; a row longer than 511
  // characters is cut off by snprintf.
  std::snprintf(Line, sizeof Line, "%-4s %10s %-8s %-6s %-7s %-10s %-10s %s\n", "CUR", "VALUE", "TYPE", "ACTIVE",
                "VERSION", "REFERENCE", "CALIBRATED", "PACKAGES");
  S += Line;
  for (TMemRecord* R : DS->All()) {
    const auto& D = *static_cast<const TDenom7391*>(R);
    const bool Money = IsCoinOrNote(D);
    const std::string Cur = Money ? Utf8(D.Currency()) : "-";
    // Rows that are not money show their RidudValue in the VALUE column, with NaN shown as 0.
    const std::string Value = Money ? FormatMoney(u"", D.DenomValue()) : FormatMoney(u"", OrZero(D.RidudValue()));
    // A record has a second version only when WeightRef2 is above 0. Only then does the VERSION
    // column show "1" and a second line with "2" follow.
    const bool TwoVersions = OrZero(D.WeightRef2()) > 0;
    std::snprintf(Line, sizeof Line, "%-4s %10s %-8s %-6s %-7s %-10s %-10s %s\n", Cur.c_str(), Value.c_str(),
                  LowerTypeName(D.Typ()).c_str(), D.SelectedActive() ? "yes" : "no", TwoVersions ? "1" : "",
                  GramsOrDash(D.WeightRef1()).c_str(), GramsOrDash(D.WeightCal1()).c_str(), PackagesText(D, 1).c_str());
    S += Line;
    if (TwoVersions) {
      std::snprintf(Line, sizeof Line, "%-4s %10s %-8s %-6s %-7s %-10s %-10s %s\n", "", "", "", "", "2",
                    GramsOrDash(D.WeightRef2()).c_str(), GramsOrDash(D.WeightCal2()).c_str(), PackagesText(D, 2).c_str());
      S += Line;
    }
  }
  return S;
}

TJson DiffJson(const TTableDiff& Diff) {
  TJson List = TJson::array();
  for (const TDenomChange& C : Diff.Changes) {
    TJson J = TJson::object();
    J["change"] = DenomChangeKindName(C.Kind);
    J["type"] = Utf8(ItemTypeName(C.Typ));
    // A change without a currency gets null currency and value, whatever its type.
    J["currency"] = C.Currency.empty() ? TJson(nullptr) : TJson(Utf8(C.Currency));
    J["value"] = C.Currency.empty() ? TJson(nullptr) : DoubleToJson(C.Value);
    TJson Fields = TJson::array();
    for (const TDenomFieldChange& F : C.Fields)
      Fields.push_back({{"field", F.Field}, {"what", F.What}, {"from", DoubleToJson(F.From)}, {"to", DoubleToJson(F.To)}});
    J["fields"] = std::move(Fields);
    List.push_back(std::move(J));
  }
  return List;
}

std::string DiffText(const TTableDiff& Diff) {
  std::string S;
  if (Diff.NameChanged()) S += "name: \"" + Utf8(Trim(Diff.NameFrom)) + "\" -> \"" + Utf8(Trim(Diff.NameTo)) + "\"\n";
  // Dates are compared as formatted text to the minute, so a change within the same minute is not
  // reported.
  if (FormatDateForPeople(Diff.DateFrom) != FormatDateForPeople(Diff.DateTo))
    S += "date: " + FormatDateForPeople(Diff.DateFrom) + " -> " + FormatDateForPeople(Diff.DateTo) + "\n";
  for (const TDenomChange& C : Diff.Changes) {
    std::string Line = DenomName(C.Typ, C.Currency, C.Value, C.Identity) + ":";
    // Plain changes are not labelled. Any other kind is named, and a ";" separates it from a field
    // list that follows.
    if (C.Kind != dckChanged) Line += std::string(" ") + DenomChangeKindName(C.Kind) + (C.Fields.empty() ? "" : ";");
    for (size_t I = 0; I < C.Fields.size(); ++I) {
      const TDenomFieldChange& F = C.Fields[I];
      // Each field gives its description and old -> new value. Grams are printed with three
      // decimals and " g", other values with %g.
      Line += (I ? "; " : " ") + F.What + " " + Number(F.From, F.Grams) + " -> " + Number(F.To, F.Grams);
    }
    S += Line + "\n";
  }
  if (Diff.Changes.empty()) S += "no denomination changes\n";
  return S;
}

std::optional<TTableDiff> DiffWithScale(const TBytes& Image, const TTableWriteOptions& O) {
  // Only a whole image is compared; any other size gives no diff.
  if (Image.size() != TableImageSize) return std::nullopt;
  // A whole image keeps the table's name beside its records, where the record parser does not look.
  const auto FromImage = [](const TBytes& Bytes) {
    IMemDataSet DS = TDenom7391::LoadFromBin(Bytes, {dbfWithTimestamp});
    // The name is taken only from a whole image, from its 8 bytes at offset 0x7FF0; a loaded image
    // of another size keeps the parser's name.
    if (DS && Bytes.size() == TableImageSize)
      DS->SetName(DecodeRegionName(std::span<const uint8_t, 8>(Bytes.data() + 0x7FF0, 8)));
    return DS;
  };
  const IMemDataSet Before = FromImage(Image);
  // The table to be written is O.Denoms when set, else O.Image parsed the same way; if either side
  // fails to load, the result is nullopt.
  const IMemDataSet After = O.Denoms ? O.Denoms : FromImage(O.Image);
  if (!Before || !After) return std::nullopt;
  return DiffTables(Before, After);
}

void AddTableEditCommands(CLI::App& App, TCliAction& Action) {
  // Must run after AddTableCommands has created the "table" group; these commands are added to it.
  CLI::App* Table = App.get_subcommand("table");

  auto Set = std::make_shared<TSetOptions>();
  CLI::App* SetCmd = Table->add_subcommand(
      "set", "Switch currencies and denominations on or off in FILE and write the table to OUT (.mds)");
  SetCmd->add_option("FILE", Set->File, "Denominations file (.mds) or weight-table file (.bin)")->required();
  SetCmd->add_option("-o,--output", Set->OutFile, "Denominations file to write (.mds)")->required();
  // allow_extra_args(false) makes each --activate take exactly one value, and TakeAll keeps every
  // repetition in order.
  SetCmd->add_option("--activate", Set->Activate, "Switch on a currency (EUR) or a denomination (EUR:0.50); repeatable")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  SetCmd->add_option("--deactivate", Set->Deactivate, "Switch off a currency (EUR) or a denomination (EUR:500); repeatable")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  SetCmd->callback([&Action, Set] { Action = [Set] { RunSet(*Set); }; });

  auto Diff = std::make_shared<TDiffOptions>();
  CLI::App* DiffCmd = Table->add_subcommand("diff", "What changes from table A to table B, per denomination");
  DiffCmd->add_option("A", Diff->From, "The table before (.mds or .bin)")->required();
  DiffCmd->add_option("B", Diff->To, "The table after (.mds or .bin)")->required();
  DiffCmd->callback([&Action, Diff] { Action = [Diff] { RunDiff(*Diff); }; });
}
