// What changes between two currency tables in the terms of denominations rather than bytes: which
// denominations were added or removed, switched on or off, and which of their weights and package
// slots differ. Numbers are compared at the precision the scale stores them (weights to the
// milligram, deviations to 0.00001 g), so a table and its image read back compare equal.
#pragma once

#include "base/DateTime.h"
#include "base/Text.h"
#include "dataset/MemDataSet.h"

#include <cstdint>
#include <string>
#include <vector>

enum TDenomChangeKind : uint8_t { dckAdded, dckRemoved, dckActivated, dckDeactivated, dckChanged };

// One number of a denomination that differs: a weight field ("WeightCal1") or a package slot
// ("Roll content 1", kind and slot named).
struct TDenomFieldChange {
  std::string Field;   // "WeightRef1" ... "RidudValue", or "CContent250", "CWeightRef250" ...
  uint8_t PackageKind = 0; // 247 to 255 for a package field, else 0
  std::string What;    // for people: "calibrated weight of version 1", "roll: pieces (slot 1)"
  double From = 0;
  double To = 0;
  bool Grams = false;  // a weight or deviation in grams, else a count or marker
};

struct TDenomChange {
  TDenomChangeKind Kind = dckChanged;
  int32_t Identity = 0; // the key without its Active bit
  uint8_t Typ = 0;
  UnicodeString Currency; // coins and notes; empty for other types
  double Value = 0;       // coins and notes: the denomination's value
  // The numbers that differ (also for a denomination switched on or off at the same time).
  std::vector<TDenomFieldChange> Fields;
};

struct TTableDiff {
  std::vector<TDenomChange> Changes; // in the order of the second table's keys, then removals
  UnicodeString NameFrom, NameTo;
  TDateTime DateFrom = 0, DateTo = 0;
  bool NameChanged() const { return NameFrom != NameTo; }
  bool Empty() const { return Changes.empty(); }
};

// The changes that turn From into To. A denomination switched on or off and with other numbers changed
// is one change of kind activated/deactivated carrying its fields.
TTableDiff DiffTables(const IMemDataSet& From, const IMemDataSet& To);

// "added", "removed", "activated", "deactivated", "changed".
const char* DenomChangeKindName(TDenomChangeKind Kind);
