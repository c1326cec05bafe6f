// The self-pipe of the termination signals.
#include "gui/TerminationSignals.h"

#include "base/Exceptions.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler reaches the pair only through this static: it writes to [1] and Drain reads [0]; -1
// in [0] means no object exists, as the constructor asserts.
int SignalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int Signal) {
  // write may change errno while the interrupted code is reading it, so the value is put back.
  const int Saved = errno;
  const unsigned char Byte = static_cast<unsigned char>(Signal);
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  [[maybe_unused]] const ssize_t N = ::write(SignalPipe[1], &Byte, 1);
  errno = Saved;
}

void Install(int Signal, void (*Handler)(int)) {
  struct sigaction Action = {};
  Action.sa_handler = Handler;
  sigemptyset(&Action.sa_mask);
  // SA_RESTART lets calls interrupted by the signal resume instead of failing with EINTR.
  Action.sa_flags = SA_RESTART;
  ::sigaction(Signal, &Action, nullptr);
}

} // namespace

TTerminationSignals::TTerminationSignals(QObject* Parent) : QObject(Parent) {
  TT_ASSERT_MSG(SignalPipe[0] < 0, "TTerminationSignals: one object per process");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalPipe) != 0)
    throw Exception(u"Cannot create the signal pipe");
  FNotifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TTerminationSignals::Drain);
  Install(SIGTERM, OnTerminationSignal);
  Install(SIGINT, OnTerminationSignal);
}

TTerminationSignals::~TTerminationSignals() {
  // The default actions come back before the pair is closed, so a late signal never writes to a
  // closed descriptor.
  Install(SIGTERM, SIG_DFL);
  Install(SIGINT, SIG_DFL);
  delete FNotifier;
  ::close(SignalPipe[0]);
  ::close(SignalPipe[1]);
  SignalPipe[0] = SignalPipe[1] = -1;
}

void TTerminationSignals::Drain() {
  unsigned char Bytes[16];
  ssize_t N;
  int Last = 0;
  while ((N = ::read(SignalPipe[0], Bytes, sizeof Bytes)) > 0) Last = Bytes[N - 1];
  if (Last == 0) return;
  FLastSignal = Last;
  emit Requested(Last);
}
