// The list merge sort: agreement with std::stable_sort on random and patterned lists, stability, and
// rebuilt backward links and list ends.
#include "dataset/MemSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// A list node: the key to sort by, the position it had before sorting, and the two links that the
// sort rewrites.
struct TItem {
  double Key;
  int Id; // position before sorting
  TItem* Next = nullptr;
  TItem* Previous = nullptr;
};

// The link accessor handed to MergeSortList; the sort reads and rewrites links only through these
// four members.
struct TLinks {
  TItem* Next(TItem* I) const { return I->Next; }
  TItem* Previous(TItem* I) const { return I->Previous; }
  void SetNext(TItem* I, TItem* N) const { I->Next = N; }
  void SetPrevious(TItem* I, TItem* P) const { I->Previous = P; }
};

struct TList {
  std::vector<TItem> Items;
  TItem* First = nullptr;
  TItem* Last = nullptr;

  // Links the items in vector order. Items is sized once, before any address is taken, so the
  // pointers stored in Next, Previous, First and Last stay valid.
  explicit TList(const std::vector<double>& Keys) : Items(Keys.size()) {
    for (size_t I = 0; I < Keys.size(); ++I) {
      Items[I].Key = Keys[I];
      Items[I].Id = static_cast<int>(I);
      Items[I].Previous = I ? &Items[I - 1] : nullptr;
      Items[I].Next = I + 1 < Keys.size() ? &Items[I + 1] : nullptr;
    }
    // An empty key list gives null ends, which the tests for fewer than two items check.
    First = Keys.empty() ? nullptr : &Items.front();
    Last = Keys.empty() ? nullptr : &Items.back();
  }

  // Counts every comparator call, including the one that raises. The counter is incremented before
  // it is compared with FailAt, so FailAt 0 fails the first call and leaves Comparisons at 1.
  int Comparisons = 0;
  int FailAt = -1; // the comparison that raises, none when negative
  void Sort() {
    MergeSortList(First, Last, TLinks(), [this](TItem* A, TItem* B) {
      if (Comparisons++ == FailAt) throw std::runtime_error("comparison");
      // Answers true for equal keys as well; the tests expect this comparator to give the same
      // order as std::stable_sort with a strict <, so equal keys keep their input order.
      return A->Key <= B->Key;
    });
  }

  // Ids front to back; checks the backward links and the ends on the way.
  std::vector<int> Ids() const {
    std::vector<int> R;
    const TItem* Prev = nullptr;
    // The size bound ends the walk if the forward links ever form a cycle: at most Items.size() +
    // 1 ids are collected, so a cycle shows up as a length mismatch instead of a hang.
    for (const TItem* I = First; I && R.size() <= Items.size(); I = I->Next) {
      EXPECT_EQ(I->Previous, Prev) << "backward link of item " << I->Id;
      R.push_back(I->Id);
      Prev = I;
    }
    // After the walk Prev is the last item reached, so Last must point at it. For an empty list
    // both are null.
    EXPECT_EQ(Last, Prev);
    return R;
  }
};

// The reference order is ids sorted stably by key, so equal keys stay in ascending id order.
std::vector<int> StableOrder(const std::vector<double>& Keys) {
  std::vector<int> Ids(Keys.size());
  for (size_t I = 0; I < Ids.size(); ++I)
    Ids[I] = static_cast<int>(I);
  std::stable_sort(Ids.begin(), Ids.end(), [&](int A, int B) { return Keys[size_t(A)] < Keys[size_t(B)]; });
  return Ids;
}

} // namespace

TEST(MemSort, AgreesWithAStableSortOnRandomLists) {
  std::mt19937 R(41);
  for (int Round = 0; Round < 600; ++Round) {
    // N ranges over 0..299, so empty and single-item lists are included.
    const size_t N = R() % 300;
    // Keys are multiples of 0.5 from 0 to (Domain - 1) * 0.5; Domain 1 makes every key equal.
    const uint32_t Domain = 1 + R() % 20; // few distinct keys: many ties
    std::vector<double> Keys(N);
    for (double& K : Keys)
      K = static_cast<double>(R() % Domain) * 0.5;
    TList L(Keys);
    L.Sort();
    ASSERT_EQ(L.Ids(), StableOrder(Keys)) << "round " << Round;
  }
}

