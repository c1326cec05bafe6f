// The handler base class: an ID, the processing methods bound to message classes (by ProcessAttribute
// and by the conventional Process... name), the dispatch walk with its per-class cache, the service
// list and attaching to an endpoint. A handler's fields are touched only on its endpoint's thread.
#pragma once

#include "base/Counted.h"
#include "base/GUID.h"
#include "dataset/MemDataSet.h"
#include "messaging/ClassInfo.h"
#include "messaging/FlatMap.h"
#include "messaging/Messages.h"
#include "platform/Wait.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TEndPoint;
class TMessageHandler;
using IMessageHandler = TCountedPtr<TMessageHandler>;

enum TMessageClassEventSource : uint8_t { mcesAttribute, mcesPublished, mcesInheritance };
enum TMessageClassEventOption : uint8_t { mceoOptional, mceoUnique, mceoReplace };
// How Attach and Detach wait for the endpoint's thread.
enum THandlerAttachDetachMode : uint8_t { hadmSynchronous, hadmReentrant, hadmAsynchronous };

// "Process" followed by the class name without its first character and the lower-case letters right
// after it: TSerialMessage gives ProcessSerialMessage.
std::string ConventionalProcessName(std::string_view ClassName);

class TMessageHandler : public TCountedObject, public TTypedObject {
  TT_CLASS(TMessageHandler, TTypedObject)

  TMessageHandler();
  ~TMessageHandler() override;

  // Creates a handler and attaches it to the thread endpoint of that name (the main-thread endpoint
  // for an empty name, or for a null endpoint).
  template <class T, class... A> static TCountedPtr<T> CreateAndAttach(UnicodeStringView EndPointName, A&&... Args);
  template <class T, class... A> static TCountedPtr<T> CreateAndAttach(TEndPoint* AEndPoint, A&&... Args);

  // Dispatches one message to its processing method (endpoint thread).
  virtual void ProcessMessage(TBaseMessage* Msg);
  // The handler ID, then the service GUIDs its classes declare, most derived class first.
  virtual std::vector<TGUID> GetServices();
  // The exposed method of that name (the most derived class's), or null.
  virtual const TMethodInfo* FindMethodAddress(std::string_view Name);
  // Detaches first if attached; then asks AEndPoint (if any) to attach this handler in mode FADMode.
  virtual void Attach(TEndPoint* AEndPoint);
  // Asks the endpoint to detach this handler and forgets it. With a time-out, false when the endpoint's
  // thread did not get to it in time; the handler then still names its endpoint.
  virtual bool Detach(int64_t TimeoutMs = WaitInfinite);
  // Forgets AEndPoint if the handler still names it: the endpoint finishing a detach whose requester
  // had given up waiting.
  void ForgetEndPoint(TEndPoint* AEndPoint) noexcept {
    FEndPoint.compare_exchange_strong(AEndPoint, nullptr, std::memory_order_acq_rel);
  }
  // Hooks on the endpoint's thread, right after attaching and after detaching.
  virtual void ProcessAttach() {}
  virtual void ProcessDetach() {}
  // Receives every message that no nearer method takes, once a subclass exposes it (TT_METHOD).
  virtual void ProcessBaseMessage(TBaseMessage* /*Msg*/) {}

  const TGUID& GetID() const noexcept { return FID; }
  TEndPoint* GetEndPoint() const noexcept { return FEndPoint.load(std::memory_order_acquire); }
  const char* GetClassName() const noexcept { return ClassName(); }

  // Binds Event to MsgClass: mceoOptional keeps an existing binding, the others replace it.
  void AddMessageClassEvent(TClass MsgClass, const TMessageEvent& Event, TMessageClassEventSource Src,
                            TMessageClassEventOption Option);
  // The binding of exactly this class, if any.
  const TMessageEvent* FindMessageClassEvent(TClass MsgClass);

  THandlerAttachDetachMode FADMode = hadmSynchronous;

protected:
  // The value of this object for the Object part of an event made from one of its methods.
  void* EventObject() noexcept { return static_cast<TTypedObject*>(this); }

private:
  struct TClassHandlerRecord {
    TMessageEvent Event;
    TMessageClassEventSource Source = mcesAttribute;
  };

  // Binding from the class tables. It needs the complete object (its class), so it runs on first use
  // rather than in the constructor; an AddMessageClassEvent binds the tables first.
  void BindMethods();
  void EnsureBound() {
    if (!FBoundDone.load(std::memory_order_acquire)) [[unlikely]]
      std::call_once(FBound, [this] {
        BindMethods();
        FBoundDone.store(true, std::memory_order_release);
      });
  }
  void Bind(TClass MsgClass, const TMessageEvent& Event, TMessageClassEventSource Src, TMessageClassEventOption Option);

  TGUID FID;
  std::atomic<TEndPoint*> FEndPoint{nullptr};
  TFlatMap<TClass, TClassHandlerRecord, TPointerKeyHash> FClassHandlers;
  IMemDataSet FMethodAddresses; // "MethodAddress": NAME, ADDRESS (the TMethodInfo)
  std::once_flag FBound;
  std::atomic<bool> FBoundDone{false};
  // The class dispatched last and its binding: a stream of one message class skips the lookup. Any
  // change of the bindings forgets it.
  TClass FLastClass = nullptr;
  TMessageEvent FLastEvent;
  bool FDestroying = false;
};

TEndPoint* HandlerEndPointByName(UnicodeStringView EndPointName);

template <class T, class... A> TCountedPtr<T> TMessageHandler::CreateAndAttach(UnicodeStringView EndPointName, A&&... Args) {
  return CreateAndAttach<T>(HandlerEndPointByName(EndPointName), std::forward<A>(Args)...);
}

template <class T, class... A> TCountedPtr<T> TMessageHandler::CreateAndAttach(TEndPoint* AEndPoint, A&&... Args) {
  TCountedPtr<T> H = MakeCounted<T>(std::forward<A>(Args)...);
  H->Attach(AEndPoint ? AEndPoint : HandlerEndPointByName(UnicodeStringView()));
  return H;
}
