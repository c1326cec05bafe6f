// The three lists of the currency page: the currencies with their check boxes (mixed for a partly
// active currency), the denominations of the focused currency (two rows per denomination, one per
// version, kept in step), and the package details of the focused denomination; and showing a table
// after it has been named and merged.
#include "gui/CurrencyPage.h"

#include "base/Format.h"
#include "base/FormatSettings.h"
#include "gui/CurrencyPageText.h"
#include "gui/DataSetList.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Codes.h"
#include "scale/MS7391Handler.h"
#include "shell/TranslationKeys.h"
#include "shell/Translations.h"

#include <QCheckBox>
#include <QLabel>

#include <algorithm>
#include <map>

namespace {

// "Currencies".
enum : int32_t { fcCurrency, fcCheckState };
// "DenomView": two rows per denomination; Active mirrors the denomination's SelectedActive.
enum : int32_t { fdID, fdKey, fdDenom, fdActive };
// "DenomTypes".
enum : int32_t { ftID, ftName };

// Flipped by DenomOfRow when a row's key finds no denomination, so a row still finds its
// denomination whether this bit of the key has been set or cleared since the row was filled.
constexpr int32_t ActiveKeyBit = 0x00800000;
// Index for index, these match the captions in BuildGrids' PackageKeys; each entry becomes one
// package column, in this order.
constexpr uint8_t ShownPackageKinds[] = {itRoll, itBag, itBundle, itClip, itSleeve};

// Only coins and notes yield a currency. Other types get an empty text: FillCurrencies skips them,
// and the denomination filter never shows them, because it requires a non-empty focused currency.
UnicodeString CurrencyOf(const TDenom7391& D) {
  return D.Typ() == itCoin || D.Typ() == itNote ? D.Currency() : UnicodeString();
}

// Version 1 selects WeightRef1 and any other version selects WeightRef2. The denomination filter
// shows a version row only when this is above zero.
double ReferenceWeight(const TDenom7391& D, int Version) {
  return Version == 1 ? D.WeightRef1() : D.WeightRef2();
}

TdlCheckState CheckOf(bool Checked) {
  return Checked ? dlChecked : dlUnchecked;
}

} // namespace

