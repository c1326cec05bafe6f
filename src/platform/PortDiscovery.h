// Serial ports the system can see, and notices of devices coming and going. On Linux: every device of
// the tty subsystem with a USB parent, found through udev, and a udev monitor on the tty and usb
// subsystems whose descriptor a thread puts into its wait.
#pragma once

#include "platform/Wait.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TSystemPortInfo {
  std::string DevicePath;   // "/dev/ttyACM0"
  std::string Name;         // "ttyACM0"
  std::string VendorID;     // four upper-case hexadecimal digits, "04D8"
  std::string ProductID;    // "000A"
  std::string Manufacturer; // the USB device's manufacturer string
  std::string Product;      // the USB device's product string
  std::string SerialNumber;
};

// The present USB serial ports in a stable order (by device path). Empty when udev cannot be asked.
std::vector<TSystemPortInfo> ListSystemSerialPorts();

enum TDeviceChangeKind : uint8_t {
  dckPortArrived, // a serial port appeared
  dckPortRemoved, // a serial port is gone
  dckOther,       // anything else on the watched subsystems (USB devices, bindings, changes)
};

struct TDeviceChange {
  TDeviceChangeKind Kind = dckOther;
  std::string DevicePath; // the port's device node, for port arrivals and removals
  uint64_t DeviceNumber = 0; // its device number (major and minor), 0 when unknown
};

class TDeviceMonitor {
public:
  // Starts watching; raises EOSError when udev offers no monitor (no netlink socket in a sandbox).
  TDeviceMonitor();
  ~TDeviceMonitor();
  TDeviceMonitor(const TDeviceMonitor&) = delete;
  TDeviceMonitor& operator=(const TDeviceMonitor&) = delete;

  // Readable while notices wait.
  TOSHandle Handle() const noexcept;
  // The next waiting notice, without blocking; none when nothing waits.
  std::optional<TDeviceChange> Receive();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
