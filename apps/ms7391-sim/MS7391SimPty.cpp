// Pseudo-terminals and links on POSIX.
#include "ms7391-sim/MS7391SimPty.h"

#include "ms7391-sim/MS7391SimOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads errno before building the message, because the string work could change it, then throws
// ESimulatorError with the message and the system's text for that error.
[[noreturn]] void FailErrno(const std::string& What) {
  const int E = errno;
  throw ESimulatorError(UTF8ToUnicode(What + ": " + std::strerror(E)));
}

} // namespace

void TSimPty::Open() {
  // Any earlier pseudo-terminal is closed first, so a second Open replaces it and the old slave
  // path goes away.
  Close();
  FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (FMaster < 0) FailErrno("cannot open a pseudo-terminal");
  char Name[128];
  // The master is made non-blocking so that reads and writes in the poll loop return at once
  // instead of waiting.
  if (grantpt(FMaster) != 0 || unlockpt(FMaster) != 0 || ptsname_r(FMaster, Name, sizeof Name) != 0 ||
      fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK) != 0) {
    // errno is saved around Close, because close() may overwrite it, and restored so the message
    // names the first failure.
    const int E = errno;
    Close();
    errno = E;
    FailErrno("cannot prepare a pseudo-terminal");
  }
  FSlavePath = Name;
  FSlave = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  termios T{};
  if (FSlave < 0 || tcgetattr(FSlave, &T) != 0) {
    const int E = errno;
    Close();
    errno = E;
    FailErrno("cannot open the slave " + std::string(Name));
  }
  // The host reads the scale's bytes unchanged: no echo, no line editing, no CR/LF translation.
  cfmakeraw(&T);
  // No parity, one stop bit, no hardware flow control and 8 data bits; CLOCAL makes the line
  // ignore modem-control lines.
  T.c_cflag = (T.c_cflag & ~(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CLOCAL | CREAD;
  cfsetispeed(&T, B9600);
  cfsetospeed(&T, B9600);
  // With VMIN 1 and VTIME 0, a blocking read on the slave returns as soon as one byte is there.
  T.c_cc[VMIN] = 1;
  T.c_cc[VTIME] = 0;
  if (tcsetattr(FSlave, TCSANOW, &T) != 0) {
    const int E = errno;
    Close();
    errno = E;
    FailErrno("cannot set the slave " + std::string(Name) + " to raw mode");
  }
}

// Works on a half-opened state too: each descriptor is closed only when open, and both end at -1,
// so a second Close or the destructor does nothing.
void TSimPty::Close() {
  if (FSlave >= 0) ::close(FSlave);
  if (FMaster >= 0) ::close(FMaster);
  FSlave = FMaster = -1;
  FSlavePath.clear();
}

// lstat does not follow the link, so a dangling link passes, and so does a path that does not
// exist yet.
void CheckSimLinkPath(const std::string& Link) {
  struct stat St {};
  if (lstat(Link.c_str(), &St) == 0 && !S_ISLNK(St.st_mode))
    throw ESimulatorError(UTF8ToUnicode("link path \"" + Link + "\" exists and is not a symbolic link"));
}

void SetSimLink(const std::string& Link, const std::string& Target) {
  CheckSimLinkPath(Link);
  // The process id in the temporary name keeps two emulators on the same link from sharing it; the
  // unlink clears one left behind by an earlier failed attempt.
  const std::string Temp = Link + ".new" + std::to_string(getpid());
  ::unlink(Temp.c_str());
  if (symlink(Target.c_str(), Temp.c_str()) != 0) FailErrno("cannot create the link \"" + Link + "\"");
  // rename swaps the new link over the old one in one step, so Link always names some target while
  // it moves.
  if (std::rename(Temp.c_str(), Link.c_str()) != 0) {
    const int E = errno;
    ::unlink(Temp.c_str());
    errno = E;
    FailErrno("cannot create the link \"" + Link + "\"");
  }
}

// Only a symbolic link is removed; a missing path or a regular file is left alone, and errors are
// ignored.
void RemoveSimLink(const std::string& Link) {
  struct stat St {};
  if (lstat(Link.c_str(), &St) == 0 && S_ISLNK(St.st_mode)) ::unlink(Link.c_str());
}