TEST(MemSort, AgreesWithAStableSortOnPatternedLists) {
  const size_t N = 3000;
  const std::function<double(size_t)> Patterns[] = {
      [](size_t I) { return double(I); },
      [](size_t I) { return double(N - I); },
      [](size_t) { return 1.0; },
      [](size_t I) { return double(I % 2); },       // alternating descending pairs
      [](size_t I) { return double(I % 7); },       // ascending runs
      [](size_t I) { return double((N - I) % 5); }, // short descending runs
      [](size_t I) { return I < N / 2 ? double(I) : double(N - I); },
  };
  for (size_t P = 0; P < std::size(Patterns); ++P) {
    std::vector<double> Keys(N);
    for (size_t I = 0; I < N; ++I)
      Keys[I] = Patterns[P](I);
    TList L(Keys);
    L.Sort();
    EXPECT_EQ(L.Ids(), StableOrder(Keys)) << "pattern " << P;
  }
}

TEST(MemSort, AComparisonThatRaisesLeavesTheOldOrder) {
  std::mt19937 R(7);
  for (size_t N : {2u, 3u, 17u, 130u}) {
    std::vector<double> Keys(N);
    for (double& K : Keys)
      K = static_cast<double>(R() % 9);
    TList Whole(Keys);
    // An undisturbed run on the same keys gives the number of comparisons the sort makes; the loop
    // below then makes each of those comparisons raise in turn.
    Whole.Sort();
    std::vector<int> Old(N);
    for (size_t I = 0; I < N; ++I)
      Old[I] = static_cast<int>(I);
    // Every comparison of the sort in turn.
    for (int FailAt = 0; FailAt < Whole.Comparisons; ++FailAt) {
      // A fresh list for each FailAt, because every run rewires the links of the list it sorts.
      TList L(Keys);
      L.FailAt = FailAt;
      EXPECT_THROW(L.Sort(), std::runtime_error);
      // Whichever comparison raised, the list must be back in input order, with consistent
      // backward links and ends.
      ASSERT_EQ(L.Ids(), Old) << N << " items, comparison " << FailAt;
      L.FailAt = -1;
      // The same list, with failing switched off, must still sort correctly after the restore.
      L.Sort();
      ASSERT_EQ(L.Ids(), StableOrder(Keys));
    }
  }
}

TEST(MemSort, EqualDoublesKeepTheirOrder) {
  const std::vector<double> Keys = {2.5, 1.0, 2.5, -3.0, 1.0, 2.5, 1.0};
  TList L(Keys);
  L.Sort();
  // Trace: -3.0 is id 3; the 1.0 keys are ids 1, 4 and 6; the 2.5 keys are ids 0, 2 and 5. Each
  // group keeps its input order.
  EXPECT_EQ(L.Ids(), (std::vector<int>{3, 1, 4, 6, 0, 2, 5}));
}

TEST(MemSort, SortedListNeedsOneComparisonPerPair) {
  TList L(std::vector<double>{1, 2, 3, 4, 5, 6});
  L.Sort();
  EXPECT_EQ(L.Ids(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // Six ascending keys make five adjacent pairs, and each pair is compared exactly once.
  EXPECT_EQ(L.Comparisons, 5) << "one ascending run, nothing to merge";
}

TEST(MemSort, ListsOfFewerThanTwoItemsAreLeftAlone) {
  TList Empty(std::vector<double>{});
  Empty.Sort();
  EXPECT_EQ(Empty.First, nullptr);
  EXPECT_EQ(Empty.Last, nullptr);
  TList One(std::vector<double>{4});
  One.Sort();
  // A single item needs no comparison at all.
  EXPECT_EQ(One.Comparisons, 0);
  EXPECT_EQ(One.Ids(), std::vector<int>{0});
  TList Two(std::vector<double>{4, 3});
  Two.Sort();
  EXPECT_EQ(Two.Ids(), (std::vector<int>{1, 0}));
}
