// TSerial: one serial port for a client on the GUI thread. A reader thread moves every incoming byte
// into a 64 KiB ring; the client takes bytes by count or by line with a time-out, writes with a
// time-out, and hears of arrivals through events that run on the GUI thread (the main-thread
// endpoint's thread; a program without a message system gets no data events). A trace event reports
// every transfer. EnumerateComPorts lists the ports with
// their friendly names, filtered by manufacturer or USB vendor and product.
#pragma once

#include "base/Counted.h"
#include "base/Text.h"
#include "platform/Event.h"
#include "platform/SerialPort.h"
#include "platform/Thread.h"
#include "serial/SerialMessages.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

enum TDebugEventType : uint8_t { deSend, deRecv, dePurge, deConnect, deDisconnect, deMemo };

class TSerial;
using TSerialNotifyEvent = std::function<void(TSerial* Sender)>;
using TDebugEvent = std::function<void(TSerial* Sender, TDebugEventType EventType, const uint8_t* Buffer,
                                       int32_t BufferSize, int32_t TransferSize)>;

// Bits of Flags, the control-flag word.
enum : uint32_t {
  sfBinary = 1u << 0,
  sfParityChecking = 1u << 1,
  sfOutxCtsFlow = 1u << 2,
  sfOutxDsrFlow = 1u << 3,
  sfDsrSensitivity = 1u << 6,
  sfTXContinueOnXoff = 1u << 7,
  sfOutX = 1u << 8,
  sfInX = 1u << 9,
  sfErrorChar = 1u << 10,
  sfDiscardNullBytes = 1u << 11,
  sfAbortOnError = 1u << 14,
};

class TSerialThread;
class TSerialCallBridge;

class TSerial {
public:
  static constexpr int32_t RingSize = 65536;

  TSerial();
  // Clears the data events first, then closes.
  ~TSerial();
  TSerial(const TSerial&) = delete;
  TSerial& operator=(const TSerial&) = delete;

  int32_t COMPort() const noexcept { return FCOMPort; }
  void SetCOMPort(int32_t Value);
  bool Active() const noexcept { return FPort != nullptr; }
  // Opens or closes the port; opening is all or nothing.
  void SetActive(bool Value);
  TOSHandle Handle() const noexcept { return FPort ? FPort->Handle() : InvalidOSHandle; }

  int32_t RxBufferSize() const noexcept { return FRxBufferSize; }
  void SetRxBufferSize(int32_t Value);
  int32_t TxBufferSize() const noexcept { return FTxBufferSize; }
  void SetTxBufferSize(int32_t Value);
  int32_t BaudRate() const noexcept { return FBaudRate; }
  void SetBaudRate(int32_t Value);
  int32_t ByteSize() const noexcept { return FByteSize; }
  void SetByteSize(int32_t Value);
  TSerialParity Parity() const noexcept { return FParity; }
  void SetParity(TSerialParity Value);
  TSerialStopBits StopBits() const noexcept { return FStopBits; }
  void SetStopBits(TSerialStopBits Value);
  int32_t XOnLimit() const noexcept { return FXOnLimit; }
  void SetXOnLimit(int32_t Value);
  int32_t XOffLimit() const noexcept { return FXOffLimit; }
  void SetXOffLimit(int32_t Value);
  uint32_t Flags() const noexcept { return FFlags; }

  // The flag properties: single bits of Flags, applied at once while open.
  bool Flag(uint32_t Bit) const noexcept { return (FFlags & Bit) != 0; }
  void SetFlag(uint32_t Bit, bool Value);
  bool ParityChecking() const noexcept { return Flag(sfParityChecking); }
  void SetParityChecking(bool V) { SetFlag(sfParityChecking, V); }
  bool OutxCtsFlow() const noexcept { return Flag(sfOutxCtsFlow); }
  void SetOutxCtsFlow(bool V) { SetFlag(sfOutxCtsFlow, V); }
  bool OutxDsrFlow() const noexcept { return Flag(sfOutxDsrFlow); }
  void SetOutxDsrFlow(bool V) { SetFlag(sfOutxDsrFlow, V); }
  bool DsrSensitivity() const noexcept { return Flag(sfDsrSensitivity); }
  void SetDsrSensitivity(bool V) { SetFlag(sfDsrSensitivity, V); }
  bool TXContinueOnXoff() const noexcept { return Flag(sfTXContinueOnXoff); }
  void SetTXContinueOnXoff(bool V) { SetFlag(sfTXContinueOnXoff, V); }
  bool OutX() const noexcept { return Flag(sfOutX); }
  void SetOutX(bool V) { SetFlag(sfOutX, V); }
  bool InX() const noexcept { return Flag(sfInX); }
  void SetInX(bool V) { SetFlag(sfInX, V); }
  bool ErrorChar() const noexcept { return Flag(sfErrorChar); }
  void SetErrorChar(bool V) { SetFlag(sfErrorChar, V); }
  bool DiscardNullBytes() const noexcept { return Flag(sfDiscardNullBytes); }
  void SetDiscardNullBytes(bool V) { SetFlag(sfDiscardNullBytes, V); }
  bool AbortOnError() const noexcept { return Flag(sfAbortOnError); }
  void SetAbortOnError(bool V) { SetFlag(sfAbortOnError, V); }
  // DTR (bits 4-5) and RTS (bits 12-13) take effect at the next opening.
  TSerialDTR DTR() const noexcept { return static_cast<TSerialDTR>((FFlags >> 4) & 3); }
  void SetDTR(TSerialDTR Value) { FFlags = (FFlags & ~0x30u) | (uint32_t(Value) << 4); }
  TSerialRTS RTS() const noexcept { return static_cast<TSerialRTS>((FFlags >> 12) & 3); }
  void SetRTS(TSerialRTS Value) { FFlags = (FFlags & ~0x3000u) | (uint32_t(Value) << 12); }

