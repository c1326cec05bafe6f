// The GUI bridge: registration of pages, its own routing table of component IDs, dispatch to page
// methods by the conventional name with a per-page binding cache, and the destruction notices.
#include "gui/VCLHandler.h"

#include "base/Exceptions.h"
#include "messaging/EndPoint.h"
#include "messaging/Logging.h"
#include "messaging/MainThreadEndPoint.h"
#include "messaging/MessageSystem.h"

#include <algorithm>
#include <exception>

IVCLHandler VCLHandler;

TT_BEGIN_CLASS(TVCLHandler)
  TT_SERVICE(IID_IVCLHandler)
  TT_METHOD(ProcessBaseMessage)
TT_END_CLASS

namespace {

// The page's exposed method of that name, the most derived class's entry winning.
const TMethodInfo* FindPageMethod(TClass PageClass, const std::string& Name) {
  for (TClass C = PageClass; C; C = C->Parent())
    for (const TMethodInfo& M : C->Methods())
      if (M.Exposed && Name == M.Name) return &M;
  return nullptr;
}

void LogPageFailure(const TBaseMessage* Msg) {
  try {
    throw;
  } catch (const std::exception& E) {
    TLogging::Bug("Exception: [%s] with message [%s] while processing a [%s] message",
                  {ExceptionClassName(E), ExceptionText(E), Msg->ClassName()});
  } catch (...) {
    TLogging::Bug("Exception: [%s] with message [%s] while processing a [%s] message",
                  {UnicodeString(u"(unknown)"), UnicodeString(), Msg->ClassName()});
  }
}

} // namespace

void TGUIComponent::Notification(QObject* AComponent) {
  if (FHandler) FHandler->DetachComponent(AComponent);
}

TVCLHandler::TVCLHandler() = default;

TVCLHandler::~TVCLHandler() {
  // Deleting the notice object ends every connection made with it as context.
  FComponent.reset();
}

void TVCLHandler::CheckGUIThread(const char* Text) const {
  TT_ASSERT(MessageSystem);
  TMainThreadEndpoint* Main = MessageSystem->MainThreadEndPoint();
  if (!Main || !Main->IsEndPointThread()) RaiseAssertion(Text, __FILE__, __LINE__);
}

void TVCLHandler::Attach(TEndPoint* AEndPoint) {
  TMessageHandler::Attach(AEndPoint);
  if (!FComponent) FComponent = std::make_unique<TGUIComponent>(this);
  RebuildRoutingTable();
}

bool TVCLHandler::Detach(int64_t TimeoutMs) {
  FDestroying = true;
  while (!FComponents.empty()) RemoveComponent(FComponents.front()->FComponent, false);
  const bool Done = TMessageHandler::Detach(TimeoutMs);
  FComponent.reset();
  FRoutingTable.clear();
  FDestroying = false;
  return Done;
}

TGUID TVCLHandler::AttachComponent(QObject* AComponent, std::span<const TGUID> Services) {
  TT_ASSERT(AComponent != nullptr);
  CheckGUIThread("TVCLHandler.AttachComponent: Cannot be called from another thread");
  if (FindComponent(AComponent)) RaiseAssertion("Component already added.", __FILE__, __LINE__);
  TT_ASSERT_MSG(FComponent, "TVCLHandler.AttachComponent: the bridge is not attached");

  auto Record = std::make_unique<TComponentRecord>();
  Record->FID = NewGUID();
  Record->FComponent = AComponent;
  Record->FMethods = dynamic_cast<TTypedObject*>(AComponent);
  Record->FServices.assign(Services.begin(), Services.end());
  // The notice arrives from ~QObject, after the page's own destructor: the record must not call
  // into the page from here on, and it does not, because it is removed before anything else runs.
  TGUIComponent* Notice = FComponent.get();
  Record->FNotice = QObject::connect(AComponent, &QObject::destroyed, Notice,
                                     [Notice](QObject* Gone) { Notice->Notification(Gone); });
  const TGUID ID = Record->FID;
  FComponents.push_back(std::move(Record));
  RebuildRoutingTable();
  return ID;
}

