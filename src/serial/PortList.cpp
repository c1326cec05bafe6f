// The "COMPorts" list: USB serial ports from the platform's discovery and declared ports, numbered once
// per process. The numbering and the declared ports are shared by every thread, under one lock.
#include "serial/PortList.h"

#include "base/Exceptions.h"
#include "platform/PortDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace {

struct TPortTable {
  std::mutex Lock;
  std::map<std::string, int32_t> Numbers; // by device path
  std::map<int32_t, std::string> Paths;
  std::vector<TDeclaredPort> Declared;
};

TPortTable& Table() {
  static TPortTable T;
  return T;
}

int32_t NumberLocked(TPortTable& T, const std::string& Path) {
  if (auto It = T.Numbers.find(Path); It != T.Numbers.end()) return It->second;
  const int32_t Number = T.Paths.empty() ? 1 : T.Paths.rbegin()->first + 1;
  T.Numbers.emplace(Path, Number);
  T.Paths.emplace(Number, Path);
  return Number;
}

bool IsHex4(std::string_view S) {
  return S.size() == 4 && std::all_of(S.begin(), S.end(), [](char C) { return std::isxdigit(static_cast<unsigned char>(C)); });
}

UnicodeString FourAfter(const UnicodeString& Text, std::u16string_view Key) {
  const size_t At = Text.find(Key);
  if (At == UnicodeString::npos) return {};
  return Text.substr(At + Key.size(), 4);
}

struct TListedPort {
  std::string Path;
  std::string PortName;
  std::string Manufacturer;
  std::string HardwareID;
};

std::string_view Trimmed(std::string_view S) {
  const auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
  while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
  return S;
}

// The device a path names, through links; empty when the path does not exist (a stale link).
std::string DeviceOf(const std::string& Path) {
  std::error_code Error;
  const std::filesystem::path P = std::filesystem::canonical(Path, Error);
  return Error ? std::string() : P.string();
}

std::string ShortName(const std::string& Path) {
  constexpr std::string_view Dev = "/dev/";
  return Path.compare(0, Dev.size(), Dev) == 0 ? Path.substr(Dev.size()) : Path;
}

} // namespace

UnicodeString TComportRecord::VID() const { return FourAfter(HardwareID(), u"VID_"); }
UnicodeString TComportRecord::PID() const { return FourAfter(HardwareID(), u"PID_"); }

std::string HardwareIDOf(std::string_view VendorID, std::string_view ProductID) {
  if (VendorID.empty() && ProductID.empty()) return {};
  return "USB\\VID_" + AsciiUpperCase(VendorID) + "&PID_" + AsciiUpperCase(ProductID);
}

std::vector<TDeclaredPort> ParseDeclaredPorts(std::string_view Text) {
  std::vector<TDeclaredPort> Ports;
  while (!Text.empty()) {
    const size_t End = Text.find(';');
    const std::string_view Entry = Trimmed(Text.substr(0, End));
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    if (Entry.empty()) continue;
    const auto Bad = [&](const char* Why) {
      return EArgumentException(UTF8ToUnicode("Invalid port declaration \"" + std::string(Entry) + "\": " + Why +
                                              " (expected PATH[=VID:PID[:MANUFACTURER]])"));
    };
    TDeclaredPort P;
    const size_t Eq = Entry.find('=');
    P.Path = std::string(Trimmed(Entry.substr(0, Eq)));
    if (P.Path.empty()) throw Bad("the path is missing");
    if (Eq != std::string_view::npos) {
      std::string_view Ids = Trimmed(Entry.substr(Eq + 1));
      const size_t C1 = Ids.find(':');
      if (C1 == std::string_view::npos) throw Bad("VID and PID are separated by ':'");
      const std::string_view Vid = Trimmed(Ids.substr(0, C1));
      Ids = Ids.substr(C1 + 1);
      const size_t C2 = Ids.find(':');
      const std::string_view Pid = Trimmed(Ids.substr(0, C2));
      if (!IsHex4(Vid) || !IsHex4(Pid)) throw Bad("VID and PID are four hexadecimal digits each");
      P.VendorID = AsciiUpperCase(Vid);
      P.ProductID = AsciiUpperCase(Pid);
      if (C2 != std::string_view::npos) P.Manufacturer = std::string(Trimmed(Ids.substr(C2 + 1)));
    }
    Ports.push_back(std::move(P));
  }
  return Ports;
}

void DeclarePort(const TDeclaredPort& Port) {
  TPortTable& T = Table();
  std::lock_guard<std::mutex> Lock(T.Lock);
  auto It = std::find_if(T.Declared.begin(), T.Declared.end(), [&](const TDeclaredPort& D) { return D.Path == Port.Path; });
  if (It != T.Declared.end()) *It = Port;
  else T.Declared.push_back(Port);
  NumberLocked(T, Port.Path);
}

