// The table transfer: reading the currency table from the scale and writing a changed one back,
// step by step as the scale handler's responses arrive, with the piece rules of the write, the
// software-version check, a backup of what the scale held, and a read-back after the reset.
#include "scale/TableTransfer.h"

#include "base/Exceptions.h"
#include "base/Format.h"
#include "messaging/Logging.h"
#include "messaging/MessageSystem.h"
#include "platform/DataFolders.h"
#include "platform/Streams.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Handler.h"
#include "scale/MS7391MemoryMap.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

TT_DEFINE_CLASS(TTableTransferRequest)
TT_DEFINE_CLASS(TTableTransferStop)

TT_BEGIN_CLASS(TTableTransfer)
  TT_METHOD(ProcessMS7391ResponseMessage)
  TT_METHOD(ProcessPingMessage)
  TT_METHOD(ProcessTableTransferRequest)
  TT_METHOD(ProcessTableTransferStop)
TT_END_CLASS

namespace {

constexpr int64_t PingIntervalMs = 100;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Utf8(UnicodeStringView S) {
  return UnicodeToUTF8(S);
}

std::string VersionText(double V) {
  return Utf8(Format("%.2f", {V}));
}

// A failed step for people: what was being done, and why it did not work.
std::string FailureText(TMs7391Command Command, TMS7391CommandState State) {
  std::string What;
  switch (Command) {
  case cmdLock: What = "locking the scale"; break;
  case cmdUnlock: What = "unlocking the scale"; break;
  case cmdSetData: What = "writing to the scale"; break;
  case cmdGetData: What = "reading the scale's memory"; break;
  case cmdGetWeightTable: What = "reading the table"; break;
  case cmdVersionSoftware: What = "asking for the software version"; break;
  case cmdHardwareID: What = "asking for the device code"; break;
  case cmdEnableCC:
  case cmdDisableCC: What = "setting the cheque option"; break;
  case cmdReset: What = "restarting the scale"; break;
  default: What = Utf8(CommandName(Command)); break;
  }
  switch (State) {
  case csFailedOnDevice: return What + " failed: the scale refused or did not answer";
  case csFailedWrongState: return What + " failed: the scale was busy with another command";
  case csFailedNotConnected: return What + " failed: the scale is not connected (unplugged or restarting)";
  case csFailedData: return What + " failed: the scale sent malformed data";
  default: return What + " failed";
  }
}

// Creates Path and writes Image to it through the atomic file writer, so a crash never leaves half a
// backup; false when Path exists (a backup is never overwritten). Raises for any other failure.
bool WriteNewFile(const std::filesystem::path& Path, const TBytes& Image) {
  try {
    TAtomicFileStream File(UTF8ToUnicode(Path.string()), 0644);
    File.WriteBuffer(Image.data(), static_cast<int64_t>(Image.size()));
    return File.CommitNew();
  } catch (const EStreamError& E) {
    throw Exception(Format("Cannot write the backup %s: %s", {Path.string(), AnsiStringView(E.what())}));
  }
}

} // namespace

// ---- fit ----------------------------------------------------------------------------------------------

TTableFit CheckTableFit(const IMemDataSet& Denoms, int32_t DeviceCode) {
  TTableFit Fit;
  const TDKTMemoryLayout Layout = MemoryLayoutOf(DeviceCode);
  if (!Denoms || Layout.Packages < 0) return Fit;
  // The order of the image: a denomination that does not fit leaves out those after it as well.
  std::vector<const TDenom7391*> Order;
  for (TMemRecord* R : Denoms->All())
    Order.push_back(static_cast<const TDenom7391*>(R));
  std::stable_sort(Order.begin(), Order.end(), [](const TDenom7391* A, const TDenom7391* B) {
    return TDenom7391::SortDevice(A, B) && !TDenom7391::SortDevice(B, A);
  });
  const int32_t PackageRoom = PackageAreaEnd(Layout) - Layout.Packages;
  int32_t DenomBytes = 0, PackageBytes = 0;
  bool Full = false;
  uint8_t Record[DenomRecordSize];
  for (const TDenom7391* D : Order) {
    if (!D->ToBlob(0, Record)) continue;
    ++Fit.Writable;
    const auto Packages = static_cast<int32_t>(PackageKindsOf(DeviceCode, D->Typ()).size()) * DenomRecordSize;
    if (!Full && DenomBytes + DenomRecordSize <= Layout.Packages && PackageBytes + Packages <= PackageRoom) {
      DenomBytes += DenomRecordSize;
      PackageBytes += Packages;
      ++Fit.Fitting;
    } else {
      Full = true;
    }
  }
  return Fit;
}

