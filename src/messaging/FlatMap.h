// A small open-addressing hash map for the message system's hot lookups: routing records by GUID on
// every send and dispatch, processing methods by message class on every dispatch. Linear probing in a
// power-of-two table; erase shifts the following entries back, so there are no tombstones.
#pragma once

#include "base/GUID.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

struct TGUIDKeyHash {
  size_t operator()(const TGUID& G) const noexcept {
    uint64_t A, B;
    std::memcpy(&A, &G, 8);
    std::memcpy(&B, reinterpret_cast<const uint8_t*>(&G) + 8, 8);
    const uint64_t H = (A ^ (B * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<size_t>(H ^ (H >> 31));
  }
};

struct TPointerKeyHash {
  size_t operator()(const void* P) const noexcept {
    const uint64_t H = reinterpret_cast<uintptr_t>(P) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(H ^ (H >> 29));
  }
};

template <class K, class V, class THash> class TFlatMap {
public:
  size_t Count() const noexcept { return FCount; }
  bool Empty() const noexcept { return FCount == 0; }

  V* Find(const K& Key) noexcept {
    if (FCount == 0) return nullptr;
    for (size_t I = THash()(Key) & FMask;; I = (I + 1) & FMask) {
      TSlot& S = FSlots[I];
      if (!S.Value) return nullptr;
      if (S.Key == Key) return &*S.Value;
    }
  }
  const V* Find(const K& Key) const noexcept { return const_cast<TFlatMap*>(this)->Find(Key); }

  // The value under Key, default-constructed when new.
  V& FindOrAdd(const K& Key) {
    if (V* Found = Find(Key)) return *Found;
    if ((FCount + 1) * 4 > FSlots.size() * 3) Grow();
    size_t I = THash()(Key) & FMask;
    while (FSlots[I].Value) I = (I + 1) & FMask;
    FSlots[I].Key = Key;
    FSlots[I].Value.emplace();
    ++FCount;
    return *FSlots[I].Value;
  }

  bool Erase(const K& Key) {
    if (FCount == 0) return false;
    size_t I = THash()(Key) & FMask;
    for (;; I = (I + 1) & FMask) {
      if (!FSlots[I].Value) return false;
      if (FSlots[I].Key == Key) break;
    }
    FSlots[I].Value.reset();
    --FCount;
    // Move back every following entry of the run that its home slot allows.
    for (size_t J = (I + 1) & FMask; FSlots[J].Value; J = (J + 1) & FMask) {
      const size_t Home = THash()(FSlots[J].Key) & FMask;
      // The entry at J may fill the hole at I unless its home lies cyclically in (I, J].
      const bool HomeBetween = I <= J ? (Home > I && Home <= J) : (Home > I || Home <= J);
      if (HomeBetween) continue;
      FSlots[I].Key = FSlots[J].Key;
      FSlots[I].Value = std::move(FSlots[J].Value);
      FSlots[J].Value.reset();
      I = J;
    }
    return true;
  }

  void Clear() {
    FSlots.clear();
    FMask = 0;
    FCount = 0;
  }

  // Calls F(Key, Value) for every entry; F must not add or erase.
  template <class F> void ForEach(F&& Fn) {
    for (TSlot& S : FSlots)
      if (S.Value) Fn(static_cast<const K&>(S.Key), *S.Value);
  }
  template <class F> void ForEach(F&& Fn) const {
    for (const TSlot& S : FSlots)
      if (S.Value) Fn(S.Key, *S.Value);
  }

private:
  struct TSlot {
    K Key{};
    std::optional<V> Value;
  };

  void Grow() {
    std::vector<TSlot> Old = std::move(FSlots);
    const size_t NewSize = Old.empty() ? 8 : Old.size() * 2;
    FSlots = std::vector<TSlot>(NewSize);
    FMask = NewSize - 1;
    for (TSlot& S : Old) {
      if (!S.Value) continue;
      size_t I = THash()(S.Key) & FMask;
      while (FSlots[I].Value) I = (I + 1) & FMask;
      FSlots[I].Key = S.Key;
      FSlots[I].Value = std::move(S.Value);
    }
  }

  std::vector<TSlot> FSlots;
  size_t FMask = 0;
  size_t FCount = 0;
};
