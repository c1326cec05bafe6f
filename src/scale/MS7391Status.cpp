// Lock-free storage of the shared scale status: plain atomics for the single values and a sequence-
// checked text for the description, so readers on any thread see the old or the new text whole and the
// writer never waits.
#include "scale/MS7391Status.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// A short text written by one thread and read by any: the writer makes the sequence odd, stores the
// characters and makes it even again; a reader keeps its copy only when the sequence was even and
// unchanged around it. Every character is an atomic of its own, so a copy that races with a write is
// thrown away instead of being undefined; the characters are stored with release and loaded with
// acquire, so a reader that sees any new character also sees the odd sequence (no fences, which the
// thread sanitizer cannot follow). (std::atomic<std::shared_ptr> would do, but GCC 12 releases
// its internal lock in load() with relaxed order, which is a data race by the memory model.)
template <size_t TCapacity> class TSharedText {
public:
  static constexpr size_t Capacity = TCapacity;

  // Single writer only.
  void Store(UnicodeStringView S) {
    const size_t N = std::min(S.size(), Capacity);
    const uint32_t Seq = FSequence.load(std::memory_order_relaxed);
    FSequence.store(Seq + 1, std::memory_order_relaxed);
    for (size_t I = 0; I < N; ++I)
      FChars[I].store(S[I], std::memory_order_release);
    FLength.store(static_cast<uint32_t>(N), std::memory_order_release);
    FSequence.store(Seq + 2, std::memory_order_release);
  }

  UnicodeString Load() const {
    UnicodeString R;
    for (;;) {
      const uint32_t Seq = FSequence.load(std::memory_order_acquire);
      if ((Seq & 1) == 0) {
        R.resize(std::min<size_t>(FLength.load(std::memory_order_acquire), Capacity));
        for (size_t I = 0; I < R.size(); ++I)
          R[I] = FChars[I].load(std::memory_order_acquire);
        if (FSequence.load(std::memory_order_relaxed) == Seq) return R;
      }
      std::this_thread::yield();
    }
  }

private:
  std::atomic<uint32_t> FSequence{0};
  std::atomic<uint32_t> FLength{0};
  std::atomic<char16_t> FChars[Capacity] = {};
};

constinit std::atomic<TMS7391MachineState> GMachineState{msDisconnected};
// Unknown until a scale has answered; the handler sets it again when it is attached.
constinit std::atomic<TProtocolMode> GProtocolMode{pmUnknown};
constinit std::atomic<int32_t> GDeviceCode{0};
constinit TSharedText<64> GDescription; // descriptions are codes of up to 8 characters
// The last failed open of the scale's port: error code in the low 32 bits, port number in the high.
constinit std::atomic<uint64_t> GConnectError{0};
constinit TSharedText<256> GConnectErrorText;

static_assert(std::atomic<TMS7391MachineState>::is_always_lock_free);
static_assert(std::atomic<TProtocolMode>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<char16_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

} // namespace

UnicodeString MachineStateName(TMS7391MachineState State) {
  switch (State) {
  case msDisconnected:
    return u"msDisconnected";
  case msReady:
    return u"msReady";
  case msBusy:
    return u"msBusy";
  }
  return u"";
}

UnicodeString ProtocolModeName(TProtocolMode Mode) {
  switch (Mode) {
  case pm7391:
    return u"pm7391";
  case pm7363AndAbove:
    return u"pm7363AndAbove";
  case pmUnknown:
    return u"pmUnknown";
  }
  return u"";
}

TMS7391MachineState TMS7391Status::GetState() {
  return GMachineState.load(std::memory_order_acquire);
}

UnicodeString TMS7391Status::LastCommandDescription() {
  if (GetState() != msBusy) return UnicodeString();
  return GDescription.Load();
}

TProtocolMode TMS7391Status::GetProtocolMode() {
  return GProtocolMode.load(std::memory_order_acquire);
}

int32_t TMS7391Status::ConnectedDeviceCode() {
  return GDeviceCode.load(std::memory_order_acquire);
}

TDKTMemoryLayout TMS7391Status::GetMemoryLayout() {
  return MemoryLayoutOf(ConnectedDeviceCode());
}

uint16_t TMS7391Status::GetStartOfCount(uint8_t ID) {
  return StartOfCountBlock(ID);
}

void TMS7391Status::SetMachineState(TMS7391MachineState State) {
  GMachineState.store(State, std::memory_order_release);
}

void TMS7391Status::SetLastCommandDescription(UnicodeStringView Description) {
  GDescription.Store(Description);
}

void TMS7391Status::SetProtocolMode(TProtocolMode Mode) {
  GProtocolMode.store(Mode, std::memory_order_release);
}

void TMS7391Status::SetConnectedDeviceCode(int32_t DeviceCode) {
  GDeviceCode.store(DeviceCode, std::memory_order_release);
}

TScaleConnectError TMS7391Status::LastConnectError() {
  const uint64_t V = GConnectError.load(std::memory_order_acquire);
  TScaleConnectError E;
  E.Port = static_cast<int32_t>(V >> 32);
  E.Error = static_cast<uint32_t>(V);
  if (E.Error != 0) E.Text = GConnectErrorText.Load();
  return E;
}

void TMS7391Status::SetLastConnectError(int32_t Port, uint32_t Error, UnicodeStringView Text) {
  // The text first: a reader that sees the code finds its text (or a newer one).
  GConnectErrorText.Store(Error != 0 ? Text : UnicodeStringView());
  GConnectError.store(uint64_t(static_cast<uint32_t>(Port)) << 32 | Error, std::memory_order_release);
}

void TMS7391Status::StatusAttached() {
  SetLastConnectError(0, 0, {});
  SetProtocolMode(pmUnknown);
  SetConnectedDeviceCode(0);
}

void TMS7391Status::StatusConnected() {
  // The description goes first, so a reader that sees msBusy never pairs it with the previous command.
  SetLastCommandDescription(u"CONNECT");
  SetLastConnectError(0, 0, {});
  SetProtocolMode(pmUnknown);
  SetConnectedDeviceCode(0);
  SetMachineState(msBusy);
}

void TMS7391Status::StatusDisconnected() {
  SetMachineState(msDisconnected);
  SetProtocolMode(pmUnknown);
  SetConnectedDeviceCode(0);
  SetLastCommandDescription(UnicodeString());
}
