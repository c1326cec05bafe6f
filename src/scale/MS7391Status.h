// The shared status of the connected scale: machine state, description of the command in progress,
// protocol mode and device code. Only the scale handler's thread writes it; any thread reads it
// without locks. The facade TMS7391 derives from TMS7391Status, so its reads are TMS7391::GetState() etc.
#pragma once

#include "base/Text.h"
#include "scale/MS7391MemoryMap.h"

#include <cstdint>

enum TMS7391MachineState : uint8_t { msDisconnected, msReady, msBusy };
enum TProtocolMode : uint8_t { pm7391, pm7363AndAbove, pmUnknown };

// The enumeration names as written ("msReady", "pm7363AndAbove"), for log lines.
UnicodeString MachineStateName(TMS7391MachineState State);
UnicodeString ProtocolModeName(TProtocolMode Mode);

// Why the scale's port could not be opened the last time (Error 0: no failure since the last
// connection): the OS error code (errno), the port number and the serial layer's text, which names the
// port's path ("Cannot open /dev/ttyACM0: Permission denied").
struct TScaleConnectError {
  int32_t Port = 0;
  uint32_t Error = 0;
  UnicodeString Text;
};

class TMS7391Status {
public:
  TMS7391Status() = delete;

  // Reads, from any thread.
  static TMS7391MachineState GetState();
  // The description while the state is msBusy; empty in the other states.
  static UnicodeString LastCommandDescription();
  static TProtocolMode GetProtocolMode();
  // 0 until the scale has told it, else 7363, 7377 or 7391.
  static int32_t ConnectedDeviceCode();
  // Layout of the connected device code; all -1 while the code is not one of the three known.
  static TDKTMemoryLayout GetMemoryLayout();
  // The last failed open of the scale's port; cleared when a connection is made.
  static TScaleConnectError LastConnectError();
  // Address of stored count block ID; raises ERangeError for ID 32 and above.
  static uint16_t GetStartOfCount(uint8_t ID);

  // Writes, from the scale handler's thread only. Each value is stored on its own; a reader may see
  // a new value beside an old one for a moment, never a torn value.
  static void SetMachineState(TMS7391MachineState State);
  // Texts longer than 64 code units are cut there; the codes in use have up to 8.
  static void SetLastCommandDescription(UnicodeStringView Description);
  static void SetProtocolMode(TProtocolMode Mode);
  static void SetConnectedDeviceCode(int32_t DeviceCode);
  // Texts longer than 256 code units are cut there.
  static void SetLastConnectError(int32_t Port, uint32_t Error, UnicodeStringView Text);

  // The status transitions of the handler's life: attached (protocol mode unknown, device code 0),
  // connection opened (busy acknowledging it, "CONNECT"), connection lost (disconnected, cleared).
  static void StatusAttached();
  static void StatusConnected();
  static void StatusDisconnected();
};
