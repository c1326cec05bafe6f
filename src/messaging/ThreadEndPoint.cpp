// The worker loop of a thread endpoint: one poll over the wake-up event and the registered handles.
// The wake-up event stands for both FIFO notifications; it is consumed before the FIFOs are taken, so
// a producer that finds a FIFO empty afterwards always wakes the thread again.
#include "messaging/ThreadEndPoint.h"

#include "base/Exceptions.h"
#include "messaging/Logging.h"
#include "messaging/MessageSystem.h"

namespace {

class TFastFifoWithEvent final : public TFastFifo {
public:
  explicit TFastFifoWithEvent(TEvent& AEvent) : FEvent(AEvent) {}

protected:
  void Notify() override { FEvent.SetEvent(); }

private:
  TEvent& FEvent;
};

} // namespace

TThreadEndPoint::TThreadEndPoint(UnicodeStringView Name) : FName(Name), FFifoEvent(rmAutoReset) {
  FEvents.push_back(FFifoEvent);
  FEventMessages.emplace_back();
  FFifo = std::make_unique<TFastFifoWithEvent>(FFifoEvent);
  FFifoFast = std::make_unique<TFastFifoWithEvent>(FFifoEvent);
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

void TThreadEndPoint::Execute() {
  SetCurrent(true);
  if (MessageSystem) MessageSystem->SetThreadName(GetCurrentThreadID(), FName);
  try {
    RunLoop();
  } catch (const std::exception& E) {
    if (MessageSystem)
      MessageSystem->DebugOut(u"EXCEPTION IN WORKER THREAD: " + ExceptionClassName(E) + u": " + ExceptionText(E));
  }
  FDestroying.store(true, std::memory_order_release);
  FEventMessages.clear();
  FEvents.clear();
  DropQueued();
  if (MessageSystem) MessageSystem->SetThreadName(GetCurrentThreadID(), UnicodeStringView());
  SetCurrent(false);
}

void TThreadEndPoint::RunLoop() {
  for (;;) {
    const TWaitOutcome Outcome = WaitForMultiple(FEvents, WaitInfinite);
    if (Outcome.Result != wrSignaled) break; // a failed wait, for example a handle closed under it
    if (Outcome.Index == 0) {
      if (Destroying()) break;
      ProcessFifos();
    } else {
      if (Destroying()) break;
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
