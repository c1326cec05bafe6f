// The main-thread endpoint and the headless waker. A wake-up runs the control requests and then the
// queued messages; a wake-up that arrives inside a processing method (a nested loop) sets the batch
// aside in FNextMessages for the outer loop.
#include "messaging/MainThreadEndPoint.h"

#include "base/Exceptions.h"
#include "platform/Thread.h"

#include <chrono>

namespace {

// Notify runs after an enqueue and wakes the main thread through the endpoint's waker, so messages
// posted from any thread get the wake procedure run on the main thread. It keeps only a reference
// to the waker.
class TFastFifoWithWaker final : public TFastFifo {
public:
  explicit TFastFifoWithWaker(TMainThreadWaker& AWaker) : FWaker(AWaker) {}

protected:
  void Notify() override { FWaker.Wake(); }

private:
  TMainThreadWaker& FWaker;
};

} // namespace

void THeadlessWaker::ProcessPending() {
  // WaitFor(0) polls without blocking. A successful wait clears the auto-reset event, so one
  // pending wake-up is served once.
  if (FEvent.WaitFor(0)) RunWakeProcedure();
}

bool THeadlessWaker::ProcessMessages(int64_t TimeoutMs) {
  // Several Wake calls made before this wait collapse into one signal and so into one served
  // wake-up.
  if (!FEvent.WaitFor(TimeoutMs)) return false;
  RunWakeProcedure();
  return true;
}

bool THeadlessWaker::RunUntil(const std::function<bool()>& Done, int64_t TimeoutMs) {
  using TClock = std::chrono::steady_clock;
  // WaitInfinite maps to time_point::max, so nothing is ever added to now() that could overflow.
  const TClock::time_point Deadline =
      TimeoutMs == WaitInfinite ? TClock::time_point::max() : TClock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (Done()) return true;
    int64_t Slice = WaitInfinite;
    if (TimeoutMs != WaitInfinite) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      // Once the deadline has passed there is no further wait; Done decides the result one last
      // time.
      if (Left <= 0) return Done();
      Slice = Left;
    }
    // The wait lasts at most the time that is left: with TimeoutMs 100 and 70 ms gone, Slice is
    // 30. The result is ignored because the loop checks Done again anyway.
    ProcessMessages(Slice);
  }
}

TMainThreadEndpoint::TMainThreadEndpoint(std::unique_ptr<TMainThreadWaker> Waker)
    : FWaker(Waker ? std::move(Waker) : std::make_unique<THeadlessWaker>()) {
  FThreadID = GetCurrentThreadID();
  // The FIFOs hold a reference to *FWaker, so they are made after FWaker is set in the initializer
  // list.
  FFifo = std::make_unique<TFastFifoWithWaker>(*FWaker);
  FFifoFast = std::make_unique<TFastFifoWithWaker>(*FWaker);
  // The procedure captures this. Destroy and the destructor clear it, so the waker never calls
  // into an endpoint that is gone.
  FWaker->SetWakeProcedure([this] { ProcessFifos(); });
  SetCurrent(true);
}

TMainThreadEndpoint::~TMainThreadEndpoint() {
  DropQueued();
  FWaker->SetWakeProcedure(nullptr);
}

void TMainThreadEndpoint::Terminate() {
  // The flag is stored with release before Wake, so the woken main thread sees it.
  FDestroying.store(true, std::memory_order_release);
  FWaker->Wake();
}

void TMainThreadEndpoint::Destroy() {
  // Destroy may be called more than once; every call after the first does nothing.
  if (FDestroyed) return;
  FDestroyed = true;
  DropQueued();
  DetachAll();
  FWaker->SetWakeProcedure(nullptr);
  SetCurrent(false);
}

void TMainThreadEndpoint::ServeWakeups() {
  // ProcessPending runs ProcessFifos only if the event was signalled. The direct call then serves
  // the FIFOs even when the signal had already been consumed elsewhere.
  FWaker->ProcessPending();
  ProcessFifos();
}

void TMainThreadEndpoint::DoAddHandleAndMsg(TWaitTarget, TBaseMessage* Msg) {
  // The call owns Msg, so it is freed before the throw; the caller must not touch it afterwards.
  delete Msg;
  throw Exception(std::string_view("AddHandleAndMsg: not supported for Main Thread endpoint."));
}

void TMainThreadEndpoint::DoRemoveHandleAndMsg(TOSHandle) {
  throw Exception(std::string_view("RemoveHandleAndMsg: not supported for Main Thread endpoint."));
}
