// The thread endpoint: a worker thread that sleeps in one wait over its wake-up event (both FIFOs
// notify it, and so does Terminate) and the handles its handlers registered, each with the message to
// dispatch when that handle is signalled. FIFO notifications are served only between processing methods.
#pragma once

#include "messaging/EndPoint.h"
#include "platform/Event.h"
#include "platform/Thread.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class TThreadEndPoint : public TEndPoint {
public:
  // Starts the thread at once. Made only by TMessageSystem::GetThreadEndPoint.
  explicit TThreadEndPoint(UnicodeStringView Name);
  // Joins the thread if Destroy has not.
  ~TThreadEndPoint() override;

  void Terminate() override;
  bool IsThreadEndPoint() const noexcept override { return true; }
  // Sets FDestroying, detaches every handler, wakes the thread and waits for it to end, writing
  // "Waiting for thread to exit: %d" every 2500 ms that it does not.
  void Destroy();

  const UnicodeString& Name() const noexcept { return FName; }
  uint64_t WakeupCount() const noexcept override { return FWakeups.load(std::memory_order_relaxed); }
  // A FIFO notification: sets the wake-up event only while the thread sleeps or is about to; an
  // awake thread looks at its queues again before it sleeps.
  void WakeIfWaiting();

protected:
  void DoAddHandleAndMsg(TWaitTarget AHandle, TBaseMessage* Msg) override;
  void DoRemoveHandleAndMsg(TOSHandle AHandle) override;
  std::optional<TWaitTarget> WakeTarget() const override { return TWaitTarget(FFifoEvent); }
  void ServeWakeups() override { ProcessFifos(); }
  bool BeginWait() noexcept override;
  void EndWait() noexcept override { FWaiting.store(false, std::memory_order_relaxed); }
  std::optional<TWaitTarget> FinishedTarget() const override;

private:
  void Execute();
  void RunLoop();

  UnicodeString FName;
  TEvent FFifoEvent;
  std::atomic<bool> FWaiting{false};
  std::atomic<uint64_t> FWakeups{0};
  std::vector<TWaitTarget> FEvents;
  std::vector<std::unique_ptr<TBaseMessage>> FEventMessages;
  // The registered-handle message being dispatched, and such messages removed during their dispatch.
  TBaseMessage* FDispatchedHandleMessage = nullptr;
  std::vector<std::unique_ptr<TBaseMessage>> FRemovedHandleMessages;
  std::unique_ptr<TThread> FThread;
};
