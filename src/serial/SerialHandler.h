// The serial handler: owns every port the program talks to a scale through, on its own thread endpoint
// ("SERIAL"). Requesters connect, write and disconnect by message and hear back through TSerialMessage
// events; each connection's descriptor is a registered handle of the endpoint, so received bytes and
// hang-ups are served between messages. A udev monitor tells the port listener (SID_SERIAL_LISTENER)
// whenever ports may have come or gone.
#pragma once

#include "dataset/MemDataSet.h"
#include "dataset/MemRecord.h"
#include "messaging/MessageHandler.h"
#include "platform/PortDiscovery.h"
#include "platform/SerialPort.h"
#include "serial/SerialMessages.h"

#include <memory>

// Field numbers and indexes of the "COM connections" data set.
enum : int32_t { fldConnComPort = 0, fldConnID = 1, fldConnHandle = 2 };
enum : int32_t { idxConnComPort = 0, idxConnID = 1, idxConnHandle = 2 };

inline constexpr const char16_t* ConnectionsSchema = u"ComPort:int#ID:i64#Handle:i64#";

class TConnectionRecord : public TMemRecord {
  TT_MEM_RECORD_CLASS(TConnectionRecord, TMemRecord)

  int32_t ComPort() const { return GetIntField(fldConnComPort); }
  int64_t ID() const { return GetInt64Field(fldConnID); }

  std::unique_ptr<TTtyPort> FPort;
  TGUID FSender; // every TSerialMessage of this connection goes there
};

// Delivered when the device monitor has notices waiting (local to the handler's endpoint).
class TDeviceChangeMessage : public TLocalMessage {
  TT_CLASS(TDeviceChangeMessage, TLocalMessage)
};

// Comes back through the message timer when a burst of device changes has settled.
class TSerialListDueMessage : public TBaseMessage {
  TT_CLASS(TSerialListDueMessage, TBaseMessage)
};

class TSerialHandler : public TMessageHandler {
  TT_CLASS(TSerialHandler, TMessageHandler)

  // A write of n bytes may take WriteMsPerByte * n + WriteConstantMs before it counts as failed.
  explicit TSerialHandler(int64_t AWriteMsPerByte = 100, int64_t AWriteConstantMs = 1000);
  ~TSerialHandler() override;

  void ProcessAttach() override;
  // Closes every connection (each requester gets seDisconnect) and stops watching devices.
  void ProcessDetach() override;

  void ProcessSerialConnectMessage(TSerialConnectMessage* Msg);
  void ProcessSerialDisconnectMessage(TSerialDisconnectMessage* Msg);
  void ProcessSerialWriteMessage(TSerialWriteMessage* Msg);
  void ProcessEventMessage(TEventMessage* Msg);
  void ProcessDeviceChangeMessage(TDeviceChangeMessage* Msg);
  void ProcessSerialListDueMessage(TSerialListDueMessage* Msg);

  // Open connections (endpoint thread).
  int32_t ConnectionCount() const { return FConnections ? FConnections->GetRecordCount() : 0; }
  // Whether device changes are watched (false where udev offers no monitor).
  bool WatchesDevices() const noexcept { return FMonitor != nullptr; }

  // The delay of the list message after other device changes.
  static constexpr int64_t DeviceSettleMs = 350;

private:
  void ConnectFailed(TSerialConnectMessage* Msg, const char* LogText, int Error, const UnicodeString& Why);
  void CloseConnection(TConnectionRecord* R);
  void SendList();

  int64_t FWriteMsPerByte;
  int64_t FWriteConstantMs;
  IMemDataSet FConnections; // "COM connections"
  std::unique_ptr<TDeviceMonitor> FMonitor;
  bool FListDue = false;
};

// How a connect message's settings read on this platform.
TTtySettings TtySettingsOf(const TSerialConnectMessage& Msg);
