// Ctrl-C and SIGTERM while a table is read from or written to the scale. The transfer runs on the
// main thread's message loop; the handlers only count the signals, and the loop that waits for the
// transfer looks at the count between short waits and tells the transfer what to do.
#pragma once

#include "scale/TableTransfer.h"

#include <csignal>
#include <string>

class TTransferSignals {
public:
  // Counts SIGINT and SIGTERM from now on, and also sets AlsoSet (the flag other waits look at).
  explicit TTransferSignals(volatile std::sig_atomic_t* AlsoSet);
  ~TTransferSignals();
  TTransferSignals(const TTransferSignals&) = delete;
  TTransferSignals& operator=(const TTransferSignals&) = delete;

  int Count() const;

  // A signal arrived since the last call: a read, or a write before anything is sent, is stopped at
  // once; a write that sends pieces is told on standard error that it finishes safely, and stopped
  // after the piece in flight on the second signal.
  void Handle(TTableTransfer& Transfer, bool Write, TTableTransferState State);

private:
  int FHandled = 0;
  bool FStopAsked = false;
};

// The text after a failed write: what the scale holds, where the backup is and the command that
// restores it. Backup is the backup the user named (kept from the first attempt), else the transfer's.
std::string WriteFailureGuidance(const TTableTransferResult& R, const std::string& Backup, const std::string& PortPath);
