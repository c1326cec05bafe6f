// The serial handler against pseudo-terminals: connecting with the settings reaching termios, bytes
// both ways in order, large bursts, write time-outs, the exclusive port, hang-up, unknown connections,
// failed connects that leave nothing open, and detaching with open connections.
#include "SerialTestSupport.h"

#include "platform/SerialPort.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The lambda changes the connect message before it is sent, adding software flow control both ways
// and parity checking; the IXON, IXOFF and INPCK checks below expect exactly these options.
TEST_F(SerialTest, ConnectAppliesTheSettingsAndCarriesBytesBothWaysInOrder) {
  StartHandler();
  TPtyPair Pty;
  const TSerialEventRecord Answer = Connect(Pty.Path(), 11, u"19200 7E2", [](TSerialConnectMessage& M) {
    M.FOptions = {soOutX, soInX, soParityChecking};
  });
  ASSERT_EQ(Answer.Event, seConnected) << Answer.Error;
  termios T{};
  ASSERT_EQ(tcgetattr(Pty.PortSide(), &T), 0);
  // The settings are read back from the port side of the pair, so they show what the handler set
  // on the device it opened.
  EXPECT_EQ(cfgetospeed(&T), speed_t(B19200));
  // A pseudo-terminal always reads 8 bits without parity, whatever was set; the rest it keeps.
  EXPECT_TRUE(T.c_cflag & CSTOPB);
  EXPECT_TRUE(T.c_iflag & IXON);
  EXPECT_TRUE(T.c_iflag & IXOFF);
  EXPECT_TRUE(T.c_iflag & INPCK);
  EXPECT_FALSE(T.c_lflag & ICANON); // raw

  Pty.Put("OK\r\n");
  Pty.Put("second");
  // The whole of what connection 11 has received is compared, so the check holds however the two
  // puts are split into reads.
  EXPECT_TRUE(WaitFor([&] { return Probe->Received(11) == "OK\r\nsecond"; })) << Probe->Received(11);
  TSerialWriteMessage::SendWriteMessage(std::string_view("$MS\x09"), 11);
  TSerialWriteMessage::SendWriteMessage(TBytes{1, 2, 3}, 11);
  TSerialWriteMessage::SendWriteMessage(std::string_view(), 11); // sends nothing
  // The empty write adds no bytes, so the port side gets the 4 bytes of the first write and then
  // the 3 of the second, 7 in all and in send order.
  EXPECT_EQ(Pty.Take(7), std::string("$MS\x09\x01\x02\x03", 7));
  // Only the two writes that carried bytes are reported as sent.
  EXPECT_TRUE(WaitFor([&] { return Probe->Count(seTXData, 11) == 2; }));
}

TEST_F(SerialTest, LargeBurstsArriveCompleteAndInOrder) {
  StartHandler();
  TPtyPair Pty;
  ASSERT_EQ(Connect(Pty.Path(), 1, u"115200/8N1").Event, seConnected);
  std::string Burst(256 * 1024, '\0');
  // The I / 251 term shifts the pattern every 251 bytes, so it does not repeat every 256 bytes and
  // a lost or doubled block shows as a mismatch; for example byte 1 is 7 and byte 251 is (1757 +
  // 1) & 0xFF = 222.
  for (size_t I = 0; I < Burst.size(); ++I) Burst[I] = static_cast<char>((I * 7 + I / 251) & 0xFF);
  // The put runs on its own thread so the test can wait on the received bytes while the writing is
  // still going on.
  std::thread Writer([&] { Pty.Put(Burst); });
  EXPECT_TRUE(WaitFor([&] { return Probe->Received(1).size() >= Burst.size(); }, 30000));
  Writer.join();
  EXPECT_TRUE(Probe->Received(1) == Burst);

  const std::string Back = Burst.substr(0, 100000);
  TSerialWriteMessage::SendWriteMessage(std::string_view(Back), 1);
  // Sends 100000 bytes back through the handler and takes them from the port side with the same
  // long wait.
  EXPECT_TRUE(Pty.Take(Back.size(), 30000) == Back);
}

TEST_F(SerialTest, WriteThatCannotFinishInTimeClosesTheConnection) {
  StartHandler(0, 300);
  TPtyPair Pty;
  ASSERT_EQ(Connect(Pty.Path(), 5).Event, seConnected);
  // Nobody reads the device side: the pseudo-terminal's queue fills and the write times out.
  const std::string Block(1024 * 1024, 'x');
  // One megabyte is far more than the pseudo-terminal's queue holds while nothing reads it.
  TSerialWriteMessage::SendWriteMessage(std::string_view(Block), 5);
  EXPECT_TRUE(WaitFor([&] { return Probe->Count(seDisconnect, 5) == 1; }));
  // The write that timed out is not reported as sent.
  EXPECT_EQ(Probe->Count(seTXData, 5), 0u);
  // Later writes to the closed connection are dropped.
  TSerialWriteMessage::SendWriteMessage(std::string_view("x"), 5);
  // A new ID on the same path connects, which shows that the timed-out connection released its
  // exclusive hold on the port.
  ASSERT_EQ(Connect(Pty.Path(), 6).Event, seConnected); // the port was given back
}