// Creates every data set, view and grid handler of the page. It must run before SetData, because
// FillCurrencies and FillDenomView clear and refill the data sets made here.
void TfraCurrency::BuildGrids() {
  // The Type column looks up a denomination's Typ() by this ID with ByInteger(0, ...). A type with
  // no row here shows an empty cell.
  FDenomTypes = CreateDataSet(u"DenomTypes", u"ID:int#Name:str");
  FDenomTypes->AddRecord({1, Translate(u"Coin")});
  FDenomTypes->AddRecord({2, Translate(u"Note")});

  // Field 0 is the currency text; CurrencyRecord finds a currency's row by it. A null CheckState
  // marks a currency whose denominations are partly active.
  FCurrency = CreateDataSet(u"Currencies", u"Currency:astr*CheckState:bool;");
  FCurrencyView = CreateDataView(FCurrency);
  FCurrencyView->AddColumn()->Initialize(Translate(u"Active"), fcCheckState, 45, {cfFixed}, taLeftJustify, -1, 0, -1,
                                         u" ");
  FCurrencyView->AddColumn()->Initialize(Translate(u"Currency"), fcCurrency, 65, {cfFixed, cfAutoSize});
  FCurrencyView->GetColumn(0)->OnGetDisplayString = [](TMemViewColumn*, TMemRecord*, UnicodeString& S) { S = u" "; };
  // Focus moves are reported after this delay. FillCurrencies and FocusCurrency call ForceOnChange
  // so the denominations follow at once.
  FCurrencyList->SetChangeDelay(150);
  // With several currencies selected, CurrencyChecked applies a click on one of them to all of
  // them.
  FCurrencyList->SetMultiSelect(true);
  FCurrencyList->SetCheckBoxField(fcCheckState);
  FCurrencyList->SetDataView(FCurrencyView);
  FCurrencyList->OnChange = [this](TDataSetList*, TMemRecord* Rec) { CurrencyFocusChanged(Rec); };
  FCurrencyList->OnChecked = [this](TDataSetList*, TMemRecord* Rec) { CurrencyChecked(Rec); };

  // One row per denomination and version: ID is the row counter, Key names the denomination, Denom
  // holds the version (1 or 2), and Active mirrors SelectedActive.
  FDenom2 = CreateDataSet(u"DenomView", u"ID:int#Key:int;Denom:byte;Active:bool;");
  FDenomView = CreateDataView(FDenom2);
  // Adds a denomination column whose text comes from the row through Text. Most columns name fdKey
  // only as their field; the text itself is computed from the denomination.
  const auto Column = [this](UnicodeStringView Key, int32_t Field, int32_t Width, TMemViewColumnFlags Flags,
                             std::function<UnicodeString(const TMemRecord*)> Text) {
    TMemViewColumn* C = FDenomView->AddColumn()->Initialize(Translate(Key), Field, Width, Flags);
    C->OnGetDisplayString = [Text = std::move(Text)](TMemViewColumn*, TMemRecord* Rec, UnicodeString& S) {
      S = Text(Rec);
    };
  };
  // Widths leave room for the longest caption and text of every language (bank note, version, bundle).
  Column(u"Active", fdActive, 45, {cfFixed}, [](const TMemRecord*) { return UnicodeString(u" "); });
  // Looks the denomination's Typ() up in FDenomTypes. An unknown row or type gives an empty cell.
  Column(u"Type", fdKey, 80, {cfFixed}, [this](const TMemRecord* Row) {
    const TDenom7391* D = DenomOfRow(Row);
    const TMemRecord* T = D ? FDenomTypes->ByInteger(0, D->Typ()) : nullptr;
    return T ? T->GetUnicodeStringField(ftName) : UnicodeString();
  });
  Column(u"Value", fdKey, 80, {cfFixed}, [this](const TMemRecord* Row) {
    const TDenom7391* D = DenomOfRow(Row);
    return D ? Format(u"%.2f", {D->DenomValue()}) : UnicodeString();
  });
  Column(u"Version", fdKey, 60, {cfFixed}, [this](const TMemRecord* Row) { return VersionText(Row); });
  // The only denomination column without cfFixed.
  Column(u"Weight", fdKey, 95, {}, [this](const TMemRecord* Row) { return WeightText(Row); });
  const char16_t* const PackageKeys[] = {u"Roll", u"Bag", u"Bundle", u"Clip", u"Sleeve"};
  // Adds one column per package kind, caption PackageKeys[I], each bound to its own Kind.
  for (size_t I = 0; I < std::size(ShownPackageKinds); ++I) {
    const uint8_t Kind = ShownPackageKinds[I];
    Column(PackageKeys[I], fdKey, 62, {cfHideZeroValues, cfFixed},
           [this, Kind](const TMemRecord* Row) { return PackageText(Row, Kind); });
  }
  // A row shows only when its denomination belongs to the focused currency and its version has a
  // reference weight. Example: WeightRef1 = 5.0 and WeightRef2 = 0 shows only the version 1 row.
  // With no focused currency, nothing shows.
  FDenomView->SetFilterEvent([this](TMemRecord* Row, bool& Continue) {
    const TDenom7391* D = DenomOfRow(Row);
    Continue = D && !FCurrencyActive.empty() && CurrencyOf(*D) == FCurrencyActive &&
               ReferenceWeight(*D, Row->GetByteField(fdDenom)) > 0;
  });
  FDenomList->SetCheckBoxField(fdActive);
  FDenomList->SetDataView(FDenomView);
  FDenomList->OnChange = [this](TDataSetList*, TMemRecord* Rec) { DenomFocusChanged(Rec); };
  FDenomList->OnChecked = [this](TDataSetList*, TMemRecord* Rec) { DenomChecked(Rec); };

  FDetailList->SetChangeDelay(150);
}

// ---- texts of the denomination rows ----------------------------------------------------------------------

TDenom7391* TfraCurrency::DenomOfRow(const TMemRecord* Row) const {
  // Returns nullptr for a null row or when no table is loaded, so every text helper gives an empty
  // cell.
  if (!Row || !FDenoms) return nullptr;
  // Saving and writing set the Active bit of the key from the user's choice; the row still names the
  // same denomination.
  const int32_t Key = Row->GetIntField(fdKey);
  // Tries the key as stored first, then with ActiveKeyBit flipped.
  if (TDenom7391* D = TDenom7391::FindKey(*FDenoms, Key)) return D;
  return TDenom7391::FindKey(*FDenoms, Key ^ ActiveKeyBit);
}

// A version 2 row shows "2". A version 1 row shows "1" only when the denomination also has a
// second version (WeightRef2 > 0), and is blank otherwise.
UnicodeString TfraCurrency::VersionText(const TMemRecord* Row) const {
  const TDenom7391* D = DenomOfRow(Row);
  if (!D) return {};
  const int Version = Row->GetByteField(fdDenom);
  if (Version == 2) return u"2";
  return D->WeightRef2() > 0 ? u"1" : UnicodeString();
}

