// The endpoint base class: the inbox of one thread. Its two fast FIFOs (messages and control requests),
// its routing table of attached handlers by GUID, attaching and detaching in the three modes, the dummy
// stand-in and deferred release, control requests, dispatch, and batch processing with FNextMessages.
#pragma once

#include "base/Counted.h"
#include "messaging/FastFifo.h"
#include "messaging/FlatMap.h"
#include "messaging/MessageHandler.h"
#include "messaging/Messages.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

enum TFastMessageAction : uint8_t {
  fmaNothing = 0,
  fmaAddHandleMsg = 1,
  fmaRemoveHandleMsg = 2,
  fmaAttachHandler = 3,
  fmaDetachHandler = 4,
  fmaDetachAll = 5,
};

// The event a requester waits on; shared, because a requester that gives up may leave before the
// endpoint signals it. Whoever comes first decides: the endpoint completing the request, or the
// requester abandoning it, so that exactly one of them finishes what the requester would have done.
class TRequestEvent : public TCountedObject {
public:
  TRequestEvent() : FEvent(rmAutoReset) {}
  // Endpoint side. False when the requester had already given up.
  bool Signal() {
    uint8_t Expected = rsPending;
    const bool Waited = FState.compare_exchange_strong(Expected, rsDone, std::memory_order_acq_rel);
    FEvent.SetEvent();
    return Waited;
  }
  // Requester side, on time-out. False when the request was completed after all.
  bool Abandon() noexcept {
    uint8_t Expected = rsPending;
    return FState.compare_exchange_strong(Expected, rsAbandoned, std::memory_order_acq_rel);
  }
  bool Done() const noexcept { return FState.load(std::memory_order_acquire) == rsDone; }
  TEvent& Event() noexcept { return FEvent; }

private:
  enum : uint8_t { rsPending, rsDone, rsAbandoned };
  TEvent FEvent;
  std::atomic<uint8_t> FState{rsPending};
};

// An endpoint control request.
class TFastMessage : public TBaseMessage {
  TT_CLASS(TFastMessage, TBaseMessage)

  TFastMessageAction Action = fmaNothing;
  THandlerAttachDetachMode Mode = hadmSynchronous;
  std::optional<TWaitTarget> Handle;
  std::unique_ptr<TBaseMessage> Msg;
  IMessageHandler Handler;
  TCountedPtr<TRequestEvent> WaitEvent;
};

// The handlers registered under one GUID, in attach order.
class THandlerRoutingRecord : public TCountedObject {
public:
  std::vector<IMessageHandler> FRoutingHandlers;
  size_t FRoutingCount() const noexcept { return FRoutingHandlers.size(); }
};
using THandlerRoutingTable = TFlatMap<TGUID, TCountedPtr<THandlerRoutingRecord>, TGUIDKeyHash>;

class TEndPoint : public TCountedObject {
public:
  TEndPoint(const TEndPoint&) = delete;
  TEndPoint& operator=(const TEndPoint&) = delete;
  // Frees whatever is still queued.
  ~TEndPoint() override;

  // Any thread. Raises "Endpoint already assigned!" when H names another endpoint. From another thread
  // the request is posted and, unless asynchronous, waited for until the endpoint thread has run it
  // (ProcessAttach included).
  virtual void AttachHandler(const IMessageHandler& H, THandlerAttachDetachMode M);
  // Any thread. Returns false when a time-out passed before the endpoint thread got to it.
  virtual bool DetachHandler(const IMessageHandler& H, THandlerAttachDetachMode M, int64_t TimeoutMs = WaitInfinite);
  // Sets FDestroying and wakes the thread.
  virtual void Terminate() = 0;
  // Detaches every attached handler; from another thread waits until done or the thread has ended.
  void DetachAll();
  // From now on, whenever AHandle is signalled, Msg is dispatched on the endpoint thread; the endpoint
  // owns Msg. From another thread the request is posted without waiting.
  void AddHandleAndMsg(TWaitTarget AHandle, TBaseMessage* Msg);
  // Stops watching AHandle. From another thread the request is posted; unless M is asynchronous the
  // caller waits until the endpoint no longer watches it (or TimeoutMs passed: false), after which the
  // handle may be closed.
  bool RemoveHandleAndMsg(TOSHandle AHandle, THandlerAttachDetachMode M = hadmAsynchronous,
                          int64_t TimeoutMs = WaitInfinite);
  // Endpoint thread only: re-enters AHandler under its current GetServices list.
  void ServiceListChanged(const IMessageHandler& AHandler);
  // Any thread: appends a control request (freed at once, its event signalled, when terminating).
  void PostFastMessage(TFastMessage* Msg);
  // Any thread: appends a message to the message queue, or frees it when terminating.
  void QueueMessage(TBaseMessage* Msg);
  // Endpoint thread: delivers Msg to every handler registered under its receiver.
  void DispatchToHandlers(TBaseMessage* Msg);

