// The facade TMS7391: the class operations through which any thread asks the scale handler for work.
// Each builds a TMS7391CmdMessage for SID_MS7391 after a short pause of the calling thread; the
// operations that depend on the connected scale (hardware ID, cheque option, machine data) answer at
// once or stack themselves on the request that makes the scale known.
#include "scale/MS7391Handler.h"

#include "base/Exceptions.h"
#include "base/Format.h"
#include "messaging/Logging.h"
#include "scale/MS7391MemoryMap.h"

#include <chrono>
#include <thread>

void TMS7391::SendCommand(TMs7391Command Command, TMS7391ResponseMessage* Response, TMS7391Key Key, uint16_t Start,
                          uint16_t Length, TBytes Data) {
  // The response is owned from here on, so it is deleted if the argument check below throws
  // instead of being leaked.
  std::unique_ptr<TMS7391ResponseMessage> Owned(Response);
  auto Cmd = std::make_unique<TMS7391CmdMessage>();
  Cmd->FCommand = Command;
  Cmd->FKey = Key;
  Cmd->FStart = Start;
  Cmd->FLength = Length;
  Cmd->FData = std::move(Data);
  // Checked here, on the caller's thread, so that a wrong call fails where it was made.
  if (const std::string Why = CheckCommandArguments(*Cmd); !Why.empty()) throw ERangeError(std::string_view(Why));
  // Every command waits CommandPauseMs on the calling thread before it is sent, so a caller
  // issuing commands in a row is slowed down on its own thread, not the handler.
  std::this_thread::sleep_for(std::chrono::milliseconds(CommandPauseMs));
  // A null Response, as KeepLocked passes, sends the command with nothing to answer. Otherwise the
  // response is stamped with the command so its answer names what was asked.
  if (Owned) Owned->FCommand = Command;
  Cmd->FResponse = std::move(Owned);
  // The message leaves the unique_ptr here and is sent to SID_MS7391; the handler answers through
  // the response carried in FResponse.
  Cmd.release()->Send();
}

// Answers the requester on the spot without asking the scale. A null Response means nobody asked,
// so nothing is sent.
void TMS7391::AnswerAt(TMS7391ResponseMessage* Response, TMs7391Command Command, TMS7391CommandState State,
                       double Version) {
  if (!Response) return;
  Response->FCommand = Command;
  Response->FState = State;
  Response->FVersion = Version;
  Response->Send();
}

// The requester is wrapped in a fresh response addressed to SID_MS7391, which takes ownership of
// it. Intermediate is issued with that wrapper. When its answer arrives, the handler's
// ResumeStacked runs Resume again with the requester, or answers it with the failure.
void TMS7391::StackOn(TMs7391Command Resume, TMS7391ResponseMessage* Response,
                      void (*Intermediate)(TMS7391ResponseMessage*)) {
  auto Stacked = std::make_unique<TMS7391ResponseMessage>(SID_MS7391);
  Stacked->FStackedCommand = Resume;
  Stacked->FStackedResponse.reset(Response);
  Intermediate(Stacked.release());
}

void TMS7391::GetSoftwareVersion(TMS7391ResponseMessage* Response) {
  SendCommand(cmdVersionSoftware, Response);
}

void TMS7391::GetWeightTableVersion(TMS7391ResponseMessage* Response) {
  SendCommand(cmdVersionWeightTable, Response);
}

void TMS7391::GetDisplay(TMS7391ResponseMessage* Response) {
  SendCommand(cmdDisplay, Response);
}

void TMS7391::Lock(TMS7391ResponseMessage* Response) {
  SendCommand(cmdLock, Response);
}

void TMS7391::Unlock(TMS7391ResponseMessage* Response) {
  SendCommand(cmdUnlock, Response);
}

void TMS7391::ClearCount(TMS7391ResponseMessage* Response) {
  SendCommand(cmdClearCount, Response);
}

void TMS7391::ClearCurrentCount(TMS7391ResponseMessage* Response) {
  SendCommand(cmdClearCurrentCount, Response);
}

void TMS7391::Reset(TMS7391ResponseMessage* Response) {
  SendCommand(cmdReset, Response);
}

void TMS7391::ResetState(TMS7391ResponseMessage* Response) {
  SendCommand(cmdResetState, Response);
}

void TMS7391::KeyPress(TMS7391Key Key, TMS7391ResponseMessage* Response) {
  SendCommand(cmdKeyPress, Response, Key);
}

void TMS7391::GetData(uint16_t Start, uint16_t Length, TMS7391ResponseMessage* Response) {
  SendCommand(cmdGetData, Response, kMENU, Start, Length);
}

void TMS7391::SetData(uint16_t Start, const TBytes& Data, TMS7391ResponseMessage* Response) {
  // The write length is the size of Data, narrowed to 16 bits.
  SendCommand(cmdSetData, Response, kMENU, Start, static_cast<uint16_t>(Data.size()), Data);
}

void TMS7391::LiveCountStart(TMS7391ResponseMessage* Response) {
  SendCommand(cmdLiveCountStart, Response);
}

void TMS7391::LiveCountStop(TMS7391ResponseMessage* Response) {
  SendCommand(cmdLiveCountStop, Response);
}

