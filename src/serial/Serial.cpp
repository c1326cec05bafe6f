// TSerial and its reader thread. The ring is single-producer, single-consumer: the reader thread
// fills it and advances FRxWrite, the client empties it and advances FRxRead. The reader never ends
// silently: a device error or hang-up is kept and raised to the client at its next wait, and a full
// ring makes the reader leave further bytes in the driver's queue until the client has made room.
// The data events run on the main-thread endpoint's thread; they are posted, not waited for, so a
// client blocked in Recieve cannot deadlock with the reader.
#include "serial/Serial.h"

#include "base/Format.h"
#include "messaging/MessageHandler.h"
#include "messaging/MessageSystem.h"
#include "messaging/MainThreadEndPoint.h"
#include "serial/PortList.h"
#include "serial/SerialHandler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int64_t NoLimitMs = int64_t{1} << 40;

enum TSerialCallKind : uint8_t { sckDataRecieved, sckDataTransmitted };

} // namespace

// Runs a data event on the main-thread endpoint's thread.
class TSerialCallMessage : public TLocalMessage {
  TT_CLASS(TSerialCallMessage, TLocalMessage)
  uint8_t FKind = sckDataRecieved;
};

class TSerialCallBridge : public TMessageHandler {
  TT_CLASS(TSerialCallBridge, TMessageHandler)

  void ProcessSerialCallMessage(TSerialCallMessage* Msg) {
    // Main thread, like Close, which clears FSerial before the bridge goes.
    TSerial* S = FSerial;
    if (!S) return;
    if (Msg->FKind == sckDataRecieved) {
      FRecievedPending.store(false);
      if (S->OnDataRecieved) S->OnDataRecieved(S);
    } else {
      FTransmittedPending.store(false);
      if (S->OnDataTransmitted) S->OnDataTransmitted(S);
    }
  }
  // Reader thread: posts the event unless one of its kind is still waiting to run.
  void Post(TSerialCallKind Kind) {
    std::atomic<bool>& Pending = Kind == sckDataRecieved ? FRecievedPending : FTransmittedPending;
    if (Pending.exchange(true)) return;
    auto* Msg = TBaseMessage::CreateReceiver<TSerialCallMessage>(GetID());
    Msg->FKind = Kind;
    Msg->Send();
  }

  TSerial* FSerial = nullptr;
  std::atomic<bool> FRecievedPending{false};
  std::atomic<bool> FTransmittedPending{false};
};

TT_DEFINE_CLASS(TSerialCallMessage)
TT_BEGIN_CLASS(TSerialCallBridge)
  TT_METHOD(ProcessSerialCallMessage)
TT_END_CLASS

class TSerialThread {
public:
  explicit TSerialThread(TSerial& ASerial) : FSerial(ASerial), FEvent(rmAutoReset), FRoom(rmAutoReset) {
    FThread = std::make_unique<TThread>(u"SERIAL-READER", [this] { Execute(); });
  }
  ~TSerialThread() {
    FTerminated.store(true);
    FEvent.SetEvent();
    FThread->Join();
  }
  // Client: bytes left the ring.
  void RoomMade() { FRoom.SetEvent(); }
  // Client: a send is done; OnDataTransmitted follows once the device has sent it all.
  void WatchDrain() {
    FDrainWanted.store(true);
    FEvent.SetEvent();
  }
  // The error that ended the reader (0 while it runs); its text is set before the code.
  int Failure() const noexcept { return FFailure.load(std::memory_order_acquire); }
  const UnicodeString& FailureText() const noexcept { return FFailureText; }

private:
  void Execute();
  void ReceiveStep();
  void Fail(int Code, const UnicodeString& Text) {
    FFailureText = Text;
    FFailure.store(Code ? Code : EIO, std::memory_order_release);
    FSerial.FThreadEvent->SetEvent(); // a waiting client wakes and sees it
    // A client that only reads when told (without waiting) hears of it too: its next call raises.
    Post(sckDataRecieved);
  }
  void Post(TSerialCallKind Kind) {
    if (FSerial.FBridge) FSerial.FBridge->Post(Kind);
  }

  TSerial& FSerial;
  TEvent FEvent;
  TEvent FRoom;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FDrainWanted{false};
  std::atomic<int> FFailure{0};
  UnicodeString FFailureText;
  bool FFull = false;
  std::unique_ptr<TThread> FThread;
};

