// Reading and writing the scale's table from the currency page. Both run through the table transfer on
// the page's own thread, as the command line's do, so the GUI thread only starts them and shows their
// progress; the results come back as queued calls. A failure says what happened and what to do.
#include "gui/CurrencyPage.h"

#include "base/Format.h"
#include "base/FormatSettings.h"
#include "dataset/DataSetIO.h"
#include "gui/CurrencyPageText.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Handler.h"
#include "scale/MS7391MemoryMap.h"
#include "shell/TranslationKeys.h"
#include "shell/Translations.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>

#include <cmath>
#include <map>

namespace {

// The software version a device code needs to be written: the translation "MinWriteVersion_<code>"
// read with a period; 1.0 when it is missing or no number.
double RequiredWriteVersion(int32_t DeviceCode) {
  double V = 0;
  if (TryStrToFloat(Translate(MinWriteVersionKey(DeviceCode)), V, TFormatSettings::Invariant()) && V > 0) return V;
  return 1.0;
}

QString VersionNumberText(double V) {
  return Q(Format(u"%.2f", {V}, TFormatSettings::Invariant()));
}

} // namespace

void TfraCurrency::ShowProgress(bool Visible) {
  FProgress->setVisible(Visible);
  FProgressLabel->setVisible(Visible);
  if (!Visible) return;
  FProgressLabel->setText(ProgressText());
  FProgressLabel->setMinimumHeight(FProgressLabel->heightForWidth(FProgressLabel->width() > 0 ? FProgressLabel->width() : 180));
  FProgress->setValue(ProgressPercent());
}

QString TfraCurrency::ProgressText() const {
  switch (FTransferState) {
  case ttsWaitingForScale:
    return Q(Translate(u"Progress_WaitingForScale"));
  case ttsWriting:
  case ttsResetting:
    return Q(Format(Translate(u"Progress_Writing_%d_%d"), {FDone, FExpected}));
  case ttsVerifying:
    return Q(Format(Translate(u"Progress_Verifying_%d_%d"), {FDone, FExpected}));
  default:
    return Q(Format(Translate(u"Progress_Reading_%d_%d"), {FDone, FExpected}));
  }
}

int TfraCurrency::ProgressPercent() const {
  if (FExpected <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(100, FDone * 100 / FExpected));
}

// ---- starting ------------------------------------------------------------------------------------------

void TfraCurrency::LoadFromDeviceClick() {
  if (FState != dcConnected || !FTransfer) return;
  FState = dcReadTable;
  FTransferState = ttsLocking;
  FWriteBegan = false;
  FDone = 0;
  FExpected = TableImageSize;
  FResultText.clear();
  ShowProgress(true);
  FTransfer->RequestRead();
  UpdateState();
}

void TfraCurrency::SaveToDeviceClick() {
  if (!FDenoms || FState != dcConnected || !FTransfer) return;
  TTableWriteOptions O;
  for (TMemRecord* R : FDenoms->All()) {
    auto* D = static_cast<TDenom7391*>(R);
    D->SetActive(D->SelectedActive());
  }
  if (FRestoredImage.size() == TableImageSize) {
    // A whole image from a file goes back as it is, with whatever lies beside the records.
    O.Image = FRestoredImage;
  } else {
    // The transfer makes the image once the scale has said what it is; it gets a copy of its own, as
    // making an image sorts the table and the page goes on showing this one meanwhile.
    O.Denoms = TDenom7391::LoadFromBytes(DataSetToBytes(FDenoms));
    O.Timestamp = FDenoms->GetTimestamp();
  }
  O.CC = cbCCChecques->isChecked();
  // Looked up here: translations are read on the GUI thread only.
  std::map<int32_t, double> Required;
  for (const int32_t Code : ScaleDeviceCodes) Required[Code] = RequiredWriteVersion(Code);
  O.RequiredVersion = [Required](int32_t DeviceCode) {
    const auto V = Required.find(DeviceCode);
    return V == Required.end() ? 1.0 : V->second;
  };
  if (!FBackupFolder.isEmpty()) O.BackupFolder = U(FBackupFolder);
  FState = dcWriteTable;
  FTransferState = ttsLocking;
  FWriteBegan = false;
  FDone = 0;
  FExpected = TableImageSize;
  FResultText.clear();
  ShowProgress(true);
  FTransfer->RequestWrite(std::move(O));
  UpdateState();
}

