// What an emulated MS7391 scale is made of: device family, software version, the table it holds, how
// fast it talks, where it leaves its link, log and memory dump, and the faults it is asked to show.
// Shared by the program's command line and by tests that run the emulator in-process.
#pragma once

#include "base/Exceptions.h"

#include <cstdint>
#include <string>
#include <vector>

// Bad input the emulator finds itself (options, table file, live script); the program exits with
// status 2 and the message as one line.
TT_DECLARE_EXCEPTION(ESimulatorError, Exception);

// How every K-th memory-read answer is damaged.
enum TSimCorruption : uint8_t {
  scData,      // one data byte inverted: the answer still looks whole, only a read-back catches it
  scRange,     // the last address announced below the first
  scHandshake, // the "OK\r\n" after the block replaced by a refusal
};

struct TMS7391SimFaults {
  int64_t UnplugAfterBytes = -1;  // received bytes after which the scale drops off the bus (once); -1 never
  int64_t MuteAfterCommands = -1; // commands answered before the scale falls silent for good; -1 never
  int32_t CorruptReadEvery = 0;   // every K-th memory-read answer is damaged; 0 never
  int32_t CorruptReadOnly = 0;    // only the N-th memory-read answer (from 1) is damaged; 0 none
  TSimCorruption CorruptKind = scData;
  bool RefuseWrites = false;  // every memory write is refused
  int32_t ExtraLatencyMs = 0; // added before every answer
  int32_t SplitMax = 0;       // answers go out in pieces of 1 to SplitMax bytes; 0 whole
  uint32_t Seed = 1;          // of the piece sizes
};

struct TMS7391SimOptions {
  int32_t DeviceCode = 7391; // 7391, 7363 or 7377
  double Version = 2.91;     // software version, 0 to 40.95
  // A ".mds" or ".bin" table loaded into 0x0000-0x7FFF through the image code, laid out for DeviceCode.
  std::string TableFile;
  // A 32,768-byte image placed as it is; wins over TableFile.
  std::vector<uint8_t> TableImage;
  bool ChequesEnabled = false; // the cheque setting of the machine data
  uint16_t Serial = 1001;      // serial number in the machine data
  // Real 9600-baud 8N1 timing (about 1.04 ms per byte) and the scale's turnaround; otherwise at once.
  bool Pace = false;
  std::string LinkPath;       // a symbolic link kept pointing at the current pseudo-terminal
  std::string LogPath;        // one JSON line per command received
  std::string DumpPath;       // the 64 KiB memory, written on Stop and on request
  std::string LiveScriptFile; // units of live count mode; empty: the demo sequence
  int32_t RebootDelayMs = 1500; // from leaving the bus (reset, unplug) to the new pseudo-terminal
  TMS7391SimFaults Faults;
};

// The software version word the scale answers: (version x 100) in bits 11-0; the families that also
// answer the hardware identifier (7363, 7377) set bit 12. Raises ESimulatorError for a version out of range.
uint16_t SimVersionWord(int32_t DeviceCode, double Version);

// Raises ESimulatorError for an unknown device code, a version out of range or a negative setting.
void CheckSimOptions(const TMS7391SimOptions& Options);

// The 32,768-byte table image the options ask for: TableImage as it is, TableFile converted through the
// denomination model for the device code, or an empty table (zeros). Raises ESimulatorError for a
// damaged or unreadable file.
std::vector<uint8_t> LoadSimTableImage(const TMS7391SimOptions& Options);
