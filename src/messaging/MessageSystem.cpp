// The message system: Send and SendToMany over the copy-on-write routing table (readers count
// themselves in FRoutingTableUsage and never lock unless a table is being put in place), the endpoint,
// thread-name and component tables, the debug output line and the orderly shutdown.
#include "messaging/MessageSystem.h"

#include "base/DateTime.h"
#include "base/Exceptions.h"
#include "dataset/MemRecord.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/ThreadEndPoint.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

TMessageSystem* MessageSystem = nullptr;

namespace {

constexpr uint32_t WriterMark = 0x10000;

class TEndPointRecord : public TMemRecord {
  TT_MEM_RECORD_CLASS(TEndPointRecord, TMemRecord)
  TCountedPtr<TThreadEndPoint> FEndPoint;
};

class TComponentRecord : public TMemRecord {
  TT_MEM_RECORD_CLASS(TComponentRecord, TMemRecord)
  TEvent FEventHandle{rmManualReset};
  std::atomic<bool> FIsReady{false};
};

enum : int32_t { fldEndPointName = 0, fldThreadID = 0, fldThreadName = 1, fldComponentName = 0 };
enum : int32_t { idxFirst = 0 };

std::mutex& DebugSinkLock() {
  static std::mutex Lock;
  return Lock;
}

TDebugOutSink& DebugSink() {
  static TDebugOutSink Sink;
  return Sink;
}

// Read at each line: debug lines are rare, and a program may switch them on after start-up.
bool DebugToStandardError() { return std::getenv("TABLETENDER_DEBUG") != nullptr; }

} // namespace

TMessageSystem::TMessageSystem(std::unique_ptr<TMainThreadWaker> Waker) {
  TT_ASSERT(MessageSystem == nullptr);
  MessageSystem = this;
  FRTTI = std::make_unique<TMessageRTTI>();
  RegisterMessageRTTI(*FRTTI);
  auto* Empty = new TSystemRoutingTable;
  Empty->AddRef();
  FRoutingTable.store(Empty, std::memory_order_release);
  FEndPoints = CreateDataSet(u"MessageEndPoints", u"Endpoints:str#", TEndPointRecord::StaticClass());
  FDummyHandler = MakeCounted<TMessageHandler>();
  FThreadNames = CreateDataSet(u"MessageThreadNames", u"ThreadID:int#Name:str");
  SetThreadName(GetCurrentThreadID(), u"*MAIN*");
  FMainThreadEndPoint = MakeCounted<TMainThreadEndpoint>(std::move(Waker));
  FComponents = CreateDataSet(u"MessageComponents", u"Name:astr#", TComponentRecord::StaticClass());
}

TMessageSystem::~TMessageSystem() {
  FTerminated.store(true, std::memory_order_release);
  std::vector<TCountedPtr<TThreadEndPoint>> EndPoints;
  {
    std::lock_guard<std::mutex> Lock(FEndpointsLock);
    for (TMemRecord* R = FEndPoints->First(); R; R = R->Next())
      EndPoints.push_back(static_cast<TEndPointRecord*>(R)->FEndPoint);
    FEndPoints->Clear();
  }
  for (auto& EP : EndPoints) EP->Terminate();
  for (auto& EP : EndPoints) EP->Destroy();
  EndPoints.clear();
  FMainThreadEndPoint->Destroy();
  if (TSystemRoutingTable* Old = InstallRoutingTable(nullptr)) Old->Release();
  {
    std::lock_guard<std::mutex> Lock(FHandlersLock);
    FMessageHandlers.clear();
  }
  FMainThreadEndPoint.Reset();
  FDummyHandler.Reset();
  FComponents.Reset();
  FThreadNames.Reset();
  FEndPoints.Reset();
  MessageSystem = nullptr;
}

// ---- routing ----

std::atomic<uint32_t>& TMessageSystem::ReaderCounter() noexcept {
  static std::atomic<uint32_t> NextSlot{0};
  // Constant-initialised, so that reading it costs no guard check on every send.
  thread_local uint32_t Slot = ReaderSlotCount;
  if (Slot == ReaderSlotCount) [[unlikely]]
    Slot = NextSlot.fetch_add(1, std::memory_order_relaxed) % ReaderSlotCount;
  return FRoutingTableUsage[Slot].Usage;
}

