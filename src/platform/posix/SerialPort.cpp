// Serial devices on Linux: termios in raw mode, exclusivity through TIOCEXCL and a non-blocking flock,
// modem lines through TIOCMBIS/TIOCMBIC, queue sizes through FIONREAD/TIOCOUTQ. The descriptor is
// non-blocking throughout; a write that has to wait waits through the platform's wait, bounded.
#include "platform/SerialPort.h"

#include "platform/OSError.h"
#include "platform/posix/TtyTermios.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace {

// Pairs a baud rate with its termios speed code. Apply looks rates up here, Current maps codes
// back, and StandardBaudRates lists the rates in table order.
struct TBaudEntry {
  int32_t Rate;
  speed_t Code;
};

constexpr TBaudEntry BaudTable[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The message is Text followed by the system's text for Error, and the code travels with the
// exception.
[[noreturn]] void Fail(int Error, const std::string& Text) {
  throw ESerialPortError(Error, UTF8ToUnicode(Text + ": " + UnicodeToUTF8(SysErrorMessage(Error))));
}

// Returns the owning group's name, or its numeric id when no name is found, or an empty string
// when the device cannot be stat'ed.
std::string GroupOf(const std::string& Path) {
  struct stat St {};
  if (stat(Path.c_str(), &St) != 0) return {};
  struct group Group {};
  struct group* Found = nullptr;
  char Buffer[4096];
  if (getgrgid_r(St.st_gid, &Group, Buffer, sizeof Buffer, &Found) != 0 || !Found) return std::to_string(St.st_gid);
  return Found->gr_name;
}

// A permission failure gets a hint naming the device's group; when that group is unknown, the
// suggested command uses dialout.
[[noreturn]] void FailOpen(int Error, const std::string& Path) {
  if (Error == EACCES || Error == EPERM) {
    const std::string Group = GroupOf(Path);
    throw ESerialPortError(
        Error, UTF8ToUnicode("No permission to open " + Path +
                             ". Either install the udev rule for the scale (scripts/install-udev-rules) and "
                             "plug the device in again, or add your user to the group that owns the device" +
                             (Group.empty() ? std::string() : " (" + Group + ")") +
                             " with \"sudo usermod -aG " + (Group.empty() ? std::string("dialout") : Group) +
                             " $USER\" and log in again"));
  }
  if (Error == EBUSY) Fail(Error, "Port " + Path + " is busy: another program or connection holds it");
  Fail(Error, "Cannot open port " + Path);
}

} // namespace

// Builds on the settings already read from the device. CLOCAL ignores the modem status lines,
// CREAD enables the receiver, and each flag that the settings control is cleared before it is set.
void BuildTermios(termios& T, const TTtySettings& S) {
  cfmakeraw(&T);
  T.c_cflag |= CLOCAL | CREAD;
  T.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  // Apply rejects other sizes first, so the clamp only keeps the index in range: 9 would map to
  // CS8 and 4 to CS5.
  T.c_cflag |= Sizes[std::clamp(S.DataBits, 5, 8) - 5];
  switch (S.Parity) {
  case tpNone: break;
  case tpOdd: T.c_cflag |= PARENB | PARODD; break;
  case tpEven: T.c_cflag |= PARENB; break;
  // With CMSPAR set, PARODD selects mark parity, and its absence selects space parity.
  case tpMark: T.c_cflag |= PARENB | CMSPAR | PARODD; break;
  case tpSpace: T.c_cflag |= PARENB | CMSPAR; break;
  }
  if (S.StopBits == tsTwo) T.c_cflag |= CSTOPB;
  if (S.RtsCtsFlow) T.c_cflag |= CRTSCTS;
  T.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  if (S.XonXoffOutput) T.c_iflag |= IXON;
  if (S.XonXoffInput) T.c_iflag |= IXOFF;
  // Input parity checking is enabled only when a parity bit is actually sent.
  if (S.ParityCheck && S.Parity != tpNone) T.c_iflag |= INPCK;
  T.c_cc[VSTART] = 0x11;
  T.c_cc[VSTOP] = 0x13;
  // Reads return at once with whatever is queued.
  T.c_cc[VMIN] = 0;
  T.c_cc[VTIME] = 0;
}

const int32_t* StandardBaudRates(size_t& Count) noexcept {
  // The array is built once, on first use; Count receives its length.
  static const auto Rates = [] {
    std::array<int32_t, std::size(BaudTable)> R{};
    for (size_t I = 0; I < R.size(); ++I) R[I] = BaudTable[I].Rate;
    return R;
  }();
  Count = Rates.size();
  return Rates.data();
}