// ---- backups ------------------------------------------------------------------------------------------

UnicodeString DefaultBackupFolder() {
  return UTF8ToUnicode((UserDataFolder() / "backups").string());
}

UnicodeString SaveBackupImage(const TBytes& Image, const UnicodeString& Folder, int32_t DeviceCode) {
  const std::filesystem::path Dir(Utf8(Folder));
  std::filesystem::create_directories(Dir);
  const std::string Stem =
      Utf8(Format("table-%d-", {DeviceCode}) + FormatDateTime(u"yyyymmdd-hhnnss", Now()));
  for (int N = 0;; ++N) {
    const std::filesystem::path Path = Dir / (Stem + (N == 0 ? std::string() : "-" + std::to_string(N)) + ".bin");
    if (WriteNewFile(Path, Image)) return UTF8ToUnicode(Path.string());
  }
}

std::string CheckBackupName(const UnicodeString& Path) {
  const std::string Ext = AsciiLowerCase(std::filesystem::path(Utf8(Path)).extension().string());
  if (Ext == ".bin") return {};
  return "the backup " + Utf8(Path) + " must be a weight-table image ending in .bin: a backup holds the scale's "
         "whole image, which only a .bin file keeps";
}

UnicodeString SaveBackupImageAs(const TBytes& Image, const UnicodeString& Path) {
  if (const std::string Why = CheckBackupName(Path); !Why.empty()) throw Exception(UTF8ToUnicode(Why));
  const std::filesystem::path P(Utf8(Path));
  if (P.has_parent_path()) std::filesystem::create_directories(P.parent_path());
  // An existing file is the backup of an earlier attempt (a rerun after a failed write): it holds the
  // table from before that attempt and stays as it is.
  for (int N = 0;; ++N) {
    const std::filesystem::path Name =
        N == 0 ? P : P.parent_path() / (P.stem().string() + "-" + std::to_string(N) + P.extension().string());
    if (WriteNewFile(Name, Image)) return UTF8ToUnicode(Name.string());
  }
}

UnicodeString UnreliableBackupName(const UnicodeString& Path) {
  const std::filesystem::path P(Utf8(Path));
  for (int N = 0;; ++N) {
    const std::filesystem::path Name =
        P.parent_path() / (P.stem().string() + (N == 0 ? std::string() : "-" + std::to_string(N)) + ".unreliable.bin");
    std::error_code Error;
    if (!std::filesystem::exists(Name, Error)) return UTF8ToUnicode(Name.string());
  }
}

UnicodeString TableTransferStateName(TTableTransferState State) {
  static const char16_t* const Names[] = {u"idle",         u"checking",     u"locking",   u"machine data", u"reading table",
                                          u"reading image", u"version",      u"cheque",    u"writing",      u"resetting",
                                          u"waiting for scale", u"verifying", u"unlocking", u"done",
                                          u"failed"};
  return State <= ttsFailed ? UnicodeString(Names[State]) : UnicodeString();
}

// ---- the transfer -------------------------------------------------------------------------------------

TTableTransfer::~TTableTransfer() = default;

TMS7391ResponseMessage* TTableTransfer::NewResponse() const {
  return new TMS7391ResponseMessage(GetID());
}

void TTableTransfer::SetState(TTableTransferState State) {
  FState = State;
  if (FObserver) FObserver->TransferStateChanged(State);
}

void TTableTransfer::SchedulePing(int64_t DelayMs) {
  TMessageTimer::Send(TBaseMessage::CreateReceiver<TPingMessage>(GetID()), DelayMs);
}

