// The process-wide message system: routing of messages by GUID through a copy-on-write table that
// senders read without locking (reader counter), the thread endpoints by name, thread names,
// component readiness events, the debug output line and the orderly shutdown.
#pragma once

#include "base/Format.h"
#include "base/GUID.h"
#include "dataset/MemDataSet.h"
#include "messaging/EndPoint.h"
#include "messaging/FlatMap.h"
#include "messaging/MessageHandler.h"
#include "messaging/MessageRTTI.h"
#include "messaging/Messages.h"
#include "platform/Event.h"
#include "platform/Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class TMainThreadEndpoint;
class TMainThreadWaker;

// The endpoints that host handlers of one GUID.
struct TEndPointRoutingRecord {
  std::vector<TCountedPtr<TEndPoint>> FRoutingHandlers;
  size_t FRoutingCount() const noexcept { return FRoutingHandlers.size(); }
};

// One installed routing table; never changed once installed.
class TSystemRoutingTable : public TCountedObject {
public:
  TFlatMap<TGUID, TEndPointRoutingRecord, TGUIDKeyHash> FRecords;
};

// Where DebugOut lines go; the default writes to standard error when TABLETENDER_DEBUG is set.
using TDebugOutSink = std::function<void(const UnicodeString& Line)>;

class TMessageSystem {
public:
  // Creates the system on the calling (main) thread, with its main-thread endpoint woken by Waker (a
  // headless eventfd waker when none is given), and makes it the global MessageSystem.
  explicit TMessageSystem(std::unique_ptr<TMainThreadWaker> Waker = nullptr);
  ~TMessageSystem();
  TMessageSystem(const TMessageSystem&) = delete;
  TMessageSystem& operator=(const TMessageSystem&) = delete;

  // Takes Msg in every case and delivers it to every endpoint that hosts its receiver (a clone to all
  // but one); a message without route is freed.
  void Send(TBaseMessage* Msg);
  // Delivers to each receiver (clones to all but the first); an empty list frees Msg.
  void SendToMany(TBaseMessage* Msg, std::span<const TGUID> Receivers);
  // Registers a handler for orderly shutdown; returns its ID.
  TGUID AddMessageHandler(const IMessageHandler& Handler);
  // Detaches the registered handlers (last first, each within FTerminateTimeoutPerHandle), empties
  // the routing table, stops and frees the thread endpoints. Later calls return at once.
  void ShutDown(const std::function<void(TMessageSystem&)>& OnShutdownFinished = nullptr);

  // The thread endpoint of that name, created on first request. Raises "Cannot get thread endpoint
  // while terminating (%s)" after shutdown began.
  TEndPoint* GetThreadEndPoint(UnicodeStringView Name);
  TMainThreadEndpoint* MainThreadEndPoint() const noexcept { return FMainThreadEndPoint.Get(); }

  void SetThreadName(TThreadID ThreadID, UnicodeStringView Threadname);
  // The stored name, or the ID formatted "%-7d".
  UnicodeString GetThreadName(TThreadID ThreadID);

  // Component readiness: a manual-reset event per name, created unsignalled on first use.
  TEvent& ComponentEvent(AnsiStringView Name);
  void Ready(AnsiStringView Name);
  // True when the component is ready or becomes ready within WaitTimeMS (WaitInfinite: no limit).
  bool Require(AnsiStringView Name, int64_t WaitTimeMS);

  // One line: local time "yyyy-mm-dd hh:nn:ss.zzz", a space, Msg.
  void DebugOut(UnicodeStringView Msg);
  void DebugOut(const char* Fmt, std::initializer_list<TVarRec> Args);
  static void SetDebugOutSink(TDebugOutSink Sink);

  // Rebuilds the routing table for EndPoint, which now hosts IDs, and installs it (endpoints only).
  // A null endpoint, or a terminated system, installs an empty table.
  void UpdateRoutingTable(TEndPoint* EndPoint, std::span<const TGUID> IDs);

  TMessageRTTI& RTTI() noexcept { return *FRTTI; }
  const IMessageHandler& DummyHandler() const noexcept { return FDummyHandler; }
  bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
  int64_t TerminateTimeoutPerHandle() const noexcept { return FTerminateTimeoutPerHandle; }
  void SetTerminateTimeoutPerHandle(int64_t Ms) noexcept { FTerminateTimeoutPerHandle = Ms; }
  // The endpoints that host ID now (for tests and diagnostics).
  size_t RouteCount(const TGUID& ID);

private:
  // Counts the calling thread in as a reader; returns the counter to give to LeaveReader.
  std::atomic<uint32_t>& EnterReader() noexcept;
  static void LeaveReader(std::atomic<uint32_t>& Usage) noexcept;
  // Puts NewTable in place once no reader is left; returns the old table with its reference.
  TSystemRoutingTable* InstallRoutingTable(TSystemRoutingTable* NewTable);
  TMemRecord* ComponentRecordLocked(AnsiStringView Name);

  // The calling thread's reader counter: readers spread over several cache lines so that senders on
  // different threads do not contend for one counter; a writer marks and drains them all.
  std::atomic<uint32_t>& ReaderCounter() noexcept;

  static constexpr size_t ReaderSlotCount = 8;
  struct alignas(64) TReaderSlot {
    std::atomic<uint32_t> Usage{0};
  };

  std::mutex FRoutingTableUpdateLock;
  TReaderSlot FRoutingTableUsage[ReaderSlotCount];
  alignas(64) std::atomic<TSystemRoutingTable*> FRoutingTable{nullptr}; // holds one reference
  std::unique_ptr<TMessageRTTI> FRTTI;
  std::atomic<bool> FTerminated{false};
  std::atomic<int> FShutDownStarted{0};
  int64_t FTerminateTimeoutPerHandle = 5000;

  std::mutex FEndpointsLock;
  IMemDataSet FEndPoints; // "MessageEndPoints"
  std::mutex FNameLock;
  IMemDataSet FThreadNames; // "MessageThreadNames"
  std::mutex FComponentLock;
  IMemDataSet FComponents; // "MessageComponents"

  std::mutex FHandlersLock;
  std::vector<IMessageHandler> FMessageHandlers;
  IMessageHandler FDummyHandler;
  TCountedPtr<TMainThreadEndpoint> FMainThreadEndPoint;
};

// The one message system of the process, or null.
extern TMessageSystem* MessageSystem;

// Registers what cloning needs on an RTTI object: the message factory and the "Receiver" and "Sender"
// GUID properties (the message system does this for its own).
void RegisterMessageRTTI(TMessageRTTI& RTTI);