std::unique_ptr<TTtyPort> TTtyPort::Open(const std::string& Path) {
  // O_NONBLOCK keeps the open from waiting for a carrier and makes every later read and write
  // non-blocking; O_NOCTTY keeps the device from becoming the controlling terminal.
  const int Fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) FailOpen(errno, Path);
  // The port owns Fd from here, so every failure below closes it through the destructor.
  std::unique_ptr<TTtyPort> Port(new TTtyPort(Fd, Path));
  if (!isatty(Fd)) Fail(ENOTTY, Path + " is not a serial device");
  struct stat St {};
  if (fstat(Fd, &St) == 0) Port->FDeviceNumber = St.st_rdev;
  // The flock also covers openers that TIOCEXCL does not stop (privileged ones); both together make a
  // second open fail as busy, whoever holds the port.
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is reported as EBUSY, which gets the busy message.
    const int Error = errno == EWOULDBLOCK ? EBUSY : errno;
    FailOpen(Error, Path);
  }
  if (ioctl(Fd, TIOCEXCL) != 0) Fail(errno, "Cannot take " + Path + " exclusively");
  // Set only after TIOCEXCL succeeds, so the destructor releases exclusivity only when this object
  // took it.
  Port->FExclusive = true;
  return Port;
}

TTtyPort::~TTtyPort() {
  if (FFd < 0) return;
  // Opening exclusively is a property of the device, not of this descriptor: give it back, when it
  // was this object that took it.
  if (FExclusive) ioctl(FFd, TIOCNXCL);
  close(FFd);
}

// All validation happens before anything touches the device, so a rejected setting leaves the port
// as it was.
TTtyApplyNotes TTtyPort::Apply(const TTtySettings& S) {
  TTtyApplyNotes Notes;
  speed_t Speed = 0;
  bool Known = false;
  for (const TBaudEntry& E : BaudTable)
    if (E.Rate == S.BaudRate) {
      Speed = E.Code;
      Known = true;
    }
  if (!Known)
    throw ESerialPortError(EINVAL, UTF8ToUnicode("Baud rate " + std::to_string(S.BaudRate) +
                                                 " is not supported; use a standard rate from 300 to 4000000"));
  if (S.DataBits < 5 || S.DataBits > 8)
    throw ESerialPortError(EINVAL, UTF8ToUnicode(std::to_string(S.DataBits) + " data bits are not supported; use 5 to 8"));
  if (S.StopBits == tsOneAndHalf)
    throw ESerialPortError(EINVAL, u"1.5 stop bits are not supported on this platform; use 1 or 2");

  // The current settings are read first, so the fields that BuildTermios leaves alone keep the
  // device's values.
  termios T{};
  if (tcgetattr(FFd, &T) != 0) Fail(errno, "Cannot read the settings of " + FPath);
  BuildTermios(T, S);
  if (cfsetispeed(&T, Speed) != 0 || cfsetospeed(&T, Speed) != 0)
    Fail(errno, "Cannot set " + std::to_string(S.BaudRate) + " baud on " + FPath);
  if (tcsetattr(FFd, TCSANOW, &T) != 0) Fail(errno, "Cannot apply the settings to " + FPath);

  // Lines under flow control are the driver's; the others get the level asked for.
  int Raise = 0, Drop = 0;
  (S.DTR == tllHigh ? Raise : Drop) |= TIOCM_DTR;
  // Under RTS/CTS flow control, RTS is left to the driver.
  if (!S.RtsCtsFlow) (S.RTS == tllHigh ? Raise : Drop) |= TIOCM_RTS;
  for (const auto& [Request, Bits] : {std::pair<unsigned long, int>{TIOCMBIS, Raise}, {TIOCMBIC, Drop}}) {
    // Lines are raised first, then dropped. Once a device answers that it has no modem lines, the
    // remaining request is skipped.
    if (Bits == 0 || Notes.ModemLinesSkipped) continue;
    if (ioctl(FFd, Request, &Bits) == 0) continue;
    // A pseudo-terminal has no modem lines; declared ports and the emulator are such devices.
    if (errno == ENOTTY || errno == EINVAL) Notes.ModemLinesSkipped = true;
    else Fail(errno, "Cannot set the modem lines of " + FPath);
  }
  return Notes;
}

