// Posted-event waker of the main-thread endpoint.
#include "gui/QtMainThreadWaker.h"

#include "base/Exceptions.h"

#include <QCoreApplication>
#include <QThread>

class TQtMainThreadWaker::TReceiver final : public QObject {
public:
  explicit TReceiver(TQtMainThreadWaker& AWaker) : FWaker(AWaker) {}
  bool event(QEvent* E) override {
    if (E->type() != WakeEventType()) return QObject::event(E);
    FWaker.Serve();
    return true;
  }

private:
  TQtMainThreadWaker& FWaker;
};

QEvent::Type TQtMainThreadWaker::WakeEventType() {
  static const QEvent::Type Type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return Type;
}

TQtMainThreadWaker::TQtMainThreadWaker() : FReceiver(std::make_unique<TReceiver>(*this)) {
  TT_ASSERT_MSG(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(),
                "TQtMainThreadWaker: create it on the GUI thread after the application object");
}

TQtMainThreadWaker::~TQtMainThreadWaker() {
  // Events still queued for the receiver go with it.
  QCoreApplication::removePostedEvents(FReceiver.get(), WakeEventType());
}

void TQtMainThreadWaker::Wake() {
  if (FPending.exchange(true, std::memory_order_acq_rel)) return;
  // postEvent is safe from any thread and takes the event.
  QCoreApplication::postEvent(FReceiver.get(), new QEvent(WakeEventType()));
}

void TQtMainThreadWaker::ProcessPending() { Serve(); }

void TQtMainThreadWaker::Serve() {
  // Cleared before running, so that a Wake during the run posts a fresh event.
  if (FPending.exchange(false, std::memory_order_acq_rel)) RunWakeProcedure();
}
