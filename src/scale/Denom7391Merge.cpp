// The merge of a currency table with the official list. Records are matched by key, where a key that
// differs only in the Active bit is the same denomination. Consent is asked once, the first time the
// merge would change something; the package question once, the first time a package would be copied.
#include "scale/Denom7391Merge.h"

#include "scale/Denom7391.h"
#include "scale/MS7391Codes.h"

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

class TMerge {
public:
  TMerge(const IMemDataSet& Data, const IMemDataSet& Official, TDateTime OfficialDate, TSetDataOptions& Options,
         const TDenomMergeCallbacks& Ask)
      : FData(Data), FOfficial(Official), FOfficialDate(OfficialDate), FOptions(Options), FAsk(Ask) {}

  // False when the user refused and the merge stopped.
  bool Run() {
    const std::set<UnicodeString> ActiveCurrencies = ActiveCurrenciesOf();
    for (TMemRecord* R : FOfficial->All()) {
      const auto& O = *static_cast<const TDenom7391*>(R);
      TDenom7391* D = FindSameDenomination(*FData, O.Key());
      if (D) {
        if (!SameReference(*D, O)) {
          if (!Consent()) return false;
          D->SetWeightRef1(O.WeightRef1());
          D->SetWeightRef2(O.WeightRef2());
          D->SetSDRef1(O.SDRef1());
          D->SetSDRef2(O.SDRef2());
        }
      } else {
        if (!Consent()) return false;
        D = AppendFrom(O);
        if (!D) continue;
        if (ActiveCurrencies.count(CurrencyOf(*D))) D->SetActive(true);
      }
      if (!MergePackages(*D, O)) return false;
    }
    for (TMemRecord* R = FData->First(); R;) {
      const int32_t Key = static_cast<TDenom7391*>(R)->Key();
      if (FindSameDenomination(*FOfficial, Key)) {
        R = R->Next();
        continue;
      }
      if (!Consent()) return false;
      R = R->NextAndFree();
    }
    return true;
  }

private:
  std::set<UnicodeString> ActiveCurrenciesOf() const {
    std::set<UnicodeString> Result;
    for (TMemRecord* R : FData->All()) {
      const auto& D = *static_cast<const TDenom7391*>(R);
      if (D.Active()) Result.insert(CurrencyOf(D));
    }
    return Result;
  }

  bool Consent() {
    if (FOptions.Contains(sdoMergedWithOfficial)) return true;
    const TMergeQuestion Q{Trim(FData->GetName()), FData->GetTimestamp(), Trim(FOfficial->GetName()),
                           FOfficialDate};
    if (!FAsk.ConfirmMerge || !FAsk.ConfirmMerge(Q)) return false;
    FOptions.Include(sdoMergedWithOfficial);
    return true;
  }

  // Whether package contents may be copied; the question is asked at most once per merge.
  bool PackagesWanted() {
    if (!FOptions.Contains(sdoMergedPackages250)) {
      FOptions.Include(sdoMergedPackages250);
      if (!FAsk.ConfirmPackages || !FAsk.ConfirmPackages()) FOptions.Include(sdoNoMergePackages250);
    }
    return !FOptions.Contains(sdoNoMergePackages250);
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

  bool MergePackages(TDenom7391& D, const TDenom7391& O) {
    for (const uint8_t K : MergedPackageKinds) {
      if (D.PackageContent1(K) == 0 && O.PackageContent1(K) != 0) {
        if (!Consent()) return false;
        if (PackagesWanted()) {
          D.SetPackageContent1(K, O.PackageContent1(K));
          D.SetPackageSubText1(K, O.PackageSubText1(K));
          D.SetPackageWeight1(K, O.PackageWeight1(K));
        }
      }
      if (D.PackageContent2(K) == 0 && O.PackageContent2(K) != 0) {
        if (!Consent()) return false;
        if (PackagesWanted()) {
          D.SetPackageContent2(K, O.PackageContent2(K));
          D.SetPackageSubText2(K, O.PackageSubText2(K));
          D.SetPackageWeight2(K, O.PackageWeight2(K));
        }
      }
    }
    return true;
  }

  const IMemDataSet& FData;
  const IMemDataSet& FOfficial;
  TDateTime FOfficialDate;
  TSetDataOptions& FOptions;
  const TDenomMergeCallbacks& FAsk;
};

} // namespace

TDenomMergeResult MergeWithOfficial(const IMemDataSet& Data, const IMemDataSet& Official, TDateTime OfficialDate,
                                    TSetDataOptions Options, const TDenomMergeCallbacks& Ask) {
  TDenomMergeResult Result;
  if (!Data) {
    Result.Options = Options - TSetDataOptions{sdoMergedWithOfficial};
    return Result;
  }
  if (!IsRegionName(Data->GetName())) Data->SetName(DefaultTableName);
  Options.Exclude(sdoMergedWithOfficial);
  if (Official && Options.Contains(sdoMergeWithOfficial)) TMerge(Data, Official, OfficialDate, Options, Ask).Run();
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
