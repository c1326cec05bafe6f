// The connect message's defaults and its COM string in both directions, and cloning of the serial
// messages through the message type information.
#include "messaging/MessageRTTI.h"
#include "messaging/MessageSystem.h"
#include "serial/SerialMessages.h"

#include <gtest/gtest.h>

namespace {

TEST(SerialConnectMessage, DefaultsReadAs9600_8N1) {
  TSerialConnectMessage Msg;
  EXPECT_EQ(Msg.Receiver(), SID_SERIAL);
  EXPECT_EQ(Msg.FCOMPort, 1);
  EXPECT_EQ(Msg.FXOnLimit, 6144);
  EXPECT_EQ(Msg.FXOffLimit, 4096);
  EXPECT_EQ(Msg.FTxBufferSize, 8192);
  EXPECT_EQ(Msg.FRxBufferSize, 8192);
  EXPECT_EQ(Msg.FDTR, sDTRDisable);
  EXPECT_EQ(Msg.FRTS, sRTSDisable);
  EXPECT_TRUE(Msg.FOptions.Empty());
  EXPECT_EQ(Msg.FID, 0);
  // The COM string read back always uses a space between the baud rate and the frame.
  EXPECT_EQ(Msg.COMString(), u"9600 8N1");
}

struct TCOMStringCase {
  const char16_t* Text;
  int32_t Baud;
  int Bits;
  TSerialParity Parity;
  TSerialStopBits Stop;
  const char16_t* ReadBack;
};

TEST(SerialConnectMessage, COMStringParsesEverySeparatorParityAndStopBits) {
  // A case with a null ReadBack must throw; every other case must parse and read back as given.
  const TCOMStringCase Cases[] = {
      {u"9600/8N1", 9600, 8, spNone, ssOne, u"9600 8N1"},
      {u"9600 8N1", 9600, 8, spNone, ssOne, u"9600 8N1"},
      {u"9600,8N1", 9600, 8, spNone, ssOne, u"9600 8N1"},
      {u"115200 7E2", 115200, 7, spEven, ssTwo, u"115200 7E2"},
      {u"300,5O1.5", 300, 5, spOdd, ssOneAndHalf, u"300 5O1.5"},
      {u"19200/6M1", 19200, 6, spMark, ssOne, u"19200 6M1"},
      // the first space wins over an earlier "/"
      {u"4800/x 8N2", 0, 0, spNone, ssOne, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(::testing::Message() << std::string(UnicodeToUTF8(C.Text)));
    TSerialConnectMessage Msg;
    if (!C.ReadBack) {
      EXPECT_THROW(Msg.SetCOMString(C.Text), EConvertError);
      continue;
    }
    Msg.SetCOMString(C.Text);
    EXPECT_EQ(Msg.FBaudRate, C.Baud);
    EXPECT_EQ(Msg.FBits, C.Bits);
    EXPECT_EQ(Msg.FParity, C.Parity);
    EXPECT_EQ(Msg.FStopBits, C.Stop);
    // The first three cases show that any of "/", " " or "," is read back as a space.
    EXPECT_EQ(Msg.COMString(), C.ReadBack);
  }
}

TEST(SerialConnectMessage, MalformedCOMStringsRaiseAndLeaveTheSettings) {
  // Lowercase parity, stop bits of 3 or 12, a trailing dot, a missing stop bit and an empty string
  // are all refused.
  const char16_t* Invalid[] = {u"9600", u"9600/8N", u"9600/8X1", u"9600/8n1", u"9600/8N3", u"9600/8N1.", u"9600/8N12", u""};
  for (const char16_t* Text : Invalid) {
    TSerialConnectMessage Msg;
    try {
      Msg.SetCOMString(Text);
      ADD_FAILURE() << "accepted " << UnicodeToUTF8(Text);
    } catch (const ESerialException& E) {
      // The message quotes the refused text inside brackets.
      EXPECT_EQ(E.Message(), u"Invalid serial COM string: [" + UnicodeString(Text) + u"]");
    }
    // A refused string leaves the defaults in place.
    EXPECT_EQ(Msg.COMString(), u"9600 8N1");
  }
  TSerialConnectMessage Msg;
  // A baud rate or bit count that is no number raises EConvertError instead.
  EXPECT_THROW(Msg.SetCOMString(u"fast/8N1"), EConvertError);
  EXPECT_THROW(Msg.SetCOMString(u"9600/xN1"), EConvertError);
}

TEST(SerialConnectMessage, CreateDefaultSetsAddressAndSettings) {
  const TGUID Me{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  std::unique_ptr<TSerialConnectMessage> Msg(TSerialConnectMessage::CreateDefault(7, 42, Me, u"9600/8N1"));
  EXPECT_EQ(Msg->FCOMPort, 7);
  EXPECT_EQ(Msg->FID, 42);
  EXPECT_EQ(Msg->Sender(), Me);
  EXPECT_EQ(Msg->Receiver(), SID_SERIAL);
  EXPECT_EQ(Msg->COMString(), u"9600 8N1");
  // CreateDefault parses the COM string too, so a string without a frame makes it throw.
  EXPECT_THROW(TSerialConnectMessage::CreateDefault(7, 42, Me, u"9600"), ESerialException);

  std::unique_ptr<TSerialDisconnectMessage> Disc(TSerialDisconnectMessage::CreateDefault(3, Me));
  EXPECT_EQ(Disc->FCOMPort, 3);
  EXPECT_EQ(Disc->Sender(), Me);
  EXPECT_EQ(Disc->Receiver(), SID_SERIAL);
  // The list message goes to the listener, not to the serial handler.
  EXPECT_EQ(TSerialListMessage().Receiver(), SID_SERIAL_LISTENER);
}

TEST(SerialMessages, CloneCopiesEveryProperty) {
  TMessageRTTI RTTI;
  // Clone works only for message types registered in this RTTI.
  RegisterMessageRTTI(RTTI);
  TSerialConnectMessage Msg;
  Msg.FCOMPort = 4;
  Msg.FBaudRate = 57600;
  Msg.FParity = spMark;
  Msg.FStopBits = ssTwo;
  Msg.FDTR = sDTRHandshake;
  Msg.FRTS = sRTSToggle;
  Msg.FOptions = {soOutX, soInX};
  Msg.FBits = 7;
  Msg.FID = -9;
  Msg.FXOnLimit = 1;
  Msg.FXOffLimit = 2;
  Msg.FTxBufferSize = 3;
  Msg.FRxBufferSize = 5;
  auto Copy = RTTI.Clone(Msg);
  EXPECT_EQ(Copy->FCOMPort, 4);
  EXPECT_EQ(Copy->FBaudRate, 57600);
  EXPECT_EQ(Copy->FParity, spMark);
  EXPECT_EQ(Copy->FStopBits, ssTwo);
  EXPECT_EQ(Copy->FDTR, sDTRHandshake);
  EXPECT_EQ(Copy->FRTS, sRTSToggle);
  EXPECT_EQ(Copy->FOptions, (TSerialOptions{soOutX, soInX}));
  EXPECT_EQ(Copy->FBits, 7);
  EXPECT_EQ(Copy->FID, -9);
  // The four values 1, 2, 3 and 5 sum to 11; any of them left at its default, which is in the
  // thousands, would push the sum far past that.
  EXPECT_EQ(Copy->FXOnLimit + Copy->FXOffLimit + Copy->FTxBufferSize + Copy->FRxBufferSize, 11);

  // The event message is cloned through the same RTTI, data bytes included.
  TSerialMessage Event;
  Event.FID = 5;
  Event.FEvent = seRXData;
  Event.FLastError = 13;
  Event.FData = {1, 2, 3};
  auto EventCopy = RTTI.Clone(Event);
  EXPECT_EQ(EventCopy->FID, 5);
  EXPECT_EQ(EventCopy->FEvent, seRXData);
  EXPECT_EQ(EventCopy->FLastError, 13u);
  EXPECT_EQ(EventCopy->FData, (TBytes{1, 2, 3}));
}

} // namespace