std::vector<TDeclaredPort> EnvironmentPorts() {
  const char* Text = std::getenv("TABLETENDER_PORTS");
  return Text ? ParseDeclaredPorts(Text) : std::vector<TDeclaredPort>();
}

int32_t PortNumberOf(const std::string& Path) {
  TPortTable& T = Table();
  std::lock_guard<std::mutex> Lock(T.Lock);
  return NumberLocked(T, Path);
}

std::optional<std::string> PortPathOf(int32_t Number) {
  TPortTable& T = Table();
  std::lock_guard<std::mutex> Lock(T.Lock);
  if (auto It = T.Paths.find(Number); It != T.Paths.end()) return It->second;
  return std::nullopt;
}

IMemDataSet ListComPorts() {
  std::vector<TListedPort> Listed;
  for (const TSystemPortInfo& P : ListSystemSerialPorts()) {
    TListedPort L;
    L.Path = P.DevicePath;
    L.PortName = (P.Product.empty() ? std::string("USB serial port") : P.Product) + " (" + P.Name + ")";
    L.Manufacturer = P.Manufacturer;
    L.HardwareID = HardwareIDOf(P.VendorID, P.ProductID);
    Listed.push_back(std::move(L));
  }
  // Ports declared in this process come first, so that a later declaration of a path overrides the
  // variable. A malformed variable lists no ports from it; the programs report it when they start.
  const size_t SystemPorts = Listed.size();
  std::vector<TDeclaredPort> Declared;
  {
    TPortTable& T = Table();
    std::lock_guard<std::mutex> Lock(T.Lock);
    Declared = T.Declared;
  }
  const size_t ProcessDeclared = Declared.size();
  try {
    for (TDeclaredPort& P : EnvironmentPorts())
      if (std::none_of(Declared.begin(), Declared.end(), [&](const TDeclaredPort& D) { return D.Path == P.Path; }))
        Declared.push_back(std::move(P));
  } catch (const EArgumentException&) {
  }
  // A declared port is listed while its path exists (a stale link would be tried for ever and hide the
  // ports after it), and a device is listed once, however many paths name it: a port declared in this
  // process (the user named it) before the system's, the system's before one of the variable.
  std::vector<std::string> Devices;
  for (const TListedPort& L : Listed) Devices.push_back(DeviceOf(L.Path));
  const auto Seen = [&Devices](const std::string& Device) {
    return std::find(Devices.begin(), Devices.end(), Device) != Devices.end();
  };
  for (size_t I = 0; I < Declared.size(); ++I) {
    const TDeclaredPort& D = Declared[I];
    const std::string Device = DeviceOf(D.Path);
    if (Device.empty()) continue;
    const bool InProcess = I < ProcessDeclared;
    const TListedPort Entry{D.Path, "Serial port (" + ShortName(D.Path) + ")", D.Manufacturer,
                            HardwareIDOf(D.VendorID, D.ProductID)};
    if (Seen(Device)) {
      if (!InProcess) continue;
      // Declared here: replaces the system's entry (or an earlier path of the same device).
      const auto At = static_cast<size_t>(std::find(Devices.begin(), Devices.end(), Device) - Devices.begin());
      if (At < SystemPorts) {
        // Without identifiers of its own, the device keeps what the system knows of it.
        TListedPort Named = D.VendorID.empty() && D.ProductID.empty() ? Listed[At] : Entry;
        Named.Path = D.Path;
        Listed[At] = std::move(Named);
      }
      continue;
    }
    Listed.push_back(Entry);
    Devices.push_back(Device);
  }

  IMemDataSet DS = CreateDataSet(u"COMPorts", ComPortsSchema, TComportRecord::StaticClass());
  std::vector<std::pair<int32_t, const TListedPort*>> Numbered;
  for (const TListedPort& L : Listed) Numbered.emplace_back(PortNumberOf(L.Path), &L);
  std::sort(Numbered.begin(), Numbered.end());
  for (const auto& [Number, L] : Numbered) {
    TMemRecord* R = DS->AddRecord();
    R->SetIntField(fldComPortCOM, Number);
    R->SetUnicodeStringField(fldComPortFile, UTF8ToUnicode(L->Path));
    R->SetUnicodeStringField(fldComPortName, UTF8ToUnicode(L->PortName));
    R->SetUnicodeStringField(fldComPortManufacturer, UTF8ToUnicode(L->Manufacturer));
    R->SetUnicodeStringField(fldComPortHardwareID, UTF8ToUnicode(L->HardwareID));
  }
  return DS;
}
