// The endpoint base: attach and detach (at once on the endpoint thread, else as posted control requests
// that the requester waits for), the dummy stand-in for handlers detached during a dispatch, control
// request processing, dispatch with its failure logging, and batch processing with FNextMessages.
#include "messaging/EndPoint.h"

#include "base/Exceptions.h"
#include "messaging/Logging.h"
#include "messaging/MessageSystem.h"

#include <chrono>
#include <utility>

TT_DEFINE_CLASS(TFastMessage)

namespace {

thread_local TEndPoint* CurrentEndPoint = nullptr;

TBaseMessage* AsMessage(TFastFifoItem* Item) { return static_cast<TBaseMessage*>(Item); }

void FreeChain(TFastFifoItem* Chain) {
  while (Chain) {
    TFastFifoItem* Next = Chain->FNext;
    delete AsMessage(Chain);
    Chain = Next;
  }
}

void SendTopologyNotice(const TGUID& HandlerID, TTopologyAction Action) {
  auto* Notice = new TTopologyChangedMessage;
  Notice->FSender = HandlerID;
  Notice->FAction = Action;
  Notice->SendTo(SID_TOPOLOGY_LISTENER);
}

template <class F> void ReportException(F&& Report) {
  try {
    throw;
  } catch (const std::exception& E) {
    Report(ExceptionClassName(E), ExceptionText(E));
  } catch (...) {
    Report(UnicodeString(u"(unknown)"), UnicodeString());
  }
}

} // namespace

TEndPoint::TEndPoint() = default;

TEndPoint::~TEndPoint() {
  DropQueued();
  SetCurrent(false);
}

TEndPoint* TEndPoint::Current() noexcept { return CurrentEndPoint; }

void TEndPoint::SetCurrent(bool Value) noexcept {
  if (Value) CurrentEndPoint = this;
  else if (CurrentEndPoint == this) CurrentEndPoint = nullptr;
}

bool TEndPoint::IsEndPointThread() const noexcept { return CurrentEndPoint == this; }

void TEndPoint::DropQueued() {
  if (FFifo) FreeChain(FFifo->GetFifo());
  FreeChain(std::exchange(FNextMessages, nullptr));
  FNextMessagesTail = nullptr;
  if (FFifoFast) {
    TFastFifoItem* Chain = FFifoFast->GetFifo();
    while (Chain) {
      TFastFifoItem* Next = Chain->FNext;
      std::unique_ptr<TFastMessage> Request(static_cast<TFastMessage*>(AsMessage(Chain)));
      CompleteRequest(*Request);
      Chain = Next;
    }
  }
}

void TEndPoint::QueueMessage(TBaseMessage* Msg) {
  if (Destroying()) {
    delete Msg;
    return;
  }
  FFifo->AddItem(Msg);
}

void TEndPoint::PostFastMessage(TFastMessage* Msg) {
  TT_ASSERT(Msg);
  if (Destroying()) {
    std::unique_ptr<TFastMessage> Request(Msg);
    CompleteRequest(*Request);
    return;
  }
  FFifoFast->AddItem(Msg);
}

bool TEndPoint::PostAndWait(TFastMessage* Request, THandlerAttachDetachMode M, int64_t TimeoutMs) {
  if (M == hadmAsynchronous) {
    PostFastMessage(Request);
    return true;
  }
  TCountedPtr<TRequestEvent> Done = MakeCounted<TRequestEvent>();
  Request->WaitEvent = Done;
  PostFastMessage(Request);
  return WaitForRequest(*Done, M == hadmReentrant, TimeoutMs);
}