void TVCLHandler::DetachComponent(QObject* AComponent) {
  TT_ASSERT(AComponent != nullptr);
  CheckGUIThread("TVCLHandler.DetachComponent: Cannot be called from another thread");
  RemoveComponent(AComponent, !FDestroying);
}

void TVCLHandler::RemoveComponent(QObject* AComponent, bool Rebuild) {
  const auto It = std::find_if(FComponents.begin(), FComponents.end(),
                               [AComponent](const auto& R) { return R->FComponent == AComponent; });
  if (It == FComponents.end()) return;
  QObject::disconnect((*It)->FNotice);
  FComponents.erase(It);
  if (Rebuild) RebuildRoutingTable();
}

TVCLHandler::TComponentRecord* TVCLHandler::FindComponent(const QObject* AComponent) const {
  for (const auto& R : FComponents)
    if (R->FComponent == AComponent) return R.get();
  return nullptr;
}

TVCLHandler::TComponentRecord* TVCLHandler::FindComponent(const TGUID& ID) const {
  for (const auto& R : FComponents)
    if (R->FID == ID) return R.get();
  return nullptr;
}

TGUID TVCLHandler::ComponentID(const QObject* AComponent) const {
  const TComponentRecord* R = FindComponent(AComponent);
  return R ? R->FID : GUID_NULL;
}

void TVCLHandler::RebuildRoutingTable() {
  CheckGUIThread("TVCLHandler.RebuildRoutingTable: Cannot be called from another thread");
  std::unordered_map<TGUID, std::vector<TGUID>, TGUIDKeyHash> Lists;
  for (const auto& R : FComponents) {
    Lists[R->FID].push_back(R->FID);
    for (const TGUID& Service : R->FServices) Lists[Service].push_back(R->FID);
  }
  FRoutingTable.clear();
  for (auto& [ID, List] : Lists) FRoutingTable.emplace(ID, std::make_shared<const std::vector<TGUID>>(std::move(List)));
  if (TEndPoint* EP = GetEndPoint()) EP->ServiceListChanged(IMessageHandler(this));
}

std::vector<TGUID> TVCLHandler::GetServices() {
  std::vector<TGUID> Result = TMessageHandler::GetServices();
  for (const auto& Entry : FRoutingTable)
    if (std::find(Result.begin(), Result.end(), Entry.first) == Result.end()) Result.push_back(Entry.first);
  return Result;
}

void TVCLHandler::ProcessBaseMessage(TBaseMessage* Msg) {
  const auto Found = FRoutingTable.find(Msg->FReceiver);
  if (Found == FRoutingTable.end()) return;
  // Pages may come and go inside their methods; the list in hand stays valid, and each page is
  // looked up again before it gets the message.
  const TComponentIDs IDs = Found->second;
  for (const TGUID& ID : *IDs) {
    TComponentRecord* R = FindComponent(ID);
    if (!R) continue;
    try {
      R->HandleMessage(Msg);
    } catch (...) {
      LogPageFailure(Msg);
    }
  }
}

void TVCLHandler::TComponentRecord::HandleMessage(TBaseMessage* Msg) {
  if (!FMethods) return;
  const TClass Exact = &Msg->ClassType();
  if (const auto Bound = FClassHandlers.find(Exact); Bound != FClassHandlers.end()) {
    const TMessageEvent Event = Bound->second;
    Event(Msg);
    return;
  }
  const TClass Root = &TBaseMessage::StaticClass();
  for (TClass C = Exact; C; C = C->Parent()) {
    const TMethodInfo* M = FindPageMethod(&FMethods->ClassType(), ConventionalProcessName(C->ClassName()));
    // A method of the right name that takes another class would get an object of the wrong type.
    if (M && Exact->InheritsFrom(M->ParamClass())) {
      const TMessageEvent Event{M->Code, FMethods, &M->ParamClass()};
      FClassHandlers.emplace(Exact, Event);
      // The record may be gone when the method returns (a page that closes itself).
      Event(Msg);
      return;
    }
    if (C == Root) break;
  }
}
