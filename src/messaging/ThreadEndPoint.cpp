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
    // Handlers still attached when the thread ends (the message system destroyed without ShutDown)
    // get their ProcessDetach here, on their own thread, like every orderly detach.
    DetachAll();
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
  // Each look for work starts after the target served last and wraps around, so the wake-up event and
  // every registered handle take turns: a steady stream of messages or one busy port cannot keep the
  // others from being served.
  size_t Next = 0;
  for (;;) {
    TWaitOutcome Outcome{wrTimeout, TWaitOutcome::NoIndex, 0};
    // Not through the virtual table: this runs while a subclass may still be under construction.
    // Messages set aside by a nested wait inside a handle's dispatch are work as well: sleeping on them
    // would strand them until some other message arrived.
    const bool QueuedWork = FNextMessages != nullptr || !TThreadEndPoint::BeginWait();
    if (QueuedWork) {
      // The queues count as signalled: only the handles after the one served last are looked at first.
      if (Next > 0 && Next < FEvents.size()) {
        Outcome = WaitForMultiple(std::span<const TWaitTarget>(FEvents).subspan(Next), 0);
        if (Outcome.Index != TWaitOutcome::NoIndex) Outcome.Index += Next;
      }
      if (Outcome.Result == wrTimeout) Outcome = {wrSignaled, 0, 0};
    } else {
      Outcome = WaitForMultiple(FEvents, WaitInfinite, Next);
      TThreadEndPoint::EndWait();
    }
    if (Destroying()) break;
    if (Outcome.Result == wrError) {
      // A registered handle that is not valid (closed under the wait) would fail every later wait; it
      // goes, and the endpoint keeps serving its messages and its other handles.
      if (Outcome.Index == 0 || Outcome.Index >= FEvents.size()) {
        if (MessageSystem) MessageSystem->DebugOut("Endpoint wait failed: error %d", {Outcome.ErrorCode});
        break;
      }
      if (MessageSystem)
        MessageSystem->DebugOut("Registered handle %d is not valid (error %d); removed",
                                {static_cast<int64_t>(FEvents[Outcome.Index].Handle()), Outcome.ErrorCode});
      DoRemoveHandleAndMsg(FEvents[Outcome.Index].Handle());
      continue;
    }
    Next = Outcome.Index + 1;
    if (Outcome.Index == 0) {
      ServeWakeups();
    } else {
      // The message stays alive until its dispatch ends, even when the handler removes its own handle.
      FDispatchedHandleMessage = FEventMessages[Outcome.Index].get();
      FInMessageProcessing = true;
      try {
        DispatchToHandlers(FDispatchedHandleMessage);
      } catch (...) {
      }
      FInMessageProcessing = false;
      FDispatchedHandleMessage = nullptr;
      FRemovedHandleMessages.clear();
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
    if (FEventMessages[I].get() == FDispatchedHandleMessage) FRemovedHandleMessages.push_back(std::move(FEventMessages[I]));
    FEvents[I] = FEvents.back();
    FEventMessages[I] = std::move(FEventMessages.back());
    FEvents.pop_back();
    FEventMessages.pop_back();
    return;
  }
}
