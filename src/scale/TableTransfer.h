// Reading and writing the scale's currency table without a window: the device workflow that the
// currency page and the command line share. A TTableTransfer is a message handler that drives the
// facade TMS7391 from the responses it gets back: read = lock, machine data, table, unlock; write =
// lock, machine data, the table image to compare with, software version with its check, backup of the
// image read, the cheque option, the differing pieces, reset, and a read-back verification once the
// scale is back. It reports through an observer on the thread of its endpoint.
#pragma once

#include "base/DateTime.h"
#include "dataset/MemDataSet.h"
#include "messaging/MessageHandler.h"
#include "messaging/MessageTimer.h"
#include "scale/MS7391Messages.h"
#include "scale/MS7391Records.h"
#include "scale/TableWritePlan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How many denominations of a table the image of DeviceCode can hold: denominations with a writable
// record, in device order, as long as both their record and their package records fit. Equal to
// Writable when the whole table fits.
struct TTableFit {
  int32_t Writable = 0; // denominations with a valid record
  int32_t Fitting = 0;
};
TTableFit CheckTableFit(const IMemDataSet& Denoms, int32_t DeviceCode);

// "backups" in the user's data folder: "${XDG_DATA_HOME:-~/.local/share}/Tabletender/backups".
UnicodeString DefaultBackupFolder();
// Writes Image to a new file in Folder ("table-<device>-<yyyymmdd-hhnnss>.bin", numbered when taken)
// without ever replacing a file; the path written.
UnicodeString SaveBackupImage(const TBytes& Image, const UnicodeString& Folder, int32_t DeviceCode);
// Writes Image to Path; when Path exists already (the backup of an earlier attempt, which is kept as it
// is), to the first free "<stem>-N.bin" beside it. The path written. Raises for a name that does not
// end in ".bin": a backup is a whole image.
UnicodeString SaveBackupImageAs(const TBytes& Image, const UnicodeString& Path);
// Empty when Path names a backup image (".bin", any case); else why not.
std::string CheckBackupName(const UnicodeString& Path);
// The name a backup found unreliable is kept under: "<stem>.unreliable.bin" beside it (numbered when
// taken).
UnicodeString UnreliableBackupName(const UnicodeString& Path);

enum TTableTransferState : uint8_t {
  ttsIdle,
  ttsChecking, // a write learns the device code and checks the table for it before locking
  ttsLocking,
  ttsMachineData,
  ttsReadingTable,
  ttsReadingImage, // a write whose table read found records the model refuses reads the raw image
  ttsVersion,
  ttsCheque,
  ttsWriting,
  ttsResetting,
  ttsWaitingForScale,
  ttsVerifying,
  ttsUnlocking,
  ttsDone,
  ttsFailed,
};
UnicodeString TableTransferStateName(TTableTransferState State);

struct TTableTransferResult {
  bool Success = false;
  // The response state of the failing step (csSuccess when the transfer itself refused to go on).
  TMS7391CommandState FailedState = csSuccess;
  std::string Message; // why it failed, for people
  // Read, and the image a write compared with.
  IMemDataSet Denoms;
  TBytes Image;
  TMS7391MachineData MachineData{};
  bool CCEnabled = false;
  int32_t DeviceCode = 0;
  // Write.
  double SoftwareVersion = 0;
  std::vector<TWritePiece> Pieces;
  int64_t BytesWritten = 0;
  UnicodeString BackupPath;
  bool Verified = false;
  // The backup read differed from the verification read in bytes the write left alone: the first
  // backup is kept under UnreliableBackupPath, and BackupPath holds the backup mended from the
  // verification read.
  bool BackupUnreliable = false;
  UnicodeString UnreliableBackupPath;
  // Bytes of the new table on the scale when the write stopped early: some were sent, not all.
  bool PartlyWritten = false;
  bool Interrupted = false;
};

class ITableTransferObserver {
public:
  virtual ~ITableTransferObserver() = default;
  virtual void TransferStateChanged(TTableTransferState /*State*/) {}
  // Bytes done of bytes expected: image bytes read, or piece bytes written.
  virtual void TransferProgress(int64_t /*Done*/, int64_t /*Expected*/) {}
  // The scale's software is older than the table needs; true writes anyway.
  virtual bool VersionTooOld(int32_t /*DeviceCode*/, double /*Required*/, double /*Have*/) { return false; }
  virtual void TransferFinished(const TTableTransferResult& /*Result*/) {}
};