void TSerialThread::Execute() {
  FSerial.FThreadEvent->SetEvent(); // the start-up handshake
  try {
    while (!FTerminated.load()) {
      const TWaitTarget Targets[] = {FEvent, FFull ? TWaitTarget(FRoom) : TWaitTarget::Readable(FSerial.FPort->Handle())};
      // While a drain is watched the driver's output queue is looked at every millisecond: there is
      // no event for it.
      const TWaitOutcome Outcome = WaitForMultiple(Targets, FDrainWanted.load() ? 1 : WaitInfinite);
      if (FTerminated.load()) break;
      if (Outcome.Result == wrError) {
        Fail(Outcome.ErrorCode, u"the wait for the port failed");
        return;
      }
      if (FDrainWanted.load()) {
        size_t Queued = 0;
        if (FSerial.FPort->OutputQueued(Queued) == 0 && Queued == 0) {
          FDrainWanted.store(false);
          Post(sckDataTransmitted);
        }
      }
      if (Outcome.Result != wrSignaled || Outcome.Index == 0) continue;
      if (FFull) FFull = false; // room was made: read again
      else ReceiveStep();
      if (Failure()) return;
    }
  } catch (const std::exception& E) {
    Fail(EIO, UTF8ToUnicode(E.what()));
  }
}

void TSerialThread::ReceiveStep() {
  TTtyPort& Port = *FSerial.FPort;
  size_t Queued = 0;
  if (const int Error = Port.BytesQueued(Queued)) {
    Fail(Error, u"the port's queue cannot be read");
    return;
  }
  if (Queued == 0) {
    if (Port.HungUp()) Fail(EIO, u"the device has gone");
    return;
  }
  uint8_t* Ring = FSerial.FRxBuffer.get();
  while (Queued > 0) {
    const uint32_t Write = FSerial.FRxWrite.load(std::memory_order_relaxed);
    const int32_t Free = TSerial::RingSize - 1 - FSerial.Unread();
    if (Free <= 0) {
      // The rest stays in the driver's queue until the client has taken bytes out.
      FFull = true;
      break;
    }
    const size_t Chunk = std::min({Queued, static_cast<size_t>(TSerial::RingSize - Write), static_cast<size_t>(Free)});
    int Error = 0;
    const ptrdiff_t Got = Port.Read(Ring + Write, Chunk, Error);
    if (Got < 0) {
      Fail(Error, u"reading from the port failed");
      break;
    }
    if (Got == 0) break;
    // Sequentially consistent, like the loads of the client's need below and of the write index on
    // the client's side: the reader stores the index then loads the need, the client stores its need
    // then loads the index, and with weaker orders both could miss the other's store and the client
    // would wait for ever with its bytes in the ring.
    FSerial.FRxWrite.store((Write + static_cast<uint32_t>(Got)) % TSerial::RingSize, std::memory_order_seq_cst);
    Queued -= static_cast<size_t>(Got);
  }
  const int32_t Needed = FSerial.FBytesNeeded.load();
  if ((Needed > 0 && FSerial.Unread() >= Needed) || FSerial.FEOLNeeded.load()) FSerial.FThreadEvent->SetEvent();
  Post(sckDataRecieved);
}

// ---- TSerial ----

TSerial::TSerial() : FRxBuffer(new uint8_t[RingSize]) {}

TSerial::~TSerial() {
  OnDataTransmitted = nullptr;
  OnDataRecieved = nullptr;
  try {
    Close();
  } catch (...) {
  }
}

void TSerial::RequireOpen(const char* What) const {
  if (!Active()) throw Exception(Format("TSerial: Cannot change %s while %s.", {What, "inactive"}));
}

void TSerial::RequireClosed(const char* What) const {
  if (Active()) throw Exception(Format("TSerial: Cannot change %s while %s.", {What, "active"}));
}

void TSerial::SetCOMPort(int32_t Value) {
  RequireClosed("COMPort property");
  FCOMPort = Value;
}

void TSerial::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) Open();
  else Close();
}

void TSerial::SetRxBufferSize(int32_t Value) {
  RequireClosed("RxBufferSize property");
  if (Value < 1) throw Exception(std::string_view("TSerial: RxBufferSize value invalid"));
  FRxBufferSize = Value;
  FXOffLimit = Value / 2;
  FXOnLimit = (Value / 4) * 3;
}

void TSerial::SetTxBufferSize(int32_t Value) {
  RequireClosed("TxBufferSize property");
  if (Value <= 0) throw Exception(std::string_view("TSerial: TxBufferSize value invalid"));
  FTxBufferSize = Value;
}