  bool IsEndPointThread() const noexcept;
  // Thread endpoints can watch handles; the main-thread endpoint cannot.
  virtual bool IsThreadEndPoint() const noexcept { return false; }
  TThreadID ThreadID() const noexcept { return FThreadID; }
  bool Destroying() const noexcept { return FDestroying.load(std::memory_order_acquire); }
  // The handler at Position of the routing record of ID, or null (endpoint thread).
  IMessageHandler GetDestination(const TGUID& ID, size_t Position);
  // Number of handlers under ID (endpoint thread).
  size_t RoutingCount(const TGUID& ID);
  // Whether messages wait in the message queue, not yet taken by the endpoint's thread (diagnostics).
  bool MessagesPending() const noexcept { return FFifo && FFifo->HasItems(); }
  // Notifications issued by the message queue so far (its transitions from empty to non-empty).
  uint64_t NotificationCount() const noexcept { return FFifo ? FFifo->NotificationCount() : 0; }
  // Times the endpoint's thread was actually woken for its queues so far.
  virtual uint64_t WakeupCount() const noexcept { return NotificationCount(); }

  // The endpoint that the calling thread runs, if any.
  static TEndPoint* Current() noexcept;

  // Waits for a posted request; Alertable lets the calling thread's own endpoint serve its FIFO
  // notifications meanwhile (so two endpoints that wait for each other do not block). True when
  // the request was done, false on time-out; also ends when this endpoint's thread has ended.
  bool WaitForRequest(TRequestEvent& Request, bool Alertable, int64_t TimeoutMs);

protected:
  TEndPoint();

  virtual void DoAddHandleAndMsg(TWaitTarget AHandle, TBaseMessage* Msg) = 0;
  virtual void DoRemoveHandleAndMsg(TOSHandle AHandle) = 0;
  // What a wait on this endpoint's thread can include to notice its FIFO notifications, and what to
  // run when it fires; without a target, ServeWakeups is polled.
  virtual std::optional<TWaitTarget> WakeTarget() const = 0;
  virtual void ServeWakeups() = 0;
  // Around a wait that includes WakeTarget on the endpoint's own thread: BeginWait announces the
  // sleep and returns false (no sleep) when work is already queued; EndWait ends the announcement.
  virtual bool BeginWait() noexcept { return true; }
  virtual void EndWait() noexcept {}
  // Signalled when the endpoint's thread has ended (thread endpoints only).
  virtual std::optional<TWaitTarget> FinishedTarget() const { return std::nullopt; }

  // The work of a FIFO notification: control requests, then messages.
  void ProcessFifos();
  void ProcessFastMessages(TFastFifoItem* Chain);
  void ProcessQueuedMessages();
  void DispatchChain(TFastFifoItem* Chain) noexcept;
  void DispatchAndFree(TBaseMessage* Msg) noexcept;
  // Frees every queued message and control request without running it.
  void DropQueued();
  void SetCurrent(bool Value) noexcept;

  std::unique_ptr<TFastFifo> FFifo;
  std::unique_ptr<TFastFifo> FFifoFast;
  TThreadID FThreadID = 0;
  std::atomic<bool> FDestroying{false};
  bool FDetachAll = false;
  std::vector<IMessageHandler> FMessageHandlersToRelease;
  bool FInMessageProcessing = false;
  TFastFifoItem* FNextMessages = nullptr;
  TFastFifoItem* FNextMessagesTail = nullptr;
  // The index of the batch in hand, kept between batches.
  TFastFifoBatch FBatch;
  THandlerRoutingTable FRoutingTable;
  // The record dispatched to last and its GUID; forgotten whenever a record leaves the table.
  TGUID FLastReceiver;
  THandlerRoutingRecord* FLastRecord = nullptr;
  // Records erased while a dispatch may still walk them, and how deep dispatches are nested.
  std::vector<TCountedPtr<THandlerRoutingRecord>> FRetiredRecords;
  int FDispatchDepth = 0;

private:
  void DoAttachHandler(const IMessageHandler& H);
  void DoDetachHandler(const IMessageHandler& H);
  void DoDetachAll();
  void ReleaseDetachedHandlers();
  void RemoveFromAllRecords(const TMessageHandler* H);
  void PublishRoutes();
  bool PostAndWait(TFastMessage* Request, THandlerAttachDetachMode M, int64_t TimeoutMs);
  void LogHookFailure(const char* Hook);
  // Signals the request's waiter; a detach whose requester gave up is finished here instead.
  void CompleteRequest(TFastMessage& Request);
};
