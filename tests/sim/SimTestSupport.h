// The host's side of the emulator in tests: the slave of its pseudo-terminal opened as a serial port and
// used with plain reads and writes, with generous time-outs for a loaded machine.
#pragma once

#include "TempFolder.h"
#include "scale/MS7391Frame.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::chrono::milliseconds SimTestTimeout{10000};

class TSimHostPort {
public:
  TSimHostPort() = default;
  explicit TSimHostPort(const std::string& Path) { Open(Path); }
  ~TSimHostPort() { Close(); }
  TSimHostPort(const TSimHostPort&) = delete;
  TSimHostPort& operator=(const TSimHostPort&) = delete;

  // Raises std::runtime_error when the port cannot be opened.
  void Open(const std::string& Path);
  void Close();
  bool IsOpen() const { return FFd >= 0; }

  void Write(std::span<const uint8_t> Bytes);
  void Write(std::string_view Bytes);
  // Exactly N bytes, or fewer when the time-out passes or the port goes away first.
  std::vector<uint8_t> Read(size_t N, std::chrono::milliseconds Timeout = SimTestTimeout);
  // Whatever arrives until Quiet passes without a byte.
  std::vector<uint8_t> ReadUntilQuiet(std::chrono::milliseconds Quiet);
  // True when the port reports the device gone (read error or hang-up) within Timeout.
  bool WaitForHangup(std::chrono::milliseconds Timeout = SimTestTimeout);

  // Sends a command and reads its answer of N bytes.
  std::vector<uint8_t> Command(std::span<const uint8_t> Frame, size_t N,
                               std::chrono::milliseconds Timeout = SimTestTimeout);
  std::vector<uint8_t> Command(std::string_view Frame, size_t N, std::chrono::milliseconds Timeout = SimTestTimeout);

private:
  int FFd = -1;
};

// Reads First to Last inclusive with as many 247-byte reads as it takes; empty on any short answer.
std::vector<uint8_t> SimReadRange(TSimHostPort& Port, uint32_t First, uint32_t Last);

// "$MS" and a command byte with its parameters.
std::vector<uint8_t> SimFrame(uint8_t Command, std::initializer_list<uint8_t> Params = {});
// The read command for First to Last inclusive.
std::vector<uint8_t> SimReadFrame(uint16_t First, uint16_t Last);
// The data bytes of a memory-block answer of 255 + 4 bytes.
std::vector<uint8_t> SimBlockData(const std::vector<uint8_t>& Answer);

inline const std::vector<uint8_t> OKBytes = {'O', 'K', '\r', '\n'};