void TSerial::SetBaudRate(int32_t Value) {
  if (Value < 300) throw Exception(std::string_view("TSerial: Baudrate value invalid"));
  FBaudRate = Value;
  ApplyLive();
}

void TSerial::SetByteSize(int32_t Value) {
  if (Value < 5 || Value > 8) throw Exception(std::string_view("TSerial: ByteSize value invalid"));
  FByteSize = Value;
  ApplyLive();
}

void TSerial::SetParity(TSerialParity Value) {
  FParity = Value;
  ApplyLive();
}

void TSerial::SetStopBits(TSerialStopBits Value) {
  FStopBits = Value;
  ApplyLive();
}

void TSerial::SetXOnLimit(int32_t Value) {
  FXOnLimit = Value;
  ApplyLive(); // the limits are the driver's own business here; nothing else changes
}

void TSerial::SetXOffLimit(int32_t Value) {
  FXOffLimit = Value;
  ApplyLive();
}

void TSerial::SetFlag(uint32_t Bit, bool Value) {
  FFlags = Value ? (FFlags | Bit) : (FFlags & ~Bit);
  ApplyLive();
}

TTtySettings TSerial::Settings() const {
  TSerialConnectMessage M;
  M.FBaudRate = FBaudRate;
  M.FBits = static_cast<TSerialBits>(FByteSize);
  M.FParity = FParity;
  M.FStopBits = FStopBits;
  M.FDTR = DTR();
  M.FRTS = RTS();
  if (ParityChecking()) M.FOptions.Include(soParityChecking);
  if (OutxCtsFlow()) M.FOptions.Include(soOutxCtsFlow);
  if (OutX()) M.FOptions.Include(soOutX);
  if (InX()) M.FOptions.Include(soInX);
  return TtySettingsOf(M);
}

void TSerial::ApplyLive() {
  if (!Active()) return;
  TTtySettings S = Settings();
  // DTR and RTS keep the levels of the opening until the port is opened again.
  S.DTR = FOpenedSettings.DTR;
  S.RTS = FOpenedSettings.RTS;
  S.RtsCtsFlow = OutxCtsFlow() || FOpenedRTS == sRTSHandshake;
  FPort->Apply(S);
}

void TSerial::Open() {
  const std::optional<std::string> Path = PortPathOf(FCOMPort);
  if (!Path) throw ESerialPortError(ENOENT, Format("(Low level): CreateFile failed with code %d", {ENOENT}));
  std::unique_ptr<TTtyPort> Port;
  try {
    Port = TTtyPort::Open(*Path);
  } catch (const ESerialPortError& E) {
    throw ESerialPortError(E.ErrorCode(),
                           Format("(Low level): CreateFile failed with code %d", {E.ErrorCode()}) + u". " + E.Message());
  }
  const TTtySettings S = Settings();
  Port->Apply(S); // raises the OS error; Port closes the device
  FOpenedSettings = S;
  FOpenedRTS = RTS();
  FPort = std::move(Port);
  FRxRead.store(0);
  FRxWrite.store(0);
  FLastScanRx = -1;
  FBytesNeeded.store(0);
  FEOLNeeded.store(false);
  try {
    FThreadEvent = std::make_unique<TEvent>(rmAutoReset);
    if (MessageSystem) {
      FBridge = MakeCounted<TSerialCallBridge>();
      FBridge->FSerial = this;
      FBridge->FADMode = hadmAsynchronous;
      FBridge->Attach(MessageSystem->MainThreadEndPoint());
    }
    FThread = std::make_unique<TSerialThread>(*this);
    if (!FThreadEvent->WaitFor(1000)) throw Exception(std::string_view("TSerial: Thread sync timeout."));
  } catch (...) {
    Close();
    throw;
  }
  Trace(deConnect, nullptr, 0, 0);
}

void TSerial::Close() {
  const bool WasOpen = Active();
  FThread.reset(); // stops and joins the reader
  if (FBridge) {
    FBridge->FSerial = nullptr;
    if (MessageSystem) FBridge->Detach();
    FBridge.Reset();
  }
  FThreadEvent.reset();
  FPort.reset();
  if (WasOpen) Trace(deDisconnect, nullptr, 0, 0);
}

void TSerial::Trace(TDebugEventType Type, const uint8_t* Buffer, int32_t BufferSize, int32_t TransferSize) {
  if (OnDebugInfo) OnDebugInfo(this, Type, Buffer, BufferSize, TransferSize);
}