  TSerialNotifyEvent OnDataTransmitted;
  TSerialNotifyEvent OnDataRecieved;
  TDebugEvent OnDebugInfo;

  // Unread bytes in the ring.
  int32_t RxBufferCount() const;

  // Writes up to BufferSize bytes, waiting up to TimeOut ms (-1 without limit; 0 or less: only what the
  // device takes at once). Returns the count written; on time-out raises "TSerial: Send method timed
  // out" with RaiseExcept, else returns the count with bit 31 set.
  int32_t Send(const void* Buffer, int32_t BufferSize, int32_t TimeOut, bool RaiseExcept);
  // Sends a byte string; nothing for an empty one; a time-out raises.
  void Send(AnsiStringView S, int32_t TimeOut);
  // Up to BufferSize bytes out of the ring, waiting up to Timeout ms for BufferSize of them; with
  // OnlyAll, a wait that ends short takes nothing.
  int32_t Recieve(void* Buffer, int32_t BufferSize, int32_t Timeout, bool OnlyAll);
  // The bytes before the next LineEnd (removed with the LineEnd); empty on time-out, the ring untouched.
  AnsiString RecieveLine(AnsiStringView LineEnd, int32_t Timeout);
  void Purge(bool RxBuffer, bool TxBuffer);

  // Appends the present ports (friendly name, port number); Manufacturer keeps ports whose
  // manufacturer contains it (or cannot be read), VidPid ("04D8000A") those with those identifiers.
  static bool EnumerateComPorts(std::vector<std::pair<UnicodeString, int32_t>>& List, UnicodeStringView Manufacturer,
                                UnicodeStringView VidPid);

private:
  friend class TSerialThread;

  void RequireOpen(const char* What) const;
  void RequireClosed(const char* What) const;
  void Open();
  void Close();
  void ApplyLive();
  TTtySettings Settings() const;
  void Trace(TDebugEventType Type, const uint8_t* Buffer, int32_t BufferSize, int32_t TransferSize);
  int32_t Unread() const noexcept;
  int32_t TakeFromRing(uint8_t* Buffer, int32_t Count);
  void DropFromRing(int32_t Count);
  // Offset of LineEnd from the read position, resuming where the last search stopped; -1 when absent.
  int32_t SearchLineEnd(AnsiStringView LineEnd);
  // Waits for the reader thread's signal; raises when the reader has failed.
  bool WaitForData(int32_t Timeout);
  void RaiseIfReaderFailed() const;

  int32_t FCOMPort = 1;
  int32_t FRxBufferSize = 8192;
  int32_t FTxBufferSize = 8192;
  int32_t FBaudRate = 9600;
  int32_t FByteSize = 8;
  uint32_t FFlags = 0x1011;
  TSerialParity FParity = spNone;
  TSerialStopBits FStopBits = ssOne;
  int32_t FXOffLimit = 4096;
  int32_t FXOnLimit = 6144;

  std::unique_ptr<TTtyPort> FPort;
  TTtySettings FOpenedSettings; // the modem lines keep the levels of the opening
  TSerialRTS FOpenedRTS = sRTSDisable;
  std::unique_ptr<TEvent> FThreadEvent;
  std::unique_ptr<TSerialThread> FThread;
  TCountedPtr<TSerialCallBridge> FBridge;

  // The ring: the reader thread advances FRxWrite, the client FRxRead.
  std::unique_ptr<uint8_t[]> FRxBuffer;
  std::atomic<uint32_t> FRxRead{0};
  std::atomic<uint32_t> FRxWrite{0};
  int32_t FLastScanRx = -1; // client only
  // What a waiting Recieve or RecieveLine needs; read by the reader thread after each batch.
  std::atomic<int32_t> FBytesNeeded{0};
  std::atomic<bool> FEOLNeeded{false};
};
