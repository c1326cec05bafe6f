// Naming a loaded currency table and merging it with the official list of the user's region: reference
// weights, missing denominations and package contents come from the official list, denominations it
// no longer has go, and whatever the user calibrated on the scale stays. Only the currencies the list
// covers take part: a table that also counts other currencies keeps their records exactly as they were.
// The questions to the user are callbacks: the desktop program answers them with dialogs, the command
// line with flags. Every question is asked before anything changes, with a summary of the changes.
#pragma once

#include "base/DateTime.h"
#include "base/Set.h"
#include "base/Text.h"
#include "dataset/MemDataSet.h"

#include <functional>
#include <vector>

// Options of showing a table; as bits: sdoMergeWithOfficial 1, sdoUpdateMessage 2, sdoReadFromFile 4,
// sdoReadFromDevice 8, sdoMergedWithOfficial 16, sdoMergedPackages250 32, sdoNoMergePackages250 64.
// The last three are the working flags of one merge: the user agreed to merge; the package question
// has been asked; the user refused the package merge. A caller may pass the last two to decide the
// package question beforehand.
enum TSetDataOption : uint8_t {
  sdoMergeWithOfficial = 0,
  sdoUpdateMessage,
  sdoReadFromFile,
  sdoReadFromDevice,
  sdoMergedWithOfficial,
  sdoMergedPackages250,
  sdoNoMergePackages250,
};
using TSetDataOptions = TSet<TSetDataOption>;

// The name a table gets when it has no region name of 8 characters.
inline constexpr const char16_t* DefaultTableName = u"  EUROPE";

// What a merge changes in the records of one currency; the denominations by their descriptions
// ("EUR Coin 0.5").
struct TMergeCurrencyChange {
  UnicodeString Currency;
  std::vector<UnicodeString> Added;
  std::vector<UnicodeString> Removed;
  // Denominations whose reference weights (and deviations) the list replaces; calibrations stay.
  std::vector<UnicodeString> WeightsReplaced;
  // Package slots the list would fill where the table has none.
  int32_t PackagesAdded = 0;

  bool Empty() const { return Added.empty() && Removed.empty() && WeightsReplaced.empty() && PackagesAdded == 0; }
};

// What the merge question shows: the table's and the official list's names (without surrounding
// spaces) and dates, and what the merge would change, per currency the list covers, in the order of
// the currencies' first records in the list.
struct TMergeQuestion {
  UnicodeString TableName;
  TDateTime TableDate = 0;
  UnicodeString OfficialName;
  TDateTime OfficialDate = 0;
  std::vector<TMergeCurrencyChange> Changes;
  // Currencies of the table the list does not cover: their records stay as they are.
  std::vector<UnicodeString> KeptCurrencies;
  // The table has denominations, and none of a currency the list covers: most likely the list of
  // another region. Such a merge is confirmed separately (ConfirmNoCommonCurrency).
  bool NoCommonCurrency = false;

  // Whether the merge would change anything at all.
  bool HasChanges() const;
};

// True answers Yes. A missing callback answers No.
struct TDenomMergeCallbacks {
  std::function<bool(const TMergeQuestion&)> ConfirmMerge;
  std::function<bool()> ConfirmPackages;
  // Asked before ConfirmMerge when the question's NoCommonCurrency is set.
  std::function<bool(const TMergeQuestion&)> ConfirmNoCommonCurrency;
};

struct TDenomMergeResult {
  // The options after the merge; sdoMergedWithOfficial tells that the user agreed.
  TSetDataOptions Options;
  // The table took the official date: it now differs from what the scale holds.
  bool NotSaved = false;
  // What the merge changed, or would have changed when the user refused; empty without a merge.
  TMergeQuestion Summary;
};

// Names Data and, with sdoMergeWithOfficial and an official list, merges it with Official (dated
// OfficialDate). The questions come before any change: a No to a merge question leaves the records as
// they were; a No to the package question merges all but the package contents. The package slots of
// Data are normalised in any case. Data and Official are denomination data sets.
TDenomMergeResult MergeWithOfficial(const IMemDataSet& Data, const IMemDataSet& Official, TDateTime OfficialDate,
                                    TSetDataOptions Options, const TDenomMergeCallbacks& Ask);

// What merging Data with Official would change, without changing anything.
TMergeQuestion PlanMergeWithOfficial(const IMemDataSet& Data, const IMemDataSet& Official, TDateTime OfficialDate);

// The summary as English lines, one per currency ("EUR: 1 added (EUR Coin 1), ..."), then the kept
// currencies; the command line prints it.
std::vector<UnicodeString> MergeSummaryLines(const TMergeQuestion& Q);