bool TTableTransfer::StartRead(bool RawFallback) {
  if (FMode != tmNone) return false;
  FMode = tmRead;
  FRawFallback = RawFallback;
  FResult = TTableTransferResult();
  FLocked = FFinishAfterUnlock = FStopRequested = FAwaitingResetState = false;
  SetState(ttsLocking);
  SchedulePing(PingIntervalMs);
  TMS7391::Lock(NewResponse());
  return true;
}

bool TTableTransfer::StartWrite(TTableWriteOptions Options) {
  if (FMode != tmNone) return false;
  FMode = tmWrite;
  FOptions = std::move(Options);
  FResult = TTableTransferResult();
  FGenerated.clear();
  FCleared.clear();
  FNextPiece = 0;
  FLocked = FFinishAfterUnlock = FStopRequested = FAwaitingResetState = false;
  if (!FOptions.BackupPath.empty() && !FOptions.DryRun) {
    if (const std::string Why = CheckBackupName(FOptions.BackupPath); !Why.empty()) {
      Fail(csSuccess, Why + "; nothing was written");
      return true;
    }
  }
  // The table is checked for the device before the scale is locked: the device code first, asked
  // for when the scale has not told it yet.
  SetState(ttsChecking);
  SchedulePing(PingIntervalMs);
  if (TMS7391::ConnectedDeviceCode() != 0) OnChecked();
  else TMS7391::GetHardwareID(NewResponse());
  return true;
}

void TTableTransfer::RequestRead(bool RawFallback) {
  auto* Msg = TBaseMessage::CreateReceiver<TTableTransferRequest>(GetID());
  Msg->FRawFallback = RawFallback;
  Msg->Send();
}

void TTableTransfer::RequestWrite(TTableWriteOptions Options) {
  auto* Msg = TBaseMessage::CreateReceiver<TTableTransferRequest>(GetID());
  Msg->FWrite = true;
  Msg->FOptions = std::move(Options);
  Msg->Send();
}

void TTableTransfer::RequestStop() {
  TBaseMessage::CreateReceiver<TTableTransferStop>(GetID())->Send();
}

void TTableTransfer::ProcessTableTransferRequest(TTableTransferRequest* Msg) {
  const bool Started = Msg->FWrite ? StartWrite(std::move(Msg->FOptions)) : StartRead(Msg->FRawFallback);
  if (Started || !FObserver) return;
  TTableTransferResult Busy;
  Busy.Message = "a table transfer is running already";
  FObserver->TransferFinished(Busy);
}

void TTableTransfer::ProcessTableTransferStop(TTableTransferStop* /*Msg*/) {
  if (FMode == tmNone || FFinishAfterUnlock || FStopRequested) return;
  // Taken up by the next response: a read stops there, a write after the piece in flight.
  FStopRequested = true;
  FResult.Interrupted = true;
  if (FState == ttsReadingTable || FState == ttsVerifying) {
    // A table read is one command of many reads: it is broken off, and the unlock follows once the
    // handler has resynchronised with the scale (an unlock of an unlocked scale does no harm).
    FAwaitingResetState = true;
    FLocked = true;
    TMS7391::ResetState(NewResponse());
  }
}

// True (and the transfer ends) when a stop was asked for.
bool TTableTransfer::Stopping() {
  if (!FStopRequested || FFinishAfterUnlock) return false;
  if (FMode == tmRead) Fail(csSuccess, "interrupted; the table was not read");
  else if (FNextPiece == 0) Fail(csSuccess, "interrupted; nothing was written");
  else if (FNextPiece < FResult.Pieces.size())
    Fail(csSuccess, "interrupted after " + std::to_string(FResult.BytesWritten) + " of " +
                        std::to_string(FBytesExpected) + " bytes; the table on the scale is partly written");
  else Fail(csSuccess, "interrupted; the table was written but not verified");
  return true;
}