std::atomic<uint32_t>& TMessageSystem::EnterReader() noexcept {
  std::atomic<uint32_t>& Usage = ReaderCounter();
  if (Usage.fetch_add(1, std::memory_order_seq_cst) < WriterMark) [[likely]]
    return Usage;
  Usage.fetch_sub(1, std::memory_order_seq_cst);
  for (;;) {
    // A table is being put in place: wait for its writer, then try again.
    { std::lock_guard<std::mutex> WaitForWriter(FRoutingTableUpdateLock); }
    if (Usage.fetch_add(1, std::memory_order_seq_cst) < WriterMark) return Usage;
    Usage.fetch_sub(1, std::memory_order_seq_cst);
    std::this_thread::yield();
  }
}

void TMessageSystem::LeaveReader(std::atomic<uint32_t>& Usage) noexcept {
  Usage.fetch_sub(1, std::memory_order_seq_cst);
}

void TMessageSystem::Send(TBaseMessage* Msg) {
  TT_ASSERT(Msg);
  std::unique_ptr<TBaseMessage> Owned(Msg);
  // The count is given back on every path: a queueing that raises (a failing wake-up) would otherwise
  // leave it taken, and every later routing update would wait for it forever.
  struct TReader {
    std::atomic<uint32_t>* Usage;
    ~TReader() { Leave(); }
    void Leave() noexcept {
      if (Usage) LeaveReader(*std::exchange(Usage, nullptr));
    }
  } Reader{&EnterReader()};
  TSystemRoutingTable* Table = FRoutingTable.load(std::memory_order_acquire);
  const TEndPointRoutingRecord* Record =
      Table && !Terminated() ? Table->FRecords.Find(Msg->FReceiver) : nullptr;
  const size_t Count = Record ? Record->FRoutingHandlers.size() : 0;
  if (Count == 1) {
    Record->FRoutingHandlers[0]->QueueMessage(Owned.release());
    return;
  }
  if (Count == 0) return; // no route: Owned frees the message
  // Several endpoints: cloning may take long and may raise, so it runs outside the reader count on a
  // counted reference to this table.
  const TCountedPtr<TSystemRoutingTable> Hold(Table);
  Reader.Leave();
  for (size_t I = Count - 1; I >= 1; --I)
    Record->FRoutingHandlers[I]->QueueMessage(Owned->Clone());
  Record->FRoutingHandlers[0]->QueueMessage(Owned.release());
}

void TMessageSystem::SendToMany(TBaseMessage* Msg, std::span<const TGUID> Receivers) {
  TT_ASSERT(Msg);
  std::unique_ptr<TBaseMessage> Owned(Msg);
  if (Terminated() || Receivers.empty()) return;
  for (size_t I = Receivers.size() - 1; I >= 1; --I) Owned->Clone()->SendTo(Receivers[I]);
  Owned.release()->SendTo(Receivers[0]);
}

void TMessageSystem::UpdateRoutingTable(TEndPoint* EndPoint, std::span<const TGUID> IDs) {
  auto* New = new TSystemRoutingTable;
  New->AddRef();
  std::unique_lock<std::mutex> Lock(FRoutingTableUpdateLock);
  TSystemRoutingTable* Current = FRoutingTable.load(std::memory_order_acquire);
  if (!Terminated() && EndPoint) {
    if (Current) {
      Current->FRecords.ForEach([&](const TGUID& ID, const TEndPointRoutingRecord& Record) {
        if (Record.FRoutingHandlers.size() == 1 && Record.FRoutingHandlers[0].Get() == EndPoint) return;
        TEndPointRoutingRecord Copy = Record;
        auto& List = Copy.FRoutingHandlers;
        for (size_t I = 0; I < List.size();) {
          if (List[I].Get() == EndPoint) {
            List[I] = std::move(List.back());
            List.pop_back();
          } else {
            ++I;
          }
        }
        if (!List.empty()) New->FRecords.FindOrAdd(ID) = std::move(Copy);
      });
    }
    for (const TGUID& ID : IDs) New->FRecords.FindOrAdd(ID).FRoutingHandlers.emplace_back(EndPoint);
  }
  TSystemRoutingTable* Old = InstallRoutingTable(New);
  Lock.unlock();
  // Outside the lock: the old table may hold the last reference to an endpoint, whose end may free
  // handlers, whose destructors may send or even detach.
  if (Old) Old->Release();
}

