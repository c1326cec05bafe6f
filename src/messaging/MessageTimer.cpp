// The timer handler: a table of time-outs ordered by due time and one waitable timer armed for the
// earliest. Each time the timer fires, every entry that is due is delivered in one pass, in due-time
// order, and the timer is armed anew.
#include "messaging/MessageTimer.h"

#include "base/Exceptions.h"
#include "messaging/EndPoint.h"
#include "messaging/MessageSystem.h"

#include <limits>

TT_DEFINE_CLASS(TTimerMessage)
TT_DEFINE_CLASS(TTimerBlibMessage)
TT_DEFINE_CLASS(TPingMessage)

TT_BEGIN_CLASS(TTimerHandler)
  TT_SERVICE(SID_TIMEOUTMANAGER)
  TT_METHOD(ProcessTimerMessage)
  TT_METHOD(ProcessTimerBlibMessage)
TT_END_CLASS

namespace {

enum : int32_t { fldTime = 0, fldTimeoutID = 1, fldMessage = 2, fldRepeat = 3, fldRepeatTimeout = 4 };
enum : int32_t { idxTime = 0, idxTimeoutID = 1 };

int64_t MillisecondsToTicks(int64_t Ms) {
  int64_t Result;
  if (__builtin_mul_overflow(Ms, FileTimeTicksPerMillisecond, &Result)) throw ERangeError(std::string_view("Integer overflow"));
  return Result;
}

int64_t SaturatingAdd(int64_t A, int64_t B) {
  int64_t Result;
  if (__builtin_add_overflow(A, B, &Result)) return B > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return Result;
}

TBaseMessage* DeliveryMessage(TMemRecord* R) { return static_cast<TBaseMessage*>(R->GetPointerField(fldMessage)); }

void CheckRepeatInterval(uint32_t Repeat, int64_t Interval) {
  if (Repeat != 1 && Interval <= 0)
    throw EArgumentException(std::string_view("A repeating time-out needs a repeat interval above 0 ms."));
}

} // namespace

TGUID TMessageTimer::Send(TBaseMessage* Msg, int64_t TimeoutMs, uint32_t RepeatCount, int64_t RepeatTimeoutMs,
                          TGUID* TimeoutID) {
  TT_ASSERT(Msg);
  std::unique_ptr<TBaseMessage> Owned(Msg);
  const TGUID ID = NewGUID();
  if (TimeoutID) *TimeoutID = ID;
  const int64_t Delay = MillisecondsToTicks(TimeoutMs);
  int64_t Due;
  if (__builtin_add_overflow(MonotonicTicks(), Delay, &Due)) throw ERangeError(std::string_view("Integer overflow"));
  const int64_t Interval = RepeatTimeoutMs > 0 ? MillisecondsToTicks(RepeatTimeoutMs) : Delay;
  CheckRepeatInterval(RepeatCount, Interval);

  auto* Request = new TTimerMessage;
  Request->FAction = toaAdd;
  Request->FTime = Due;
  Request->FRTimeout = Interval;
  Request->FRepeat = RepeatCount;
  Request->FMessage = std::move(Owned);
  Request->FTimeoutID = ID;
  Request->SendTo(SID_TIMEOUTMANAGER);
  return ID;
}

TTimerHandler::TTimerHandler()
    : FTimeoutTable(CreateDataSet(u"TimeoutTable", u"Time:i64+TimeoutID:guid#Message:ptr;Repeat:int;RepeatTimeout:i64")) {}

TTimerHandler::~TTimerHandler() {
  for (TMemRecord* R = FTimeoutTable->First(); R; R = R->Next()) delete DeliveryMessage(R);
}

void TTimerHandler::Attach(TEndPoint* AEndPoint) {
  TT_ASSERT(AEndPoint == nullptr || AEndPoint->IsThreadEndPoint());
  // The thread priority and the 1 ms timer resolution of other platforms have no counterpart here:
  // timerfd deadlines are exact, and raising a thread's priority needs privileges on Linux.
  inherited::Attach(AEndPoint);
}