void TTableTransfer::Fail(TMS7391CommandState State, std::string Message) {
  FResult.Success = false;
  FResult.FailedState = State;
  FResult.Message = std::move(Message);
  // Pieces went out and not all of them made it: the scale holds neither table.
  FResult.PartlyWritten =
      FMode == tmWrite && FState == ttsWriting && FNextPiece > 0 && FResult.BytesWritten < FBytesExpected;
  TLogging::Error("Table transfer failed: %s", {AnsiStringView(FResult.Message)});
  // The scale counts nothing while it is locked; it is released when it can be.
  if (FLocked && TMS7391::GetState() != msDisconnected) {
    FFinishAfterUnlock = true;
    SetState(ttsUnlocking);
    TMS7391::Unlock(NewResponse());
    return;
  }
  Finish();
}

void TTableTransfer::Finish() {
  FMode = tmNone;
  SetState(FResult.Success ? ttsDone : ttsFailed);
  if (FObserver) FObserver->TransferFinished(FResult);
}

void TTableTransfer::ProcessMS7391ResponseMessage(TMS7391ResponseMessage* Msg) {
  if (FMode == tmNone) return;
  if (FAwaitingResetState) {
    if (Msg->FCommand != cmdResetState) return; // the answer of the read that was broken off
    FAwaitingResetState = false;
    Stopping();
    return;
  }
  // Once failed, only the unlock's answer counts.
  if (FFinishAfterUnlock && Msg->FCommand != cmdUnlock) return;
  if (Msg->FState != csSuccess) {
    // The reset restarts the scale; losing the connection before its "OK" is what a reset does.
    if (Msg->FCommand == cmdReset && Msg->FState == csFailedNotConnected && FState == ttsResetting) {
      FSawDisconnect = true;
    } else if (Msg->FCommand == cmdGetWeightTable && Msg->FState == csFailedData &&
               ((FState == ttsReadingTable && (FMode == tmWrite || FRawFallback)) || FState == ttsVerifying)) {
      // A table the model cannot read whole (an interrupted write leaves one) is still what the scale
      // holds: compared byte for byte, the write repairs it.
      TLogging::Normal("The table on the scale cannot be read as a table; reading the whole image");
      return StartRawRead(FState == ttsVerifying);
    } else {
      if (Msg->FCommand == cmdUnlock || Msg->FState == csFailedNotConnected) FLocked = false;
      // A lock that went unanswered may still have reached the scale: it is unlocked to be sure.
      else if (Msg->FCommand == cmdLock && Msg->FState == csFailedOnDevice) FLocked = true;
      if (FFinishAfterUnlock) return Finish();
      return Fail(Msg->FState, FailureText(Msg->FCommand, Msg->FState));
    }
  }
  if (Msg->FCommand == cmdLock) FLocked = true;
  if (Msg->FCommand == cmdUnlock) FLocked = false;
  // The reset's answer is followed by the wait for the scale, which takes the stop up.
  if (Msg->FCommand != cmdUnlock && Msg->FCommand != cmdReset && Stopping()) return;
  switch (Msg->FCommand) {
  case cmdHardwareID:
    if (FState == ttsChecking) return OnChecked();
    return;
  case cmdLock:
    if (FState != ttsVerifying) SetState(ttsMachineData);
    return TMS7391::GetMachineData(NewResponse());
  case cmdGetData:
    if (FState == ttsReadingImage) return OnImagePiece(*Msg);
    return OnMachineData(*Msg);
  case cmdGetWeightTable:
    return OnTable(*Msg);
  case cmdVersionSoftware:
    return OnVersion(*Msg);
  case cmdSetData:
    FResult.BytesWritten += FLastPieceLength;
    if (FObserver) FObserver->TransferProgress(FResult.BytesWritten, FBytesExpected);
    return WriteNext();
  case cmdEnableCC:
  case cmdDisableCC:
    SetState(ttsWriting);
    return WriteNext();
  case cmdReset:
    FLocked = false;
    if (!FOptions.Verify) {
      FResult.Success = true;
      return Finish();
    }
    SetState(ttsWaitingForScale);
    FWaitStarted = SteadyMs();
    return;
  case cmdUnlock:
    if (FFinishAfterUnlock) return Finish();
    FResult.Success = true;
    return Finish();
  default:
    return;
  }
}

