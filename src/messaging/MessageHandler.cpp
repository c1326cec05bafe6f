// Handlers: method binding from the class tables, the dispatch walk that resolves a message class once
// and caches the result, the service list, and attaching and detaching through the endpoint.
#include "messaging/MessageHandler.h"

#include "base/Exceptions.h"
#include "messaging/EndPoint.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"

#include <cctype>

TT_DEFINE_CLASS(TMessageHandler)

namespace {

// These are the field indices of the "MethodAddress" data set, in the order of
// "NAME:str#ADDRESS:ptr". idxName is its index on NAME that ByUnicodeString searches.
enum : int32_t { fldName = 0, fldAddress = 1 };
enum : int32_t { idxName = 0 };

// The prefix test ignores ASCII case: "processX" and "ProcessX" pass, and names shorter than seven
// characters fail.
bool StartsWithProcess(std::string_view Name) {
  constexpr std::string_view Prefix = "process";
  if (Name.size() < Prefix.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I)
    if (std::tolower(static_cast<unsigned char>(Name[I])) != Prefix[I]) return false;
  return true;
}

} // namespace

std::string ConventionalProcessName(std::string_view ClassName) {
  // Skip counts the first character plus the lower-case letters after it. "TSerialMessage" stops
  // at 'S' (Skip 1) and gives "ProcessSerialMessage"; "abcFoo" stops at 'F' (Skip 3) and gives
  // "ProcessFoo"; an empty name gives "Process".
  size_t Skip = ClassName.empty() ? 0 : 1;
  while (Skip < ClassName.size() && ClassName[Skip] >= 'a' && ClassName[Skip] <= 'z') ++Skip;
  std::string Result = "Process";
  Result.append(ClassName.substr(Skip));
  return Result;
}

TEndPoint* HandlerEndPointByName(UnicodeStringView EndPointName) {
  TT_ASSERT(MessageSystem);
  if (EndPointName.empty()) return MessageSystem->MainThreadEndPoint();
  return MessageSystem->GetThreadEndPoint(EndPointName);
}

TMessageHandler::TMessageHandler() : FID(NewGUID()) {}

TMessageHandler::~TMessageHandler() {
  // Routing tables hold references, so a handler that is still attached cannot get here.
  FDestroying = true;
}

void TMessageHandler::BindMethods() {
  // Every exposed method by name, the most derived class's entry winning.
  FMethodAddresses = CreateDataSet(u"MethodAddress", u"NAME:str#ADDRESS:ptr");
  // The walk goes from the most derived class to the root, and a name already present is skipped,
  // so a redeclared method keeps the most derived class's TMethodInfo address.
  for (TClass C = &ClassType(); C; C = C->Parent()) {
    for (const TMethodInfo& M : C->Methods()) {
      if (!M.Exposed) continue;
      const UnicodeString Name = UTF8ToUnicode(M.Name);
      if (FMethodAddresses->ByUnicodeString(idxName, Name)) continue;
      TMemRecord* R = FMethodAddresses->AddRecord();
      R->SetUnicodeStringField(fldName, Name);
      R->SetPointerField(fldAddress, &M);
    }
  }
  // Bindings by attribute and by conventional name; the first met (most derived) wins.
  for (TClass C = &ClassType(); C; C = C->Parent()) {
    for (const TMethodInfo& M : C->Methods()) {
      const TMessageEvent Event{M.Code, EventObject(), &M.ParamClass()};
      // mceoOptional keeps a binding made earlier in the walk, so the most derived class's method
      // stays bound to that message class.
      if (M.AttributeClass) Bind(&M.AttributeClass(), Event, mcesAttribute, mceoOptional);
      // The prefix test ignores case, but the exact comparison with the conventional name of the
      // method's own parameter class does not; "ProcessFoo(TBarMessage)" is not bound here.
      if (M.Exposed && StartsWithProcess(M.Name) && M.Name == ConventionalProcessName(M.ParamClass().ClassName()))
        Bind(&M.ParamClass(), Event, mcesPublished, mceoOptional);
    }
  }
}

void TMessageHandler::AddMessageClassEvent(TClass MsgClass, const TMessageEvent& Event, TMessageClassEventSource Src,
                                           TMessageClassEventOption Option) {
  // The class tables are bound first, so an explicit mceoUnique or mceoReplace binding overrides
  // them, while an mceoOptional one loses to a table binding.
  EnsureBound();
  Bind(MsgClass, Event, Src, Option);
}

