// The serial handler on the "SERIAL" endpoint: the connect sequence, comm events through each
// connection's registered descriptor, writes bounded by their time-outs, disconnects, and device
// changes from the udev monitor. Failures of a connection close it, and its requester hears
// seDisconnect exactly once.
#include "serial/SerialHandler.h"

#include "messaging/EndPoint.h"
#include "messaging/Logging.h"
#include "messaging/MessageTimer.h"
#include "serial/PortList.h"

#include <cerrno>
#include <chrono>
#include <termios.h>
#include <thread>
#include <vector>

TT_DEFINE_CLASS(TDeviceChangeMessage)
TT_DEFINE_CLASS(TSerialListDueMessage)

TT_BEGIN_CLASS(TSerialHandler)
  TT_SERVICE(SID_SERIAL)
  TT_METHOD(ProcessSerialConnectMessage)
  TT_METHOD(ProcessSerialDisconnectMessage)
  TT_METHOD(ProcessSerialWriteMessage)
  TT_METHOD(ProcessEventMessage)
  TT_METHOD(ProcessDeviceChangeMessage)
  TT_METHOD(ProcessSerialListDueMessage)
TT_END_CLASS

namespace {

UnicodeString HexBytes(const uint8_t* Data, size_t Size) {
  return U(BytesToHex(std::span<const uint8_t>(Data, Size), ' '));
}

} // namespace

TTtySettings TtySettingsOf(const TSerialConnectMessage& Msg) {
  TTtySettings S;
  S.BaudRate = Msg.FBaudRate;
  S.DataBits = Msg.FBits;
  switch (Msg.FParity) {
  case spEven: S.Parity = tpEven; break;
  case spMark: S.Parity = tpMark; break;
  case spOdd: S.Parity = tpOdd; break;
  case spNone: S.Parity = tpNone; break;
  }
  S.StopBits = Msg.FStopBits == ssTwo ? tsTwo : Msg.FStopBits == ssOneAndHalf ? tsOneAndHalf : tsOne;
  // DTR/DSR handshaking has no counterpart in termios: the line is raised as the driver would.
  S.DTR = Msg.FDTR == sDTRDisable ? tllLow : tllHigh;
  // RTS toggling around each send has none either: the line stays at its idle (low) level.
  S.RTS = Msg.FRTS == sRTSEnable ? tllHigh : tllLow;
  S.RtsCtsFlow = Msg.FRTS == sRTSHandshake || Msg.FOptions.Contains(soOutxCtsFlow);
  S.XonXoffOutput = Msg.FOptions.Contains(soOutX);
  S.XonXoffInput = Msg.FOptions.Contains(soInX);
  S.ParityCheck = Msg.FOptions.Contains(soParityChecking);
  return S;
}

TSerialHandler::TSerialHandler(int64_t AWriteMsPerByte, int64_t AWriteConstantMs)
    : FWriteMsPerByte(AWriteMsPerByte), FWriteConstantMs(AWriteConstantMs) {}

TSerialHandler::~TSerialHandler() = default;

void TSerialHandler::ProcessAttach() {
  inherited::ProcessAttach();
  FConnections = CreateDataSet(u"COM connections", ConnectionsSchema, TConnectionRecord::StaticClass());
  try {
    FMonitor = std::make_unique<TDeviceMonitor>();
    GetEndPoint()->AddHandleAndMsg(TWaitTarget::Readable(FMonitor->Handle()),
                                   TBaseMessage::CreateReceiver<TDeviceChangeMessage>(GetID()));
  } catch (const std::exception& E) {
    FMonitor.reset();
    TLogging::Normal("Serial ports are not watched for changes: %s", {ExceptionText(E)});
  }
}

void TSerialHandler::ProcessDetach() {
  if (FConnections)
    while (TMemRecord* R = FConnections->First()) CloseConnection(static_cast<TConnectionRecord*>(R));
  if (FMonitor) {
    if (TEndPoint* EP = GetEndPoint()) EP->RemoveHandleAndMsg(FMonitor->Handle());
    FMonitor.reset();
  }
  FConnections.Reset();
  inherited::ProcessDetach();
}

