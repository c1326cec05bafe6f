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

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One SetData of a write: Length bytes of the new image from Start.
struct TWritePiece {
  int32_t Start = 0;
  int32_t Length = 0;
  bool operator==(const TWritePiece&) const = default;
};

// Offsets of the image that a write compares; 32766 and 32767 are only written as part of a piece.
inline constexpr int32_t WriteCompareEnd = 32766;

// The next piece from Position on: the first differing offset below 32766 starts it; it ends at most
// 54 bytes later, at 32766 and at the end of its 64-byte block, and then back over equal bytes. False
// (and Position := 32766) when nothing differs any more; else Position := the byte after the piece.
bool NextWritePiece(const TBytes& Read, const TBytes& Generated, int32_t& Position, TWritePiece& Piece);
// Every piece of a write, in the order sent.
std::vector<TWritePiece> ComputeWritePieces(const TBytes& Read, const TBytes& Generated);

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
// Writes Image to exactly Path; raises when Path exists.
void SaveBackupImageAs(const TBytes& Image, const UnicodeString& Path);

enum TTableTransferState : uint8_t {
  ttsIdle,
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
  TTableWriteOptions FOptions;
};

class TTableTransfer : public TMessageHandler {
  TT_CLASS(TTableTransfer, TMessageHandler)

  TTableTransfer() = default;
  ~TTableTransfer() override;

  void SetObserver(ITableTransferObserver* Observer) { FObserver = Observer; }

  // Start on the handler's endpoint thread. False when a transfer is running.
  bool StartRead();
  bool StartWrite(TTableWriteOptions Options);
  // The same from any thread; a request while a transfer runs ends at once as failed.
  void RequestRead();
  void RequestWrite(TTableWriteOptions Options);

  TTableTransferState State() const { return FState; }
  const TTableTransferResult& Result() const { return FResult; }

  void ProcessMS7391ResponseMessage(TMS7391ResponseMessage* Msg);
  void ProcessPingMessage(TPingMessage* Msg);
  void ProcessTableTransferRequest(TTableTransferRequest* Msg);

private:
  enum TMode : uint8_t { tmNone, tmRead, tmWrite };

  TMS7391ResponseMessage* NewResponse() const;
  void SetState(TTableTransferState State);
  void Fail(TMS7391CommandState State, std::string Message);
  void Finish();
  void OnMachineData(const TMS7391ResponseMessage& Msg);
  void OnTable(TMS7391ResponseMessage& Msg);
  void OnVersion(const TMS7391ResponseMessage& Msg);
  void OnImagePiece(const TMS7391ResponseMessage& Msg);
  void ReadImagePiece(int32_t Start);
  void CompareWithScale();
  void WriteNext();
  void SchedulePing(int64_t DelayMs);

  ITableTransferObserver* FObserver = nullptr;
  TMode FMode = tmNone;
  TTableTransferState FState = ttsIdle;
  TTableWriteOptions FOptions;
  TTableTransferResult FResult;
  TBytes FGenerated;
  int32_t FWritePosition = 0;
  int32_t FLastPieceLength = 0;
  int64_t FBytesExpected = 0;
  bool FLocked = false;
  bool FFinishAfterUnlock = false;
  bool FSawDisconnect = false;
  int64_t FWaitStarted = 0;
};