TTtySettings TTtyPort::Current() const {
  termios T{};
  if (tcgetattr(FFd, &T) != 0) Fail(errno, "Cannot read the settings of " + FPath);
  TTtySettings S;
  // A speed code missing from the table reads back as BaudRate 0.
  const speed_t Speed = cfgetospeed(&T);
  S.BaudRate = 0;
  for (const TBaudEntry& E : BaudTable)
    if (E.Code == Speed) S.BaudRate = E.Rate;
  switch (T.c_cflag & CSIZE) {
  case CS5: S.DataBits = 5; break;
  case CS6: S.DataBits = 6; break;
  case CS7: S.DataBits = 7; break;
  default: S.DataBits = 8; break;
  }
  if (!(T.c_cflag & PARENB)) S.Parity = tpNone;
  else if (T.c_cflag & CMSPAR) S.Parity = (T.c_cflag & PARODD) ? tpMark : tpSpace;
  else S.Parity = (T.c_cflag & PARODD) ? tpOdd : tpEven;
  S.StopBits = (T.c_cflag & CSTOPB) ? tsTwo : tsOne;
  S.RtsCtsFlow = (T.c_cflag & CRTSCTS) != 0;
  S.XonXoffOutput = (T.c_iflag & IXON) != 0;
  S.XonXoffInput = (T.c_iflag & IXOFF) != 0;
  S.ParityCheck = (T.c_iflag & INPCK) != 0;
  int Lines = 0;
  // When the modem lines cannot be read, DTR and RTS keep TTtySettings' defaults.
  if (ioctl(FFd, TIOCMGET, &Lines) == 0) {
    S.DTR = (Lines & TIOCM_DTR) ? tllHigh : tllLow;
    S.RTS = (Lines & TIOCM_RTS) ? tllHigh : tllLow;
  }
  return S;
}

// Returns 0 or the errno value; Count is set only on success, and a negative count reads as 0.
int TTtyPort::BytesQueued(size_t& Count) const {
  int N = 0;
  if (ioctl(FFd, FIONREAD, &N) != 0) return errno;
  Count = static_cast<size_t>(N < 0 ? 0 : N);
  return 0;
}

int TTtyPort::OutputQueued(size_t& Count) const {
  int N = 0;
  if (ioctl(FFd, TIOCOUTQ, &N) != 0) return errno;
  Count = static_cast<size_t>(N < 0 ? 0 : N);
  return 0;
}

// Returns the number of bytes read, 0 when nothing is queued (EAGAIN), or -1 with Error set. A
// zero-size read never checks for a hang-up.
ptrdiff_t TTtyPort::Read(uint8_t* Buffer, size_t Size, int& Error) {
  for (;;) {
    const ssize_t N = read(FFd, Buffer, Size);
    if (N >= 0) {
      // Zero bytes from a readable tty is end of file: the other side of a pseudo-terminal is gone.
      if (N == 0 && Size > 0 && HungUp()) {
        Error = EIO;
        return -1;
      }
      return N;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    Error = errno;
    return -1;
  }
}

int TTtyPort::WriteAll(const uint8_t* Data, size_t Size, int64_t TimeoutMs, size_t* Written) {
  using TClock = std::chrono::steady_clock;
  // A negative time-out counts as 0: the write is tried once, and if it would block, the call ends
  // with ETIMEDOUT.
  const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
  size_t Done = 0;
  int Result = 0;
  while (Done < Size) {
    const ssize_t N = write(FFd, Data + Done, Size - Done);
    if (N > 0) {
      Done += static_cast<size_t>(N);
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && errno != EAGAIN) {
      Result = errno;
      break;
    }
    // Waits only for what remains of the time-out. For example, with TimeoutMs 500 and 300 ms
    // already spent, the wait is at most 200 ms.
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    if (Left <= 0) {
      Result = ETIMEDOUT;
      break;
    }
    // This target is also signalled on a pending error, so the next write reports that error. A
    // time-out here ends the loop through Left on the next pass.
    const TWaitOutcome Outcome = WaitForMultiple({TWaitTarget::Writable(FFd)}, Left);
    if (Outcome.Result == wrError) {
      Result = Outcome.ErrorCode;
      break;
    }
    // A peer that is gone ends the loop with EIO instead of retrying until the deadline.
    if (HungUp()) {
      Result = EIO;
      break;
    }
  }
  // Written receives the count of bytes sent on every outcome, including a partial write before an
  // error or time-out.
  if (Written) *Written = Done;
  return Result;
}

bool TTtyPort::WaitReadable(int64_t TimeoutMs) const {
  // A failed wait returns false, just as a time-out does.
  return WaitForMultiple({TWaitTarget::Readable(FFd)}, TimeoutMs).Result == wrSignaled;
}

int TTtyPort::Purge(bool Input, bool Output) {
  // Purging nothing succeeds without a system call.
  if (!Input && !Output) return 0;
  const int Queue = Input && Output ? TCIOFLUSH : Input ? TCIFLUSH : TCOFLUSH;
  return tcflush(FFd, Queue) == 0 ? 0 : errno;
}

bool TTtyPort::HungUp() const {
  pollfd P{FFd, POLLIN, 0};
  // Polls without waiting. A failing poll counts as not hung up.
  if (poll(&P, 1, 0) < 0) return false;
  return (P.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
