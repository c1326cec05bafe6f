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

TT_BEGIN_CLASS(TTableTransfer)
  TT_METHOD(ProcessMS7391ResponseMessage)
  TT_METHOD(ProcessPingMessage)
  TT_METHOD(ProcessTableTransferRequest)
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

// ---- pieces ---------------------------------------------------------------------------------------------

bool NextWritePiece(const TBytes& Read, const TBytes& Generated, int32_t& Position, TWritePiece& Piece) {
  TT_ASSERT(Read.size() == Generated.size());
  const auto Size = static_cast<int32_t>(Read.size());
  const int32_t Limit = std::min(WriteCompareEnd, Size);
  int32_t Start = std::max(Position, 0);
  while (Start < Limit && Read[Start] == Generated[Start])
    ++Start;
  if (Start >= Limit) {
    Position = WriteCompareEnd;
    return false;
  }
  int32_t End = std::min({Start + 54, WriteCompareEnd, Start | 63, Size - 1});
  while (End > Start && Read[End] == Generated[End])
    --End;
  Piece = {Start, End - Start + 1};
  Position = End + 1;
  return true;
}

std::vector<TWritePiece> ComputeWritePieces(const TBytes& Read, const TBytes& Generated) {
  std::vector<TWritePiece> Pieces;
  int32_t Position = 0;
  TWritePiece P;
  while (NextWritePiece(Read, Generated, Position, P))
    Pieces.push_back(P);
  return Pieces;
}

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

void SaveBackupImageAs(const TBytes& Image, const UnicodeString& Path) {
  const std::filesystem::path P(Utf8(Path));
  if (P.has_parent_path()) std::filesystem::create_directories(P.parent_path());
  if (!WriteNewFile(P, Image))
    throw Exception(Format("The backup %s exists already; a backup never replaces a file", {P.string()}));
}