TEST_F(SerialTest, SecondOpenerIsRefusedAsBusyAndTheFirstKeepsWorking) {
  StartHandler();
  TPtyPair Pty;
  ASSERT_EQ(Connect(Pty.Path(), 1).Event, seConnected);
  // Same path, other ID: the handler answers with a failed connect carrying EBUSY.
  const TSerialEventRecord Second = Connect(Pty.Path(), 2);
  EXPECT_EQ(Second.Event, seConnectFailed);
  EXPECT_EQ(Second.Error, uint32_t(EBUSY));
  try {
    // A direct open of the port fails in the same way, with EBUSY and an "is busy" message.
    TTtyPort::Open(Pty.Path());
    ADD_FAILURE() << "a second open succeeded";
  } catch (const ESerialPortError& E) {
    EXPECT_EQ(E.ErrorCode(), EBUSY);
    EXPECT_NE(UnicodeToUTF8(E.Message()).find("is busy"), std::string::npos);
  }
  Pty.Put("still here");
  EXPECT_TRUE(WaitFor([&] { return Probe->Received(1) == "still here"; }));
  // The refused opener did not take the holder's exclusive use away (openers TIOCEXCL does not stop,
  // such as root, get as far as the lock).
  int Exclusive = 0;
  // TIOCGEXCL reads the exclusive flag on the held port; 1 means it is still set.
  ASSERT_EQ(ioctl(Pty.PortSide(), TIOCGEXCL, &Exclusive), 0);
  EXPECT_EQ(Exclusive, 1);
}

TEST_F(SerialTest, AConnectWithAnIDInUseIsAnsweredAndLeavesTheFirstAlone) {
  StartHandler();
  TPtyPair A, B;
  ASSERT_EQ(Connect(A.Path(), 7).Event, seConnected);
  // Sent directly, not through Connect, because both answers carry ID 7 and are told apart only by
  // their order in Answers.
  TSerialConnectMessage::CreateDefault(PortNumberOf(B.Path()), 7, Probe->GetID(), u"9600/8N1")->Send();
  const auto Answers = [&] {
    std::vector<TSerialEventRecord> R;
    for (const TSerialEventRecord& E : Probe->Events())
      if (!E.List && E.ID == 7 && (E.Event == seConnected || E.Event == seConnectFailed)) R.push_back(E);
    return R;
  };
  ASSERT_TRUE(WaitFor([&] { return Answers().size() == 2; })) << "the second connect is answered";
  // Index 1 is the answer to this connect, since the first was answered before this one was sent.
  const TSerialEventRecord Second = Answers()[1];
  EXPECT_EQ(Second.Event, seConnectFailed);
  EXPECT_EQ(Second.Error, uint32_t(EBUSY));
  EXPECT_NE(std::string(Second.Data.begin(), Second.Data.end()).find("in use"), std::string::npos);
  // The open succeeds only if the handler closed port B after refusing the ID.
  EXPECT_NO_THROW(TTtyPort::Open(B.Path())); // the second port was not kept open
  A.Put("first");
  EXPECT_TRUE(WaitFor([&] { return Probe->Received(7) == "first"; }));
}

TEST_F(SerialTest, HangUpOfTheOtherSideGivesExactlyOneDisconnect) {
  StartHandler();
  TPtyPair Pty;
  ASSERT_EQ(Connect(Pty.Path(), 3).Event, seConnected);
  Pty.Put("last words");
  EXPECT_TRUE(WaitFor([&] { return Probe->Received(3) == "last words"; }));
  // Closing the master side is the hang-up the connection must detect.
  Pty.CloseMaster();
  EXPECT_TRUE(WaitFor([&] { return Probe->Count(seDisconnect, 3) == 1; }));
  // A disconnect request and a write afterwards find no connection.
  (TSerialDisconnectMessage::CreateDefault(PortNumberOf(Pty.Path()), Probe->GetID()))->Send();
  TSerialWriteMessage::SendWriteMessage(std::string_view("x"), 3);
  TPtyPair Other;
  ASSERT_EQ(Connect(Other.Path(), 4).Event, seConnected); // a round trip through the handler
  // Neither the later disconnect request nor the write added a second disconnect for ID 3.
  EXPECT_EQ(Probe->Count(seDisconnect, 3), 1u);
}

