// Counted objects, sets, hashing and assertions.
#include "base/Counted.h"
#include "base/Exceptions.h"
#include "base/Hash.h"
#include "base/Set.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {
struct TProbe : TCountedObject {
  explicit TProbe(int& D) : Destroyed(D) {}
  ~TProbe() override { ++Destroyed; }
  int& Destroyed;
};
enum TColour : uint8_t { cRed, cGreen, cBlue };
} // namespace

TEST(Counted, LastReferenceFreesTheObject) {
  int Destroyed = 0;
  {
    // MakeCounted starts the object at one reference.
    TCountedPtr<TProbe> A = MakeCounted<TProbe>(Destroyed);
    EXPECT_EQ(A->RefCount(), 1);
    {
      TCountedPtr<TProbe> B = A;
      TCountedPtr<TProbe> C = std::move(B);
      // The move hands B's reference to C, so the count is 2 (A and C), not 3, and B is left
      // empty.
      EXPECT_EQ(A->RefCount(), 2);
      EXPECT_FALSE(B);
    }
    // C's scope has ended, but A still holds the object.
    EXPECT_EQ(Destroyed, 0);
    // Dropping the last reference destroys the object at once, before A's scope ends.
    A = nullptr;
    EXPECT_EQ(Destroyed, 1);
  }
  EXPECT_EQ(Destroyed, 1);
}

TEST(Set, BitsFollowOrdinals) {
  TSet<TColour> S{cRed, cBlue};
  // Bit n stands for ordinal n: cRed (0) and cBlue (2) give 0b101.
  EXPECT_EQ(S.Bits(), 0b101u);
  EXPECT_TRUE(S.Contains(cBlue));
  EXPECT_FALSE(S.Contains(cGreen));
  // Include and Exclude chain and leave green and blue, 0b110.
  S.Include(cGreen).Exclude(cRed);
  EXPECT_EQ(S, TSet<TColour>::FromBits(0b110));
}

TEST(Hash, MurmurHash3ReferenceVectors) {
  struct Case {
    const char* Text;
    uint32_t Seed;
    uint32_t Hash;
  } Cases[] = {{"", 0, 0},
               {"", 1, 0x514E28B7},
               {"hello", 0, 0x248BFA47},
               {"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723}};
  // Empty input with seed 0 hashes to 0, while seed 1 alone gives a nonzero result.
  for (const auto& C : Cases) EXPECT_EQ(MurmurHash3_x86_32(C.Text, std::strlen(C.Text), C.Seed), C.Hash) << C.Text;
}

TEST(Assertions, RaiseWithFileAndLine) {
  try {
    TT_ASSERT_MSG(false, "HashResize invalid!");
    FAIL();
  } catch (const EAssertionFailed& E) {
    const std::string W = E.what();
    // rfind at position 0 tests that the text starts with the message, followed by the file's base
    // name and the line.
    EXPECT_EQ(W.rfind("HashResize invalid! (CountedTest.cpp, line ", 0), 0u) << W;
  }
}