void TMS7391::KeepLocked(bool Keeplocked) {
  // No response is attached; the handler only records the keep-locked choice.
  SendCommand(Keeplocked ? cmdKeepLockedOn : cmdKeepLockedOff, nullptr);
}

void TMS7391::GetWeightTable(TMS7391ResponseMessage* Response) {
  TT_ASSERT(Response);
  // Packages is used as the read length from address 0. A layout whose Packages is zero or
  // negative is answered as failed without a read.
  const TDKTMemoryLayout Layout = GetMemoryLayout();
  // Without a layout the read would have no length and the image no shape: nothing is sent.
  if (Layout.Packages <= 0) return AnswerAt(Response, cmdGetWeightTable, csFailedOnDevice);
  SendCommand(cmdGetWeightTable, Response, kMENU, 0, static_cast<uint16_t>(Layout.Packages));
}

// Owned before the range check so that a throw still frees the response.
void TMS7391::GetCount(uint8_t CountID, TMS7391ResponseMessage* Response) {
  std::unique_ptr<TMS7391ResponseMessage> Owned(Response);
  TT_ASSERT(Response);
  if (CountID > LastWholeCountBlock)
    throw ERangeError(Format("Count block %d runs past the end of memory; blocks 0 to %d can be read",
                             {CountID, LastWholeCountBlock}));
  // One message asks for the whole block from GetStartOfCount. The handler splits it into reads of
  // at most CountReadSize bytes.
  SendCommand(cmdGetCount, Owned.release(), kMENU, GetStartOfCount(CountID), CountBlockSize);
}

void TMS7391::GetHardwareID(TMS7391ResponseMessage* Response) {
  switch (GetProtocolMode()) {
  case pm7391:
    // The old protocol has no hardware-ID command: the scale is a 7391.
    return AnswerAt(Response, cmdHardwareID, csSuccess, 7391.0);
  case pm7363AndAbove:
    return SendCommand(cmdHardwareID, Response);
  case pmUnknown:
    // Stamped so that a failure answer of the stacked request still names the hardware-ID command.
    if (Response) Response->FCommand = cmdHardwareID;
    // With the protocol mode unknown, the software version is read first. Once it has answered,
    // GetHardwareID runs again, and it fails if the mode is still unknown.
    return StackOn(cmdHardwareID, Response, &GetSoftwareVersion);
  }
}

void TMS7391::EnableCC(TMS7391ResponseMessage* Response) {
  const int32_t Code = ConnectedDeviceCode();
  // A code of 0 means no device is known yet. The hardware ID is asked for first, and that request
  // may itself stack on the software version, so two levels can be pending.
  if (Code == 0) {
    if (Response) Response->FCommand = cmdEnableCC;
    return StackOn(cmdEnableCC, Response, &GetHardwareID);
  }
  // On these two models the cheque option needs no command and is reported as done.
  if (Code == 7363 || Code == 7377) {
    TLogging::Verbose("%d: Enable CC not relevant.", {Code});
    return AnswerAt(Response, cmdEnableCC, csSuccess);
  }
  if (Code == 7391) return SendCommand(cmdEnableCC, Response);
  // Any other known code is answered as a device failure.
  AnswerAt(Response, cmdEnableCC, csFailedOnDevice);
}

void TMS7391::DisableCC(TMS7391ResponseMessage* Response) {
  const int32_t Code = ConnectedDeviceCode();
  if (Code == 0) {
    if (Response) Response->FCommand = cmdDisableCC;
    return StackOn(cmdDisableCC, Response, &GetHardwareID);
  }
  if (Code == 7363 || Code == 7377) {
    TLogging::Verbose("%d: Disable CC not relevant.", {Code});
    return AnswerAt(Response, cmdDisableCC, csSuccess);
  }
  if (Code == 7391) return SendCommand(cmdDisableCC, Response);
  AnswerAt(Response, cmdDisableCC, csFailedOnDevice);
}

void TMS7391::GetMachineData(TMS7391ResponseMessage* Response) {
  const int32_t Code = ConnectedDeviceCode();
  if (Code == 0) {
    // The requester is stamped with cmdGetData, the command its final answer carries, while the
    // stacked command stays cmdGetMachineData.
    if (Response) Response->FCommand = cmdGetData;
    return StackOn(cmdGetMachineData, Response, &GetHardwareID);
  }
  const int32_t Address = MachineDataAddress(Code);
  // A negative address means the device code has no machine data.
  if (Address < 0) {
    TLogging::Error("Unknown device ID %d: no machine data", {Code});
    return AnswerAt(Response, cmdGetData, csFailedOnDevice);
  }
  GetData(static_cast<uint16_t>(Address), MachineDataLength, Response);
}

IMemDataSet TMS7391::CreateCountDataset(TDateTime DT) {
  IMemDataSet DS = CreateDataSet(u"Count", u"ID:int#Name:str;Typ:byte;Version:byte;Denom:i64;Count:int;"
                                           u"PackageCount:int;Manual:int",
                                 nullptr, DT);
  // Four fixed rows with negative IDs come before any stored counts; only their ID and name are
  // filled.
  DS->AddRecord({-1, u"???"});
  DS->AddRecord({-2, u"Reference"});
  DS->AddRecord({-3, u"Total"});
  DS->AddRecord({-4, u"Bank"});
  return DS;
}
