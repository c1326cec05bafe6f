// The merge of a currency table with the official list. Records are matched by key, where a key that
// differs only in the Active bit is the same denomination. The merge is planned first; consent is asked
// once for the whole plan, and the package question once when the plan copies packages.
#include "scale/Denom7391Merge.h"

#include "scale/Denom7391.h"
#include "scale/MS7391Codes.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

constexpr int32_t ActiveKeyBit = 0x00800000;
constexpr uint8_t MergedPackageKinds[] = {itRoll, itBag, itBundle, itClip, itSleeve};

bool IsRegionName(const UnicodeString& Name) {
  return Name.size() == 8;
}

// The table's currency of a record as its calculated field shows it: empty for other types.
UnicodeString CurrencyOf(const TDenom7391& D) {
  return D.Typ() == itCoin || D.Typ() == itNote ? D.Currency() : UnicodeString();
}

TDenom7391* FindSameDenomination(TMemDataSet& DS, int32_t Key) {
  if (TDenom7391* D = TDenom7391::FindKey(DS, Key)) return D;
  return TDenom7391::FindKey(DS, Key ^ ActiveKeyBit);
}

bool SameReference(const TDenom7391& D, const TDenom7391& O) {
  return D.WeightRef1() == O.WeightRef1() && D.WeightRef2() == O.WeightRef2() && D.SDRef1() == O.SDRef1() &&
         D.SDRef2() == O.SDRef2();
}

// One pass over the official list and the table. Planning records what the merge would change and
// touches nothing; applying makes the same changes, so the summary the user agreed to is what happens.
class TMerge {
public:
  TMerge(const IMemDataSet& Data, const IMemDataSet& Official) : FData(Data), FOfficial(Official) {
    for (TMemRecord* R : FOfficial->All()) {
      const UnicodeString C = CurrencyOf(*static_cast<const TDenom7391*>(R));
      if (!FCovered.count(C)) {
        FCovered.insert(C);
        FOrder.push_back(C);
      }
    }
  }

  TMergeQuestion Plan(TDateTime OfficialDate) {
    TMergeQuestion Q{Trim(FData->GetName()), FData->GetTimestamp(), Trim(FOfficial->GetName()), OfficialDate,
                     {}, {}, false};
    FPlan.clear();
    Walk(false, false);
    for (const UnicodeString& C : FOrder)
      if (const auto It = FPlan.find(C); It != FPlan.end() && !It->second.Empty()) Q.Changes.push_back(It->second);
    bool Common = false, Any = false;
    for (TMemRecord* R : FData->All()) {
      const UnicodeString C = CurrencyOf(*static_cast<const TDenom7391*>(R));
      Any = true;
      if (FCovered.count(C)) Common = true;
      else if (std::find(Q.KeptCurrencies.begin(), Q.KeptCurrencies.end(), C) == Q.KeptCurrencies.end())
        Q.KeptCurrencies.push_back(C);
    }
    Q.NoCommonCurrency = Any && !Common;
    return Q;
  }

  void Apply(bool CopyPackages) { Walk(true, CopyPackages); }

private:
  TMergeCurrencyChange& Change(const UnicodeString& Currency) {
    TMergeCurrencyChange& C = FPlan[Currency];
    C.Currency = Currency;
    return C;
  }