bool TEndPoint::WaitForRequest(TRequestEvent& Request, bool Alertable, int64_t TimeoutMs) {
  using TClock = std::chrono::steady_clock;
  // Timed waits (shutdown) also serve the caller's own endpoint, so that its messages keep flowing.
  TEndPoint* Own = Alertable || TimeoutMs != WaitInfinite ? Current() : nullptr;
  if (Own == this) Own = nullptr;
  const std::optional<TWaitTarget> OwnTarget = Own ? Own->WakeTarget() : std::nullopt;
  const std::optional<TWaitTarget> Finished = FinishedTarget();
  const TClock::time_point Deadline =
      TimeoutMs == WaitInfinite ? TClock::time_point::max() : TClock::now() + std::chrono::milliseconds(TimeoutMs);

  std::vector<TWaitTarget> Targets{Request.Event()};
  const size_t FinishedIndex = Finished ? Targets.size() : TWaitOutcome::NoIndex;
  if (Finished) Targets.push_back(*Finished);
  const size_t OwnIndex = OwnTarget ? Targets.size() : TWaitOutcome::NoIndex;
  if (OwnTarget) Targets.push_back(*OwnTarget);

  for (;;) {
    if (Request.Done()) return true;
    int64_t Slice = WaitInfinite;
    if (TimeoutMs != WaitInfinite) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      Slice = Left > 0 ? Left : 0;
    }
    // Without a wake handle the caller's endpoint is polled every 10 ms.
    if (Own && !OwnTarget && (Slice == WaitInfinite || Slice > 10)) Slice = 10;
    if (OwnTarget && !Own->BeginWait()) {
      Own->ServeWakeups();
      continue;
    }
    const TWaitOutcome Outcome = WaitForMultiple(Targets, Slice);
    if (OwnTarget) Own->EndWait();
    if (Outcome.Result == wrSignaled) {
      if (Outcome.Index == FinishedIndex) return true;
      if (Outcome.Index == OwnIndex) Own->ServeWakeups();
      continue;
    }
    if (Outcome.Result == wrError) return !Request.Abandon();
    if (Own && !OwnTarget) Own->ServeWakeups();
    if (TimeoutMs != WaitInfinite && TClock::now() >= Deadline) return !Request.Abandon();
  }
}

void TEndPoint::AttachHandler(const IMessageHandler& H, THandlerAttachDetachMode M) {
  TT_ASSERT(H);
  if (H->GetEndPoint() != this) throw Exception(std::string_view("Endpoint already assigned!"));
  if (IsEndPointThread()) {
    DoAttachHandler(H);
    return;
  }
  auto* Request = new TFastMessage;
  Request->Action = fmaAttachHandler;
  Request->Mode = M;
  Request->Handler = H;
  PostAndWait(Request, M, WaitInfinite);
}

bool TEndPoint::DetachHandler(const IMessageHandler& H, THandlerAttachDetachMode M, int64_t TimeoutMs) {
  TT_ASSERT(H);
  if (IsEndPointThread()) {
    DoDetachHandler(H);
    return true;
  }
  auto* Request = new TFastMessage;
  Request->Action = fmaDetachHandler;
  Request->Mode = M;
  Request->Handler = H;
  return PostAndWait(Request, M, TimeoutMs);
}

void TEndPoint::DetachAll() {
  if (IsEndPointThread()) {
    DoDetachAll();
    return;
  }
  auto* Request = new TFastMessage;
  Request->Action = fmaDetachAll;
  PostAndWait(Request, hadmReentrant, WaitInfinite);
}

void TEndPoint::AddHandleAndMsg(TWaitTarget AHandle, TBaseMessage* Msg) {
  TT_ASSERT(Msg);
  if (IsEndPointThread()) {
    DoAddHandleAndMsg(AHandle, Msg);
    return;
  }
  auto* Request = new TFastMessage;
  Request->Action = fmaAddHandleMsg;
  Request->Handle = AHandle;
  Request->Msg.reset(Msg);
  PostFastMessage(Request);
}

bool TEndPoint::RemoveHandleAndMsg(TOSHandle AHandle, THandlerAttachDetachMode M, int64_t TimeoutMs) {
  if (IsEndPointThread()) {
    DoRemoveHandleAndMsg(AHandle);
    return true;
  }
  auto* Request = new TFastMessage;
  Request->Action = fmaRemoveHandleMsg;
  Request->Handle = TWaitTarget::Readable(AHandle);
  return PostAndWait(Request, M, TimeoutMs);
}

