// Denomination-level comparison of two currency tables.
#include "scale/Denom7391Diff.h"

#include "scale/Denom7391.h"
#include "scale/MS7391Codes.h"

#include <cmath>
#include <map>

namespace {

// Bit 23 of the key is the active flag; masking it out gives a denomination's identity, so
// switching a record on or off still matches it across the two tables.
constexpr int32_t ActiveBit = 0x00800000;

// A negative field number or a null field reads as 0, so a missing value and a stored zero count
// as equal.
double FieldOrZero(const TMemRecord& R, int32_t Field) {
  return Field < 0 || R.GetNull(Field) ? 0.0 : R.GetDoubleField(Field);
}

// The units the scale stores: milligrams for weights, 0.00001 g for deviations.
bool SameStored(double A, double B, double Unit) {
  // Values compare after rounding to the stored unit: at 0.001, 3.0004 and 3.0001 both round to
  // 3000 and count as the same, while 3.0004 and 3.0006 (3000 against 3001) differ.
  return std::llround(A / Unit) == std::llround(B / Unit);
}

// Only ASCII capitals are lowered; any other bytes of the UTF-8 name stay as they are.
std::string KindName(uint8_t Kind) {
  std::string S = UnicodeToUTF8(ItemTypeName(Kind));
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

void CompareWeights(const TDenom7391& A, const TDenom7391& B, std::vector<TDenomFieldChange>& Out) {
  static const struct {
    int32_t Field;
    const char* Name;
    const char* What;
    double Unit;
  } Fields[] = {
      {dfWeightRef1, "WeightRef1", "reference weight of version 1", 0.001},
      {dfSDRef1, "SDRef1", "deviation of the reference weight of version 1", 0.00001},
      {dfWeightCal1, "WeightCal1", "calibrated weight of version 1", 0.001},
      {dfSDCal1, "SDCal1", "deviation of the calibrated weight of version 1", 0.00001},
      {dfWeightRef2, "WeightRef2", "reference weight of version 2", 0.001},
      {dfSDRef2, "SDRef2", "deviation of the reference weight of version 2", 0.00001},
      {dfWeightCal2, "WeightCal2", "calibrated weight of version 2", 0.001},
      {dfSDCal2, "SDCal2", "deviation of the calibrated weight of version 2", 0.00001},
  };
  for (const auto& F : Fields) {
    const double From = FieldOrZero(A, F.Field), To = FieldOrZero(B, F.Field);
    if (!SameStored(From, To, F.Unit)) Out.push_back({F.Name, 0, F.What, From, To, true});
  }
  const double From = FieldOrZero(A, dfRidudValue), To = FieldOrZero(B, dfRidudValue);
  if (!SameStored(From, To, 0.01)) Out.push_back({"RidudValue", 0, "value", From, To, false});
}

void ComparePackages(const TDenom7391& A, const TDenom7391& B, std::vector<TDenomFieldChange>& Out) {
  // Walks the nine package kinds from 247 to 255 and checks eight slot values for each.
  for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
    const auto Kind = static_cast<uint8_t>(K);
    const std::string Name = KindName(Kind), Number = std::to_string(K);
    const struct {
      std::string Field, What;
      double From, To, Unit;
      bool Grams;
    } Slots[] = {
        {"CContent" + Number, Name + ": pieces (slot 1)", double(A.PackageContent1(Kind)), double(B.PackageContent1(Kind)), 1, false},
        {"CSubText" + Number, Name + ": version marker (slot 1)", double(A.PackageSubText1(Kind)), double(B.PackageSubText1(Kind)), 1, false},
        {"CWeightRef" + Number, Name + ": weight (slot 1)", A.PackageWeight1(Kind), B.PackageWeight1(Kind), 0.001, true},
        {"CSDRef" + Number, Name + ": deviation (slot 1)", A.PackageSD1(Kind), B.PackageSD1(Kind), 0.00001, true},
        {"CContent2" + Number, Name + ": pieces (slot 2)", double(A.PackageContent2(Kind)), double(B.PackageContent2(Kind)), 1, false},
        {"CSubText2" + Number, Name + ": version marker (slot 2)", double(A.PackageSubText2(Kind)), double(B.PackageSubText2(Kind)), 1, false},
        {"CWeightCal" + Number, Name + ": weight (slot 2)", A.PackageWeight2(Kind), B.PackageWeight2(Kind), 0.001, true},
        {"CSDCal" + Number, Name + ": deviation (slot 2)", A.PackageSD2(Kind), B.PackageSD2(Kind), 0.00001, true},
    };
    for (const auto& S : Slots) {
      // A NaN slot value counts as 0, the same as in FieldOrZero.
      const double From = std::isnan(S.From) ? 0 : S.From, To = std::isnan(S.To) ? 0 : S.To;
      if (!SameStored(From, To, S.Unit)) Out.push_back({S.Field, Kind, S.What, From, To, S.Grams});
    }
  }
}

TDenomChange ChangeOf(TDenomChangeKind Kind, const TDenom7391& D) {
  TDenomChange C;
  C.Kind = Kind;
  C.Identity = D.Key() & ~ActiveBit;
  C.Typ = D.Typ();
  // Currency and value are filled only for types 1 and 2; for other types they keep their
  // defaults.
  if (C.Typ == 1 || C.Typ == 2) {
    C.Currency = D.Currency();
    C.Value = D.DenomValue();
  }
  return C;
}

} // namespace

// Indexes From by identity, then walks To: an unmatched record is added, and a matched one is
// taken out of the index and compared. What is left in the index was removed. If From holds a
// duplicate identity, the later record wins; a duplicate in To shows up as added.
TTableDiff DiffTables(const IMemDataSet& From, const IMemDataSet& To) {
  TTableDiff Diff;
  Diff.NameFrom = From->GetName();
  Diff.NameTo = To->GetName();
  Diff.DateFrom = From->GetTimestamp();
  Diff.DateTo = To->GetTimestamp();

  std::map<int32_t, const TDenom7391*> Old;
  for (TMemRecord* R : From->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    Old[D->Key() & ~ActiveBit] = D;
  }
  for (TMemRecord* R : To->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    const auto It = Old.find(D->Key() & ~ActiveBit);
    if (It == Old.end()) {
      Diff.Changes.push_back(ChangeOf(dckAdded, *D));
      continue;
    }
    const TDenom7391& A = *It->second;
    Old.erase(It);
    TDenomChangeKind Kind = dckChanged;
    // A change of the active bit is reported even when no field differs.
    if (A.Active() != D->Active()) Kind = D->Active() ? dckActivated : dckDeactivated;
    TDenomChange C = ChangeOf(Kind, *D);
    CompareWeights(A, *D, C.Fields);
    ComparePackages(A, *D, C.Fields);
    // A plain change with no differing field is dropped.
    if (Kind != dckChanged || !C.Fields.empty()) Diff.Changes.push_back(std::move(C));
  }
  // Removals come last, in ascending identity order because std::map is sorted.
  for (const auto& [Identity, D] : Old) Diff.Changes.push_back(ChangeOf(dckRemoved, *D));
  return Diff;
}

// dckChanged, and any value not named in the switch, yield "changed".
const char* DenomChangeKindName(TDenomChangeKind Kind) {
  switch (Kind) {
  case dckAdded: return "added";
  case dckRemoved: return "removed";
  case dckActivated: return "activated";
  case dckDeactivated: return "deactivated";
  case dckChanged: break;
  }
  return "changed";
}