// Priority: the calibrated weight of this version if above zero, then the Official text when the
// version has a reference weight, else "-".
UnicodeString TfraCurrency::WeightText(const TMemRecord* Row) const {
  const TDenom7391* D = DenomOfRow(Row);
  if (!D) return {};
  const int Version = Row->GetByteField(fdDenom);
  const double Calibrated = Version == 1 ? D->WeightCal1() : D->WeightCal2();
  if (Calibrated > 0) return FloatToStr(Calibrated);
  return ReferenceWeight(*D, Version) > 0 ? Translate(u"Official") : UnicodeString(u"-");
}

// When PackageSubText1 for Kind equals 3, both version rows show version 1's content followed by
// the Mixed text. Otherwise each row shows its own version's content, and zero gives an empty
// cell.
UnicodeString TfraCurrency::PackageText(const TMemRecord* Row, uint8_t Kind) const {
  const TDenom7391* D = DenomOfRow(Row);
  if (!D) return {};
  if (D->PackageSubText1(Kind) == 3) return IntToStr(D->PackageContent1(Kind)) + Translate(u"Mixed");
  const uint16_t Content = Row->GetByteField(fdDenom) == 1 ? D->PackageContent1(Kind) : D->PackageContent2(Kind);
  return Content ? IntToStr(Content) : UnicodeString();
}

// ---- showing a table -----------------------------------------------------------------------------------

void TfraCurrency::SetData(const IMemDataSet& Data, TSetDataOptions Options) {
  // A null table is ignored and leaves the shown table unchanged.
  if (!Data) return;
  const TDenomMergeCallbacks Ask{FDialogs.ConfirmMerge, FDialogs.ConfirmPackages, FDialogs.ConfirmNoCommonCurrency};
  // The merge may ask the user through the dialog callbacks. Its result options tell whether the
  // official list was merged in.
  const TDenomMergeResult Merge = MergeWithOfficial(Data, FOfficial, FOfficialDate, Options, Ask);
  const bool Merged = Merge.Options.Contains(sdoMergedWithOfficial);
  // FDenoms is set only after the merge, so the lists are filled from the merged table.
  FDenoms = Data;
  FillCurrencies();
  FillDenomView();

  // N is 0 when the table is neither from the device nor merged, 1 when read from the device and
  // not merged, 2 when merged but not from the device, and 3 when both. Only N = 1, with no
  // NotSaved from the merge, leaves FNotSaved false. LoadStatusKey(N) chooses the status text.
  const int32_t N = (Options.Contains(sdoReadFromDevice) ? 1 : 0) + (Merged ? 2 : 0);
  FNotSaved = N != 1 || Merge.NotSaved;
  if (Options.Contains(sdoReadFromDevice) || Options.Contains(sdoReadFromFile)) {
    // A table as read is saved where it came from; what the merge changed is not.
    FUnsaved = Merged;
    FResultText.clear();
  }
  // After a merge the records no longer match a restored image. Dropping the image makes
  // SaveToDeviceClick build the image from the records.
  if (Merged) FRestoredImage.clear();
  if (Options.Contains(sdoUpdateMessage)) {
    FBaseStatus = TranslateMultiLine(LoadStatusKey(N)) + u"\r\n" + Translate(u"WTVersion") + u": " +
                  U(ShortDateText(FDenoms->GetTimestamp())) + u"\r\n" + Translate(u"Region") + u": " +
                  Trim(FDenoms->GetName());
  }
  UpdateState();
  cbCCChecques->setVisible(TMS7391::ConnectedDeviceCode() == 7391);
}

// Rebuilds the currency list from the denominations, keeping the focused currency when it still
// exists. Otherwise the first row is selected.
void TfraCurrency::FillCurrencies() {
  // Per currency: whether any denomination is active and whether any is not.
  std::map<UnicodeString, std::pair<bool, bool>> States;
  for (TMemRecord* R : FDenoms->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    const UnicodeString C = CurrencyOf(*D);
    if (C.empty()) continue;
    auto& S = States[C];
    (D->SelectedActive() ? S.first : S.second) = true;
  }
  const UnicodeString Focused = FCurrencyActive;
  // Set while the grid reloads its check boxes, so CurrencyChecked returns at once instead of
  // treating the reload as user clicks.
  FDoNotRecurse = true;
  FCurrency->Clear();
  for (const auto& [Currency, S] : States) {
    TMemRecord* R = FCurrency->AddRecord();
    R->SetAnsiStringField(fcCurrency, UnicodeToAnsi(Currency));
    if (S.first && S.second) R->SetNull(fcCheckState, true);
    else R->SetBoolField(fcCheckState, S.first);
  }
  // CurrencyRecord runs after the refill, so it finds the new record for the remembered currency
  // text, or nullptr when that currency is gone.
  FCurrencyList->UpdateView(CurrencyRecord(Focused));
  if (!FCurrencyList->FocusedLine()) FCurrencyList->SelectFirst();
  FDoNotRecurse = false;
  // The denominations follow the focus at once, not after the grid's delay.
  FCurrencyList->ForceOnChange();
}