void TTimerHandler::ProcessAttach() {
  inherited::ProcessAttach();
  // Delays are durations: a step of the wall clock must not delay (or hurry) a retry or a ping.
  FWaitableTimerHandle = std::make_unique<TWaitableTimer>(rmAutoReset, tcMonotonic);
  GetEndPoint()->AddHandleAndMsg(*FWaitableTimerHandle, TBaseMessage::CreateReceiver<TTimerBlibMessage>(GetID()));
  ReArm();
  MessageSystem->Ready(TMessageTimer::ComponentName());
}

void TTimerHandler::ProcessDetach() {
  // On the endpoint thread, so the endpoint has stopped watching the handle before it is closed.
  if (FWaitableTimerHandle) {
    if (TEndPoint* EP = GetEndPoint()) EP->RemoveHandleAndMsg(FWaitableTimerHandle->Handle());
    FWaitableTimerHandle.reset();
  }
  inherited::ProcessDetach();
}

void TTimerHandler::ProcessTimerMessage(TTimerMessage* Msg) {
  switch (Msg->FAction) {
  case toaAdd: {
    CheckRepeatInterval(Msg->FRepeat, Msg->FRTimeout);
    TMemRecord* R = FTimeoutTable->AddRecord();
    try {
      R->SetInt64Field(fldTime, Msg->FTime);
      R->SetGUIDField(fldTimeoutID, Msg->FTimeoutID);
      R->SetIntField(fldRepeat, static_cast<int32_t>(Msg->FRepeat));
      R->SetInt64Field(fldRepeatTimeout, Msg->FRTimeout);
    } catch (...) {
      delete R;
      throw;
    }
    R->SetPointerField(fldMessage, Msg->ExtractDeliveryMessage());
    break;
  }
  case toaEdit:
    if (TMemRecord* R = FTimeoutTable->ByGUID(idxTimeoutID, Msg->FTimeoutID)) R->SetInt64Field(fldTime, Msg->FTime);
    break;
  case toaDelete:
    if (TMemRecord* R = FTimeoutTable->ByGUID(idxTimeoutID, Msg->FTimeoutID)) {
      delete DeliveryMessage(R);
      delete R;
    }
    break;
  }
  ReArm();
}

void TTimerHandler::ProcessTimerBlibMessage(TTimerBlibMessage*) {
  const int64_t Now = MonotonicTicks();
  try {
    for (TMemRecord* R = FTimeoutTable->First(idxTime); R; R = FTimeoutTable->First(idxTime)) {
      const int64_t Due = R->GetInt64Field(fldTime);
      if (Due > Now) break;
      // Stored in a signed field; counts above 2^31 must stay finite counts.
      const uint32_t Repeat = static_cast<uint32_t>(R->GetIntField(fldRepeat));
      TBaseMessage* Delivery = DeliveryMessage(R);
      if (Repeat == 1) {
        R->SetPointerField(fldMessage, nullptr);
        delete R;
        Delivery->Send();
        continue;
      }
      TBaseMessage* Copy;
      try {
        Copy = Delivery->Clone();
      } catch (...) {
        // An entry that cannot be copied would fail again at once on every later pass.
        delete Delivery;
        delete R;
        throw;
      }
      Copy->Send();
      if (Repeat > 1) R->SetIntField(fldRepeat, static_cast<int32_t>(Repeat - 1));
      R->SetInt64Field(fldTime, SaturatingAdd(Due, R->GetInt64Field(fldRepeatTimeout)));
    }
  } catch (...) {
    ReArm();
    throw;
  }
  ReArm();
}

void TTimerHandler::ReArm() {
  if (!FWaitableTimerHandle) return;
  if (TMemRecord* R = FTimeoutTable->First(idxTime)) FWaitableTimerHandle->SetAt(R->GetInt64Field(fldTime));
  else FWaitableTimerHandle->Cancel();
}