bool TTableTransfer::Generate() {
  if (FOptions.Image.size() == TableImageSize) {
    if (const std::string Why = CheckTableImage(FOptions.Image, FResult.DeviceCode, FGenerated); !Why.empty()) {
      Fail(csSuccess, Why + "; nothing was written");
      return false;
    }
    return true;
  }
  if (!FOptions.Denoms) {
    Fail(csSuccess, "there is no table to write");
    return false;
  }
  const TTableFit Fit = CheckTableFit(FOptions.Denoms, FResult.DeviceCode);
  if (Fit.Fitting < Fit.Writable) {
    Fail(csSuccess, "the table has " + std::to_string(Fit.Writable) + " denominations, of which the " +
                        std::to_string(FResult.DeviceCode) + " holds only " + std::to_string(Fit.Fitting) +
                        "; nothing was written");
    return false;
  }
  FGenerated = TDenom7391::ToBytes(FOptions.Denoms, FOptions.Timestamp, FResult.DeviceCode);
  if (FGenerated.size() != TableImageSize) {
    Fail(csSuccess, "no table image for device code " + std::to_string(FResult.DeviceCode));
    return false;
  }
  return true;
}

void TTableTransfer::OnChecked() {
  FResult.DeviceCode = TMS7391::ConnectedDeviceCode();
  if (!Generate()) return;
  SetState(ttsLocking);
  TMS7391::Lock(NewResponse());
}

void TTableTransfer::OnMachineData(const TMS7391ResponseMessage& Msg) {
  if (Msg.FData.size() < sizeof(TMS7391MachineData))
    return Fail(csFailedData, "the machine data is shorter than 49 bytes");
  std::memcpy(&FResult.MachineData, Msg.FData.data(), sizeof(TMS7391MachineData));
  FResult.CCEnabled = FResult.MachineData.CCEnabled();
  if (FMode == tmWrite && TMS7391::ConnectedDeviceCode() != FResult.DeviceCode)
    return Fail(csSuccess, "the scale changed while the table was checked; nothing was written");
  FResult.DeviceCode = TMS7391::ConnectedDeviceCode();
  if (FState != ttsVerifying) SetState(ttsReadingTable);
  TMS7391::GetWeightTable(NewResponse());
}

void TTableTransfer::OnTable(TMS7391ResponseMessage& Msg) {
  if (FObserver) FObserver->TransferProgress(TableImageSize, TableImageSize);
  // Package records that do not belong to their denominations are left by a cut write: the bytes
  // around them are read as they are.
  const bool Trusted = PackagesMatchDenominations(Msg.FData, FResult.DeviceCode);
  if (FState == ttsVerifying) {
    if (!Trusted) return StartRawRead(true);
    return VerifyWith(Msg.FData);
  }
  FResult.Image = Msg.FData;
  FResult.Denoms = Msg.FDataset;
  if (FResult.Denoms) FResult.Denoms->SetTimestamp(Msg.FVersion);
  if (FMode == tmRead) {
    SetState(ttsUnlocking);
    return TMS7391::Unlock(NewResponse());
  }
  if (!Trusted) {
    TLogging::Normal("The package records on the scale do not match its denominations; reading the whole image");
    return StartRawRead(false);
  }
  CompareWithScale();
}

void TTableTransfer::StartRawRead(bool ForVerification) {
  FRawForVerification = ForVerification;
  FRawImage.assign(TableImageSize, 0);
  SetState(ForVerification ? ttsVerifying : ttsReadingImage);
  FState = ttsReadingImage; // the pieces arrive as memory reads
  ReadImagePiece(0);
}

// Only the areas a table read covers: the records up to the end of the package area, and the name
// and date. What lies between belongs to the device (the 7363 keeps its machine data there, the 7377
// its overlays) and is never written.
void TTableTransfer::ReadImagePiece(int32_t Start) {
  const int32_t RecordsEnd = PackageAreaEnd(MemoryLayoutOf(FResult.DeviceCode));
  if (Start >= RecordsEnd && Start < RegionNameAddress) Start = RegionNameAddress;
  const int32_t End = Start < RecordsEnd ? RecordsEnd : TableImageSize;
  const int32_t Length = std::min<int32_t>(240, End - Start);
  FRawExpectedStart = Start;
  FRawExpectedLength = Length;
  TMS7391::GetData(static_cast<uint16_t>(Start), static_cast<uint16_t>(Length), NewResponse());
}