// Rebuilds the denomination rows, two per denomination. IDs count up from 1: the first
// denomination gets 1 and 2, the second 3 and 4. The filter then hides any version without a
// reference weight.
void TfraCurrency::FillDenomView() {
  FDoNotRecurse = true;
  FDenom2->Clear();
  int32_t ID = 1;
  for (TMemRecord* R : FDenoms->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    for (uint8_t Version = 1; Version <= 2; ++Version)
      FDenom2->AddRecord({ID++, D->Key(), Version, D->SelectedActive()});
  }
  FDenomList->UpdateView();
  FDoNotRecurse = false;
  FDenomList->ForceOnChange();
}

// Returns nullptr for an empty currency or before BuildGrids. Otherwise it looks the currency up
// in field 0 of FCurrency.
TMemRecord* TfraCurrency::CurrencyRecord(const UnicodeString& Currency) const {
  if (Currency.empty() || !FCurrency) return nullptr;
  return FCurrency->ByAnsiString(0, UnicodeToAnsi(Currency));
}

// ---- currencies ----------------------------------------------------------------------------------------

void TfraCurrency::CurrencyFocusChanged(TMemRecord* Rec) {
  // Set before the denomination grid is rebuilt, because the denomination filter reads
  // FCurrencyActive.
  FCurrencyActive = Rec ? AnsiToUnicode(Rec->GetAnsiStringField(fcCurrency)) : UnicodeString();
  FDoNotRecurse = true;
  FDenomList->UpdateView();
  // Keeps a focused denomination when one remains, else the first visible one.
  if (!FDenomList->FocusedLine()) FDenomList->SelectFirst();
  FDoNotRecurse = false;
  FDenomList->ForceOnChange();
  lblDenominations->setText(FCurrencyActive.empty()
                                ? Q(Translate(u"Denominations"))
                                : Q(Format(Translate(u"DenominationActive_%s"), {FCurrencyActive})));
}

void TfraCurrency::CurrencyChecked(TMemRecord* Rec) {
  // Returns during programmatic reloads (FDoNotRecurse) and when no table is loaded.
  if (FDoNotRecurse || !Rec || !FDenoms) return;
  const TdlCheckState State = FCurrencyList->GetIsChecked(Rec);
  // A mixed state reported for the clicked row changes nothing.
  if (State == dlMixed) return;
  const bool Checked = State == dlChecked;
  // A click on one of the selected currencies applies to all of them.
  std::vector<TMemRecord*> Targets = FCurrencyList->SelectedNodes();
  // When the clicked currency is not among the selected ones, only that currency changes.
  if (std::find(Targets.begin(), Targets.end(), Rec) == Targets.end()) Targets = {Rec};
  FDoNotRecurse = true;
  // For each target currency, updates the record, the grid box and every denomination of that
  // currency.
  for (TMemRecord* T : Targets) {
    if (!T) continue;
    T->SetBoolField(fcCheckState, Checked);
    FCurrencyList->SetIsChecked(T, State);
    const UnicodeString Currency = AnsiToUnicode(T->GetAnsiStringField(fcCurrency));
    for (TMemRecord* R : FDenoms->All()) {
      auto* D = static_cast<TDenom7391*>(R);
      if (CurrencyOf(*D) == Currency) D->SetSelectedActive(Checked);
    }
  }
  // Resynchronises the Active field of every denomination row from its denomination, then the
  // visible boxes from that field.
  for (TMemRecord* Row : FDenom2->All())
    if (const TDenom7391* D = DenomOfRow(Row)) Row->SetBoolField(fdActive, D->SelectedActive());
  for (TMemRecord* Row : FDenomList->AllNodes())
    if (Row) FDenomList->SetIsChecked(Row, CheckOf(Row->GetBoolField(fdActive)));
  FDoNotRecurse = false;
  MarkChanged();
  UpdateState();
}

