// The fast FIFO: a lock-free multi-producer inbox whose items are their own list nodes. Adding is one
// compare-and-exchange; the single consumer takes the whole list with one exchange; the consumer is
// notified once per transition from empty to non-empty, so a busy inbox costs one wake-up per batch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Base of everything that can be queued: the link, used only while the item sits in a FIFO.
class TFastFifoItem {
public:
  TFastFifoItem* FNext = nullptr;
};

class TFastFifo {
public:
  TFastFifo() = default;
  TFastFifo(const TFastFifo&) = delete;
  TFastFifo& operator=(const TFastFifo&) = delete;
  virtual ~TFastFifo() = default;

  // Any thread. Never blocks and never allocates; notifies when the list was empty.
  void AddItem(TFastFifoItem* Item) {
    TFastFifoItem* Head = FLifo.load(std::memory_order_relaxed);
    for (;;) {
      Item->FNext = Head;
      // Sequentially consistent, so that a consumer announcing its sleep and then looking at the list
      // cannot miss this item while the notification sees no sleeper.
      if (FLifo.compare_exchange_weak(Head, Item, std::memory_order_seq_cst, std::memory_order_relaxed)) break;
      SpinHint();
    }
    if (!Head) {
      FNotifications.fetch_add(1, std::memory_order_relaxed);
      Notify();
    }
  }

  // Consumer only: takes every item, oldest first, with Tail linked after the last one; returns the
  // first item, or Tail when the FIFO was empty. Taking everything means that a producer who finds the
  // list empty always notifies afresh, so no wake-up is lost.
  TFastFifoItem* GetFifo(TFastFifoItem* Tail = nullptr) noexcept {
    return Reverse(TakeAll(), Tail);
  }

  // Relinks a newest-first chain oldest first, ending in Tail.
  static TFastFifoItem* Reverse(TFastFifoItem* Item, TFastFifoItem* Tail = nullptr) noexcept {
    TFastFifoItem* Result = Tail;
    while (Item) {
      TFastFifoItem* Next = Item->FNext;
      Item->FNext = Result;
      Result = Item;
      Item = Next;
    }
    return Result;
  }

  // Consumer only: takes every item as it stands, newest first (GetFifo without the reversal, for a
  // consumer that orders the batch itself).
  TFastFifoItem* TakeAll() noexcept { return FLifo.exchange(nullptr, std::memory_order_acquire); }

  bool HasItems() const noexcept { return FLifo.load(std::memory_order_seq_cst) != nullptr; }

  // How many notifications were issued so far (diagnostics and the benchmark's wake-up count).
  uint64_t NotificationCount() const noexcept { return FNotifications.load(std::memory_order_relaxed); }

protected:
  // Runs on the producer's thread when an item was added to an empty list.
  virtual void Notify() {}

private:
  static void SpinHint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  alignas(64) std::atomic<TFastFifoItem*> FLifo{nullptr};
  std::atomic<uint64_t> FNotifications{0};
};

// The consumer's index of a batch taken with TakeAll: the items' addresses, newest first. Putting a
// batch in order this way only reads the links (which the producers' threads wrote) instead of
// relinking every item, and lets the consumer fetch items ahead of their use. The addresses are kept
// in fixed blocks that survive between batches, so a long batch is never copied to grow.
class TFastFifoBatch {
public:
  // Records the chain starting at Newest. Throws std::bad_alloc when a block cannot be had; the
  // chain itself is never changed.
  void Assign(TFastFifoItem* Newest) {
    FCount = 0;
    for (TFastFifoItem* Item = Newest; Item; Item = Item->FNext) {
      if (FCount == FBlocks.size() * BlockSize)
        FBlocks.push_back(std::make_unique_for_overwrite<TFastFifoItem*[]>(BlockSize));
      FBlocks[FCount / BlockSize][FCount % BlockSize] = Item;
      ++FCount;
    }
  }
  size_t Count() const noexcept { return FCount; }
  // Position 0 is the newest item, Count() - 1 the oldest.
  TFastFifoItem* operator[](size_t Index) const noexcept {
    return FBlocks[Index / BlockSize][Index % BlockSize];
  }
  // Forgets the items; keeps at most KeepItems worth of blocks for the next batch.
  void Clear(size_t KeepItems) noexcept {
    FCount = 0;
    const size_t KeepBlocks = (KeepItems + BlockSize - 1) / BlockSize;
    if (FBlocks.size() > KeepBlocks) FBlocks.resize(KeepBlocks);
  }

  static constexpr size_t BlockSize = 4096;

private:
  std::vector<std::unique_ptr<TFastFifoItem*[]>> FBlocks;
  size_t FCount = 0;
};
