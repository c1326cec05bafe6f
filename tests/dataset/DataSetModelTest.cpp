// Long random sequences of record operations on a data set with every index kind, compared with plain
// containers after every step (DataSetModel.h; the fuzz target runs the same check on its inputs).
#include "DataSetModel.h"

#include <gtest/gtest.h>
#include <random>

TEST(DataSetModel, RandomOperationSequencesAgreeWithTheModel) {
  for (uint32_t Seed = 1; Seed <= 40; ++Seed) {
    std::mt19937 Rng(Seed);
    std::vector<uint8_t> Ops(1500);
    for (auto& B : Ops) B = static_cast<uint8_t>(Rng());
    TDataSetModelCheck Check;
    EXPECT_EQ(Check.Run(Ops.data(), Ops.size()), "") << "seed " << Seed;
  }
}

TEST(DataSetModel, DuplicateHeavySequencesAgreeWithTheModel) {
  // Few distinct values and many records: most sets of unique fields collide.
  for (uint32_t Seed = 100; Seed < 110; ++Seed) {
    std::mt19937 Rng(Seed);
    std::vector<uint8_t> Ops;
    for (int I = 0; I < 60; ++I) Ops.insert(Ops.end(), {0, 0});
    for (int I = 0; I < 400; ++I)
      Ops.insert(Ops.end(), {2, static_cast<uint8_t>(Rng()), static_cast<uint8_t>(Rng()), static_cast<uint8_t>(Rng() % 3)});
    TDataSetModelCheck Check;
    EXPECT_EQ(Check.Run(Ops.data(), Ops.size()), "") << "seed " << Seed;
  }
}
