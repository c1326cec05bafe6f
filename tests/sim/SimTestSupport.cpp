// Host-side helpers of the emulator tests.
#include "sim/SimTestSupport.h"

#include "scale/MS7391Answers.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

// Any earlier descriptor is closed first so reopening does not leak it; O_NONBLOCK makes read and
// write return EAGAIN instead of blocking, which the poll loops below depend on.
void TSimHostPort::Open(const std::string& Path) {
  Close();
  FFd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (FFd < 0) throw std::runtime_error("cannot open " + Path + ": " + std::strerror(errno));
}

// Resetting FFd to -1 makes a second Close, including the destructor's, do nothing and makes
// IsOpen report false.
void TSimHostPort::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

// write may accept only part of the bytes, so this loops until all are sent; on EAGAIN or EINTR it
// waits up to 100 ms for room and retries, and a return of 0 or any other error throws.
void TSimHostPort::Write(std::span<const uint8_t> Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = ::write(FFd, Bytes.data() + Done, Bytes.size() - Done);
    if (N > 0) {
      Done += static_cast<size_t>(N);
    } else if (N < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd P{FFd, POLLOUT, 0};
      ::poll(&P, 1, 100);
    } else {
      throw std::runtime_error(std::string("write to the emulator failed: ") + std::strerror(errno));
    }
  }
}

void TSimHostPort::Write(std::string_view Bytes) {
  Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()));
}

// The deadline is fixed once, and each poll waits only for the time left, so the whole call lasts
// about Timeout at most.
std::vector<uint8_t> TSimHostPort::Read(size_t N, std::chrono::milliseconds Timeout) {
  std::vector<uint8_t> R;
  const auto End = std::chrono::steady_clock::now() + Timeout;
  while (R.size() < N) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
    if (Left.count() <= 0) break;
    pollfd P{FFd, POLLIN, 0};
    if (::poll(&P, 1, static_cast<int>(Left.count())) <= 0) continue;
    uint8_t Buf[512];
    // Each read asks for no more than is still missing, so bytes of a later answer stay queued;
    // for example, with N = 259 and 200 bytes held, at most 59 are read.
    const ssize_t Got = ::read(FFd, Buf, std::min(sizeof Buf, N - R.size()));
    if (Got > 0)
      R.insert(R.end(), Buf, Buf + Got);
    else if (Got == 0 || (errno != EAGAIN && errno != EINTR))
      break; // the device went away
  }
  return R;
}

// This has no byte limit and ends only when a whole Quiet period passes with nothing to read, or
// when a read returns 0 or fails.
std::vector<uint8_t> TSimHostPort::ReadUntilQuiet(std::chrono::milliseconds Quiet) {
  std::vector<uint8_t> R;
  for (;;) {
    pollfd P{FFd, POLLIN, 0};
    if (::poll(&P, 1, static_cast<int>(Quiet.count())) <= 0) return R;
    uint8_t Buf[512];
    const ssize_t Got = ::read(FFd, Buf, sizeof Buf);
    if (Got <= 0) return R;
    R.insert(R.end(), Buf, Buf + Got);
  }
}

// Polls in 100 ms slices; hang-up or error flags, end of file, or a read error other than EAGAIN
// or EINTR count as the device gone, and data read meanwhile is dropped.
bool TSimHostPort::WaitForHangup(std::chrono::milliseconds Timeout) {
  const auto End = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < End) {
    pollfd P{FFd, POLLIN, 0};
    if (::poll(&P, 1, 100) <= 0) continue;
    if (P.revents & (POLLHUP | POLLERR)) return true;
    uint8_t Buf[512];
    const ssize_t Got = ::read(FFd, Buf, sizeof Buf);
    if (Got == 0 || (Got < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// The caller must know the answer length in advance, because Read stops at N bytes.
std::vector<uint8_t> TSimHostPort::Command(std::span<const uint8_t> Frame, size_t N, std::chrono::milliseconds Timeout) {
  Write(Frame);
  return Read(N, Timeout);
}

std::vector<uint8_t> TSimHostPort::Command(std::string_view Frame, size_t N, std::chrono::milliseconds Timeout) {
  Write(Frame);
  return Read(N, Timeout);
}

// Three prefix bytes plus the command byte account for the 4 reserved; SimFrame(0x09) gives '$',
// 'M', 'S', 0x09.
std::vector<uint8_t> SimFrame(uint8_t Command, std::initializer_list<uint8_t> Params) {
  std::vector<uint8_t> F;
  F.reserve(4 + Params.size());
  for (const char C : std::string_view("$MS"))
    F.push_back(static_cast<uint8_t>(C));
  F.push_back(Command);
  for (const uint8_t P : Params)
    F.push_back(P);
  return F;
}

// Addresses go high byte first, so First 0x0100 and Last 0x0136 give 0x04, 01, 00, 01, 36.
std::vector<uint8_t> SimReadFrame(uint16_t First, uint16_t Last) {
  return SimFrame(0x04, {static_cast<uint8_t>(First >> 8), static_cast<uint8_t>(First),
                         static_cast<uint8_t>(Last >> 8), static_cast<uint8_t>(Last)});
}

std::vector<uint8_t> SimBlockData(const std::vector<uint8_t>& Answer) {
  TMemoryBlockAnswer B;
  // A failed decode and an answer marked not valid both give an empty result, so callers cannot
  // tell them apart.
  if (!DecodeMemoryBlockAnswer(Answer, B) || !B.Valid) return {};
  return std::vector<uint8_t>(B.Data.begin(), B.Data.end());
}

std::vector<uint8_t> SimReadRange(TSimHostPort& Port, uint32_t First, uint32_t Last) {
  std::vector<uint8_t> R;
  for (uint32_t A = First; A <= Last; A += MemoryBlockMaxData) {
    // Each block is clipped to Last; with the 247 bytes the header names, 0 to 499 becomes 0–246,
    // 247–493 and 494–499.
    const uint32_t End = std::min<uint32_t>(Last, A + MemoryBlockMaxData - 1);
    const auto Answer = Port.Command(SimReadFrame(static_cast<uint16_t>(A), static_cast<uint16_t>(End)),
                                     AnswerLenMemoryBlock + 4);
    const auto Data = SimBlockData(Answer);
    // End - A + 1 is the number of bytes the block asked for; any short block throws away all the
    // data gathered so far.
    if (Data.size() != End - A + 1) return {};
    R.insert(R.end(), Data.begin(), Data.end());
  }
  return R;
}