void TSerialHandler::ConnectFailed(TSerialConnectMessage* Msg, const char* LogText, int Error, const UnicodeString& Why) {
  TLogging::Normal(LogText, {Error});
  TLogging::Normal(Why);
  // The text goes with the code (as UTF-8 in Data), so that the requester can tell its user.
  const std::string Text = UnicodeToUTF8(Why);
  TSerialMessage::SendEventMessage(Msg->FSender, seConnectFailed, TBytes(Text.begin(), Text.end()), Msg->FID,
                                   static_cast<uint32_t>(Error));
}

void TSerialHandler::ProcessSerialConnectMessage(TSerialConnectMessage* Msg) {
  const std::optional<std::string> Path = PortPathOf(Msg->FCOMPort);
  if (!Path) {
    ConnectFailed(Msg, "Windows.CreateFile, INVALID_HANDLE_VALUE, Error %d", ENOENT,
                  Format("Serial port %d is not present", {Msg->FCOMPort}));
    return;
  }
  // One connection per port and per ID: a second one would be refused by the table's unique index
  // after the port was opened, and its requester would never hear back.
  if (FConnections->ByInteger(idxConnComPort, Msg->FCOMPort)) {
    ConnectFailed(Msg, "Windows.CreateFile, INVALID_HANDLE_VALUE, Error %d", EBUSY,
                  UTF8ToUnicode(*Path + " is busy: this program holds it already"));
    return;
  }
  if (FConnections->ByInt64(idxConnID, Msg->FID)) {
    ConnectFailed(Msg, "Windows.CreateFile, INVALID_HANDLE_VALUE, Error %d", EBUSY,
                  Format("Connection ID %d is in use already", {Msg->FID}));
    return;
  }
  std::unique_ptr<TTtyPort> Port;
  try {
    Port = TTtyPort::Open(*Path);
  } catch (const ESerialPortError& E) {
    ConnectFailed(Msg, "Windows.CreateFile, INVALID_HANDLE_VALUE, Error %d", E.ErrorCode(), E.Message());
    return;
  }
  // The driver's queue sizes are advisory on this platform; the time-outs are those of each write.
  try {
    if (Port->Apply(TtySettingsOf(*Msg)).ModemLinesSkipped)
      TLogging::Details("%s has no modem lines; DTR and RTS left alone", {UTF8ToUnicode(*Path)});
  } catch (const ESerialPortError& E) {
    // Closed before the answer: a requester that retries at once finds the port free.
    Port.reset();
    ConnectFailed(Msg, "Windows.SetCommState, FALSE, Error %d. Closing handle", E.ErrorCode(), E.Message());
    return;
  }
  const TOSHandle Handle = Port->Handle();
  auto* R = static_cast<TConnectionRecord*>(FConnections->AddRecord());
  try {
    R->SetIntField(fldConnComPort, Msg->FCOMPort);
    R->SetInt64Field(fldConnID, Msg->FID);
    R->SetInt64Field(fldConnHandle, Handle);
    R->FSender = Msg->FSender;
    auto* Event = TBaseMessage::CreateReceiver<TEventMessage>(GetID());
    Event->FHandle = Handle;
    Event->FEvent = Handle;
    GetEndPoint()->AddHandleAndMsg(TWaitTarget::Readable(Handle), Event);
    R->FPort = std::move(Port);
  } catch (...) {
    GetEndPoint()->RemoveHandleAndMsg(Handle);
    delete R;
    throw;
  }
  TSerialMessage::SendEventMessage(Msg->FSender, seConnected, {}, Msg->FID, 0);
}

void TSerialHandler::ProcessSerialDisconnectMessage(TSerialDisconnectMessage* Msg) {
  if (TMemRecord* R = FConnections->ByInteger(idxConnComPort, Msg->FCOMPort))
    CloseConnection(static_cast<TConnectionRecord*>(R));
}