// ---- what the transfer reports ---------------------------------------------------------------------------

void TfraCurrency::TransferStateChanged(TTableTransferState State) {
  if (!TransferRunning()) return;
  FTransferState = State;
  if (State == ttsCheque || State == ttsWriting) FWriteBegan = true;
  if (State == ttsWriting || State == ttsVerifying) FDone = 0;
  ShowProgress(true);
}

void TfraCurrency::TransferProgress(int64_t Done, int64_t Expected) {
  if (!TransferRunning()) return;
  FDone = Done;
  FExpected = Expected;
  ShowProgress(true);
}

void TfraCurrency::TransferVersionTooOld(int32_t DeviceCode, double Required, double Have) {
  FDialogs.ShowMessage(Q(Format(TranslateMultiLine(u"Device_%d_YouNeedVersion_%s_YouHave_%s"),
                                {DeviceCode, U(VersionNumberText(Required)), U(VersionNumberText(Have))})),
                       true);
}

void TfraCurrency::TransferFinished(const TTableTransferResult& Result) {
  if (!TransferRunning()) return;
  FLastResult = Result;
  const bool Reading = FState == dcReadTable;
  FTransferState = Result.Success ? ttsDone : ttsFailed;
  // The transfer has ended, so the scale's own state counts again.
  const TMS7391MachineState S = TMS7391::GetState();
  FState = S == msDisconnected || Result.FailedState == csFailedNotConnected ? dcUnconnected : dcConnected;
  ShowProgress(false);
  if (Reading) FinishRead(Result);
  else FinishWrite(Result);
  UpdateState();
}

void TfraCurrency::FinishRead(const TTableTransferResult& Result) {
  if (!Result.Success || !Result.Denoms) {
    FResultText = FailureGuidance(Result);
    return;
  }
  FData = Result.Image;
  FRestoredImage.clear();
  cbCCChecques->setChecked(Result.CCEnabled);
  TDenom7391::CheckDataset(Result.Denoms);
  SetData(Result.Denoms, {sdoMergeWithOfficial, sdoUpdateMessage, sdoReadFromDevice});
}

void TfraCurrency::FinishWrite(const TTableTransferResult& Result) {
  if (!Result.Success) {
    FResultText = FailureGuidance(Result);
    if (Result.FailedState == csFailedNotConnected) FUnlockWhenBack = true;
    return;
  }
  FNotSaved = false;
  FUnsaved = false;
  FData = Result.Image;
  QString Text = Q(Format(TranslateMultiLine(u"Write_Done_Backup_%s"), {Result.BackupPath}));
  if (Result.Verified) Text += QStringLiteral("\r\n") + Q(TranslateMultiLine(u"Write_Verified"));
  FResultText = Text;
}

QString TfraCurrency::FailureGuidance(const TTableTransferResult& Result) const {
  const bool Disconnected = Result.FailedState == csFailedNotConnected || TMS7391::GetState() == msDisconnected;
  if (Disconnected)
    return Q(TranslateMultiLine(FWriteBegan ? u"Write_Failed_Disconnected" : u"Transfer_Failed_Disconnected"));
  // Pieces may have reached the scale: what it held before is in the backup.
  if (FWriteBegan && !Result.BackupPath.empty())
    return Q(Format(TranslateMultiLine(u"Write_Failed_Restore_%s"), {Result.BackupPath}));
  return Q(Format(TranslateMultiLine(u"Transfer_Failed_%s"), {UTF8ToUnicode(Result.Message)}));
}
