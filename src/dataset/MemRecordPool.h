// The record blocks of one data set, carved from chunks instead of taken one by one from the heap: a
// data set of many records costs one allocation per chunk, and freeing it gives whole chunks back.
// Every block carries its pool in the word before it, so a record can be freed knowing only its
// address (the record's own data-set link is gone by then). A data set is used by one thread at a time,
// and so is its pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TMemRecordPool {
public:
  TMemRecordPool() = default;
  TMemRecordPool(const TMemRecordPool&) = delete;
  TMemRecordPool& operator=(const TMemRecordPool&) = delete;
  ~TMemRecordPool();

  // A zero-filled block of Size bytes, 8-byte aligned. Size may change only while no block is in use.
  // Throws std::bad_alloc.
  void* Allocate(size_t Size);
  // Returns a block of any pool to its pool; the chunks go back to the heap with the last block.
  static void Free(void* Block) noexcept;

  size_t LiveCount() const { return FLive; }
  size_t ChunkCount() const { return FChunks.size(); }

  static constexpr size_t Alignment = 8;

private:
  void Release() noexcept;
  void AddChunk();

  size_t FSize = 0;   // block bytes as asked for
  size_t FStride = 0; // owner word plus the block, rounded to the alignment
  struct TChunk {
    std::unique_ptr<std::byte[]> Bytes;
    size_t Size;
  };
  std::vector<TChunk> FChunks;
  std::byte* FCarve = nullptr; // next uncarved stride of the newest chunk
  std::byte* FCarveEnd = nullptr;
  void* FFreeList = nullptr; // freed blocks, linked through their owner words
  size_t FLive = 0;
  size_t FNextChunkBlocks = 0;
};
