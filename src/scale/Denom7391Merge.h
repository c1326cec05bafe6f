// Naming a loaded currency table and merging it with the official list of the user's region: reference
// weights, missing denominations and package contents come from the official list, denominations it
// no longer has go, and whatever the user calibrated on the scale stays. The two questions to the user
// are callbacks: the desktop program answers them with dialogs, the command line with flags.
#pragma once

#include "base/DateTime.h"
#include "base/Set.h"
#include "base/Text.h"
#include "dataset/MemDataSet.h"

#include <functional>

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

// What the merge question shows: the table's and the official list's names (without surrounding
// spaces) and dates.
struct TMergeQuestion {
  UnicodeString TableName;
  TDateTime TableDate = 0;
  UnicodeString OfficialName;
  TDateTime OfficialDate = 0;
};

// True answers Yes. A missing callback answers No.
struct TDenomMergeCallbacks {
  std::function<bool(const TMergeQuestion&)> ConfirmMerge;
  std::function<bool()> ConfirmPackages;
};

struct TDenomMergeResult {
  // The options after the merge; sdoMergedWithOfficial tells that the user agreed.
  TSetDataOptions Options;
  // The table took the official date: it now differs from what the scale holds.
  bool NotSaved = false;
};

// Names Data and, with sdoMergeWithOfficial and an official list, merges it with Official (dated
// OfficialDate). A No to the merge question stops the merge where it is; what was merged so far stays.
// The package slots of Data are normalised in any case. Data and Official are denomination data sets.
TDenomMergeResult MergeWithOfficial(const IMemDataSet& Data, const IMemDataSet& Official, TDateTime OfficialDate,
                                    TSetDataOptions Options, const TDenomMergeCallbacks& Ask);
