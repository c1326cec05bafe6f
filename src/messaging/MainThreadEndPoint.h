// The main-thread endpoint: the inbox of the thread that created the message system (the GUI thread in
// the desktop program). Its FIFOs wake that thread through an abstract waker; THeadlessWaker is the
// eventfd loop that the command line and the tests run, nested runs included.
#pragma once

#include "messaging/EndPoint.h"
#include "platform/Event.h"

#include <functional>
#include <memory>
#include <optional>

// Wakes the main thread on behalf of its endpoint. The endpoint installs the wake procedure; the
// waker arranges that it runs on the main thread soon after Wake, from whatever loop that thread runs.
class TMainThreadWaker {
public:
  virtual ~TMainThreadWaker() = default;
  void SetWakeProcedure(std::function<void()> Procedure) { FWakeProcedure = std::move(Procedure); }
  // Any thread.
  virtual void Wake() = 0;
  // Main thread: run what is pending without waiting (the shutdown polls this).
  virtual void ProcessPending() = 0;
  // A handle that is signalled while a wake-up is pending, for waits that serve the main thread's
  // endpoint; none when the main loop offers no such handle.
  virtual std::optional<TWaitTarget> WaitTarget() const { return std::nullopt; }

protected:
  void RunWakeProcedure() {
    if (FWakeProcedure) FWakeProcedure();
  }

private:
  std::function<void()> FWakeProcedure;
};

// The main loop of programs without a window: an auto-reset eventfd that Wake sets.
class THeadlessWaker final : public TMainThreadWaker {
public:
  THeadlessWaker() : FEvent(rmAutoReset) {}
  void Wake() override { FEvent.SetEvent(); }
  void ProcessPending() override;
  std::optional<TWaitTarget> WaitTarget() const override { return TWaitTarget(FEvent); }
  // Waits up to TimeoutMs for a wake-up and serves it; true when one was served.
  bool ProcessMessages(int64_t TimeoutMs);
  // Serves wake-ups until Done returns true (checked before each wait) or TimeoutMs has passed; true
  // when Done. May be called from inside a processing method (a modal loop).
  bool RunUntil(const std::function<bool()>& Done, int64_t TimeoutMs = WaitInfinite);

private:
  TEvent FEvent;
};

class TMainThreadEndpoint : public TEndPoint {
public:
  // On the main thread; takes the waker (a THeadlessWaker when null).
  explicit TMainThreadEndpoint(std::unique_ptr<TMainThreadWaker> Waker);
  ~TMainThreadEndpoint() override;

  void Terminate() override;
  // Frees what is queued and detaches every handler (main thread).
  void Destroy();
  TMainThreadWaker& Waker() const noexcept { return *FWaker; }

protected:
  void DoAddHandleAndMsg(TWaitTarget AHandle, TBaseMessage* Msg) override;
  void DoRemoveHandleAndMsg(TOSHandle AHandle) override;
  std::optional<TWaitTarget> WakeTarget() const override { return FWaker->WaitTarget(); }
  void ServeWakeups() override;

private:
  std::unique_ptr<TMainThreadWaker> FWaker;
  bool FDestroyed = false;
};