TSystemRoutingTable* TMessageSystem::InstallRoutingTable(TSystemRoutingTable* NewTable) {
  // Called with FRoutingTableUpdateLock held by UpdateRoutingTable, or by the destructor alone.
  // Every counter is marked before any is waited for: a reader that counted itself before the mark
  // is waited for, one that comes after it sees the mark and waits for the update lock.
  for (TReaderSlot& Slot : FRoutingTableUsage) Slot.Usage.fetch_add(WriterMark, std::memory_order_seq_cst);
  for (TReaderSlot& Slot : FRoutingTableUsage) {
    for (uint32_t Poll = 0; Slot.Usage.load(std::memory_order_seq_cst) != WriterMark; Poll = std::min(Poll + 1, 255u)) {
      if (Poll < 16) std::this_thread::yield();
      else std::this_thread::sleep_for(std::chrono::microseconds(Poll * 1000 / 16));
    }
  }
  TSystemRoutingTable* Old = FRoutingTable.exchange(NewTable, std::memory_order_acq_rel);
  for (TReaderSlot& Slot : FRoutingTableUsage) Slot.Usage.fetch_sub(WriterMark, std::memory_order_seq_cst);
  return Old;
}

size_t TMessageSystem::RouteCount(const TGUID& ID) {
  std::atomic<uint32_t>& Usage = EnterReader();
  TSystemRoutingTable* Table = FRoutingTable.load(std::memory_order_acquire);
  const TEndPointRoutingRecord* Record = Table ? Table->FRecords.Find(ID) : nullptr;
  const size_t Count = Record ? Record->FRoutingCount() : 0;
  LeaveReader(Usage);
  return Count;
}

TGUID TMessageSystem::AddMessageHandler(const IMessageHandler& Handler) {
  TT_ASSERT(Handler);
  std::lock_guard<std::mutex> Lock(FHandlersLock);
  FMessageHandlers.push_back(Handler);
  return Handler->GetID();
}

// ---- endpoints and shutdown ----

TEndPoint* TMessageSystem::GetThreadEndPoint(UnicodeStringView Name) {
  std::lock_guard<std::mutex> Lock(FEndpointsLock);
  if (Terminated() || FShutDownStarted.load(std::memory_order_acquire) != 0)
    throw Exception(Format(u"Cannot get thread endpoint while terminating (%s)", {Name}));
  if (TMemRecord* R = FEndPoints->ByUnicodeString(idxFirst, Name))
    return static_cast<TEndPointRecord*>(R)->FEndPoint.Get();
  auto* R = static_cast<TEndPointRecord*>(FEndPoints->AddRecord());
  try {
    R->FEndPoint = MakeCounted<TThreadEndPoint>(Name);
    R->SetUnicodeStringField(fldEndPointName, Name);
  } catch (...) {
    if (R->FEndPoint) R->FEndPoint->Destroy();
    delete R;
    throw;
  }
  return R->FEndPoint.Get();
}

void TMessageSystem::ShutDown(const std::function<void(TMessageSystem&)>& OnShutdownFinished) {
  int Expected = 0;
  if (!FShutDownStarted.compare_exchange_strong(Expected, 1, std::memory_order_acq_rel)) return;

  std::vector<IMessageHandler> Handlers;
  {
    std::lock_guard<std::mutex> Lock(FHandlersLock);
    Handlers = FMessageHandlers;
  }
  for (auto It = Handlers.rbegin(); It != Handlers.rend(); ++It) {
    TEndPoint* EP = (*It)->GetEndPoint();
    if (!EP) continue;
    if (!(*It)->Detach(FTerminateTimeoutPerHandle))
      DebugOut("MessageHandler in endpoint [%s] did not shutdown in time...", {GetThreadName(EP->ThreadID())});
  }
  Handlers.clear();
  {
    std::lock_guard<std::mutex> Lock(FHandlersLock);
    FMessageHandlers.clear();
  }
  FTerminated.store(true, std::memory_order_release);
  UpdateRoutingTable(nullptr, {});

  std::vector<TCountedPtr<TThreadEndPoint>> EndPoints;
  {
    std::lock_guard<std::mutex> Lock(FEndpointsLock);
    for (TMemRecord* R = FEndPoints->First(); R; R = R->Next())
      EndPoints.push_back(static_cast<TEndPointRecord*>(R)->FEndPoint);
  }
  for (auto& EP : EndPoints) EP->DetachAll();
  for (auto& EP : EndPoints) EP->Terminate();
  for (auto& EP : EndPoints) EP->Destroy();
  EndPoints.clear();
  {
    std::lock_guard<std::mutex> Lock(FEndpointsLock);
    FEndPoints->Clear();
  }
  if (OnShutdownFinished) OnShutdownFinished(*this);
}