void TTableTransfer::OnImagePiece(const TMS7391ResponseMessage& Msg) {
  // The scale names the range it answers; another range would land in the wrong place.
  if (Msg.FStart != FRawExpectedStart || static_cast<int32_t>(Msg.FData.size()) != FRawExpectedLength)
    return Fail(csFailedData, "the scale answered the memory range " + std::to_string(Msg.FStart) + "+" +
                                  std::to_string(Msg.FData.size()) + " for " + std::to_string(FRawExpectedStart) +
                                  "+" + std::to_string(FRawExpectedLength));
  const auto End = static_cast<int32_t>(Msg.FStart + Msg.FData.size());
  std::copy(Msg.FData.begin(), Msg.FData.end(), FRawImage.begin() + Msg.FStart);
  if (FObserver) FObserver->TransferProgress(End, TableImageSize);
  if (End < TableImageSize) return ReadImagePiece(End);
  if (FRawForVerification) {
    FState = ttsVerifying;
    return VerifyWith(FRawImage);
  }
  FResult.Image = FRawImage;
  if (FMode == tmRead) {
    SetState(ttsUnlocking);
    return TMS7391::Unlock(NewResponse());
  }
  CompareWithScale();
}

void TTableTransfer::CompareWithScale() {
  FResult.Pieces = PlanWritePieces(FResult.Image, FGenerated, FResult.DeviceCode, FCleared);
  FNextPiece = 0;
  FBytesExpected = 0;
  for (const TWritePiece& P : FResult.Pieces)
    FBytesExpected += P.Length;
  if (FOptions.DryRun) {
    SetState(ttsUnlocking);
    return TMS7391::Unlock(NewResponse());
  }
  SetState(ttsVersion);
  TMS7391::GetSoftwareVersion(NewResponse());
}

// After the write every byte it left alone is as it was: where the backup says otherwise, the backup
// read was damaged. The first backup is kept under a name that says so, and the backup is mended with
// the bytes the verification read.
void TTableTransfer::CheckBackupAgainst(const TBytes& ReadBack) {
  if (FResult.BackupPath.empty() || ReadBack.size() != FResult.Image.size()) return;
  std::vector<bool> Written(TableImageSize, false);
  for (const TWritePiece& P : FResult.Pieces)
    std::fill(Written.begin() + P.Start, Written.begin() + P.Start + P.Length, true);
  TBytes Mended = FResult.Image;
  int32_t Differing = 0;
  for (int32_t I = 0; I < WriteCompareEnd; ++I)
    if (!Written[I] && Mended[I] != ReadBack[I]) {
      Mended[I] = ReadBack[I];
      ++Differing;
    }
  if (Differing == 0) return;
  TLogging::Error("The backup differs from the scale in %d bytes the write left alone", {Differing});
  FResult.BackupUnreliable = true;
  try {
    const UnicodeString Unreliable = UnreliableBackupName(FResult.BackupPath);
    std::filesystem::rename(Utf8(FResult.BackupPath), Utf8(Unreliable));
    FResult.UnreliableBackupPath = Unreliable;
    if (!WriteNewFile(Utf8(FResult.BackupPath), Mended))
      FResult.BackupPath = SaveBackupImageAs(Mended, FResult.BackupPath);
  } catch (const std::exception& E) {
    TLogging::Error("The mended backup could not be saved: %s", {AnsiStringView(E.what())});
  }
}

void TTableTransfer::VerifyWith(const TBytes& ReadBack) {
  CheckBackupAgainst(ReadBack);
  const std::string Unreliable =
      FResult.BackupUnreliable ? "; the first backup read was damaged and is kept as " +
                                     Utf8(FResult.UnreliableBackupPath) + ", the backup holds the bytes read since"
                               : "";
  const auto Mismatch = std::mismatch(FGenerated.begin(), FGenerated.begin() + WriteCompareEnd, ReadBack.begin(),
                                      ReadBack.begin() + WriteCompareEnd);
  if (Mismatch.first != FGenerated.begin() + WriteCompareEnd)
    return Fail(csSuccess, "the table read back differs from the one written at offset " +
                               std::to_string(Mismatch.first - FGenerated.begin()) + Unreliable);
  if (FResult.BackupUnreliable) FResult.Message = "the backup was not reliable" + Unreliable;
  FResult.Verified = true;
  FResult.Success = true;
  FFinishAfterUnlock = true;
  SetState(ttsUnlocking);
  TMS7391::Unlock(NewResponse());
}

