// The currency page of the main window: reads the scale's currency table, shows it per currency and
// denomination, lets the user switch currencies and denominations on and off, saves and restores table
// files, merges tables with the official list of the user's region and writes the table back, sending
// only the bytes that changed.
//
// Public API for the main window (GUI thread only):
//   auto* Page = new TfraCurrency(Parent); // attaches to the GUI bridge, reads the official list,
//                                          // and reads the table by itself once a scale is ready
//   static_cast<IBusy*>(Page)->IsBusy();   // before leaving the page or closing the window: true while a
//                                          // read or write runs, or when the user cancels the question
//                                          // about changes neither written nor saved (true = stay)
//   Page->ConfirmLeave();                  // the question alone; true = the page may be left
//   delete Page;                           // detaches from the bridge and its transfer; before the
//                                          // message system shuts down
// A page factory of the main window can simply be
//   [](QWidget* Parent) -> QWidget* { return new TfraCurrency(Parent); }
// The page needs the process's message system with the timer ("TIMEOUT"), the serial handler, the
// scale handler and the GUI bridge (VCLHandler); without a bridge it watches the scale by its own timer.
//
// Reading and writing run through a TTableTransfer on a thread endpoint of the page's own, so the GUI
// thread never waits for the scale; the transfer's observer calls are passed to the GUI thread as queued
// calls. Questions and messages go through Dialogs(), which shows Qt dialogs unless replaced (tests).
#pragma once

#include "base/DateTime.h"
#include "dataset/DataView.h"
#include "dataset/MemDataSet.h"
#include "gui/Busy.h"
#include "messaging/ClassInfo.h"
#include "messaging/MessageTimer.h"
#include "scale/Denom7391Merge.h"
#include "scale/TableTransfer.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class TDataSetList;
class TDenom7391;
class TModernBar;
class TModernBarButton;

// Page states.
enum TCurrencyState : uint8_t { dcUnconnected = 0, dcConnected = 1, dcReadTable = 2, dcWriteTable = 3 };

// The user's answer when a page with changes neither written nor saved is to be left.
enum TLeaveAnswer : uint8_t { laWrite, laSaveToFile, laDiscard, laCancel };

// Everything the page asks or tells the user. Each member has a default that shows a Qt dialog over
// the page; a test replaces them to answer without a window.
struct TCurrencyPageDialogs {
  std::function<bool(const TMergeQuestion&)> ConfirmMerge;
  std::function<bool()> ConfirmPackages;
  // Asked before ConfirmMerge when the table holds none of the list's currencies.
  std::function<bool(const TMergeQuestion&)> ConfirmNoCommonCurrency;
  // A message box with the page's caption: Warning true for failures.
  std::function<void(const QString& Text, bool Warning)> ShowMessage;
  std::function<TLeaveAnswer()> AskLeave;
  // File dialogs; an empty result is a cancel.
  std::function<QString()> AskBackupFile;
  std::function<QString()> AskRestoreFile;
};

class TTableTransferRelay;

class TfraCurrency : public QWidget, public TTypedObject, public IBusy {
  TT_CLASS(TfraCurrency, TTypedObject)

  explicit TfraCurrency(QWidget* parent = nullptr);
  ~TfraCurrency() override;

  // IBusy: true while a read or a write runs; otherwise !ConfirmLeave().
  bool IsBusy() override;
  // With changes neither written to the scale nor saved to a file, asks the user: write (the write
  // starts and the page stays), save to a file (leaving once saved), discard, cancel. True: leave.
  bool ConfirmLeave();

  // Shows a table after naming and merging it (Options: TSetDataOption bits).
  void SetData(const IMemDataSet& Data, TSetDataOptions Options);

  // Commands (the buttons of the two command bars).
  void BackupClick();
  void RestoreClick();
  void SaveToDeviceClick();
  void LoadFromDeviceClick();
  // Opens a table file as Restore does after its dialog; false when the file is not a table.
  bool RestoreFromFile(const QString& File);
  // Saves the table as Backup does after its dialog; false (and a message) when it cannot be written.
  bool BackupToFile(const QString& File);

  // Message processing (found by name through the GUI bridge).
  void ProcessPingMessage(TPingMessage* Msg);

  TCurrencyPageDialogs& Dialogs() { return FDialogs; }
  // The official list merged with; the constructor reads the one of the user's region.
  void SetOfficialList(const IMemDataSet& Official, TDateTime OfficialDate);
  // Where writes keep the image they replace; the user's backup folder unless set.
  void SetBackupFolder(const QString& Folder) { FBackupFolder = Folder; }

