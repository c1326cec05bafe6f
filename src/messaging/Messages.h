// The message base classes (TBaseMessage, TSenderMessage, TLocalMessage) and the message system's own
// messages, with the receiver GUIDs of the system. A message is its own FIFO node; once sent it belongs
// to the message system, which frees it after every handler of its endpoint has run.
#pragma once

#include "base/GUID.h"
#include "messaging/ClassInfo.h"
#include "messaging/FastFifo.h"

#include <initializer_list>
#include <span>
#include <utility>

// Service IDs of the handler classes of this system, and the fixed receivers.
inline constexpr TGUID SID_TIMEOUTMANAGER{0x99EAA704, 0xA077, 0x4F02, {0x9F, 0xD8, 0x76, 0xEF, 0xA7, 0xD6, 0xB2, 0x71}};
inline constexpr TGUID SID_SERIAL{0xC51BDAF9, 0xE4FC, 0x476F, {0xBB, 0xEF, 0xE9, 0x24, 0x51, 0x35, 0x63, 0x7B}};
inline constexpr TGUID SID_SERIAL_LISTENER{0xCAC2ED22, 0x1BDA, 0x47C1, {0x97, 0x98, 0x94, 0xEC, 0xE0, 0x11, 0x2F, 0xF2}};
inline constexpr TGUID SID_MS7391{0x7F6EBB02, 0xB086, 0x4EC8, {0x85, 0x83, 0xE8, 0x52, 0x12, 0x2F, 0x18, 0x23}};
inline constexpr TGUID IID_IVCLHandler{0x39AC265F, 0x54F3, 0x4812, {0xBC, 0x08, 0xCB, 0xDB, 0xD3, 0x66, 0xAB, 0xC6}};
// Receiver of the topology notices; no handler of this system answers to it.
inline constexpr TGUID SID_TOPOLOGY_LISTENER{0x96FF5B1C, 0xCECF, 0x45BF, {0x94, 0x5F, 0x77, 0x73, 0x57, 0x81, 0x8D, 0x12}};
// The handler interface itself; never a service ID.
inline constexpr TGUID IID_IMessageHandler{0x67913F61, 0xB09F, 0x4BD8, {0x9B, 0xC0, 0x91, 0x47, 0x0C, 0xAF, 0xA5, 0xFE}};
// The base interface of all interfaces; never a service ID either.
inline constexpr TGUID IID_IInterface{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class TBaseMessage : public TTypedObject, public TFastFifoItem {
  TT_CLASS(TBaseMessage, TTypedObject)

  TBaseMessage() = default;
  explicit TBaseMessage(const TGUID& AReceiver) : FReceiver(AReceiver) {}

  // Constructs a message of class T addressed to AReceiver.
  template <class T, class... A> static T* CreateReceiver(const TGUID& AReceiver, A&&... Args) {
    T* Msg = new T(std::forward<A>(Args)...);
    Msg->FReceiver = AReceiver;
    return Msg;
  }

  // A new message of the same class and content (receiver, sender, exposed properties).
  virtual TBaseMessage* Clone() const;

  // Hand this message to the message system, which takes it in every case.
  void Send();
  void SendTo(const TGUID& AReceiver);
  void SendToMany(std::span<const TGUID> Receivers);
  void SendToMany(std::initializer_list<TGUID> Receivers) { SendToMany(std::span<const TGUID>(Receivers.begin(), Receivers.size())); }

  const TGUID& Receiver() const noexcept { return FReceiver; }
  void SetReceiver(const TGUID& Value) noexcept { FReceiver = Value; }

  TGUID FReceiver;
};

class TSenderMessage : public TBaseMessage {
  TT_CLASS(TSenderMessage, TBaseMessage)

  const TGUID& Sender() const noexcept { return FSender; }
  void SetSender(const TGUID& Value) noexcept { FSender = Value; }

  TGUID FSender; // where answers go
};

// A message that stays on one endpoint: Clone raises "Local message could not be cloned.".
class TLocalMessage : public TBaseMessage {
  TT_CLASS(TLocalMessage, TBaseMessage)

  TBaseMessage* Clone() const override;
};

// Queued to a handler right after it has been attached.
class THandlerAttachedMessage : public TLocalMessage {
  TT_CLASS(THandlerAttachedMessage, TLocalMessage)
};

enum TTopologyAction : uint8_t { taAdded, taDeleted };

// Sent after a handler was attached or detached; FSender is that handler's ID.
class TTopologyChangedMessage : public TSenderMessage {
  TT_CLASS(TTopologyChangedMessage, TSenderMessage)

  TTopologyAction FAction = taAdded;
};
