// The main-thread waker of the desktop program: a wake-up is an event posted to an object that lives
// on the GUI thread, so the main-thread endpoint's messages run from Qt's event loop (nested loops of
// modal dialogs included). Several wake-ups before the event arrives cost one event.
#pragma once

#include "messaging/MainThreadEndPoint.h"

#include <QEvent>
#include <QObject>

#include <atomic>
#include <memory>

class TQtMainThreadWaker final : public TMainThreadWaker {
public:
  // On the GUI thread, after the QApplication exists.
  TQtMainThreadWaker();
  ~TQtMainThreadWaker() override;

  void Wake() override;
  void ProcessPending() override;

  // The type of the posted event.
  static QEvent::Type WakeEventType();

private:
  class TReceiver;
  void Serve();

  std::unique_ptr<TReceiver> FReceiver;
  // Set by the first Wake after a wake-up was served; a set flag means an event is on its way.
  std::atomic<bool> FPending{false};
};