void TTableTransfer::OnVersion(const TMS7391ResponseMessage& Msg) {
  FResult.SoftwareVersion = Msg.FVersion;
  double Required = FOptions.RequiredVersion ? FOptions.RequiredVersion(FResult.DeviceCode) : 1.0;
  if (!(Required > 0)) Required = 1.0;
  // Versions are hundredths; compared as such, so that 2.91 is not below a required 2.91.
  if (std::llround(Msg.FVersion * 100) < std::llround(Required * 100)) {
    const bool Anyway = FObserver && FObserver->VersionTooOld(FResult.DeviceCode, Required, Msg.FVersion);
    if (!Anyway)
      return Fail(csSuccess, "device " + std::to_string(FResult.DeviceCode) + " needs software version " +
                                 VersionText(Required) + ", the scale has " + VersionText(Msg.FVersion) +
                                 "; nothing was written");
  }
  MessageSystem->DebugOut("%.2f", {Msg.FVersion});
  try {
    FResult.BackupPath = !FOptions.BackupPath.empty()
                             ? SaveBackupImageAs(FResult.Image, FOptions.BackupPath)
                             : SaveBackupImage(FResult.Image,
                                               FOptions.BackupFolder.empty() ? DefaultBackupFolder()
                                                                             : FOptions.BackupFolder,
                                               FResult.DeviceCode);
  } catch (const std::exception& E) {
    return Fail(csSuccess, std::string("no backup, nothing was written: ") + E.what());
  }
  SetState(ttsCheque);
  const bool CC = FOptions.CC.value_or(FResult.CCEnabled);
  if (CC) TMS7391::EnableCC(NewResponse());
  else TMS7391::DisableCC(NewResponse());
}

void TTableTransfer::WriteNext() {
  if (FNextPiece < FResult.Pieces.size()) {
    const TWritePiece& P = FResult.Pieces[FNextPiece++];
    const TBytes& Source = P.Clearing ? FCleared : FGenerated;
    const TBytes Data(Source.begin() + P.Start, Source.begin() + P.Start + P.Length);
    FLastPieceLength = P.Length;
    return TMS7391::SetData(static_cast<uint16_t>(P.Start), Data, NewResponse());
  }
  SetState(ttsResetting);
  FSawDisconnect = false;
  TMS7391::Reset(NewResponse());
}

void TTableTransfer::ProcessPingMessage(TPingMessage* /*Msg*/) {
  if (FMode == tmNone) return;
  SchedulePing(PingIntervalMs);
  if (FState == ttsReadingTable || FState == ttsVerifying) {
    // The composed read shows the address it reads in the status description ("R0F00F0").
    const UnicodeString D = TMS7391::LastCommandDescription();
    if (D.size() == 7 && D[0] == u'R' && FObserver) {
      const int64_t Address = std::strtol(Utf8(D.substr(1, 4)).c_str(), nullptr, 16);
      FObserver->TransferProgress(Address, TableImageSize);
    }
  }
  if (FState != ttsWaitingForScale) return;
  // Nothing is in flight while the scale restarts: a stop ends the wait (the table is written).
  if (FStopRequested) return Fail(csSuccess, "interrupted; the table was written but not verified");
  const TMS7391MachineState S = TMS7391::GetState();
  if (S == msDisconnected) FSawDisconnect = true;
  if (FSawDisconnect && S == msReady) {
    SetState(ttsVerifying);
    FLocked = false;
    TMS7391::Lock(NewResponse());
    return;
  }
  if (SteadyMs() - FWaitStarted > FOptions.ReconnectTimeoutMs)
    Fail(csFailedNotConnected, "the scale did not come back after the reset; the table was written but not verified");
}
