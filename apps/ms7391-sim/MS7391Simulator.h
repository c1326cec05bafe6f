// An emulated MS7391 scale on a pseudo-terminal. It runs on a thread of its own: it reads what the host
// writes to the slave side, answers through the device model from its 64 KiB memory, and leaves and
// re-enters the bus (a new pseudo-terminal, the link moved) on reset and unplug, as the USB scale
// re-enumerates. Several instances may run in one process; nothing is global.
//
//   TMS7391SimOptions Options;
//   Options.DeviceCode = 7363;
//   TMS7391Simulator Sim(Options); // loads the table; ESimulatorError for bad input
//   Sim.Start();
//   int Fd = open(Sim.SlavePath().c_str(), O_RDWR | O_NOCTTY);
//   ... plain reads and writes ...
//   Sim.Stop(); // also done by the destructor
#pragma once

#include "ms7391-sim/MS7391SimDevice.h"
#include "ms7391-sim/MS7391SimOptions.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TMS7391Simulator {
public:
  // Checks the options and loads the table; raises ESimulatorError for bad input. Nothing runs yet.
  explicit TMS7391Simulator(TMS7391SimOptions Options);
  ~TMS7391Simulator();
  TMS7391Simulator(const TMS7391Simulator&) = delete;
  TMS7391Simulator& operator=(const TMS7391Simulator&) = delete;

  // Called on the emulator's thread each time a pseudo-terminal is ready (the first and every
  // re-enumeration), with its slave path. Set before Start.
  void SetOnEnumerated(std::function<void(const std::string& SlavePath)> Callback);

  // Opens the first pseudo-terminal, sets the link, opens the log and starts the thread. The slave is
  // raw 9600 8N1 and ready for the host when Start returns. Raises ESimulatorError when the
  // pseudo-terminal, the link or the log cannot be made.
  void Start();
  // Stops the thread, closes the pseudo-terminal, removes the link and writes the dump. Idempotent.
  void Stop();
  bool Running() const;

  // The slave path of the current pseudo-terminal; empty while the scale is off the bus.
  std::string SlavePath() const;
  // How many times the scale has entered the bus (1 after Start, +1 per re-enumeration).
  uint64_t Enumerations() const;
  // Waits until the scale has entered the bus more than AfterEnumerations times and returns the slave
  // path; empty on time-out or when stopped.
  std::string WaitForEnumeration(uint64_t AfterEnumerations, std::chrono::milliseconds Timeout) const;

  // The scale leaves the bus at once and comes back rebooted after the reboot delay (a reset from the
  // host acknowledges first, then does the same). Memory is kept.
  void Reset();
  // The cable is pulled and put back: same as Reset, seen from the host.
  void Unplug();

  // Memory, as a test sets it up or checks it. Reads and writes wrap nowhere: Start + size must not
  // pass 0x10000 (ERangeError otherwise).
  std::vector<uint8_t> ReadMemory(uint16_t Start, size_t Length) const;
  void WriteMemory(uint16_t Start, std::span<const uint8_t> Data);
  // The whole 64 KiB, written to Path atomically; raises ESimulatorError when it cannot be written.
  void DumpMemory(const std::string& Path) const;
  // DumpMemory to the options' dump path, when there is one.
  void DumpMemory() const;

  // Replaces the faults from now on; the counts they go by (bytes, commands, reads) start again.
  void SetFaults(const TMS7391SimFaults& Faults);

  // Every command received since Start (or the last ClearCommands), in order, as the log writes them.
  std::vector<TSimCommandRecord> Commands() const;
  void ClearCommands();

  bool Locked() const;
  bool InLiveMode() const;
  // Commands recognised so far, answered or not.
  uint64_t CommandCount() const;
  int32_t DeviceCode() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
