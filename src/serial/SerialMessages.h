// The messages of the serial handler: a requester connects, writes and disconnects by message to
// SID_SERIAL and hears back through TSerialMessage events addressed to its own identifier; changes of
// the set of ports go to SID_SERIAL_LISTENER as TSerialListMessage. Also the connect message's text
// form of the line settings ("9600/8N1").
#pragma once

#include "base/Exceptions.h"
#include "base/Set.h"
#include "base/Text.h"
#include "platform/Streams.h"
#include "messaging/Messages.h"
#include "platform/Wait.h"

#include <cstdint>
#include <string_view>

enum TSerialParity : uint8_t { spEven, spMark, spNone, spOdd };
enum TSerialStopBits : uint8_t { ssOne, ssOneAndHalf, ssTwo };
enum TSerialDTR : uint8_t { sDTRDisable, sDTREnable, sDTRHandshake };
enum TSerialRTS : uint8_t { sRTSDisable, sRTSEnable, sRTSHandshake, sRTSToggle };
enum TSerialOption : uint8_t {
  soParityChecking,
  soOutxCtsFlow,
  soOutxDsrFlow,
  soDsrSensitivity,
  soTXContinueOnXoff,
  soOutX,
  soInX,
  soErrorChar,
  soDiscardNullBytes,
  soAbortOnError,
};
enum TSerialEvent : uint8_t { seConnectFailed, seConnected, seDisconnect, seRXData, seTXData };

using TSerialOptions = TSet<TSerialOption>;
// Data bits per character, 5 to 8.
using TSerialBits = uint8_t;

// A malformed COM string.
TT_DECLARE_EXCEPTION(ESerialException, Exception);

// Opens a port for the requester named by Sender; answered with exactly one seConnected or
// seConnectFailed.
class TSerialConnectMessage : public TSenderMessage {
  TT_CLASS(TSerialConnectMessage, TSenderMessage)

  TSerialConnectMessage() : TSenderMessage() { FReceiver = SID_SERIAL; }

  // The defaults, then ID, Sender and COMPort, then the line settings of COMString ("9600/8N1").
  static TSerialConnectMessage* CreateDefault(int32_t ACOMPort, int64_t AID, const TGUID& ASender,
                                              UnicodeStringView ACOMString);

  // "<baud> <bits><parity letter><stop bits>", for example "9600 8N1".
  UnicodeString COMString() const;
  // Parses the text form with " ", "," or "/" after the baud rate. Raises ESerialException "Invalid
  // serial COM string: [<text>]" for a malformed text and EConvertError for a number that is none.
  void SetCOMString(UnicodeStringView Value);

  int32_t COMPort() const noexcept { return FCOMPort; }
  int32_t BaudRate() const noexcept { return FBaudRate; }
  TSerialBits ByteSize() const noexcept { return FBits; }
  TSerialParity Partity() const noexcept { return FParity; }
  TSerialStopBits Stopbits() const noexcept { return FStopBits; }
  int64_t ID() const noexcept { return FID; }

  int32_t FCOMPort = 1;
  int32_t FXOnLimit = 6144;
  int32_t FTxBufferSize = 8192;
  int32_t FBaudRate = 9600;
  int32_t FXOffLimit = 4096;
  int32_t FRxBufferSize = 8192;
  TSerialParity FParity = spNone;
  TSerialStopBits FStopBits = ssOne;
  TSerialDTR FDTR = sDTRDisable;
  TSerialRTS FRTS = sRTSDisable;
  TSerialOptions FOptions;
  TSerialBits FBits = 8;
  int64_t FID = 0;
};

// Closes the connection on COMPort; the requester of that connection gets seDisconnect.
class TSerialDisconnectMessage : public TSenderMessage {
  TT_CLASS(TSerialDisconnectMessage, TSenderMessage)

  TSerialDisconnectMessage() : TSenderMessage() { FReceiver = SID_SERIAL; }

  static TSerialDisconnectMessage* CreateDefault(int32_t ACOMPort, const TGUID& ASender);

  int32_t COMPort() const noexcept { return FCOMPort; }

  int32_t FCOMPort = 0;
};

// Bytes for the connection with ID; writes to one connection go out in the order sent.
class TSerialWriteMessage : public TBaseMessage {
  TT_CLASS(TSerialWriteMessage, TBaseMessage)

  TSerialWriteMessage() : TBaseMessage(SID_SERIAL) {}

  // Build and send the message; empty data sends nothing.
  static void SendWriteMessage(const TBytes& AData, int64_t AID);
  static void SendWriteMessage(AnsiStringView AData, int64_t AID);

  const TBytes& Data() const noexcept { return FData; }
  int64_t ID() const noexcept { return FID; }

  TBytes FData;
  int64_t FID = 0;
};

// What happened on a connection, addressed to its requester.
class TSerialMessage : public TBaseMessage {
  TT_CLASS(TSerialMessage, TBaseMessage)

  // Builds and sends the event to ASender. For seConnectFailed LastOSError is the calling thread's
  // errno; the second form names the error code explicitly (0 for events that carry none).
  static void SendEventMessage(const TGUID& ASender, TSerialEvent AEvent, TBytes AData, int64_t AID);
  static void SendEventMessage(const TGUID& ASender, TSerialEvent AEvent, TBytes AData, int64_t AID,
                               uint32_t AOSError);

  int64_t ID() const noexcept { return FID; }
  TSerialEvent Event() const noexcept { return FEvent; }
  uint32_t LastOSError() const noexcept { return FLastError; }
  const TBytes& Data() const noexcept { return FData; }

  int64_t FID = 0;
  TSerialEvent FEvent = seConnectFailed;
  uint32_t FLastError = 0;
  TBytes FData;
};

// The set of ports may have changed; the listener lists them again.
class TSerialListMessage : public TBaseMessage {
  TT_CLASS(TSerialListMessage, TBaseMessage)

  TSerialListMessage() : TBaseMessage(SID_SERIAL_LISTENER) {}
};

// Delivered by the serial handler's endpoint whenever a connection's port descriptor is ready. The
// descriptor itself is what the endpoint waits on, so both handles name it.
class TEventMessage : public TBaseMessage {
  TT_CLASS(TEventMessage, TBaseMessage)

  TOSHandle FileHandle() const noexcept { return FHandle; }
  TOSHandle EventHandle() const noexcept { return FEvent; }

  TOSHandle FHandle = InvalidOSHandle;
  TOSHandle FEvent = InvalidOSHandle;
};
