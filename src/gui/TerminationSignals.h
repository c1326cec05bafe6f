// SIGTERM and SIGINT (a session logging out, kill, Ctrl-C in a terminal) end the desktop program the
// way closing its window does. The handler only writes a byte to a pipe; the GUI thread reads it through
// a socket notifier and emits Requested, so nothing but async-signal-safe code runs in the handler.
#pragma once

#include <QObject>

class QSocketNotifier;

class TTerminationSignals : public QObject {
  Q_OBJECT
public:
  // Installs the handlers; one object per process.
  explicit TTerminationSignals(QObject* Parent = nullptr);
  // Restores the default actions.
  ~TTerminationSignals() override;

  // The number of the last signal received, 0 before any.
  int LastSignal() const noexcept { return FLastSignal; }

signals:
  void Requested(int Signal);

private:
  void Drain();

  QSocketNotifier* FNotifier = nullptr;
  int FLastSignal = 0;
};
