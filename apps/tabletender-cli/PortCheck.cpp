// Immediate checks of a named port: existence, kind, and a trial open through the serial layer, which
// knows busy ports and the permission remedies.
#include "PortCheck.h"

#include "CliCommon.h"
#include "CliOutput.h"

#include "platform/SerialPort.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// Each --port text must parse to exactly one declaration. A parse error, or a text that yields
// none or several, ends through CliFail with that text quoted. The result keeps the order in which
// the options were given, and it is empty when no --port was given.
std::vector<TDeclaredPort> DeclaredPortOptions() {
  std::vector<TDeclaredPort> Ports;
  for (const std::string& Text : CliGlobals().Ports) {
    std::vector<TDeclaredPort> One;
    try {
      One = ParseDeclaredPorts(Text);
    } catch (const EArgumentException& E) {
      CliFail("--port " + Quoted(Text) + ": " + E.what());
    }
    if (One.size() != 1) CliFail("--port: " + Quoted(Text) + " is not one port declaration PATH[=VID:PID[:MANUFACTURER]]");
    Ports.push_back(One.front());
  }
  return Ports;
}

std::optional<TDeclaredPort> SingleScalePort() {
  const std::vector<TDeclaredPort> Ports = DeclaredPortOptions();
  if (Ports.empty()) return std::nullopt;
  // Two or more --port values fail instead of quietly taking the first, so a single-scale command
  // never talks to a port the user did not mean.
  if (Ports.size() > 1)
    CliFail("--port was given " + std::to_string(Ports.size()) +
            " times; this command talks to one scale (table read and table write take --all for many)");
  return Ports.front();
}

// stat runs before any open so that a missing path, a directory or a file that is no character
// device each gets its own remedy. Only a character device reaches the trial open. errno is read
// straight after the failed stat, before anything else can change it.
std::optional<std::string> PortProblem(const std::string& Path) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return Path + " does not exist: is the scale plugged in and switched on? \"tabletender-cli ports\" lists "
                    "the serial ports there are";
    if (errno == EACCES)
      return "no permission to look at " + Path + ": a folder on the way may not be read by your user";
    return "cannot look at " + Path + ": " + std::string(std::strerror(errno));
  }
  if (S_ISDIR(St.st_mode))
    return Path + " is a directory, not a serial port: name the scale's device, such as /dev/ttyACM0 "
                  "(\"tabletender-cli ports\" lists them)";
  if (!S_ISCHR(St.st_mode))
    return Path + " is not a serial device but a " + (S_ISREG(St.st_mode) ? "regular file" : "special file") +
           ": name the scale's device, such as /dev/ttyACM0 (\"tabletender-cli ports\" lists them)";
  // Only EBUSY and ENOTTY get a remedy of their own; any other serial error passes its own message
  // through unchanged.
  try {
    TTtyPort::Open(Path); // closed again at once; the serial handler opens it for the session
  } catch (const ESerialPortError& E) {
    if (E.ErrorCode() == EBUSY)
      return Path + " is busy: another program holds it (the desktop program, another tabletender-cli, a "
                    "terminal program or ModemManager); close it and try again (\"fuser " + Path +
             "\" shows who)";
    if (E.ErrorCode() == ENOTTY) return Path + " is not a serial device: name the scale's device, such as /dev/ttyACM0";
    return std::string(E.what());
  }
  return std::nullopt;
}

// Vendor 04D8 with product 000A or 000B is compared without regard to case, so "04d8:000b" keeps
// its identity. Any other identity, an empty one included, becomes 04D8:000A while the path and
// other fields stay. Example: /dev/pts/3=1234:5678 becomes /dev/pts/3=04D8:000A.
TDeclaredPort ScaleDeclaration(const TDeclaredPort& Named) {
  TDeclaredPort P = Named;
  const bool ScaleIdentity = AsciiUpperCase(P.VendorID) == "04D8" &&
                             (AsciiUpperCase(P.ProductID) == "000A" || AsciiUpperCase(P.ProductID) == "000B");
  if (!ScaleIdentity) {
    P.VendorID = "04D8";
    P.ProductID = "000A";
  }
  return P;
}