// Applies the FillCurrencies rule to one currency: mixed when its denominations differ. It updates
// both the record and the grid box, and does nothing when the currency is not listed.
void TfraCurrency::RecomputeCurrencyState(const UnicodeString& Currency) {
  TMemRecord* Rec = CurrencyRecord(Currency);
  if (!Rec) return;
  bool AnyOn = false, AnyOff = false;
  for (TMemRecord* R : FDenoms->All()) {
    const auto* D = static_cast<const TDenom7391*>(R);
    if (CurrencyOf(*D) == Currency) (D->SelectedActive() ? AnyOn : AnyOff) = true;
  }
  if (AnyOn && AnyOff) Rec->SetNull(fcCheckState, true);
  else Rec->SetBoolField(fcCheckState, AnyOn);
  FCurrencyList->SetIsChecked(Rec, AnyOn && AnyOff ? dlMixed : CheckOf(AnyOn));
}

void TfraCurrency::FocusCurrency(const UnicodeString& Currency) {
  // A currency that is not shown gives a negative row, and nothing changes.
  const int32_t Row = FCurrencyList->GetNodeByRecord(CurrencyRecord(Currency));
  if (Row < 0) return;
  FCurrencyList->setCurrentIndex(FCurrencyList->model()->index(Row, 0));
  // Reports the new focus at once, bypassing the grid's change delay.
  FCurrencyList->ForceOnChange();
}

// Returns -1 when the currency is not listed. Otherwise it returns the grid's TdlCheckState as an
// int.
int TfraCurrency::CurrencyCheckState(const UnicodeString& Currency) const {
  TMemRecord* Rec = CurrencyRecord(Currency);
  return Rec ? FCurrencyList->GetIsChecked(Rec) : -1;
}

void TfraCurrency::SetCurrencyChecked(const UnicodeString& Currency, bool Checked) {
  if (TMemRecord* Rec = CurrencyRecord(Currency)) FCurrencyList->SetIsChecked(Rec, CheckOf(Checked));
}

// ---- denominations -------------------------------------------------------------------------------------

void TfraCurrency::DenomChecked(TMemRecord* Row) {
  // Ignores changes made by the page itself and null rows.
  if (FDoNotRecurse || !Row) return;
  TDenom7391* D = DenomOfRow(Row);
  if (!D) return;
  // Any state other than checked counts as unchecked.
  const bool Checked = FDenomList->GetIsChecked(Row) == dlChecked;
  D->SetSelectedActive(Checked);
  FDoNotRecurse = true;
  // Both versions of a denomination are one denomination on the scale: their boxes go together.
  for (TMemRecord* Other : FDenom2->All()) {
    if (DenomOfRow(Other) != D) continue;
    Other->SetBoolField(fdActive, Checked);
    // The other version's visible box changes only when WeightRef1 * WeightRef2 is positive, as it
    // is when both reference weights are positive and both rows pass the filter.
    if (Other != Row && D->WeightRef1() * D->WeightRef2() > 0) FDenomList->SetIsChecked(Other, CheckOf(Checked));
  }
  // The currency box may turn mixed, checked or unchecked as a result of this change.
  RecomputeCurrencyState(CurrencyOf(*D));
  FDoNotRecurse = false;
  MarkChanged();
  UpdateState();
}

void TfraCurrency::DenomFocusChanged(TMemRecord* Row) {
  const TDenom7391* D = DenomOfRow(Row);
  // With no denomination focused, the detail grid is emptied and the detail data set and view are
  // released.
  if (!D) {
    FDetails = nullptr;
    FDetailView = nullptr;
    FDetailList->SetDataView(nullptr);
    return;
  }
  // Each focus change builds a new view over the focused version's detail data set. Fields 1 to 4
  // become the columns.
  FDetails = D->GetDetailDataset(Row->GetByteField(fdDenom));
  FDetailView = CreateDataView(FDetails);
  FDetailView->AddColumn()->Initialize(Translate(u"Description"), 1, 140, {cfUnsortable, cfFixed});
  FDetailView->AddColumn()->Initialize(Translate(u"Content"), 2, 60, {cfUnsortable, cfEditable});
  // The two calibration columns start hidden. The grid's column menu can show them, because they
  // are cfInvisible rather than cfHidden.
  FDetailView->AddColumn()->Initialize(Translate(u"Weight Cal."), 3, 100, {cfInvisible, cfUnsortable, cfEditable});
  FDetailView->AddColumn()->Initialize(Translate(u"S.D. Cal."), 4, 100, {cfInvisible, cfUnsortable, cfEditable});
  FDetailList->SetDataView(FDetailView);
}