UnicodeString TableTransferStateName(TTableTransferState State) {
  static const char16_t* const Names[] = {u"idle",         u"locking",   u"machine data", u"reading table",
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

bool TTableTransfer::StartRead() {
  if (FMode != tmNone) return false;
  FMode = tmRead;
  FResult = TTableTransferResult();
  FLocked = FFinishAfterUnlock = false;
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
  FWritePosition = 0;
  FLocked = FFinishAfterUnlock = false;
  SetState(ttsLocking);
  SchedulePing(PingIntervalMs);
  TMS7391::Lock(NewResponse());
  return true;
}

void TTableTransfer::RequestRead() {
  TBaseMessage::CreateReceiver<TTableTransferRequest>(GetID())->Send();
}

void TTableTransfer::RequestWrite(TTableWriteOptions Options) {
  auto* Msg = TBaseMessage::CreateReceiver<TTableTransferRequest>(GetID());
  Msg->FWrite = true;
  Msg->FOptions = std::move(Options);
  Msg->Send();
}

void TTableTransfer::ProcessTableTransferRequest(TTableTransferRequest* Msg) {
  const bool Started = Msg->FWrite ? StartWrite(std::move(Msg->FOptions)) : StartRead();
  if (Started || !FObserver) return;
  TTableTransferResult Busy;
  Busy.Message = "a table transfer is running already";
  FObserver->TransferFinished(Busy);
}

void TTableTransfer::Fail(TMS7391CommandState State, std::string Message) {
  FResult.Success = false;
  FResult.FailedState = State;
  FResult.Message = std::move(Message);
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
  if (Msg->FState != csSuccess) {
    // The reset restarts the scale; losing the connection before its "OK" is what a reset does.
    if (Msg->FCommand == cmdReset && Msg->FState == csFailedNotConnected && FState == ttsResetting) {
      FSawDisconnect = true;
    } else if (Msg->FCommand == cmdGetWeightTable && Msg->FState == csFailedData && FMode == tmWrite &&
               FState == ttsReadingTable) {
      // A table the model cannot read whole (an interrupted write leaves one) is still what the scale
      // holds: compared byte for byte, the write repairs it.
      TLogging::Normal("The table on the scale cannot be read as a table; comparing the whole image");
      SetState(ttsReadingImage);
      FResult.Image.assign(TableImageSize, 0);
      return ReadImagePiece(0);
    } else {
      if (Msg->FCommand == cmdUnlock || Msg->FState == csFailedNotConnected) FLocked = false;
      if (FFinishAfterUnlock) return Finish();
      return Fail(Msg->FState,
                  Utf8(CommandName(Msg->FCommand)) + " failed: " + Utf8(CommandStateName(Msg->FState)));
    }
  }
  switch (Msg->FCommand) {
  case cmdLock:
    FLocked = true;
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
    FLocked = false;
    if (FFinishAfterUnlock) return Finish();
    FResult.Success = true;
    return Finish();
  default:
    return;
  }
}

void TTableTransfer::OnMachineData(const TMS7391ResponseMessage& Msg) {
  if (Msg.FData.size() < sizeof(TMS7391MachineData))
    return Fail(csFailedData, "the machine data is shorter than 49 bytes");
  std::memcpy(&FResult.MachineData, Msg.FData.data(), sizeof(TMS7391MachineData));
  FResult.CCEnabled = FResult.MachineData.CCEnabled();
  FResult.DeviceCode = TMS7391::ConnectedDeviceCode();
  if (FMode == tmWrite && FState != ttsVerifying) {
    if (FOptions.Image.size() == TableImageSize) {
      FGenerated = FOptions.Image;
    } else {
      if (!FOptions.Denoms) return Fail(csSuccess, "there is no table to write");
      const TTableFit Fit = CheckTableFit(FOptions.Denoms, FResult.DeviceCode);
      if (Fit.Fitting < Fit.Writable)
        return Fail(csSuccess, "the table has " + std::to_string(Fit.Writable) + " denominations, of which the " +
                                   std::to_string(FResult.DeviceCode) + " holds only " +
                                   std::to_string(Fit.Fitting) + "; nothing was written");
      FGenerated = TDenom7391::ToBytes(FOptions.Denoms, FOptions.Timestamp, FResult.DeviceCode);
      if (FGenerated.size() != TableImageSize)
        return Fail(csSuccess, "no table image for device code " + std::to_string(FResult.DeviceCode));
    }
  }
  if (FState != ttsVerifying) SetState(ttsReadingTable);
  TMS7391::GetWeightTable(NewResponse());
}

void TTableTransfer::OnTable(TMS7391ResponseMessage& Msg) {
  if (FObserver) FObserver->TransferProgress(TableImageSize, TableImageSize);
  if (FState == ttsVerifying) {
    const auto Mismatch = std::mismatch(FGenerated.begin(), FGenerated.begin() + WriteCompareEnd, Msg.FData.begin(),
                                        Msg.FData.begin() + WriteCompareEnd);
    if (Mismatch.first != FGenerated.begin() + WriteCompareEnd)
      return Fail(csSuccess, "the table read back differs from the one written at offset " +
                                 std::to_string(Mismatch.first - FGenerated.begin()));
    FResult.Verified = true;
    FResult.Success = true;
    FFinishAfterUnlock = true;
    SetState(ttsUnlocking);
    return TMS7391::Unlock(NewResponse());
  }
  FResult.Image = Msg.FData;
  FResult.Denoms = Msg.FDataset;
  if (FResult.Denoms) FResult.Denoms->SetTimestamp(Msg.FVersion);
  if (FMode == tmRead) {
    SetState(ttsUnlocking);
    return TMS7391::Unlock(NewResponse());
  }
  CompareWithScale();
}

// Only the areas a table read covers: the records up to the end of the package area, and the name
// and date. What lies between belongs to the device (the 7363 keeps its machine data there, the 7377
// its overlays) and is never written.
void TTableTransfer::ReadImagePiece(int32_t Start) {
  const int32_t RecordsEnd = PackageAreaEnd(MemoryLayoutOf(FResult.DeviceCode));
  if (Start >= RecordsEnd && Start < RegionNameAddress) Start = RegionNameAddress;
  const int32_t End = Start < RecordsEnd ? RecordsEnd : TableImageSize;
  const int32_t Length = std::min<int32_t>(240, End - Start);
  TMS7391::GetData(static_cast<uint16_t>(Start), static_cast<uint16_t>(Length), NewResponse());
}

void TTableTransfer::OnImagePiece(const TMS7391ResponseMessage& Msg) {
  const auto End = static_cast<int32_t>(Msg.FStart + Msg.FData.size());
  if (Msg.FData.empty() || End > TableImageSize) return Fail(csFailedData, "a memory block outside the table image");
  std::copy(Msg.FData.begin(), Msg.FData.end(), FResult.Image.begin() + Msg.FStart);
  if (FObserver) FObserver->TransferProgress(End, TableImageSize);
  if (End < TableImageSize) return ReadImagePiece(End);
  CompareWithScale();
}

void TTableTransfer::CompareWithScale() {
  FResult.Pieces = ComputeWritePieces(FResult.Image, FGenerated);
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
                             ? (SaveBackupImageAs(FResult.Image, FOptions.BackupPath), FOptions.BackupPath)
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
  TWritePiece P;
  if (NextWritePiece(FResult.Image, FGenerated, FWritePosition, P)) {
    const TBytes Data(FGenerated.begin() + P.Start, FGenerated.begin() + P.Start + P.Length);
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
