// The GUI bridge: the one handler on the main-thread endpoint that gives pages (QObjects on the GUI
// thread) component IDs, enters those IDs in the routing tables under its own name, and hands each
// message to the page's processing method found by the conventional Process... name. A page that is
// destroyed leaves the tables through QObject::destroyed even if it never detached itself.
#pragma once

#include "base/GUID.h"
#include "messaging/ClassInfo.h"
#include "messaging/FlatMap.h"
#include "messaging/MessageHandler.h"
#include "messaging/Messages.h"

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

class TVCLHandler;

// Owned by the bridge; receives the destruction notices of the registered pages and passes them on.
class TGUIComponent : public QObject {
  Q_OBJECT
public:
  explicit TGUIComponent(TVCLHandler* AHandler) : FHandler(AHandler) {}
  void Notification(QObject* AComponent);

  TVCLHandler* FHandler;
};

// A page declares its processing methods the way handlers do: it derives from TTypedObject as well as
// from its Qt class, and lists them in its class table (TT_CLASS, TT_METHOD(ProcessPingMessage)).
class TVCLHandler : public TMessageHandler {
  TT_CLASS(TVCLHandler, TMessageHandler)

  TVCLHandler();
  ~TVCLHandler() override;

  // GUI thread. Registers AComponent and returns its new component ID; messages to that ID (and to
  // every GUID of Services) are routed to the bridge when this returns.
  TGUID AttachComponent(QObject* AComponent, std::span<const TGUID> Services = {});
  // GUI thread. Forgets AComponent; nothing happens for a page that is not registered.
  void DetachComponent(QObject* AComponent);

  void Attach(TEndPoint* AEndPoint) override;
  bool Detach(int64_t TimeoutMs = WaitInfinite) override;
  std::vector<TGUID> GetServices() override;
  void ProcessBaseMessage(TBaseMessage* Msg) override;

  // The component ID of a registered page, or the null GUID (diagnostics and tests).
  TGUID ComponentID(const QObject* AComponent) const;
  size_t ComponentCount() const noexcept { return FComponents.size(); }

private:
  struct TComponentRecord {
    TGUID FID;
    QObject* FComponent = nullptr;
    // The page as the owner of its class table; null for a QObject without one (it gets no messages).
    TTypedObject* FMethods = nullptr;
    std::vector<TGUID> FServices;
    // The page method bound to each message class met so far.
    std::unordered_map<TClass, TMessageEvent> FClassHandlers;
    QMetaObject::Connection FNotice;

    void HandleMessage(TBaseMessage* Msg);
  };
  using TComponentIDs = std::shared_ptr<const std::vector<TGUID>>;

  void CheckGUIThread(const char* Text) const;
  TComponentRecord* FindComponent(const QObject* AComponent) const;
  TComponentRecord* FindComponent(const TGUID& ID) const;
  void RemoveComponent(QObject* AComponent, bool Rebuild);
  void RebuildRoutingTable();

  std::unique_ptr<TGUIComponent> FComponent;
  // In registration order; at shutdown the first registered page is detached first.
  std::vector<std::unique_ptr<TComponentRecord>> FComponents;
  // The component IDs that answer to each GUID; a dispatch keeps its list alive across a rebuild.
  std::unordered_map<TGUID, TComponentIDs, TGUIDKeyHash> FRoutingTable;
  bool FDestroying = false;
};

using IVCLHandler = TCountedPtr<TVCLHandler>;

// The bridge as start-up stores it; pages reach the bridge only through it.
extern IVCLHandler VCLHandler;
