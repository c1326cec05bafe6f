// Port discovery with libudev: the tty devices whose parent chain holds a USB device, with that
// device's identifiers and strings, and a monitor for arrivals and removals.
#include "platform/PortDiscovery.h"

#include "base/Text.h"
#include "platform/OSError.h"

#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <string_view>

namespace {

// libudev keeps process-wide state of its own (its random seed among others) that it does not guard;
// the listing runs on any thread and the monitor on an endpoint's, so every use goes through this lock.
std::mutex& UdevLock() {
  static std::mutex Lock;
  return Lock;
}

struct TUdevDeleter {
  void operator()(udev* U) const noexcept { udev_unref(U); }
  void operator()(udev_enumerate* E) const noexcept { udev_enumerate_unref(E); }
  void operator()(udev_device* D) const noexcept { udev_device_unref(D); }
  void operator()(udev_monitor* M) const noexcept { udev_monitor_unref(M); }
};
template <class T> using TUdevPtr = std::unique_ptr<T, TUdevDeleter>;

std::string Attribute(udev_device* D, const char* Name) {
  const char* V = udev_device_get_sysattr_value(D, Name);
  std::string S = V ? V : "";
  while (!S.empty() && std::isspace(static_cast<unsigned char>(S.back()))) S.pop_back();
  return S;
}

// The port's details, when it sits on a USB device.
std::optional<TSystemPortInfo> PortOf(udev_device* Tty) {
  const char* Node = udev_device_get_devnode(Tty);
  if (!Node) return std::nullopt;
  // Borrowed from Tty: freed with it.
  udev_device* Usb = udev_device_get_parent_with_subsystem_devtype(Tty, "usb", "usb_device");
  if (!Usb) return std::nullopt;
  TSystemPortInfo P;
  P.DevicePath = Node;
  const char* Name = udev_device_get_sysname(Tty);
  P.Name = Name ? Name : "";
  P.VendorID = AsciiUpperCase(Attribute(Usb, "idVendor"));
  P.ProductID = AsciiUpperCase(Attribute(Usb, "idProduct"));
  P.Manufacturer = Attribute(Usb, "manufacturer");
  P.Product = Attribute(Usb, "product");
  P.SerialNumber = Attribute(Usb, "serial");
  return P;
}

} // namespace

std::vector<TSystemPortInfo> ListSystemSerialPorts() {
  std::vector<TSystemPortInfo> Ports;
  std::lock_guard<std::mutex> Lock(UdevLock());
  TUdevPtr<udev> U(udev_new());
  if (!U) return Ports;
  TUdevPtr<udev_enumerate> E(udev_enumerate_new(U.get()));
  if (!E || udev_enumerate_add_match_subsystem(E.get(), "tty") < 0 || udev_enumerate_scan_devices(E.get()) < 0)
    return Ports;
  udev_list_entry* Entry;
  udev_list_entry_foreach(Entry, udev_enumerate_get_list_entry(E.get())) {
    TUdevPtr<udev_device> D(udev_device_new_from_syspath(U.get(), udev_list_entry_get_name(Entry)));
    if (!D) continue;
    if (auto P = PortOf(D.get())) Ports.push_back(std::move(*P));
  }
  std::sort(Ports.begin(), Ports.end(),
            [](const TSystemPortInfo& A, const TSystemPortInfo& B) { return A.DevicePath < B.DevicePath; });
  return Ports;
}

struct TDeviceMonitor::TImpl {
  TUdevPtr<udev> U;
  TUdevPtr<udev_monitor> M;
};

TDeviceMonitor::TDeviceMonitor() : FImpl(std::make_unique<TImpl>()) {
  std::lock_guard<std::mutex> Lock(UdevLock());
  try {
    FImpl->U.reset(udev_new());
    if (!FImpl->U) RaiseOSError(errno ? errno : ENOMEM, "udev_new");
    FImpl->M.reset(udev_monitor_new_from_netlink(FImpl->U.get(), "udev"));
    if (!FImpl->M) RaiseOSError(errno ? errno : ENODEV, "udev_monitor_new_from_netlink");
    if (udev_monitor_filter_add_match_subsystem_devtype(FImpl->M.get(), "tty", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(FImpl->M.get(), "usb", nullptr) < 0)
      RaiseOSError(EINVAL, "udev_monitor_filter_add_match_subsystem_devtype");
    const int Error = udev_monitor_enable_receiving(FImpl->M.get());
    if (Error < 0) RaiseOSError(-Error, "udev_monitor_enable_receiving");
  } catch (...) {
    FImpl.reset(); // under the lock, like every other use
    throw;
  }
}

TDeviceMonitor::~TDeviceMonitor() {
  std::lock_guard<std::mutex> Lock(UdevLock());
  FImpl.reset();
}

TOSHandle TDeviceMonitor::Handle() const noexcept { return udev_monitor_get_fd(FImpl->M.get()); }

std::optional<TDeviceChange> TDeviceMonitor::Receive() {
  std::lock_guard<std::mutex> Lock(UdevLock());
  TUdevPtr<udev_device> D(udev_monitor_receive_device(FImpl->M.get()));
  if (!D) return std::nullopt;
  TDeviceChange C;
  const char* Subsystem = udev_device_get_subsystem(D.get());
  const char* Action = udev_device_get_action(D.get());
  const char* Node = udev_device_get_devnode(D.get());
  const std::string_view Act = Action ? Action : "";
  if (Subsystem && std::string_view(Subsystem) == "tty" && Node) {
    C.DevicePath = Node;
    C.DeviceNumber = udev_device_get_devnum(D.get());
    if (Act == "add") C.Kind = dckPortArrived;
    else if (Act == "remove") C.Kind = dckPortRemoved;
  }
  return C;
}