  void Walk(bool Apply, bool CopyPackages) {
    const std::set<UnicodeString> ActiveCurrencies = ActiveCurrenciesOf();
    for (TMemRecord* R : FOfficial->All()) {
      const auto& O = *static_cast<const TDenom7391*>(R);
      TDenom7391* D = FindSameDenomination(*FData, O.Key());
      if (D) {
        if (!SameReference(*D, O)) {
          if (Apply) {
            D->SetWeightRef1(O.WeightRef1());
            D->SetWeightRef2(O.WeightRef2());
            D->SetSDRef1(O.SDRef1());
            D->SetSDRef2(O.SDRef2());
          } else {
            Change(CurrencyOf(O)).WeightsReplaced.push_back(O.GetDesc());
          }
        }
      } else if (!Apply) {
        uint8_t Buffer[DenomRecordSize];
        if (!O.ToBlob(0, TDenom7391Buffer(Buffer))) continue; // the scale cannot hold it: left out
        Change(CurrencyOf(O)).Added.push_back(O.GetDesc());
      } else {
        D = AppendFrom(O);
        if (!D) continue;
        if (ActiveCurrencies.count(CurrencyOf(*D))) D->SetActive(true);
      }
      MergePackages(D, O, Apply, CopyPackages);
    }
    for (TMemRecord* R = FData->First(); R;) {
      const auto& D = *static_cast<TDenom7391*>(R);
      if (!FCovered.count(CurrencyOf(D)) || FindSameDenomination(*FOfficial, D.Key())) {
        R = R->Next();
        continue;
      }
      if (!Apply) {
        Change(CurrencyOf(D)).Removed.push_back(D.GetDesc());
        R = R->Next();
      } else {
        R = R->NextAndFree();
      }
    }
  }

  std::set<UnicodeString> ActiveCurrenciesOf() const {
    std::set<UnicodeString> Result;
    for (TMemRecord* R : FData->All()) {
      const auto& D = *static_cast<const TDenom7391*>(R);
      if (D.Active()) Result.insert(CurrencyOf(D));
    }
    return Result;
  }

  // The official denomination as a new record, through its device record as the scale would hold it.
  // An official record that has no valid device form is left out rather than added half-filled.
  TDenom7391* AppendFrom(const TDenom7391& O) {
    uint8_t Buffer[DenomRecordSize];
    auto* D = static_cast<TDenom7391*>(FData->AddRecord());
    if (O.ToBlob(0, TDenom7391Buffer(Buffer)) && D->Parse(TDenom7391Bytes(Buffer))) return D;
    delete static_cast<TMemRecord*>(D);
    return nullptr;
  }

  // D is none while planning a denomination the merge adds: it starts without packages.
  void MergePackages(TDenom7391* D, const TDenom7391& O, bool Apply, bool CopyPackages) {
    for (const uint8_t K : MergedPackageKinds) {
      if ((!D || D->PackageContent1(K) == 0) && O.PackageContent1(K) != 0) {
        if (!Apply) {
          ++Change(CurrencyOf(O)).PackagesAdded;
        } else if (CopyPackages) {
          D->SetPackageContent1(K, O.PackageContent1(K));
          D->SetPackageSubText1(K, O.PackageSubText1(K));
          D->SetPackageWeight1(K, O.PackageWeight1(K));
        }
      }
      if ((!D || D->PackageContent2(K) == 0) && O.PackageContent2(K) != 0) {
        if (!Apply) {
          ++Change(CurrencyOf(O)).PackagesAdded;
        } else if (CopyPackages) {
          D->SetPackageContent2(K, O.PackageContent2(K));
          D->SetPackageSubText2(K, O.PackageSubText2(K));
          D->SetPackageWeight2(K, O.PackageWeight2(K));
        }
      }
    }
  }

  const IMemDataSet& FData;
  const IMemDataSet& FOfficial;
  std::set<UnicodeString> FCovered;
  std::vector<UnicodeString> FOrder;
  std::map<UnicodeString, TMergeCurrencyChange> FPlan;
};

bool AnyPackages(const TMergeQuestion& Q) {
  return std::any_of(Q.Changes.begin(), Q.Changes.end(), [](const TMergeCurrencyChange& C) { return C.PackagesAdded > 0; });
}

// "2 added (EUR Coin 1, EUR Note 100)"
UnicodeString Listed(const std::vector<UnicodeString>& Items, const char16_t* What) {
  UnicodeString S = IntToStr(static_cast<int32_t>(Items.size())) + u" " + What + u" (";
  for (size_t I = 0; I < Items.size(); ++I) S += (I ? u", " : u"") + Items[I];
  return S + u")";
}