struct TTableWriteOptions {
  // The table to write, or (when Image holds 32768 bytes) the exact image to write.
  IMemDataSet Denoms;
  TDateTime Timestamp = 0;
  TBytes Image;
  // The cheque option to set; none keeps the scale's setting.
  std::optional<bool> CC;
  // Read and compute the pieces, write nothing.
  bool DryRun = false;
  // Where the backup goes: a file path (must not exist), else a new file in BackupFolder, else in
  // DefaultBackupFolder.
  UnicodeString BackupPath;
  UnicodeString BackupFolder;
  // The software version the device code needs; none, or a negative answer, means 1.0.
  std::function<double(int32_t DeviceCode)> RequiredVersion;
  // Read the table back after the reset and compare.
  bool Verify = true;
  // How long to wait for the scale after the reset.
  int64_t ReconnectTimeoutMs = 30000;
};

// Starts a transfer on the transfer's own thread.
class TTableTransferRequest : public TLocalMessage {
  TT_CLASS(TTableTransferRequest, TLocalMessage)

  bool FWrite = false;
  bool FRawFallback = false;
  TTableWriteOptions FOptions;
};

// Stops a running transfer (RequestStop).
class TTableTransferStop : public TLocalMessage {
  TT_CLASS(TTableTransferStop, TLocalMessage)
};

class TTableTransfer : public TMessageHandler {
  TT_CLASS(TTableTransfer, TMessageHandler)

  TTableTransfer() = default;
  ~TTableTransfer() override;

  void SetObserver(ITableTransferObserver* Observer) { FObserver = Observer; }

  // Start on the handler's endpoint thread. False when a transfer is running.
  // RawFallback: a table the model refuses (a write was cut) is read as the image it is, without a
  // data set (Result.Denoms none).
  bool StartRead(bool RawFallback = false);
  bool StartWrite(TTableWriteOptions Options);
  // The same from any thread; a request while a transfer runs ends at once as failed.
  void RequestRead(bool RawFallback = false);
  void RequestWrite(TTableWriteOptions Options);
  // Stops the transfer from any thread: a read at once, a write after the piece in flight; the scale
  // is unlocked and the result says how far it came.
  void RequestStop();

  TTableTransferState State() const { return FState; }
  const TTableTransferResult& Result() const { return FResult; }

  void ProcessMS7391ResponseMessage(TMS7391ResponseMessage* Msg);
  void ProcessPingMessage(TPingMessage* Msg);
  void ProcessTableTransferRequest(TTableTransferRequest* Msg);
  void ProcessTableTransferStop(TTableTransferStop* Msg);

private:
  enum TMode : uint8_t { tmNone, tmRead, tmWrite };

  TMS7391ResponseMessage* NewResponse() const;
  void SetState(TTableTransferState State);
  void Fail(TMS7391CommandState State, std::string Message);
  void Finish();
  void OnChecked();
  // The image to write for the device code; false (and failed) when there is none.
  bool Generate();
  void OnMachineData(const TMS7391ResponseMessage& Msg);
  void OnTable(TMS7391ResponseMessage& Msg);
  void OnVersion(const TMS7391ResponseMessage& Msg);
  void OnImagePiece(const TMS7391ResponseMessage& Msg);
  // Reads the record area and the name and date as they are, from Start on, into FRawImage.
  void StartRawRead(bool ForVerification);
  void ReadImagePiece(int32_t Start);
  void CompareWithScale();
  void VerifyWith(const TBytes& ReadBack);
  void CheckBackupAgainst(const TBytes& ReadBack);
  bool Stopping();
  void WriteNext();
  void SchedulePing(int64_t DelayMs);

  ITableTransferObserver* FObserver = nullptr;
  TMode FMode = tmNone;
  TTableTransferState FState = ttsIdle;
  TTableWriteOptions FOptions;
  TTableTransferResult FResult;
  TBytes FGenerated;
  TBytes FCleared; // what the clearing pieces leave
  TBytes FRawImage;
  bool FRawForVerification = false;
  int32_t FRawExpectedStart = -1;
  int32_t FRawExpectedLength = 0;
  size_t FNextPiece = 0;
  bool FStopRequested = false;
  bool FAwaitingResetState = false; // a stop broke a table read off
  bool FRawFallback = false;
  int32_t FLastPieceLength = 0;
  int64_t FBytesExpected = 0;
  bool FLocked = false;
  bool FFinishAfterUnlock = false;
  bool FSawDisconnect = false;
  int64_t FWaitStarted = 0;
};