int32_t TSerial::Unread() const noexcept {
  // Sequentially consistent: see the reader's store of the write index.
  const int32_t N = static_cast<int32_t>(FRxWrite.load(std::memory_order_seq_cst)) -
                    static_cast<int32_t>(FRxRead.load(std::memory_order_acquire));
  return N < 0 ? N + RingSize : N;
}

int32_t TSerial::RxBufferCount() const {
  RequireOpen("RxBufferCount property");
  return Unread();
}

void TSerial::RaiseIfReaderFailed() const {
  if (FThread && FThread->Failure())
    throw ESerialPortError(FThread->Failure(), u"TSerial: The port stopped delivering data (" + FThread->FailureText() +
                                                   u"); close it and open it again");
}

int32_t TSerial::TakeFromRing(uint8_t* Buffer, int32_t Count) {
  const uint32_t Read = FRxRead.load(std::memory_order_relaxed);
  const int32_t First = std::min(Count, RingSize - static_cast<int32_t>(Read));
  if (Buffer) {
    std::memcpy(Buffer, FRxBuffer.get() + Read, static_cast<size_t>(First));
    std::memcpy(Buffer + First, FRxBuffer.get(), static_cast<size_t>(Count - First));
  }
  FRxRead.store((Read + static_cast<uint32_t>(Count)) % RingSize, std::memory_order_release);
  FLastScanRx = -1;
  if (Count > 0 && FThread) FThread->RoomMade();
  return Count;
}

void TSerial::DropFromRing(int32_t Count) { TakeFromRing(nullptr, Count); }

int32_t TSerial::SearchLineEnd(AnsiStringView LineEnd) {
  const int32_t Length = static_cast<int32_t>(LineEnd.size());
  const int32_t Count = Unread();
  const uint32_t Read = FRxRead.load(std::memory_order_relaxed);
  const uint8_t* Ring = FRxBuffer.get();
  int32_t I = std::max(FLastScanRx, 0);
  int32_t Found = -1;
  for (; I <= Count - Length; ++I) {
    int32_t J = 0;
    while (J < Length && Ring[(Read + static_cast<uint32_t>(I + J)) % RingSize] == static_cast<uint8_t>(LineEnd[static_cast<size_t>(J)])) ++J;
    if (J == Length) {
      Found = I;
      break;
    }
  }
  FLastScanRx = I - 1;
  return Found;
}

bool TSerial::WaitForData(int32_t Timeout) {
  if (Timeout == -1) return FThreadEvent->WaitFor(WaitInfinite);
  return FThreadEvent->WaitFor(Timeout);
}

int32_t TSerial::Recieve(void* Buffer, int32_t BufferSize, int32_t Timeout, bool OnlyAll) {
  RequireOpen("Recieve method");
  if (BufferSize <= 0) return 0;
  using TClock = std::chrono::steady_clock;
  int32_t Take;
  if (Unread() >= BufferSize) {
    Take = BufferSize;
  } else if (Timeout != 0) {
    FEOLNeeded.store(false);
    FBytesNeeded.store(BufferSize);
    const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(Timeout < 0 ? NoLimitMs : Timeout);
    // Looked at again after announcing the need: bytes that came just before would signal nobody.
    while (Unread() < BufferSize && !(FThread && FThread->Failure())) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      if (Left <= 0 || !WaitForData(Timeout < 0 ? -1 : static_cast<int32_t>(Left))) break;
    }
    FBytesNeeded.store(0);
    FThreadEvent->ResetEvent();
    if (Unread() >= BufferSize) Take = BufferSize;
    else {
      RaiseIfReaderFailed();
      Take = OnlyAll ? 0 : std::min(BufferSize, Unread());
    }
  } else {
    // Without a wait, a reader that has failed is reported once the ring cannot serve the call.
    if (Unread() < BufferSize && (OnlyAll || Unread() == 0)) RaiseIfReaderFailed();
    Take = OnlyAll ? 0 : std::min(BufferSize, Unread());
  }
  TakeFromRing(static_cast<uint8_t*>(Buffer), Take);
  Trace(deRecv, static_cast<const uint8_t*>(Buffer), BufferSize, Take);
  return Take;
}