void TEndPoint::DoAttachHandler(const IMessageHandler& H) {
  if (auto* Own = FRoutingTable.Find(H->GetID()); Own && !(*Own)->FRoutingHandlers.empty() &&
                                                  (*Own)->FRoutingHandlers[0] == H)
    return;
  for (const TGUID& ID : H->GetServices()) {
    TCountedPtr<THandlerRoutingRecord>& Record = FRoutingTable.FindOrAdd(ID);
    if (!Record) Record = MakeCounted<THandlerRoutingRecord>();
    Record->FRoutingHandlers.push_back(H);
  }
  QueueMessage(TBaseMessage::CreateReceiver<THandlerAttachedMessage>(H->GetID()));
  PublishRoutes();
  try {
    H->ProcessAttach();
  } catch (...) {
    LogHookFailure("ProcessAttach");
  }
  SendTopologyNotice(H->GetID(), taAdded);
}

void TEndPoint::DoDetachHandler(const IMessageHandler& H) {
  if (FInMessageProcessing) {
    // A dispatch may be walking a record that holds H: the dummy takes its place at the same position,
    // and H lives on in FMessageHandlersToRelease until the dispatch has ended.
    FMessageHandlersToRelease.push_back(H);
    const IMessageHandler& Dummy = MessageSystem->DummyHandler();
    FRoutingTable.ForEach([&](const TGUID&, TCountedPtr<THandlerRoutingRecord>& Record) {
      for (IMessageHandler& Entry : Record->FRoutingHandlers)
        if (Entry == H) Entry = Dummy;
    });
  } else {
    RemoveFromAllRecords(H.Get());
    PublishRoutes();
  }
  try {
    H->ProcessDetach();
  } catch (...) {
    LogHookFailure("ProcessDetach");
  }
  SendTopologyNotice(H->GetID(), taDeleted);
}

void TEndPoint::DoDetachAll() {
  if (FDetachAll) return;
  FDetachAll = true;
  const TMessageHandler* Dummy = MessageSystem->DummyHandler().Get();
  for (;;) {
    RemoveFromAllRecords(Dummy);
    IMessageHandler H;
    FRoutingTable.ForEach([&](const TGUID&, TCountedPtr<THandlerRoutingRecord>& Record) {
      if (!H && !Record->FRoutingHandlers.empty()) H = Record->FRoutingHandlers[0];
    });
    if (!H) break;
    H->Detach();
    RemoveFromAllRecords(H.Get());
  }
  // The system table must stop routing here even when the detaches went through the dummy.
  PublishRoutes();
}

void TEndPoint::RemoveFromAllRecords(const TMessageHandler* H) {
  std::vector<TGUID> Emptied;
  FRoutingTable.ForEach([&](const TGUID& ID, TCountedPtr<THandlerRoutingRecord>& Record) {
    std::vector<IMessageHandler>& List = Record->FRoutingHandlers;
    for (size_t I = 0; I < List.size();) {
      if (List[I].Get() == H) {
        List[I] = std::move(List.back());
        List.pop_back();
      } else {
        ++I;
      }
    }
    if (List.empty()) {
      Emptied.push_back(ID);
      // A dispatch may be walking this record (a handler that changes its services or detaches
      // everything from inside a processing method): it stays alive, empty, until the dispatch ends.
      FRetiredRecords.push_back(Record);
    }
  });
  if (!Emptied.empty()) FLastRecord = nullptr;
  for (const TGUID& ID : Emptied) FRoutingTable.Erase(ID);
}

void TEndPoint::ReleaseDetachedHandlers() {
  RemoveFromAllRecords(MessageSystem->DummyHandler().Get());
  // Swapped out first: a handler's destructor may run here and must find the list consistent.
  std::vector<IMessageHandler> Released;
  Released.swap(FMessageHandlersToRelease);
  Released.clear();
  PublishRoutes();
}

void TEndPoint::PublishRoutes() {
  std::vector<TGUID> IDs;
  IDs.reserve(FRoutingTable.Count());
  FRoutingTable.ForEach([&](const TGUID& ID, const TCountedPtr<THandlerRoutingRecord>&) { IDs.push_back(ID); });
  MessageSystem->UpdateRoutingTable(this, IDs);
}