void TSerialHandler::ProcessSerialWriteMessage(TSerialWriteMessage* Msg) {
  auto* R = static_cast<TConnectionRecord*>(FConnections->ByInt64(idxConnID, Msg->FID));
  if (!R) return;
  TLogging::Verbose(u"TX: " + HexBytes(Msg->FData.data(), Msg->FData.size()));
  using TClock = std::chrono::steady_clock;
  const int64_t TimeoutMs = FWriteMsPerByte * static_cast<int64_t>(Msg->FData.size()) + FWriteConstantMs;
  const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  int Error = R->FPort->WriteAll(Msg->FData.data(), Msg->FData.size(), TimeoutMs);
  // Then until the device has sent it all: that is when the output queue counts as drained. There is
  // no event for it, so the queue is looked at every millisecond, within the same time-out.
  size_t Queued = 0;
  while (Error == 0 && (Error = R->FPort->OutputQueued(Queued)) == 0 && Queued > 0) {
    if (TClock::now() >= Deadline) {
      Error = ETIMEDOUT;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (Error != 0) {
    TLogging::Normal("Write to serial port %d failed, Error %d. Closing handle", {R->ComPort(), Error});
    // What is still queued goes: closing a port with output pending waits for the driver's closing
    // time (30 s on USB serial ports) on the handler's thread.
    ::tcflush(R->FPort->Handle(), TCOFLUSH);
    CloseConnection(R);
    return;
  }
  TSerialMessage::SendEventMessage(R->FSender, seTXData, {}, R->ID(), 0);
}

void TSerialHandler::ProcessEventMessage(TEventMessage* Msg) {
  auto* R = static_cast<TConnectionRecord*>(FConnections->ByInt64(idxConnHandle, Msg->FHandle));
  if (!R) {
    GetEndPoint()->RemoveHandleAndMsg(Msg->FEvent);
    return;
  }
  size_t Count = 0;
  if (R->FPort->BytesQueued(Count) != 0) {
    CloseConnection(R);
    return;
  }
  if (Count > 0) {
    TBytes Data(Count);
    int Error = 0;
    const ptrdiff_t Read = R->FPort->Read(Data.data(), Count, Error);
    if (Read < 0) {
      CloseConnection(R);
      return;
    }
    Data.resize(static_cast<size_t>(Read));
    if (!Data.empty()) {
      TLogging::Verbose(u"RX: " + HexBytes(Data.data(), Data.size()));
      TSerialMessage::SendEventMessage(R->FSender, seRXData, std::move(Data), R->ID(), 0);
    }
    // Bytes that were there when the other side left are delivered first; the hang-up stays pending
    // and ends the connection on the next event.
    return;
  }
  // Readable with nothing queued: the other side has gone (hang-up, device error or removal).
  if (R->FPort->HungUp()) CloseConnection(R);
}

void TSerialHandler::CloseConnection(TConnectionRecord* R) {
  const TGUID Sender = R->FSender;
  const int64_t ID = R->ID();
  if (R->FPort) GetEndPoint()->RemoveHandleAndMsg(R->FPort->Handle());
  R->FPort.reset();
  delete R;
  TSerialMessage::SendEventMessage(Sender, seDisconnect, {}, ID, 0);
}

void TSerialHandler::SendList() { (new TSerialListMessage)->Send(); }

void TSerialHandler::ProcessDeviceChangeMessage(TDeviceChangeMessage*) {
  if (!FMonitor) return;
  // Every notice waiting is taken, so the descriptor stops being readable.
  while (std::optional<TDeviceChange> Change = FMonitor->Receive()) {
    switch (Change->Kind) {
    case dckPortArrived: SendList(); break;
    case dckPortRemoved: {
      std::vector<TConnectionRecord*> Gone;
      for (TMemRecord* R = FConnections->First(); R; R = R->Next()) {
        auto* C = static_cast<TConnectionRecord*>(R);
        if (C->FPort && (C->FPort->Path() == Change->DevicePath ||
                         (Change->DeviceNumber != 0 && C->FPort->DeviceNumber() == Change->DeviceNumber)))
          Gone.push_back(C);
      }
      for (TConnectionRecord* C : Gone) CloseConnection(C);
      SendList();
      break;
    }
    case dckOther:
      // A burst of changes (a USB device with its interfaces) gives one list message once it settles.
      if (!FListDue) {
        FListDue = true;
        TMessageTimer::Send(TBaseMessage::CreateReceiver<TSerialListDueMessage>(GetID()), DeviceSettleMs);
      }
      break;
    }
  }
}

void TSerialHandler::ProcessSerialListDueMessage(TSerialListDueMessage*) {
  FListDue = false;
  SendList();
}
