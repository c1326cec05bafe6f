// The messages between requesters and the scale handler: the command message the facade TMS7391
// builds and the response message every request carries, with the commands, outcomes and key names
// of the scale's command set.
#pragma once

#include "base/Text.h"
#include "dataset/MemDataSet.h"
#include "platform/Streams.h"
#include "messaging/MessageRTTI.h"
#include "messaging/Messages.h"
#include "scale/MS7391Records.h"

#include <cstdint>
#include <cstring>
#include <memory>

enum TMs7391Command : uint8_t {
  cmdVersionSoftware,
  cmdVersionWeightTable,
  cmdDisplay,
  cmdLock,
  cmdUnlock,
  cmdClearCount,
  cmdClearCurrentCount,
  cmdEnableCC,
  cmdDisableCC,
  cmdKeyPress,
  cmdGetData,
  cmdSetData,
  cmdReset,
  cmdLiveCountStart,
  cmdLiveCountStop,
  cmdLiveCountError,
  cmdResetState,
  cmdCountLine,
  cmdRefBank,
  cmdHardwareID,
  cmdGetCount,
  cmdGetWeightTable,
  cmdGetMachineData,
  cmdKeepLockedOn,
  cmdKeepLockedOff,
};
inline constexpr int MS7391CommandCount = cmdKeepLockedOff + 1;

// The outcome a response carries.
enum TMS7391CommandState : uint8_t {
  csInProcess,
  csSuccess,
  csFailedOnDevice,
  csFailedWrongState,
  csFailedNotConnected,
  csFailedData,
};

// The key byte of a key press is the ordinal.
enum TMS7391Key : uint8_t {
  kMENU,
  kITEM,
  kCLR,
  kRIGHT,
  kOK,
  kLEFT,
  kPOWER,
  kFunction_key,
  kBACK,
  kSEVEN,
  kEIGHT,
  kNINE,
  kFOUR,
  kFIVE,
  kSIX,
  kONE,
  kTWO,
  kTHREE,
  kZERO,
  kDECIMAL,
  kNEW,
  kCUR,
  kPRINT,
  kSCALE,
  kBANK,
  kSEND,
  kTARE,
  kREF,
  kMS,
  kTIME,
  kNEXT,
  kMR,
};
inline constexpr int MS7391KeyCount = kMR + 1;

// The enumeration names as written ("cmdLock", "csSuccess", "kMENU").
UnicodeString CommandName(TMs7391Command Command);
UnicodeString CommandStateName(TMS7391CommandState State);
UnicodeString KeyName(TMS7391Key Key);
// The key whose name without its leading "k" is Name, in any case ("menu", "Function_key"); false
// when there is none.
bool TryKeyByName(UnicodeStringView Name, TMS7391Key& Key);

// Copies a plain wire record property: the generic copier refuses record kinds because a record may
// hold managed members, but the scale's records are trivially copyable bytes.
template <class T> class TWireRecordProperty final : public TCustomProperty {
public:
  static_assert(std::is_trivially_copyable_v<T>);
  const char* Name() const noexcept override { return "TWireRecordProperty"; }
  void Copy(const void* SrcField, void* DstField) const override { std::memcpy(DstField, SrcField, sizeof(T)); }
  static const TWireRecordProperty& Instance() {
    static const TWireRecordProperty P;
    return P;
  }
};

class TMS7391ResponseMessage : public TBaseMessage {
  TT_CLASS(TMS7391ResponseMessage, TBaseMessage)

  TMS7391ResponseMessage() = default;
  explicit TMS7391ResponseMessage(const TGUID& AReceiver) : TBaseMessage(AReceiver) {}

  // A copy of every exposed field: the records, the data and the data-set reference (shared). A
  // stacked request stays with the original.
  TMS7391ResponseMessage* Clone() const override;

  // Data as a stored count block when this is the successful answer of cmdGetCount, else null.
  const TCountBlock7391* Count() const;

  TMS7391CommandState FState = csInProcess;
  TMs7391Command FCommand = cmdVersionSoftware;
  double FVersion = 0;
  TMS7391Display FDisplay{};
  TCountRecord7391Live FCount{};
  TRefBankRecordLive FRefBank{};
  TBytes FData;
  uint16_t FStart = 0;
  IMemDataSet FDataset;

  // A request stacked on this intermediate response: the command to resume and the requester's
  // response, which this message owns until the handler resumes it.
  TMs7391Command FStackedCommand = cmdVersionSoftware;
  std::unique_ptr<TMS7391ResponseMessage> FStackedResponse;
};

class TMS7391CmdMessage : public TBaseMessage {
  TT_CLASS(TMS7391CmdMessage, TBaseMessage)

  TMS7391CmdMessage() : TBaseMessage(SID_MS7391) {}

  // Stores State in the held response, sends it and lets go of it; nothing when none is held.
  void SendResponse(TMS7391CommandState State);
  // Hands the held response over (null when none is held).
  std::unique_ptr<TMS7391ResponseMessage> TakeResponse() { return std::move(FResponse); }

  TMs7391Command FCommand = cmdVersionSoftware;
  // Owned until the handler takes it; freed with the command when still held.
  std::unique_ptr<TMS7391ResponseMessage> FResponse;
  TMS7391Key FKey = kMENU;
  TBytes FData;
  uint16_t FLength = 0;
  uint16_t FStart = 0;
};
