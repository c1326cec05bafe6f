// The scale itself, without any I/O: its 64 KiB memory, the command parser that picks "$MS" frames and
// the lone "Q" out of the host's bytes, the answers of every command, the lock, live count mode and the
// faults that live inside the scale (silence, damaged reads, refused writes). Time comes from the
// caller, answers and events go to an ISimDeviceOutput, so the runner, the tests and the fuzz target
// drive the same model.
#pragma once

#include "ms7391-sim/MS7391SimLive.h"
#include "ms7391-sim/MS7391SimOptions.h"
#include "scale/MS7391Records.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

using TSimClock = std::chrono::steady_clock;
using TSimTime = TSimClock::time_point;

inline constexpr size_t SimMemorySize = 0x10000;

// One command as the scale received it, for the log.
struct TSimCommandRecord {
  std::string Command;          // "version", "read", "write", ...
  std::optional<uint16_t> Start; // reads and writes
  std::optional<int32_t> Length; // reads (as announced, may be 0 or less) and writes
  std::optional<bool> CRC;       // writes
  bool Accepted = false;         // answered "OK"
};

class ISimDeviceOutput {
public:
  virtual ~ISimDeviceOutput() = default;
  // Bytes for the host, one whole answer or live unit, in order.
  virtual void Answer(std::vector<uint8_t> Bytes) = 0;
  virtual void CommandReceived(const TSimCommandRecord& Record) = 0;
  // The host asked for a reset: the scale has acknowledged and now leaves the bus.
  virtual void RebootRequested() = 0;
};

class TMS7391SimDevice {
public:
  // Memory starts with TableImage (32,768 bytes, or fewer: the rest zeros) and the machine data of the
  // device code. Raises ESimulatorError for options CheckSimOptions refuses.
  TMS7391SimDevice(const TMS7391SimOptions& Options, std::span<const uint8_t> TableImage,
                   TSimLiveScript Live);

  // The host's bytes. A partial frame left standing longer than the frame gap is dropped first, as
  // the scale's receiver times out.
  void Receive(std::span<const uint8_t> Bytes, TSimTime Now, ISimDeviceOutput& Out);
  // Sends the live units due by Now.
  void RunLive(TSimTime Now, ISimDeviceOutput& Out);
  // When the next live unit is due; none outside live mode or after the script's end.
  std::optional<TSimTime> NextLiveDue() const;
  // Replaces the faults the scale shows; the commands and reads they count start again from zero.
  void SetFaults(const TMS7391SimFaults& Faults);
  // Power lost and back: unlocked, idle, nothing half received; memory kept, the power-up counter counts.
  void PowerCycle();

  bool Locked() const { return FLocked; }
  bool InLiveMode() const { return FLive; }
  uint64_t CommandCount() const { return FCommandCount; }
  int32_t DeviceCode() const { return FDeviceCode; }
  uint16_t VersionWord() const { return FVersionWord; }
  const TMS7391Display& Display() const { return FDisplay; }

  std::span<const uint8_t, SimMemorySize> Memory() const { return FMemory; }
  std::span<uint8_t, SimMemorySize> Memory() { return FMemory; }

  static constexpr std::chrono::milliseconds FrameGap{1000};

private:
  void Byte(uint8_t B, TSimTime Now, ISimDeviceOutput& Out);
  void Execute(TSimTime Now, ISimDeviceOutput& Out);
  void Quit(ISimDeviceOutput& Out);
  // Logs the command, answers it unless the scale has fallen silent, counts it.
  void Reply(TSimCommandRecord Record, std::vector<uint8_t> Answer, ISimDeviceOutput& Out);
  void ReplyRead(ISimDeviceOutput& Out);
  void ReplyWrite(ISimDeviceOutput& Out);
  void SetCheques(bool Enabled);
  void InitMachineData(const TMS7391SimOptions& Options);
  void IdleDisplay();

  std::array<uint8_t, SimMemorySize> FMemory{};
  int32_t FDeviceCode;
  uint16_t FVersionWord;
  TMS7391SimFaults FFaults;
  TSimLiveScript FScript;

  std::vector<uint8_t> FFrame; // the command being received, from its "$"
  TSimTime FLastByte{};
  bool FLocked = false;
  bool FRebooting = false; // acknowledged a reset; deaf until PowerCycle
  bool FLive = false;
  size_t FLiveStep = 0;
  TSimTime FLiveDue{};
  TMS7391Display FDisplay{};
  uint64_t FCommandCount = 0;
  uint64_t FAnswered = 0;
  uint64_t FReads = 0;
};
