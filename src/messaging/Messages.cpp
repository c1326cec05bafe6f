// The message base classes: their class tables, Clone through the message type information, and the
// Send forms that hand a message to the message system.
#include "messaging/Messages.h"

#include "base/Exceptions.h"
#include "messaging/MessageSystem.h"

TT_DEFINE_CLASS(TBaseMessage)
TT_DEFINE_CLASS(TSenderMessage)
TT_DEFINE_CLASS(TLocalMessage)
TT_DEFINE_CLASS(THandlerAttachedMessage)
TT_BEGIN_CLASS(TTopologyChangedMessage)
  TT_PROPERTY(Action, FAction)
TT_END_CLASS

TBaseMessage* TBaseMessage::Clone() const {
  // Cloning goes through the message system's RTTI object, so a clone carries only the properties
  // registered there and needs a live MessageSystem.
  TT_ASSERT(MessageSystem);
  return static_cast<TBaseMessage*>(MessageSystem->RTTI().CloneObject(this));
}

void TBaseMessage::Send() {
  TT_ASSERT(MessageSystem);
  // From here the message system owns this object, even when no route exists, so the caller must
  // not touch it after the call.
  MessageSystem->Send(this);
}

void TBaseMessage::SendTo(const TGUID& AReceiver) {
  FReceiver = AReceiver;
  Send();
}

void TBaseMessage::SendToMany(std::span<const TGUID> Receivers) {
  TT_ASSERT(MessageSystem);
  MessageSystem->SendToMany(this, Receivers);
}

// Raising here makes a local message fail wherever a copy is needed: a receiver hosted on several
// endpoints, or SendToMany with more than one receiver.
TBaseMessage* TLocalMessage::Clone() const { throw Exception(std::string_view("Local message could not be cloned.")); }

void RegisterMessageRTTI(TMessageRTTI& RTTI) {
  RTTI.ByClassType(&TBaseMessage::StaticClass())->Factory = [](const TClassInfo& AClass) -> TTypedObject* {
    // A class without a Create function raises, naming the class, rather than yielding null.
    if (!AClass.Create) throw Exception(Format("No factory found for type [%s]", {AClass.ClassName()}));
    return AClass.Create();
  };
  // With the Sender property of TSenderMessage below, this lets clones keep the receiver and, for
  // sender messages, where answers go.
  RTTI.ByClassType(&TBaseMessage::StaticClass())
      ->AddProperty("Receiver", [](TTypedObject* Obj) -> void* { return &static_cast<TBaseMessage*>(Obj)->FReceiver; },
                    GUIDProperty());
  RTTI.ByClassType(&TSenderMessage::StaticClass())
      ->AddProperty("Sender", [](TTypedObject* Obj) -> void* { return &static_cast<TSenderMessage*>(Obj)->FSender; },
                    GUIDProperty());
}