// ---- thread names and components ----

void TMessageSystem::SetThreadName(TThreadID ThreadID, UnicodeStringView Threadname) {
  // The system's own name of a thread is given by the thread itself (TThread); this is the table that
  // log and debug texts read.
  std::lock_guard<std::mutex> Lock(FNameLock);
  TMemRecord* R = FThreadNames->ByInteger(idxFirst, static_cast<int32_t>(ThreadID));
  if (Threadname.empty()) {
    delete R;
    return;
  }
  if (!R) {
    R = FThreadNames->AddRecord();
    R->SetIntField(fldThreadID, static_cast<int32_t>(ThreadID));
  }
  R->SetUnicodeStringField(fldThreadName, Threadname);
}

UnicodeString TMessageSystem::GetThreadName(TThreadID ThreadID) {
  {
    std::lock_guard<std::mutex> Lock(FNameLock);
    if (TMemRecord* R = FThreadNames->ByInteger(idxFirst, static_cast<int32_t>(ThreadID)))
      return R->GetUnicodeStringField(fldThreadName);
  }
  return Format("%-7d", {ThreadID});
}

TMemRecord* TMessageSystem::ComponentRecordLocked(AnsiStringView Name) {
  TMemRecord* R = FComponents->ByAnsiString(idxFirst, Name);
  if (!R) {
    R = FComponents->AddRecord();
    R->SetAnsiStringField(fldComponentName, Name);
  }
  return R;
}

TEvent& TMessageSystem::ComponentEvent(AnsiStringView Name) {
  std::lock_guard<std::mutex> Lock(FComponentLock);
  return static_cast<TComponentRecord*>(ComponentRecordLocked(Name))->FEventHandle;
}

void TMessageSystem::Ready(AnsiStringView Name) {
  TComponentRecord* R;
  {
    std::lock_guard<std::mutex> Lock(FComponentLock);
    R = static_cast<TComponentRecord*>(ComponentRecordLocked(Name));
  }
  R->FIsReady.store(true, std::memory_order_release);
  R->FEventHandle.SetEvent();
}

bool TMessageSystem::Require(AnsiStringView Name, int64_t WaitTimeMS) {
  TComponentRecord* R;
  {
    std::lock_guard<std::mutex> Lock(FComponentLock);
    R = static_cast<TComponentRecord*>(ComponentRecordLocked(Name));
  }
  // The flag, not the event, tells readiness: it also orders what was done before Ready.
  if (R->FIsReady.load(std::memory_order_acquire)) return true;
  return R->FEventHandle.WaitFor(WaitTimeMS) && R->FIsReady.load(std::memory_order_acquire);
}

// ---- debug output ----

void TMessageSystem::DebugOut(UnicodeStringView Msg) {
  const UnicodeString Line = FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", Now()) + u" " + UnicodeString(Msg);
  std::lock_guard<std::mutex> Lock(DebugSinkLock());
  if (DebugSink()) {
    DebugSink()(Line);
    return;
  }
  if (DebugToStandardError()) {
    const std::string Text = UnicodeToUTF8(Line) + "\n";
    std::fwrite(Text.data(), 1, Text.size(), stderr);
  }
}

void TMessageSystem::DebugOut(const char* Fmt, std::initializer_list<TVarRec> Args) { DebugOut(Format(Fmt, Args)); }

void TMessageSystem::SetDebugOutSink(TDebugOutSink Sink) {
  std::lock_guard<std::mutex> Lock(DebugSinkLock());
  DebugSink() = std::move(Sink);
}
