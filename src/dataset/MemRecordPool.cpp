#include "dataset/MemRecordPool.h"

#include "base/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TT_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TT_POOL_ASAN 1
#endif
#endif

#if TT_POOL_ASAN
#include <sanitizer/asan_interface.h>
// A free block's bytes are poisoned so that the address sanitizer still reports a freed record's use.
#define TT_POOL_POISON(P, N) ASAN_POISON_MEMORY_REGION(P, N)
#define TT_POOL_UNPOISON(P, N) ASAN_UNPOISON_MEMORY_REGION(P, N)
#else
#define TT_POOL_POISON(P, N) ((void)(P), (void)(N))
#define TT_POOL_UNPOISON(P, N) ((void)(P), (void)(N))
#endif

namespace {

constexpr size_t FirstChunkBlocks = 16;
constexpr size_t LargestChunkBytes = size_t(1) << 20;

// The word before a block: its pool while the block is in use, the next free block while it is free.
void*& OwnerWord(void* Block) {
  return *reinterpret_cast<void**>(static_cast<std::byte*>(Block) - sizeof(void*));
}

} // namespace

static_assert(sizeof(void*) <= TMemRecordPool::Alignment);

TMemRecordPool::~TMemRecordPool() {
  // Blocks still in use (records their data set could not free) keep their memory.
  if (FLive != 0) {
    for (TChunk& Chunk : FChunks)
      static_cast<void>(Chunk.Bytes.release());
    return;
  }
  Release();
}

void* TMemRecordPool::Allocate(size_t Size) {
  if (Size != FSize) {
    TT_ASSERT_MSG(FLive == 0, "Record size changed while records exist");
    Release();
    FSize = Size;
    FStride = Alignment + (Size + Alignment - 1) / Alignment * Alignment;
  }
  void* Block = FFreeList;
  if (Block) {
    TT_POOL_UNPOISON(Block, FSize);
    FFreeList = OwnerWord(Block);
  } else {
    if (FCarve == FCarveEnd) AddChunk();
    Block = FCarve + Alignment;
    TT_POOL_UNPOISON(FCarve, FStride);
    FCarve += FStride;
  }
  std::memset(Block, 0, FSize);
  OwnerWord(Block) = this;
  ++FLive;
  return Block;
}

void TMemRecordPool::Free(void* Block) noexcept {
  if (!Block) return;
  auto* Pool = static_cast<TMemRecordPool*>(OwnerWord(Block));
  if (--Pool->FLive == 0) {
    Pool->Release();
    return;
  }
  OwnerWord(Block) = Pool->FFreeList;
  Pool->FFreeList = Block;
  TT_POOL_POISON(Block, Pool->FSize);
}

namespace {

// Full-size chunks given back by data sets are kept for the next ones, up to a bound: dropping and
// loading a large table then reuses memory instead of having every page mapped and cleared afresh.
class TChunkCache {
public:
  std::unique_ptr<std::byte[]> Take() {
    std::lock_guard<std::mutex> Lock(FLock);
    if (FChunks.empty()) return nullptr;
    auto Chunk = std::move(FChunks.back());
    FChunks.pop_back();
    return Chunk;
  }
  // Takes Chunk unless the cache is full; returns what it did not take.
  std::unique_ptr<std::byte[]> Put(std::unique_ptr<std::byte[]> Chunk) {
    std::lock_guard<std::mutex> Lock(FLock);
    if (FChunks.size() >= CachedChunks) return Chunk;
    FChunks.push_back(std::move(Chunk));
    return nullptr;
  }

  static constexpr size_t CachedChunks = 16;

private:
  std::mutex FLock;
  std::vector<std::unique_ptr<std::byte[]>> FChunks;
};

TChunkCache& ChunkCache() {
  static TChunkCache* Cache = new TChunkCache(); // never destroyed: pools may outlive static objects
  return *Cache;
}

} // namespace

void TMemRecordPool::AddChunk() {
  // Chunks double with the data set up to full size, which is LargestChunkBytes whatever the stride.
  const size_t FullBlocks = std::max<size_t>(1, LargestChunkBytes / FStride);
  const size_t Blocks = std::min(FNextChunkBlocks == 0 ? FirstChunkBlocks : FNextChunkBlocks, FullBlocks);
  const bool Full = Blocks == FullBlocks && LargestChunkBytes >= FStride;
  const size_t Size = Full ? LargestChunkBytes : Blocks * FStride;
  std::unique_ptr<std::byte[]> Bytes = Full ? ChunkCache().Take() : nullptr;
  if (!Bytes) Bytes = std::make_unique_for_overwrite<std::byte[]>(Size);
  FChunks.push_back({std::move(Bytes), Size});
  FCarve = FChunks.back().Bytes.get();
  FCarveEnd = FCarve + Blocks * FStride;
  TT_POOL_POISON(FCarve, Size);
  FNextChunkBlocks = std::min(Blocks * 2, FullBlocks);
}

void TMemRecordPool::Release() noexcept {
  for (TChunk& Chunk : FChunks) {
    TT_POOL_UNPOISON(Chunk.Bytes.get(), Chunk.Size);
    if (Chunk.Size == LargestChunkBytes) {
      try {
        Chunk.Bytes = ChunkCache().Put(std::move(Chunk.Bytes));
      } catch (...) { // the cache could not grow: the chunk is simply freed
      }
    }
  }
  FChunks.clear();
  FCarve = FCarveEnd = nullptr;
  FFreeList = nullptr;
  FNextChunkBlocks = 0;
}