  // State, for the main window and tests.
  TCurrencyState State() const { return FState; }
  bool TransferRunning() const { return FState == dcReadTable || FState == dcWriteTable; }
  const IMemDataSet& Denoms() const { return FDenoms; }
  const IMemDataSet& Currencies() const { return FCurrency; }
  bool NotSaved() const { return FNotSaved; }
  bool UnsavedChanges() const { return FUnsaved; }
  QString StatusText() const;
  // The running transfer's step and its progress text and percentage.
  TTableTransferState TransferState() const { return FTransferState; }
  QString ProgressText() const;
  int ProgressPercent() const;
  const TTableTransferResult& LastResult() const { return FLastResult; }
  TDataSetList* CurrencyList() const { return FCurrencyList; }
  TDataSetList* DenomList() const { return FDenomList; }
  TDataSetList* DetailList() const { return FDetailList; }
  QCheckBox* ChequeBox() const { return cbCCChecques; }
  TModernBarButton* BackupButton() const { return FSaveToFile; }
  TModernBarButton* RestoreButton() const { return FLoadFromFile; }
  TModernBarButton* SaveToDeviceButton() const { return FSaveToDevice; }
  TModernBarButton* LoadFromDeviceButton() const { return FLoadFromDevice; }
  // Focuses the currency's row in the currency grid (and shows its denominations).
  void FocusCurrency(const UnicodeString& Currency);
  // The check state of a currency row as the grid shows it.
  int CurrencyCheckState(const UnicodeString& Currency) const;
  // Sets a currency's box as a click does: applies to the selected currencies when it is one of them.
  void SetCurrencyChecked(const UnicodeString& Currency, bool Checked);

  // Observer calls, delivered on the GUI thread.
  void TransferStateChanged(TTableTransferState State);
  void TransferProgress(int64_t Done, int64_t Expected);
  void TransferVersionTooOld(int32_t DeviceCode, double Required, double Have);
  void TransferFinished(const TTableTransferResult& Result);

private:
  void BuildScreen();
  void BuildGrids();
  void UpdateState();
  void CheckConnection();
  void SchedulePing();
  void ShowProgress(bool Visible);
  void FinishRead(const TTableTransferResult& Result);
  void FinishWrite(const TTableTransferResult& Result);
  QString FailureGuidance(const TTableTransferResult& Result) const;
  void MarkChanged();

  // Lists.
  void FillCurrencies();
  void FillDenomView();
  void CurrencyFocusChanged(TMemRecord* Rec);
  void CurrencyChecked(TMemRecord* Rec);
  void DenomFocusChanged(TMemRecord* Rec);
  void DenomChecked(TMemRecord* Rec);
  void RecomputeCurrencyState(const UnicodeString& Currency);
  TMemRecord* CurrencyRecord(const UnicodeString& Currency) const;
  TDenom7391* DenomOfRow(const TMemRecord* Row) const;
  UnicodeString WeightText(const TMemRecord* Row) const;
  UnicodeString PackageText(const TMemRecord* Row, uint8_t Kind) const;
  UnicodeString VersionText(const TMemRecord* Row) const;

  TGUID FID;
  bool FAttached = false;
  TCurrencyState FState = dcUnconnected;
  bool FAutoLoaded = false;
  bool FNotSaved = false;
  bool FUnsaved = false;
  bool FDoNotRecurse = false;
  bool FUnlockWhenBack = false;
  UnicodeString FBaseStatus;
  UnicodeString FCurrencyActive;
  QString FResultText;
  QString FBackupFolder;
  QString FLastStatus;

  IMemDataSet FOfficial;
  TDateTime FOfficialDate = 0;
  IMemDataSet FDenoms;
  IMemDataSet FDenomTypes;
  IMemDataSet FCurrency, FDenom2, FDetails;
  IMemDataView FCurrencyView, FDenomView, FDetailView;
  TBytes FData;
  // A whole image restored from a file, written as it is until the table is changed.
  TBytes FRestoredImage;
  bool FWriteBegan = false;
  TTableTransferResult FLastResult;

  // Progress of the running transfer.
  TTableTransferState FTransferState = ttsIdle;
  int64_t FDone = 0, FExpected = 0;

  TCurrencyPageDialogs FDialogs;
  TCountedPtr<TTableTransfer> FTransfer;
  std::unique_ptr<TTableTransferRelay> FRelay;

  // Controls.
  QLabel* lblStatus = nullptr;
  QLabel* lblDenominations = nullptr;
  QCheckBox* cbCCChecques = nullptr;
  QProgressBar* FProgress = nullptr;
  QLabel* FProgressLabel = nullptr;
  TDataSetList* FCurrencyList = nullptr;
  TDataSetList* FDenomList = nullptr;
  TDataSetList* FDetailList = nullptr;
  TModernBar* FFileBar = nullptr;
  TModernBar* FDeviceBar = nullptr;
  TModernBarButton* FSaveToFile = nullptr;
  TModernBarButton* FLoadFromFile = nullptr;
  TModernBarButton* FSaveToDevice = nullptr;
  TModernBarButton* FLoadFromDevice = nullptr;
  QWidget* pnlCurrencies = nullptr;
  QWidget* pnlList = nullptr;
  QWidget* pnlDenomDetail = nullptr;
  QWidget* pnlSettings = nullptr;
  QTimer tmrCheckConnection;
};

// The page's default dialogs, built over Parent.
TCurrencyPageDialogs DefaultCurrencyPageDialogs(QWidget* Parent);
// The merge question as the page shows it (not yet shown); the caller owns the box.
class QMessageBox;
QMessageBox* CreateMergeQuestionBox(QWidget* Parent, const TMergeQuestion& Question);
