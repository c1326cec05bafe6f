// Serial devices: the termios form of every line setting, the settings the platform refuses with a
// text that names them, opening something that is no serial device, and the queue sizes of a
// pseudo-terminal.
#include "platform/SerialPort.h"
#include "platform/posix/TtyTermios.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace {

// Each case pairs one choice of data bits, parity and stop bits with the CSIZE value, parity flags
// and CSTOPB state BuildTermios must produce. Whatever the case, the port must also come out with
// the receiver on, modem control lines ignored, line editing, echo and signal keys off, and VMIN
// and VTIME both zero.
TEST(TtyTermios, EverySettingHasItsFlags) {
  struct TCase {
    TTtySettings S;
    tcflag_t Size;
    tcflag_t ParityBits; // of PARENB | PARODD | CMSPAR
    bool TwoStop;
  };
  const auto With = [](int32_t Bits, TTtyParity P, TTtyStopBits Stop) {
    TTtySettings S;
    S.DataBits = Bits;
    S.Parity = P;
    S.StopBits = Stop;
    return S;
  };
  // Mark and space parity both need CMSPAR, which makes the parity bit fixed; PARODD then chooses
  // mark (bit always 1) and its absence chooses space, so the two cases differ only in PARODD.
  const TCase Cases[] = {
      {With(8, tpNone, tsOne), CS8, 0, false},
      {With(7, tpEven, tsTwo), CS7, PARENB, true},
      {With(6, tpOdd, tsOne), CS6, PARENB | PARODD, false},
      {With(5, tpMark, tsOne), CS5, PARENB | PARODD | CMSPAR, false},
      {With(8, tpSpace, tsTwo), CS8, PARENB | CMSPAR, true},
  };
  for (const TCase& C : Cases) {
    termios T{};
    T.c_cflag = CRTSCTS | PARODD; // left over from before: cleared
    BuildTermios(T, C.S);
    EXPECT_EQ(T.c_cflag & CSIZE, C.Size);
    EXPECT_EQ(T.c_cflag & (PARENB | PARODD | CMSPAR), C.ParityBits);
    EXPECT_EQ((T.c_cflag & CSTOPB) != 0, C.TwoStop);
    EXPECT_FALSE(T.c_cflag & CRTSCTS);
    EXPECT_TRUE(T.c_cflag & CREAD);
    EXPECT_TRUE(T.c_cflag & CLOCAL);
    EXPECT_FALSE(T.c_lflag & (ICANON | ECHO | ISIG));
    // With VMIN and VTIME zero a read returns at once with whatever is queued, possibly nothing;
    // QueuesPurgeAndHangUp relies on this when it reads an empty queue and expects 0 without
    // waiting.
    EXPECT_EQ(T.c_cc[VMIN], 0);
    EXPECT_EQ(T.c_cc[VTIME], 0);
  }
  // Even parity with every flow and check option switched on; each option must map to its own
  // flag, input checking to INPCK in c_iflag.
  TTtySettings Flow;
  Flow.Parity = tpEven;
  Flow.RtsCtsFlow = Flow.XonXoffInput = Flow.XonXoffOutput = Flow.ParityCheck = true;
  termios T{};
  BuildTermios(T, Flow);
  EXPECT_TRUE(T.c_cflag & CRTSCTS);
  EXPECT_TRUE(T.c_iflag & IXON);
  EXPECT_TRUE(T.c_iflag & IXOFF);
  EXPECT_TRUE(T.c_iflag & INPCK);
}

// openpty yields a connected master and slave; the port opens the slave by its path, so bytes
// written to Master arrive as the port's input and closing Master hangs the port up.
class TtyPortTest : public ::testing::Test {
protected:
  void SetUp() override {
    char Name[256] = {};
    ASSERT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0);
    Path = Name;
  }
  void TearDown() override {
    close(Master);
    close(Slave);
  }
  int Master = -1, Slave = -1;
  std::string Path;
};

