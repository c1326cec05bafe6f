// The emulated scale's end of the bus: a pseudo-terminal whose slave the host opens as its serial port,
// and the symbolic link that follows it from one enumeration to the next.
#pragma once

#include <string>

class TSimPty {
public:
  TSimPty() = default;
  ~TSimPty() { Close(); }
  TSimPty(const TSimPty&) = delete;
  TSimPty& operator=(const TSimPty&) = delete;

  // A new pseudo-terminal, its slave raw at 9600 baud 8N1. The emulator keeps the slave open itself, so
  // the master never sees a hang-up while no host holds the port. Raises ESimulatorError.
  void Open();
  // The host sees the port vanish: its reads fail, and the slave name is free again once it closes.
  void Close();
  bool IsOpen() const { return FMaster >= 0; }
  int Master() const { return FMaster; }
  const std::string& SlavePath() const { return FSlavePath; }

private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FSlavePath;
};

// Points Link at Target, replacing an older link in one step. Raises ESimulatorError.
void SetSimLink(const std::string& Link, const std::string& Target);
// Raises ESimulatorError when Link exists and is not a symbolic link (it would be overwritten).
void CheckSimLinkPath(const std::string& Link);
void RemoveSimLink(const std::string& Link);