AnsiString TSerial::RecieveLine(AnsiStringView LineEnd, int32_t Timeout) {
  RequireOpen("Recieve method");
  TT_ASSERT(!LineEnd.empty());
  int32_t At = SearchLineEnd(LineEnd);
  if (At < 0 && Timeout != 0) {
    using TClock = std::chrono::steady_clock;
    FBytesNeeded.store(0);
    FEOLNeeded.store(true);
    const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(Timeout < 0 ? NoLimitMs : Timeout);
    // The reader wakes this wait after every batch; the search resumes where it stopped.
    while ((At = SearchLineEnd(LineEnd)) < 0 && !(FThread && FThread->Failure())) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      if (Left <= 0 || !WaitForData(Timeout < 0 ? -1 : static_cast<int32_t>(Left))) break;
    }
    FEOLNeeded.store(false);
    FThreadEvent->ResetEvent();
    FLastScanRx = -1;
    if (At < 0) {
      At = SearchLineEnd(LineEnd);
      if (At < 0) RaiseIfReaderFailed();
    }
  }
  if (At < 0) {
    RaiseIfReaderFailed();
    return {};
  }
  AnsiString Line(static_cast<size_t>(At), '\0');
  TakeFromRing(reinterpret_cast<uint8_t*>(Line.data()), At);
  if (At > 0) Trace(deRecv, reinterpret_cast<const uint8_t*>(Line.data()), At, At);
  DropFromRing(static_cast<int32_t>(LineEnd.size()));
  Trace(dePurge, reinterpret_cast<const uint8_t*>(LineEnd.data()), static_cast<int32_t>(LineEnd.size()),
        static_cast<int32_t>(LineEnd.size()));
  return Line;
}

int32_t TSerial::Send(const void* Buffer, int32_t BufferSize, int32_t TimeOut, bool RaiseExcept) {
  RequireOpen("Send method");
  if (BufferSize <= 0) return 0;
  const auto* Data = static_cast<const uint8_t*>(Buffer);
  size_t Written = 0;
  // What the device takes at once completes the call without a trace.
  int Error = FPort->WriteAll(Data, static_cast<size_t>(BufferSize), 0, &Written);
  if (Error == 0) {
    FThread->WatchDrain();
    return static_cast<int32_t>(Written);
  }
  if (Error == ETIMEDOUT && (TimeOut > 0 || TimeOut == -1)) {
    size_t More = 0;
    Error = FPort->WriteAll(Data + Written, static_cast<size_t>(BufferSize) - Written, TimeOut < 0 ? NoLimitMs : TimeOut, &More);
    Written += More;
  }
  if (Error == ETIMEDOUT) {
    if (RaiseExcept) throw Exception(std::string_view("TSerial: Send method timed out"));
    return static_cast<int32_t>(static_cast<uint32_t>(Written) | 0x80000000u);
  }
  if (Error != 0) throw ESerialPortError(Error, Format("TSerial: Writing to the port failed with code %d", {Error}));
  Trace(deSend, Data, BufferSize, static_cast<int32_t>(Written));
  FThread->WatchDrain();
  return static_cast<int32_t>(Written);
}

void TSerial::Send(AnsiStringView S, int32_t TimeOut) {
  if (S.empty()) return;
  Send(S.data(), static_cast<int32_t>(S.size()), TimeOut, true);
}

void TSerial::Purge(bool RxBuffer, bool TxBuffer) {
  RequireOpen("Purge method");
  if (RxBuffer || TxBuffer) {
    if (const int Error = FPort->Purge(RxBuffer, TxBuffer))
      throw ESerialPortError(Error, Format("TSerial: Purging the port failed with code %d", {Error}));
  }
  if (RxBuffer) DropFromRing(Unread());
  const int32_t Left = Unread();
  Trace(dePurge, nullptr, Left, Left);
}

bool TSerial::EnumerateComPorts(std::vector<std::pair<UnicodeString, int32_t>>& List, UnicodeStringView Manufacturer,
                                UnicodeStringView VidPid) {
  const IMemDataSet Ports = ListComPorts();
  for (TMemRecord* R = Ports->First(); R; R = R->Next()) {
    const auto* P = static_cast<const TComportRecord*>(R);
    // A manufacturer that cannot be read keeps the port.
    const UnicodeString Maker = P->Manufacturer();
    if (!Manufacturer.empty() && !Maker.empty() && Maker.find(Manufacturer) == UnicodeString::npos) continue;
    if (!VidPid.empty() && UpperCase(P->VID() + P->PID()) != VidPid) continue;
    List.emplace_back(P->PortName(), P->COMPort());
  }
  return true;
}
