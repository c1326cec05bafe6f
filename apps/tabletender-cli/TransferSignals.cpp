// Signals during a table transfer and the guidance after a failed write.
#include "TransferSignals.h"

#include <signal.h>

#include <cstdio>

namespace {

// Reset by the constructor, raised only by the handler, and read by Count and Handle.
volatile std::sig_atomic_t GSignals = 0;
volatile std::sig_atomic_t* GAlsoSet = nullptr;

extern "C" void OnTransferSignal(int /*Signal*/) {
  // Written as a read followed by a write, with no ++ on the volatile variable; each signal raises
  // the count by one.
  GSignals = GSignals + 1;
  if (GAlsoSet) *GAlsoSet = 1;
}

// The actions in place before the constructor, which the destructor puts back.
struct sigaction GOldInt, GOldTerm;

// For the restore command line: a path the shell takes as it is.
std::string ShellQuoted(const std::string& S) {
  // A non-empty text made only of these characters is returned as it is, for example /dev/ttyUSB0.
  // Otherwise the text is wrapped in single quotes and each ' becomes '\'', so "my file" becomes
  // 'my file'.
  if (!S.empty() && S.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./+:=@%,") ==
                        std::string::npos)
    return S;
  std::string R = "'";
  for (const char C : S)
    R += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return R + "'";
}

} // namespace

TTransferSignals::TTransferSignals(volatile std::sig_atomic_t* AlsoSet) {
  GSignals = 0;
  GAlsoSet = AlsoSet;
  struct sigaction A {};
  A.sa_handler = OnTransferSignal;
  A.sa_flags = SA_RESTART; // the other threads' calls go on
  sigemptyset(&A.sa_mask);
  sigaction(SIGINT, &A, &GOldInt);
  sigaction(SIGTERM, &A, &GOldTerm);
}

TTransferSignals::~TTransferSignals() {
  sigaction(SIGINT, &GOldInt, nullptr);
  sigaction(SIGTERM, &GOldTerm, nullptr);
  GAlsoSet = nullptr;
}

int TTransferSignals::Count() const {
  return GSignals;
}

void TTransferSignals::Handle(TTableTransfer& Transfer, bool Write, TTableTransferState State) {
  const int Now = GSignals;
  // Nothing happens unless a new signal has arrived since the last call, and nothing happens once
  // a stop has been asked for.
  if (Now == FHandled || FStopAsked) return;
  FHandled = Now;
  // This relies on the states from ttsCheque to ttsResetting, both included, being the ones in
  // which a write sends pieces.
  const bool Sending = Write && State >= ttsCheque && State <= ttsResetting;
  // The first signal during sending only warns; the next new signal falls through to the stop.
  if (Sending && Now == 1) {
    std::fprintf(stderr, "\ntabletender-cli: finishing the write safely; press Ctrl-C again to stop after the "
                         "current piece\n");
    return;
  }
  FStopAsked = true;
  Transfer.RequestStop();
}

std::string WriteFailureGuidance(const TTableTransferResult& R, const std::string& Backup, const std::string& PortPath) {
  // The user's backup is preferred; with neither backup, only the partly-written note, if any, is
  // returned.
  const std::string Path = !Backup.empty() ? Backup : UnicodeToUTF8(R.BackupPath);
  std::string Text;
  if (R.PartlyWritten) Text += "\nthe table on the scale is partly written: it counts with neither table now.";
  if (Path.empty()) return Text;
  Text += "\nthe scale's table from before the write is saved in " + Path;
  // The restore command is offered only when something reached the scale.
  if (R.PartlyWritten || R.BytesWritten > 0) {
    const std::string Port = PortPath.empty() ? std::string() : " --port " + ShellQuoted(PortPath);
    Text += "\nrestore it with:  tabletender-cli table write " + ShellQuoted(Path) + Port +
            "\nor run the same command again to finish the write";
  }
  return Text;
}