void TMessageHandler::Bind(TClass MsgClass, const TMessageEvent& Event, TMessageClassEventSource Src,
                           TMessageClassEventOption Option) {
  TT_ASSERT(MsgClass != nullptr);
  TT_ASSERT(Event.Code != nullptr);
  TT_ASSERT(Event.Object != nullptr);
  // Every call clears the dispatch cache, even one that then keeps the existing binding.
  FLastClass = nullptr;
  if (TClassHandlerRecord* Existing = FClassHandlers.Find(MsgClass)) {
    // Only mceoOptional keeps an existing binding; mceoUnique and mceoReplace both overwrite it.
    if (Option == mceoOptional) return;
    Existing->Event = Event;
    Existing->Source = Src;
    return;
  }
  TClassHandlerRecord& R = FClassHandlers.FindOrAdd(MsgClass);
  R.Event = Event;
  R.Source = Src;
}

const TMessageEvent* TMessageHandler::FindMessageClassEvent(TClass MsgClass) {
  EnsureBound();
  const TClassHandlerRecord* R = FClassHandlers.Find(MsgClass);
  return R ? &R->Event : nullptr;
}

const TMethodInfo* TMessageHandler::FindMethodAddress(std::string_view Name) {
  EnsureBound();
  TMemRecord* R = FMethodAddresses->ByUnicodeString(idxName, UTF8ToUnicode(Name));
  return R ? static_cast<const TMethodInfo*>(R->GetPointerField(fldAddress)) : nullptr;
}

void TMessageHandler::ProcessMessage(TBaseMessage* Msg) {
  EnsureBound();
  const TClass Exact = &Msg->ClassType();
  if (Exact == FLastClass) {
    FLastEvent(Msg);
    return;
  }
  if (const TClassHandlerRecord* R = FClassHandlers.Find(Exact)) {
    // The event is copied out, so the call does not depend on the stored record staying where it
    // is if processing changes the bindings.
    const TMessageEvent Event = R->Event;
    // Only this path fills the cache. The inherited and name-found paths bind the exact class, so
    // the next message of that class lands here and is cached.
    FLastClass = Exact;
    FLastEvent = Event;
    Event(Msg);
    return;
  }
  const TClass Root = &TBaseMessage::StaticClass();
  // At each class, from the message's own class up to TBaseMessage, a binding for that class is
  // tried first and then an exposed method named after it. A TSerialMessage with nothing bound
  // tries ProcessSerialMessage, then a TBaseMessage binding, then ProcessBaseMessage.
  for (TClass C = Exact; C; C = C->Parent()) {
    // The exact class's binding was already looked up above.
    if (C != Exact) {
      if (const TClassHandlerRecord* R = FClassHandlers.Find(C)) {
        const TMessageEvent Event = R->Event;
        // The ancestor's event is stored under the exact class, so later messages of this class
        // skip the walk.
        Bind(Exact, Event, mcesInheritance, mceoUnique);
        Event(Msg);
        return;
      }
    }
    if (const TMethodInfo* M = FindMethodAddress(ConventionalProcessName(C->ClassName()))) {
      // A method found by name whose parameter class the message is not would receive an object of
      // the wrong type; such a method is passed over.
      if (Exact->InheritsFrom(M->ParamClass())) {
        const TMessageEvent Event{M->Code, EventObject(), &M->ParamClass()};
        Bind(Exact, Event, mcesPublished, mceoUnique);
        Event(Msg);
        return;
      }
    }
    // Nothing above TBaseMessage is checked; when no binding or method matches, the message is not
    // passed to any method.
    if (C == Root) break;
  }
}

std::vector<TGUID> TMessageHandler::GetServices() {
  std::vector<TGUID> Result{FID};
  for (TClass C = &ClassType(); C; C = C->Parent()) {
    for (const TGUID& G : C->Services()) {
      // Null, IInterface and IMessageHandler GUIDs are left out, and a GUID already in the list is
      // skipped, so the list keeps the order of first appearance.
      if (G == GUID_NULL || G == IID_IInterface || G == IID_IMessageHandler) continue;
      bool Known = false;
      for (const TGUID& Have : Result) Known = Known || Have == G;
      if (!Known) Result.push_back(G);
    }
  }
  return Result;
}

void TMessageHandler::Attach(TEndPoint* AEndPoint) {
  // The call waits without limit here, because Detach is called with its default time-out.
  if (GetEndPoint()) Detach();
  // The endpoint is stored before AttachHandler, so GetEndPoint already names it when
  // ProcessAttach runs on the endpoint's thread.
  FEndPoint.store(AEndPoint, std::memory_order_release);
  if (AEndPoint) AEndPoint->AttachHandler(IMessageHandler(this), FADMode);
}

bool TMessageHandler::Detach(int64_t TimeoutMs) {
  TEndPoint* EP = GetEndPoint();
  if (!EP) return true;
  if (!EP->DetachHandler(IMessageHandler(this), FADMode, TimeoutMs)) return false;
  // The pointer is cleared only if it still names EP, so an endpoint stored meanwhile by another
  // Attach is not lost.
  FEndPoint.compare_exchange_strong(EP, nullptr, std::memory_order_acq_rel);
  return true;
}
