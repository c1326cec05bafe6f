// The message timer: delayed (and repeated) delivery of messages. Senders call TMessageTimer::Send from
// any thread; the request travels to TTimerHandler on its own thread endpoint, which keeps the
// time-out table ordered by due time and one waitable timer armed for the earliest entry.
#pragma once

#include "base/DateTime.h"
#include "dataset/MemDataSet.h"
#include "messaging/MessageHandler.h"
#include "messaging/Messages.h"
#include "platform/WaitableTimer.h"

#include <memory>

enum TTimerAction : uint8_t { toaAdd, toaEdit, toaDelete };

// The request to the timer; local, so never cloned.
class TTimerMessage : public TLocalMessage {
  TT_CLASS(TTimerMessage, TLocalMessage)

  // Takes the delivery message out of the request.
  TBaseMessage* ExtractDeliveryMessage() noexcept { return FMessage.release(); }

  int64_t FTime = 0;                      // due time, in MonotonicTicks
  std::unique_ptr<TBaseMessage> FMessage; // the delivery message
  TGUID FTimeoutID;
  TTimerAction FAction = toaAdd;
  uint32_t FRepeat = 1;   // 1 once, n > 1 n times, 0 without end
  int64_t FRTimeout = 0;  // repeat interval, 100 ns units
};

// Dispatched to the timer handler each time its waitable timer fires.
class TTimerBlibMessage : public TBaseMessage {
  TT_CLASS(TTimerBlibMessage, TBaseMessage)
};

// The empty message of periodic work: a receiver sends itself the next one from ProcessPingMessage.
class TPingMessage : public TBaseMessage {
  TT_CLASS(TPingMessage, TBaseMessage)
};

class TMessageTimer {
public:
  // Delivers Msg (taken in every case) after TimeoutMs; RepeatCount 1 once, n > 1 n times (clones
  // before the last), 0 without end, every RepeatTimeoutMs (or TimeoutMs when that is 0). A repeating
  // request needs an interval above 0. Returns the new timeout ID, also written to TimeoutID if given.
  static TGUID Send(TBaseMessage* Msg, int64_t TimeoutMs, uint32_t RepeatCount = 1, int64_t RepeatTimeoutMs = 0,
                    TGUID* TimeoutID = nullptr);
  // The component the timer reports ready.
  static const char* ComponentName() noexcept { return "TIMER"; }
};

class TTimerHandler : public TMessageHandler {
  TT_CLASS(TTimerHandler, TMessageHandler)

  TTimerHandler();
  // Frees the delivery messages of the time-outs still pending.
  ~TTimerHandler() override;

  // AEndPoint must be a thread endpoint.
  void Attach(TEndPoint* AEndPoint) override;
  // Creates and registers the waitable timer on the endpoint thread, then reports "TIMER" ready.
  void ProcessAttach() override;
  // Stops the endpoint watching the timer, then closes it (both on the endpoint thread).
  void ProcessDetach() override;

  void ProcessTimerMessage(TTimerMessage* Msg);
  void ProcessTimerBlibMessage(TTimerBlibMessage* Msg);

  // Pending time-outs (endpoint thread).
  int32_t PendingCount() const { return FTimeoutTable->GetRecordCount(); }

private:
  void ReArm();

  IMemDataSet FTimeoutTable; // "TimeoutTable"
  std::unique_ptr<TWaitableTimer> FWaitableTimerHandle;
};