TEST_F(SerialTest, WriteToAConnectionNeverMadeIsDropped) {
  StartHandler();
  TPtyPair Pty;
  ASSERT_EQ(Connect(Pty.Path(), 1).Event, seConnected);
  TSerialWriteMessage::SendWriteMessage(std::string_view("lost"), 99);
  TSerialWriteMessage::SendWriteMessage(std::string_view("kept"), 1);
  // Only "kept" reaches the port: the write to ID 99 went nowhere and did not disturb connection
  // 1.
  EXPECT_EQ(Pty.Take(4), "kept");
  EXPECT_EQ(Probe->Count(seDisconnect, 1), 0u);
  EXPECT_EQ(Probe->Count(seTXData, 99), 0u);
}

TEST_F(SerialTest, DisconnectAndDetachCloseConnectionsWithOneDisconnectEach) {
  StartHandler();
  TPtyPair A, B, C;
  ASSERT_EQ(Connect(A.Path(), 1).Event, seConnected);
  ASSERT_EQ(Connect(B.Path(), 2).Event, seConnected);
  ASSERT_EQ(Connect(C.Path(), 3).Event, seConnected);
  (TSerialDisconnectMessage::CreateDefault(PortNumberOf(C.Path()), Probe->GetID()))->Send();
  EXPECT_TRUE(WaitFor([&] { return Probe->Count(seDisconnect, 3) == 1; }));
  // Detach closes the two connections that are still open, each with one disconnect.
  Handler->Detach();
  EXPECT_TRUE(WaitFor([&] { return Probe->Count(seDisconnect, 1) == 1 && Probe->Count(seDisconnect, 2) == 1; }));
  // The ports are free again.
  EXPECT_NO_THROW(TTtyPort::Open(A.Path()));
  EXPECT_NO_THROW(TTtyPort::Open(B.Path()));
  // C, closed before Detach, gets no second disconnect.
  EXPECT_EQ(Probe->Count(seDisconnect, 3), 1u);
}

TEST_F(SerialTest, FailedConnectsAnswerWithTheErrorAndLeaveNothingOpen) {
  StartHandler();
  TPtyPair Pty;
  struct TCase {
    const char* Name;
    int32_t Port; // 0: the pseudo-terminal
    const char16_t* COMString;
    int Error;
  } Cases[] = {
      {"unknown port number", 999999, u"9600/8N1", ENOENT},
      {"unsupported baud rate", 0, u"12345/8N1", EINVAL},
      {"one and a half stop bits", 0, u"9600/8N1.5", EINVAL},
      {"nine data bits", 0, u"9600/9N1", EINVAL},
  };
  // Each case sends ++ID, so the cases use IDs 101 to 104 and their answers cannot be mixed up.
  int64_t ID = 100;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A port of 0 in a case stands for the pseudo-terminal's own port number.
    const int32_t Port = Case.Port ? Case.Port : PortNumberOf(Pty.Path());
    TSerialConnectMessage::CreateDefault(Port, ++ID, Probe->GetID(), Case.COMString)->Send();
    ASSERT_TRUE(WaitFor([&] { return Probe->ConnectAnswer(ID).has_value(); }));
    EXPECT_EQ(Probe->ConnectAnswer(ID)->Event, seConnectFailed);
    EXPECT_EQ(Probe->ConnectAnswer(ID)->Error, uint32_t(Case.Error));
    EXPECT_FALSE(Probe->ConnectAnswer(ID)->Data.empty()) << "the reason goes with the code";
    // The direct open after each refusal shows that the failed connect did not keep the port open.
    EXPECT_NO_THROW(TTtyPort::Open(Pty.Path())); // not held
  }
  // After all the failures the same port still connects normally.
  ASSERT_EQ(Connect(Pty.Path(), 1).Event, seConnected);
}

TEST(SerialSettings, ConnectMessageMapsToTheTtySettings) {
  TSerialConnectMessage M;
  M.SetCOMString(u"4800 6M2");
  M.FDTR = sDTREnable;
  M.FRTS = sRTSHandshake;
  // "4800 6M2" gives 4800 baud, 6 data bits, mark parity and two stop bits; RTS handshake turns on
  // RTS/CTS flow.
  TTtySettings S = TtySettingsOf(M);
  EXPECT_EQ(S.BaudRate, 4800);
  EXPECT_EQ(S.DataBits, 6);
  EXPECT_EQ(S.Parity, tpMark);
  EXPECT_EQ(S.StopBits, tsTwo);
  EXPECT_EQ(S.DTR, tllHigh);
  EXPECT_TRUE(S.RtsCtsFlow);
  M.FRTS = sRTSEnable;
  M.FDTR = sDTRDisable;
  // RTS/CTS flow stays on because the option asks for it although RTS is plainly enabled, and
  // XON/XOFF output is off since soOutX is not among the options.
  M.FOptions = {soOutxCtsFlow};
  S = TtySettingsOf(M);
  EXPECT_EQ(S.RTS, tllHigh);
  EXPECT_EQ(S.DTR, tllLow);
  EXPECT_TRUE(S.RtsCtsFlow);
  EXPECT_FALSE(S.XonXoffOutput);
}

} // namespace