UnicodeString CurrencyName(const UnicodeString& C) {
  return C.empty() ? UnicodeString(u"(no currency)") : C;
}

} // namespace

bool TMergeQuestion::HasChanges() const {
  return std::any_of(Changes.begin(), Changes.end(), [](const TMergeCurrencyChange& C) { return !C.Empty(); });
}

TMergeQuestion PlanMergeWithOfficial(const IMemDataSet& Data, const IMemDataSet& Official, TDateTime OfficialDate) {
  if (!Data || !Official) return {};
  return TMerge(Data, Official).Plan(OfficialDate);
}

TDenomMergeResult MergeWithOfficial(const IMemDataSet& Data, const IMemDataSet& Official, TDateTime OfficialDate,
                                    TSetDataOptions Options, const TDenomMergeCallbacks& Ask) {
  TDenomMergeResult Result;
  if (!Data) {
    Result.Options = Options - TSetDataOptions{sdoMergedWithOfficial};
    return Result;
  }
  if (!IsRegionName(Data->GetName())) Data->SetName(DefaultTableName);
  Options.Exclude(sdoMergedWithOfficial);
  if (Official && Options.Contains(sdoMergeWithOfficial)) {
    TMerge Merge(Data, Official);
    Result.Summary = Merge.Plan(OfficialDate);
    const TMergeQuestion& Q = Result.Summary;
    const bool Agreed = Q.HasChanges() &&
                        (!Q.NoCommonCurrency || (Ask.ConfirmNoCommonCurrency && Ask.ConfirmNoCommonCurrency(Q))) &&
                        Ask.ConfirmMerge && Ask.ConfirmMerge(Q);
    if (Agreed) {
      Options.Include(sdoMergedWithOfficial);
      // The package question is asked once, and only when the merge would copy packages.
      if (AnyPackages(Q) && !Options.Contains(sdoMergedPackages250)) {
        Options.Include(sdoMergedPackages250);
        if (!Ask.ConfirmPackages || !Ask.ConfirmPackages()) Options.Include(sdoNoMergePackages250);
      }
      Merge.Apply(!Options.Contains(sdoNoMergePackages250));
    }
  }
  const bool Merged = Options.Contains(sdoMergedWithOfficial);
  if (Merged && OfficialDate > 0) {
    Data->SetTimestamp(OfficialDate);
    Result.NotSaved = true;
  }
  TDenom7391::CorrectPackages(Data);
  if (Official && IsRegionName(Official->GetName()) && Merged) Data->SetName(Official->GetName());
  Result.Options = Options;
  return Result;
}

std::vector<UnicodeString> MergeSummaryLines(const TMergeQuestion& Q) {
  std::vector<UnicodeString> Lines;
  for (const TMergeCurrencyChange& C : Q.Changes) {
    UnicodeString Line = CurrencyName(C.Currency) + u":";
    std::vector<UnicodeString> Parts;
    if (!C.Added.empty()) Parts.push_back(Listed(C.Added, u"added"));
    if (!C.Removed.empty()) Parts.push_back(Listed(C.Removed, u"removed"));
    if (!C.WeightsReplaced.empty()) Parts.push_back(Listed(C.WeightsReplaced, u"with reference weights replaced"));
    if (C.PackagesAdded > 0) Parts.push_back(IntToStr(C.PackagesAdded) + u" package contents added");
    for (size_t I = 0; I < Parts.size(); ++I) Line += (I ? u"; " : u" ") + Parts[I];
    Lines.push_back(Line);
  }
  if (!Q.KeptCurrencies.empty()) {
    UnicodeString Line = u"kept as they are (not in the official list):";
    for (const UnicodeString& C : Q.KeptCurrencies) Line += u" " + CurrencyName(C);
    Lines.push_back(Line);
  }
  return Lines;
}
