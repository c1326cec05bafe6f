// Record blocks carved from chunks: zero-filled, aligned, reused after freeing, handed back with the
// last block, and resized only while none is in use; records of a data set live in its pool.
#include "DataSetTestSupport.h"

#include "dataset/MemRecordPool.h"

#include <cstring>
#include <set>
#include <vector>

namespace {

bool AllZero(const void* Block, size_t Size) {
  const auto* P = static_cast<const uint8_t*>(Block);
  for (size_t I = 0; I < Size; ++I)
    if (P[I] != 0) return false;
  return true;
}

TEST(RecordPool, BlocksAreZeroedAlignedDistinctAndReused) {
  for (size_t Size : {size_t(1), size_t(72), size_t(100), size_t(4096)}) {
    SCOPED_TRACE(Size);
    TMemRecordPool Pool;
    std::vector<void*> Blocks;
    std::set<uintptr_t> Seen;
    for (int I = 0; I < 300; ++I) { // several chunks
      void* B = Pool.Allocate(Size);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(B) % TMemRecordPool::Alignment, 0u);
      ASSERT_TRUE(AllZero(B, Size));
      ASSERT_TRUE(Seen.insert(reinterpret_cast<uintptr_t>(B)).second);
      std::memset(B, 0xA5, Size); // blocks must not overlap: a neighbour's fill would show later
      Blocks.push_back(B);
    }
    for (void* B : Blocks)
      for (size_t I = 0; I < Size; ++I)
        ASSERT_EQ(static_cast<uint8_t*>(B)[I], 0xA5);
    EXPECT_EQ(Pool.LiveCount(), 300u);
    EXPECT_GT(Pool.ChunkCount(), 1u);
    TMemRecordPool::Free(Blocks[7]);
    TMemRecordPool::Free(Blocks[3]);
    EXPECT_EQ(Pool.Allocate(Size), Blocks[3]) << "the last freed block comes back first";
    void* Again = Pool.Allocate(Size);
    EXPECT_EQ(Again, Blocks[7]);
    EXPECT_TRUE(AllZero(Again, Size)) << "a reused block is cleared";
    for (void* B : Blocks)
      TMemRecordPool::Free(B);
    EXPECT_EQ(Pool.LiveCount(), 0u);
    EXPECT_EQ(Pool.ChunkCount(), 0u) << "the last block gives the chunks back";
  }
}

TEST(RecordPool, SizeChangesOnlyWhileNoBlockIsInUse) {
  TMemRecordPool Pool;
  void* A = Pool.Allocate(40);
  EXPECT_THROW(Pool.Allocate(48), EAssertionFailed);
  TMemRecordPool::Free(A);
  void* B = Pool.Allocate(48);
  EXPECT_TRUE(AllZero(B, 48));
  TMemRecordPool::Free(B);
  // A block larger than a full chunk still gets a chunk of its own.
  void* Big = Pool.Allocate(3u << 20);
  EXPECT_TRUE(AllZero(Big, 3u << 20));
  TMemRecordPool::Free(Big);
  EXPECT_EQ(Pool.ChunkCount(), 0u);
}

TEST(RecordPool, ADataSetsRecordsComeFromItsPoolAndAreFreedOneByOneOrAllAtOnce) {
  IMemDataSet DS = CreateDataSet(u"P", u"K:int*S:str", nullptr, 0);
  std::vector<TMemRecord*> Records;
  for (int I = 0; I < 1000; ++I)
    Records.push_back(
        DS->AddRecord({I, UnicodeString(u"text ") + UnicodeString(1, char16_t(u'a' + I % 26))}));
  for (size_t I = 0; I < Records.size(); I += 2)
    delete Records[I];
  EXPECT_EQ(DS->GetRecordCount(), 500);
  // Freed blocks are taken again, cleared: a new record shows no trace of the freed one.
  TMemRecord* Fresh = DS->AddRecord();
  EXPECT_TRUE(Fresh->GetNull(0));
  EXPECT_TRUE(Fresh->GetNull(1));
  Fresh->SetIntField(0, 5000);
  int32_t Expected = 1;
  for (TMemRecord* R = DS->First(0); R && Expected < 1000; R = R->Next(0), Expected += 2)
    ASSERT_EQ(R->GetIntField(0), Expected);
  EXPECT_EQ(DS->Last(0), Fresh);
  DS->Clear();
  EXPECT_EQ(DS->GetRecordCount(), 0);
  DS->AddRecord({1, u"after clear"});
  EXPECT_EQ(DS->ByInteger(0, 1)->GetUnicodeStringField(1), u"after clear");
}

} // namespace