void TEndPoint::ServiceListChanged(const IMessageHandler& AHandler) {
  if (!IsEndPointThread())
    RaiseAssertion("Cannot update the Handler service list from another thread.", __FILE__, __LINE__);
  TT_ASSERT(AHandler && AHandler->GetEndPoint() == this);
  RemoveFromAllRecords(AHandler.Get());
  for (const TGUID& ID : AHandler->GetServices()) {
    TCountedPtr<THandlerRoutingRecord>& Record = FRoutingTable.FindOrAdd(ID);
    if (!Record) Record = MakeCounted<THandlerRoutingRecord>();
    Record->FRoutingHandlers.push_back(AHandler);
  }
  PublishRoutes();
}

IMessageHandler TEndPoint::GetDestination(const TGUID& ID, size_t Position) {
  const auto* Record = FRoutingTable.Find(ID);
  if (!Record || Position >= (*Record)->FRoutingHandlers.size()) return nullptr;
  return (*Record)->FRoutingHandlers[Position];
}

size_t TEndPoint::RoutingCount(const TGUID& ID) {
  const auto* Record = FRoutingTable.Find(ID);
  return Record ? (*Record)->FRoutingCount() : 0;
}

void TEndPoint::LogHookFailure(const char* Hook) {
  ReportException([&](const UnicodeString& Class, const UnicodeString& Text) {
    try {
      TLogging::Bug(UTF8ToUnicode(std::string("Exception: [%s] with message [%s] while ") + Hook + " in endpoint [%s]"),
                    {Class, Text, MessageSystem->GetThreadName(FThreadID)});
    } catch (...) {
    }
  });
}

void TEndPoint::DispatchToHandlers(TBaseMessage* Msg) {
  THandlerRoutingRecord* Record = FLastRecord;
  if (!Record || Msg->FReceiver != FLastReceiver) {
    const TCountedPtr<THandlerRoutingRecord>* Found = FRoutingTable.Find(Msg->FReceiver);
    if (!Found) return;
    Record = Found->Get();
    FLastReceiver = Msg->FReceiver;
    FLastRecord = Record;
  }
  // No reference is taken on this hot path: a record erased during the dispatch is kept in
  // FRetiredRecords until it ends. Positions are re-read each time because a detach replaces entries
  // by the dummy in place.
  ++FDispatchDepth;
  const size_t Count = Record->FRoutingHandlers.size();
  const TMessageHandler* Dummy = MessageSystem->DummyHandler().Get();
  for (size_t I = 0; I < Count && I < Record->FRoutingHandlers.size(); ++I) {
    // Kept alive by the record, or by FMessageHandlersToRelease once detached.
    TMessageHandler* H = Record->FRoutingHandlers[I].Get();
    if (H == Dummy) continue;
    try {
      H->ProcessMessage(Msg);
    } catch (...) {
      ReportException([&](const UnicodeString& Class, const UnicodeString& Text) {
        try {
          TLogging::Bug("Exception: [%s] with message [%s] while processing a [%s] message",
                        {Class, Text, Msg->ClassName()});
        } catch (...) {
          try {
            TLogging::Bug("Exception: [%s] with message [%s] while trying to log message at [$%x]",
                          {Class, Text, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Msg))});
          } catch (...) {
            try {
              MessageSystem->DebugOut(u"Exception on exception.");
            } catch (...) {
            }
          }
        }
      });
    }
  }
  if (--FDispatchDepth == 0 && !FRetiredRecords.empty()) FRetiredRecords.clear();
  if (!FMessageHandlersToRelease.empty()) ReleaseDetachedHandlers();
}

