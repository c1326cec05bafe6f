// The thread endpoint: a worker thread that sleeps in one wait over its wake-up event (both FIFOs
// notify it, and so does Terminate) and the handles its handlers registered, each with the message to
// dispatch when that handle is signalled. FIFO notifications are served only between processing methods.
#pragma once

#include "messaging/EndPoint.h"
#include "platform/Event.h"
#include "platform/Thread.h"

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

protected:
  void DoAddHandleAndMsg(TWaitTarget AHandle, TBaseMessage* Msg) override;
  void DoRemoveHandleAndMsg(TOSHandle AHandle) override;
  std::optional<TWaitTarget> WakeTarget() const override { return TWaitTarget(FFifoEvent); }
  void ServeWakeups() override { ProcessFifos(); }
  std::optional<TWaitTarget> FinishedTarget() const override;

private:
  void Execute();
  void RunLoop();

  UnicodeString FName;
  TEvent FFifoEvent;
  std::vector<TWaitTarget> FEvents;
  std::vector<std::unique_ptr<TBaseMessage>> FEventMessages;
  std::unique_ptr<TThread> FThread;
};