// Each refused setting must raise ESerialPortError with EINVAL and a text naming the offending
// value; 9 and 4 data bits lie outside the 5 to 8 that CS5 to CS8 can express.
TEST_F(TtyPortTest, RefusedSettingsNameWhatIsWrong) {
  auto Port = TTtyPort::Open(Path);
  const struct {
    int32_t Baud;
    int32_t Bits;
    TTtyStopBits Stop;
    const char* Text;
  } Cases[] = {
      {12345, 8, tsOne, "Baud rate 12345 is not supported"},
      {9600, 9, tsOne, "9 data bits are not supported"},
      {9600, 4, tsOne, "4 data bits are not supported"},
      {9600, 8, tsOneAndHalf, "1.5 stop bits are not supported on this platform"},
  };
  for (const auto& C : Cases) {
    TTtySettings S;
    S.BaudRate = C.Baud;
    S.DataBits = C.Bits;
    S.StopBits = C.Stop;
    try {
      Port->Apply(S);
      ADD_FAILURE() << C.Text;
    } catch (const ESerialPortError& E) {
      EXPECT_EQ(E.ErrorCode(), EINVAL);
      EXPECT_NE(std::string(E.what()).find(C.Text), std::string::npos) << E.what();
    }
  }
  // Every rate in the platform's standard list must be accepted and read back unchanged through
  // Current, so the list and the rate mapping must agree.
  size_t Count = 0;
  const int32_t* Rates = StandardBaudRates(Count);
  for (size_t I = 0; I < Count; ++I) {
    TTtySettings S;
    S.BaudRate = Rates[I];
    EXPECT_NO_THROW(Port->Apply(S)) << Rates[I];
    EXPECT_EQ(Port->Current().BaudRate, Rates[I]);
  }
  // A pseudo-terminal has no modem lines; that is noted, not an error.
  TTtySettings Lines;
  Lines.DTR = tllHigh;
  // Applying a DTR level to a pseudo-terminal does not throw; the result reports ModemLinesSkipped
  // instead.
  EXPECT_TRUE(Port->Apply(Lines).ModemLinesSkipped);
}

// Order matters: six bytes are queued, reading 4 leaves 2, and purging both queues must drop those
// 2 so BytesQueued then reports 0 and the next read returns 0 at once.
TEST_F(TtyPortTest, QueuesPurgeAndHangUp) {
  auto Port = TTtyPort::Open(Path);
  Port->Apply(TTtySettings());
  ASSERT_EQ(write(Master, "abcdef", 6), 6);
  ASSERT_TRUE(Port->WaitReadable(5000));
  size_t Queued = 0;
  ASSERT_EQ(Port->BytesQueued(Queued), 0);
  EXPECT_EQ(Queued, 6u);
  uint8_t Buffer[4];
  int Error = 0;
  EXPECT_EQ(Port->Read(Buffer, 4, Error), 4);
  EXPECT_EQ(Port->Purge(true, true), 0);
  ASSERT_EQ(Port->BytesQueued(Queued), 0);
  EXPECT_EQ(Queued, 0u);
  EXPECT_EQ(Port->Read(Buffer, 4, Error), 0); // nothing there: no wait
  EXPECT_EQ(Port->OutputQueued(Queued), 0);
  EXPECT_FALSE(Port->HungUp());
  // std::exchange leaves Master at -1, so TearDown's close(Master) fails harmlessly with EBADF
  // instead of closing a descriptor number that may have been reused.
  close(std::exchange(Master, -1));
  EXPECT_TRUE(Port->HungUp());
  // Once hung up, a read reports -1 with EIO in Error rather than the 0 of an empty queue, which
  // is how a caller tells a vanished peer from no data.
  EXPECT_EQ(Port->Read(Buffer, 4, Error), -1);
  EXPECT_EQ(Error, EIO);
}

// /dev/null opens but is no terminal, so the refusal comes as ENOTTY; the missing path gives
// ENOENT; both messages must name the path.
TEST(TtyPortOpen, WhatIsNoSerialDeviceIsRefused) {
  const struct {
    const char* Path;
    int Error;
  } Cases[] = {{"/dev/null", ENOTTY}, {"/nonexistent/ttyACM9", ENOENT}};
  for (const auto& C : Cases) {
    try {
      TTtyPort::Open(C.Path);
      ADD_FAILURE() << C.Path;
    } catch (const ESerialPortError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Error) << C.Path;
      EXPECT_NE(std::string(E.what()).find(C.Path), std::string::npos) << E.what();
    }
  }
}

} // namespace