void TEndPoint::ProcessFastMessages(TFastFifoItem* Chain) {
  while (Chain) {
    TFastFifoItem* Next = Chain->FNext;
    std::unique_ptr<TFastMessage> Request(static_cast<TFastMessage*>(AsMessage(Chain)));
    Chain = Next;
    const bool Saved = FInMessageProcessing;
    FInMessageProcessing = true;
    try {
      switch (Request->Action) {
      case fmaAddHandleMsg: DoAddHandleAndMsg(*Request->Handle, Request->Msg.release()); break;
      case fmaRemoveHandleMsg: DoRemoveHandleAndMsg(Request->Handle->Handle()); break;
      case fmaAttachHandler: AttachHandler(Request->Handler, Request->Mode); break;
      case fmaDetachHandler: DoDetachHandler(Request->Handler); break;
      case fmaDetachAll: DoDetachAll(); break;
      case fmaNothing: break;
      }
    } catch (...) {
    }
    FInMessageProcessing = Saved;
    // Outside a dispatch nothing walks the routing records, so handlers detached by this request can go
    // now instead of waiting for the next message.
    if (!FInMessageProcessing && !FMessageHandlersToRelease.empty()) {
      try {
        ReleaseDetachedHandlers();
      } catch (...) {
      }
    }
    if (FDispatchDepth == 0) FRetiredRecords.clear();
    CompleteRequest(*Request);
  }
}

void TEndPoint::CompleteRequest(TFastMessage& Request) {
  if (!Request.WaitEvent) return;
  // Dropped or done, the handler no longer stands on this endpoint; with its requester gone, nobody
  // else would clear its endpoint field.
  if (!Request.WaitEvent->Signal() && Request.Action == fmaDetachHandler && Request.Handler)
    Request.Handler->ForgetEndPoint(this);
}

void TEndPoint::DispatchAndFree(TBaseMessage* Msg) noexcept {
  // Once terminating, what is still queued is freed undelivered.
  if (!Destroying()) {
    try {
      DispatchToHandlers(Msg);
    } catch (...) {
    }
  }
  delete Msg;
}

void TEndPoint::DispatchChain(TFastFifoItem* Chain) noexcept {
  while (Chain) {
    TBaseMessage* Msg = AsMessage(Chain);
    Chain = Chain->FNext;
    DispatchAndFree(Msg);
  }
}

void TEndPoint::ProcessQueuedMessages() {
  if (FInMessageProcessing) {
    // Woken inside a nested wait of a processing method: keep the batch for the outer loop.
    TFastFifoItem* Chain = FFifo->GetFifo();
    if (!Chain) return;
    if (FNextMessagesTail) FNextMessagesTail->FNext = Chain;
    else FNextMessages = Chain;
    while (Chain->FNext) Chain = Chain->FNext;
    FNextMessagesTail = Chain;
    return;
  }
  FInMessageProcessing = true;
  // Taken out of the member while in use, so that nothing a handler does can reach it.
  TFastFifoBatch Batch = std::move(FBatch);
  for (;;) {
    // Messages set aside during the previous batch arrived before anything still in the FIFO.
    if (FNextMessages) {
      TFastFifoItem* Chain = std::exchange(FNextMessages, nullptr);
      FNextMessagesTail = nullptr;
      DispatchChain(Chain);
      continue;
    }
    TFastFifoItem* Newest = FFifo->TakeAll();
    if (!Newest) break;
    try {
      Batch.Assign(Newest);
    } catch (...) {
      Batch.Clear(0);
      DispatchChain(TFastFifo::Reverse(Newest));
      continue;
    }
    // Oldest first; the items were last written on the producers' threads, so they are fetched a few
    // messages ahead.
    constexpr size_t FetchAhead = 8;
    for (size_t I = Batch.Count(); I-- > 0;) {
      if (I >= FetchAhead) __builtin_prefetch(Batch[I - FetchAhead], 1);
      DispatchAndFree(AsMessage(Batch[I]));
    }
  }
  // What a burst needed beyond this is given back.
  constexpr size_t KeptBatchItems = 65536;
  Batch.Clear(KeptBatchItems);
  FBatch = std::move(Batch);
  FInMessageProcessing = false;
}

void TEndPoint::ProcessFifos() {
  if (FFifoFast->HasItems()) ProcessFastMessages(FFifoFast->GetFifo());
  ProcessQueuedMessages();
}
