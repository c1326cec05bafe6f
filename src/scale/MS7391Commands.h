// The command table of the scale handler: for each command the receive state it requires, the frame
// it sends, the state it enters and the short description the status shows; plus the checks of the
// read and write arguments, made before any state changes.
#pragma once

#include "base/Text.h"
#include "platform/Streams.h"
#include "scale/MS7391Messages.h"

#include <cstdint>

// The handler's receive state.
enum TCommandState7391 : uint8_t {
  csNone,
  csVersionSw,
  csVersionWt,
  csHardwareID,
  csWaitForOK,
  csUpdateWeight, // never entered
  csGetData,
  csDisplay,
  csKey,
  csLiveCountStart,
  csLiveCountHeader,
  csLiveCountDisplay,
  csLiveCountLine,
  csLiveCountReset,
  csLiveCountRefBank,
};

UnicodeString ReceiveStateName(TCommandState7391 State);

// Which receive state a command requires.
enum TCommandFrom7391 : uint8_t {
  cfNone,       // csNone
  cfLiveHeader, // csLiveCountHeader
  cfAny,        // accepted in every state
  cfRefused,    // never sent: answered csFailedOnDevice at once
};

// What a command does on acceptance.
enum TCommandKind7391 : uint8_t {
  ckFrame,       // sends its frame and enters Next
  ckReset,       // pauses, sends its frame, and restarts the connection through the message timer
  ckResetState,  // sends "Q" whatever the state; the composed command in progress is dropped
  ckComposed,    // composed of memory reads; the state stays csNone
  ckKeepLockOn,  // sets keep-locked, then as cmdLock
  ckKeepLockOff, // clears keep-locked; nothing sent
  ckRefused,     // answered csFailedOnDevice
};

struct TCommandEntry7391 {
  TMs7391Command Command;
  TCommandFrom7391 From;
  TCommandKind7391 Kind;
  TCommandState7391 Next;
};

const TCommandEntry7391& CommandEntry(TMs7391Command Command);

// The bytes a command sends on acceptance ("$MS" with its byte and arguments, "Q", or the write
// frame); empty for commands that send nothing.
TBytes CommandFrame(const TMS7391CmdMessage& Cmd);
// The status description: "LOCK", "KEYA", "R0000F0", "W7FF010" and so on; "FAIL" for the refused ones.
UnicodeString CommandDescription(const TMS7391CmdMessage& Cmd);

// Argument checks of the read and write commands, before the command changes any state. Empty when
// the arguments are sound, else the reason.
//   cmdGetData: 1 <= Length <= 255 (the scale's block answer holds at most 247 bytes, and the
//     length travels as Start + Length - 1) and Start + Length <= 65536.
//   cmdSetData: 1 <= size <= 55, Start + size <= 65536, first and last byte on the same side of 0x8000.
//   cmdGetCount: the block must fit below 0x10000 (blocks 0 to 30).
std::string CheckCommandArguments(const TMS7391CmdMessage& Cmd);
