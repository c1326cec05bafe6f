// A serial device opened for raw, exclusive I/O: opening (a second opener is refused as busy, whoever
// holds the port), the line settings, reads of what is queued, writes bounded by a time-out, purging,
// and the queue sizes. Never blocks without a time-out. Errors carry the system's code (errno on POSIX)
// and a text that says what to do about them.
#pragma once

#include "base/Exceptions.h"
#include "platform/Wait.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum TTtyParity : uint8_t { tpNone, tpOdd, tpEven, tpMark, tpSpace };
enum TTtyStopBits : uint8_t { tsOne, tsOneAndHalf, tsTwo };
// The level of a modem control line (DTR, RTS) while the port is open.
enum TTtyLineLevel : uint8_t { tllLow, tllHigh };

struct TTtySettings {
  int32_t BaudRate = 9600;
  int32_t DataBits = 8;
  TTtyParity Parity = tpNone;
  TTtyStopBits StopBits = tsOne;
  TTtyLineLevel DTR = tllLow;
  TTtyLineLevel RTS = tllLow;
  bool RtsCtsFlow = false;    // output waits for CTS, RTS drops while the input queue is full
  bool XonXoffOutput = false; // output stops on XOFF, resumes on XON
  bool XonXoffInput = false;  // XOFF is sent while the input queue is full
  bool ParityCheck = false;   // bytes with a parity error are marked as errors by the driver
};

// What applying the settings could not do on this kind of port, for the caller to report.
struct TTtyApplyNotes {
  // The device has no modem control lines (a pseudo-terminal): DTR and RTS were left alone.
  bool ModemLinesSkipped = false;
};

// A failure of a serial device, with the system's error code.
class ESerialPortError : public Exception {
public:
  ESerialPortError(int AErrorCode, UnicodeString AMessage) : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

class TTtyPort {
public:
  // Opens Path for reading and writing, without becoming its controlling terminal, and takes it
  // exclusively. Raises ESerialPortError: EBUSY when another opener holds it, EACCES with the fixes for
  // a missing permission, ENOTTY for a file that is no serial device, the open's own error otherwise.
  static std::unique_ptr<TTtyPort> Open(const std::string& Path);
  ~TTtyPort();
  TTtyPort(const TTtyPort&) = delete;
  TTtyPort& operator=(const TTtyPort&) = delete;

  // Raw mode with these settings. Raises ESerialPortError (EINVAL) for a rate, size, parity or stop-bit
  // setting the platform cannot give, naming it, and for failures of the device.
  TTtyApplyNotes Apply(const TTtySettings& Settings);
  // The settings as the device reports them now.
  TTtySettings Current() const;

  // What the device's wait handle is (a descriptor that becomes readable on data or hang-up).
  TOSHandle Handle() const noexcept { return FFd; }
  const std::string& Path() const noexcept { return FPath; }
  // The device number (major and minor) of the open device: the same device under another path (a
  // link such as /dev/serial/by-id/...) has the same number.
  uint64_t DeviceNumber() const noexcept { return FDeviceNumber; }

  // Bytes waiting to be read; 0 on success, else the error code.
  int BytesQueued(size_t& Count) const;
  // Bytes written but not yet sent by the device; 0 on success, else the error code.
  int OutputQueued(size_t& Count) const;
  // Reads up to Size bytes that are already there; returns the count (0 when none), or -1 with Error.
  ptrdiff_t Read(uint8_t* Buffer, size_t Size, int& Error);
  // Writes every byte within TimeoutMs; 0 on success, ETIMEDOUT when the device did not take them in
  // time, else the error code. Bytes taken before a failure stay taken.
  int WriteAll(const uint8_t* Data, size_t Size, int64_t TimeoutMs, size_t* Written = nullptr);
  // Waits up to TimeoutMs for received bytes or a hang-up; true when either is there.
  bool WaitReadable(int64_t TimeoutMs) const;
  // Discards received bytes not yet read and/or bytes not yet sent.
  int Purge(bool Input, bool Output);
  // The other side is gone (hang-up or a device error), whatever is still queued to read.
  bool HungUp() const;

private:
  TTtyPort(int AFd, std::string APath) : FFd(AFd), FPath(std::move(APath)) {}
  int FFd;
  std::string FPath;
  uint64_t FDeviceNumber = 0;
  // This object made the device exclusive; only then does it give the exclusivity back. A refused
  // second opener must not clear the holder's.
  bool FExclusive = false;
};

// The standard baud rates the platform can set, lowest first.
const int32_t* StandardBaudRates(size_t& Count) noexcept;
