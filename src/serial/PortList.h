// The list of serial ports as the rest of the system sees it: the "COMPorts" data set with a number per
// port that stays the same for the life of the process, built from the USB serial ports the system
// reports and from the ports the user declared (TABLETENDER_PORTS and the programs' --port), which
// discovery cannot see (a pseudo-terminal of the emulator, a port bridged over the network).
#pragma once

#include "base/Text.h"
#include "dataset/MemDataSet.h"
#include "dataset/MemRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Field numbers of the "COMPorts" data set.
enum : int32_t { fldComPortCOM = 0, fldComPortFile = 1, fldComPortName = 2, fldComPortManufacturer = 3, fldComPortHardwareID = 4 };

class TComportRecord : public TMemRecord {
  TT_MEM_RECORD_CLASS(TComportRecord, TMemRecord)

  int32_t COMPort() const { return GetIntField(fldComPortCOM); }
  UnicodeString Filename() const { return GetUnicodeStringField(fldComPortFile); }
  UnicodeString PortName() const { return GetUnicodeStringField(fldComPortName); }
  UnicodeString Manufacturer() const { return GetUnicodeStringField(fldComPortManufacturer); }
  UnicodeString HardwareID() const { return GetUnicodeStringField(fldComPortHardwareID); }
  // The four characters after the first "VID_" (or "PID_") of HardwareID; empty when absent.
  UnicodeString VID() const;
  UnicodeString PID() const;
};

inline constexpr const char16_t* ComPortsSchema = u"COM:int#FILE:str;PortName:str;Manufacturer:str;HardwareID:str";

// A new "COMPorts" data set of the present ports, in port-number order.
IMemDataSet ListComPorts();

struct TDeclaredPort {
  std::string Path;
  std::string VendorID;  // four hexadecimal digits or empty
  std::string ProductID; // four hexadecimal digits or empty
  std::string Manufacturer;
};

// Parses "PATH[=VID:PID[:MANUFACTURER]];..." (empty entries are skipped). Raises EArgumentException
// naming the entry that is malformed.
std::vector<TDeclaredPort> ParseDeclaredPorts(std::string_view Text);
// Adds a port to every later list of this process (a path declared twice keeps the later details).
void DeclarePort(const TDeclaredPort& Port);
// The ports of TABLETENDER_PORTS; raises like ParseDeclaredPorts.
std::vector<TDeclaredPort> EnvironmentPorts();

// The number of the port with this device path, given on first sight and kept for the process.
int32_t PortNumberOf(const std::string& Path);
// The device path of a port number given out before; none for a number never given out.
std::optional<std::string> PortPathOf(int32_t Number);
// "USB\VID_xxxx&PID_xxxx" in upper case, or empty without identifiers.
std::string HardwareIDOf(std::string_view VendorID, std::string_view ProductID);
