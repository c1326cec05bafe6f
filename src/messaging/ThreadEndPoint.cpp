// The worker loop of a thread endpoint: one poll over the wake-up event and the registered handles.
// The wake-up event stands for both FIFO notifications. It is set only when the thread announced that
// it is going to sleep: a thread that is awake takes the FIFOs again before it sleeps anyway, and under
// load that spares the producers a system call per batch.
#include "messaging/ThreadEndPoint.h"

#include "base/Exceptions.h"
#include "messaging/Logging.h"
#include "messaging/MessageSystem.h"

#include <span>

namespace {

class TFastFifoWithEvent final : public TFastFifo {
public:
  explicit TFastFifoWithEvent(TThreadEndPoint& AEndPoint) : FEndPoint(AEndPoint) {}

protected:
  void Notify() override { FEndPoint.WakeIfWaiting(); }

private:
  TThreadEndPoint& FEndPoint;
};

} // namespace

TThreadEndPoint::TThreadEndPoint(UnicodeStringView Name) : FName(Name), FFifoEvent(rmAutoReset) {
  FEvents.push_back(FFifoEvent);
  FEventMessages.emplace_back();
  FFifo = std::make_unique<TFastFifoWithEvent>(*this);
  FFifoFast = std::make_unique<TFastFifoWithEvent>(*this);
  FThread = std::make_unique<TThread>(FName, [this] { Execute(); });
  FThreadID = FThread->ThreadID();
}

TThreadEndPoint::~TThreadEndPoint() {
  if (FThread) {
    FDestroying.store(true, std::memory_order_release);
    FFifoEvent.SetEvent();
    FThread->Join();
  }
}

std::optional<TWaitTarget> TThreadEndPoint::FinishedTarget() const {
  if (!FThread) return std::nullopt;
  return TWaitTarget(FThread->Finished());
}

void TThreadEndPoint::Terminate() {
  FDestroying.store(true, std::memory_order_release);
  FFifoEvent.SetEvent();
}

void TThreadEndPoint::Destroy() {
  if (!FThread) return;
  FDestroying.store(true, std::memory_order_release);
  DetachAll();
  FFifoEvent.SetEvent();
  while (!FThread->WaitFor(2500))
    if (MessageSystem) MessageSystem->DebugOut("Waiting for thread to exit: %d", {FThreadID});
  FThread->Join();
  FThread.reset();
}

// The two sides of a Dekker handshake, all in one sequentially consistent order: the producer's
// compare-and-exchange on a FIFO, then its look at FWaiting; the consumer's store to FWaiting, then its
// look at the FIFOs. At least one of them sees the other's write, so either the consumer finds the
// item before it sleeps or the producer sets the event.
void TThreadEndPoint::WakeIfWaiting() {
  if (!FWaiting.load(std::memory_order_seq_cst)) return;
  FWakeups.fetch_add(1, std::memory_order_relaxed);
  FFifoEvent.SetEvent();
}

bool TThreadEndPoint::BeginWait() noexcept {
  FWaiting.store(true, std::memory_order_seq_cst);
  if (!FFifo->HasItems() && !FFifoFast->HasItems()) return true;
  FWaiting.store(false, std::memory_order_relaxed);
  return false;
}

void TThreadEndPoint::Execute() {
  SetCurrent(true);
  if (MessageSystem) MessageSystem->SetThreadName(GetCurrentThreadID(), FName);
  try {
    RunLoop();
  } catch (const std::exception& E) {
    if (MessageSystem)
      MessageSystem->DebugOut(u"EXCEPTION IN WORKER THREAD: " + ExceptionClassName(E) + u": " + ExceptionText(E));
  } catch (...) {
    if (MessageSystem) MessageSystem->DebugOut(u"EXCEPTION IN WORKER THREAD: (unknown): ");
  }
  FDestroying.store(true, std::memory_order_release);
  FEventMessages.clear();
  FEvents.clear();
  DropQueued();
  if (MessageSystem) MessageSystem->SetThreadName(GetCurrentThreadID(), UnicodeStringView());
  SetCurrent(false);
}

void TThreadEndPoint::RunLoop() {
  // The wait reports the first signalled handle in list order, and the wake-up event comes first; so
  // after each batch of messages the registered handles get a turn of their own, or a steady stream
  // of messages would keep them from ever being served.
  bool HandlesTurn = false;
  for (;;) {
    TWaitOutcome Outcome{wrTimeout, TWaitOutcome::NoIndex, 0};
    if (HandlesTurn && FEvents.size() > 1) {
      Outcome = WaitForMultiple(std::span<const TWaitTarget>(FEvents).subspan(1), 0);
      if (Outcome.Result != wrTimeout) ++Outcome.Index;
    }
    if (Outcome.Result == wrTimeout) {
      // Not through the virtual table: this runs while a subclass may still be under construction.
      if (TThreadEndPoint::BeginWait()) {
        Outcome = WaitForMultiple(FEvents, WaitInfinite);
        TThreadEndPoint::EndWait();
      } else {
        Outcome = {wrSignaled, 0, 0}; // queued while awake: no need to sleep
      }
    }
    if (Outcome.Result != wrSignaled) break; // a failed wait, for example a handle closed under it
    if (Destroying()) break;
    HandlesTurn = Outcome.Index == 0;
    if (Outcome.Index == 0) {
      ServeWakeups();
    } else {
      FInMessageProcessing = true;
      try {
        DispatchToHandlers(FEventMessages[Outcome.Index].get());
      } catch (...) {
      }
      FInMessageProcessing = false;
    }
    if (Destroying()) break;
  }
}

void TThreadEndPoint::DoAddHandleAndMsg(TWaitTarget AHandle, TBaseMessage* Msg) {
  std::unique_ptr<TBaseMessage> Owned(Msg);
  TT_ASSERT(IsEndPointThread());
  TT_ASSERT(Msg);
  FEvents.push_back(AHandle);
  FEventMessages.push_back(std::move(Owned));
}

void TThreadEndPoint::DoRemoveHandleAndMsg(TOSHandle AHandle) {
  TT_ASSERT(IsEndPointThread());
  for (size_t I = 1; I < FEvents.size(); ++I) {
    if (FEvents[I].Handle() != AHandle) continue;
    FEvents[I] = FEvents.back();
    FEventMessages[I] = std::move(FEventMessages.back());
    FEvents.pop_back();
    FEventMessages.pop_back();
    return;
  }
}
