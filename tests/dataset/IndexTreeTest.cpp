// Ordered (AVL) indexes: key orders of every type, placement of equal keys, the search methods on unique
// and non-unique trees, buffer lookups, and long randomized runs against a sorted model with the AVL
// invariants (balance bytes, parent links, order) checked after every step.
#include "IndexTestFixture.h"

#include "base/Exceptions.h"
#include "dataset/DataSetErrors.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <tuple>

namespace {

// Walks the tree: parent links, balance bytes against the real heights, no subtree out of balance.
int CheckSubtree(const TAVLNode* N, const TAVLNode* Parent, std::string& Error, int& Count) {
  // Returns the height of the subtree (0 for an empty one) and adds one to Count for each node.
  // Only the first problem found is kept: every check also needs Error to be empty, so later
  // findings never overwrite it.
  if (!N) return 0;
  if (N->Parent != Parent && Error.empty()) Error = "parent link broken";
  const int L = CheckSubtree(N->Child[0], N, Error, Count);
  const int R = CheckSubtree(N->Child[1], N, Error, Count);
  // The balance byte stores right height minus left height, offset by abEq. For example, a node
  // with a left subtree of height 1 and a right one of height 2 must hold abEq + 1.
  if (N->Balance != R - L + abEq && Error.empty())
    Error = "balance byte " + std::to_string(N->Balance) + " for heights " + std::to_string(L) + "/" +
            std::to_string(R);
  // This is checked apart from the byte, because a byte can match heights that already differ by
  // two or more.
  if (std::abs(R - L) > 1 && Error.empty()) Error = "subtree out of balance";
  ++Count;
  return std::max(L, R) + 1;
}

// Empty string when the tree is a valid AVL tree holding RecordCount nodes.
std::string CheckAVL(const TMemIndexDescriptor& Index, int* Height = nullptr) {
  std::string Error;
  int Count = 0;
  // The root is checked against a null parent, so a root whose Parent is set counts as a broken
  // link.
  const int H = CheckSubtree(Index.Root, nullptr, Error, Count);
  if (Height) *Height = H;
  // The count is compared only when the shape is valid, so a structural error is not hidden by a
  // count message.
  if (Error.empty() && Count != Index.RecordCount)
    Error = "node count " + std::to_string(Count) + " but RecordCount " + std::to_string(Index.RecordCount);
  return Error;
}

// Key types with a generator over a small domain (so that keys repeat) and the order the index must
// keep, written independently of the index code.
template <class TValue, TMemAnyType KeyType, bool Left> struct TKeyCase {
  using Value = TValue;
  static constexpr TMemAnyType Type = KeyType;
  // When true, a new key equal to existing ones goes before them in index order (the model uses
  // lower_bound). When false, it goes after them (upper_bound).
  static constexpr bool EqualGoesLeft = Left;
};

struct TIntegerCase : TKeyCase<int32_t, mftInteger, false> {
  // There are 60 values from -30 to 29, so in a pool of 120 records equal keys are frequent.
  static Value Gen(std::mt19937& R) { return static_cast<int32_t>(R() % 60) - 30; }
  static bool Less(Value A, Value B) { return A < B; }
};
// Few repeats: trees of several hundred nodes.
struct TWideIntegerCase : TKeyCase<int32_t, mftInteger, false> {
  // There are 3000 values from -1500 to 1499, so repeats are rare and the tree grows large.
  static Value Gen(std::mt19937& R) { return static_cast<int32_t>(R() % 3000) - 1500; }
  static bool Less(Value A, Value B) { return A < B; }
};
struct TInt64Case : TKeyCase<int64_t, mftInt64, false> {
  // Multiplying by 2^32 + 1 puts the small value into both 32-bit halves, so keys differ in the
  // high word as well as the low one.
  static Value Gen(std::mt19937& R) { return (static_cast<int64_t>(R() % 60) - 30) * 0x100000001LL; }
  static bool Less(Value A, Value B) { return A < B; }
};
struct TCurrencyCase : TKeyCase<int64_t, mftCurrency, false> {
  static Value Gen(std::mt19937& R) { return (static_cast<int64_t>(R() % 60) - 30) * 2500; }
  static bool Less(Value A, Value B) { return A < B; }
};
struct TSingleCase : TKeyCase<float, mftSingle, false> {
  // Quarter steps are exact in float, so equal keys compare exactly equal.
  static Value Gen(std::mt19937& R) { return static_cast<float>(static_cast<int>(R() % 60) - 30) * 0.25f; }
  static bool Less(Value A, Value B) { return A < B; }
};
struct TDoubleCase : TKeyCase<double, mftDouble, false> {
  static Value Gen(std::mt19937& R) {
    // K runs from -30 to 30. The extra value 30 becomes -0.0, which Less treats as the same key as
    // K == 0. In unique trees the second of the two is therefore refused.
    const int K = static_cast<int>(R() % 61) - 30;
    return K == 30 ? -0.0 : K * 0.5; // -0.0 and 0.0 are one key in order
  }
  static bool Less(Value A, Value B) { return A < B; }
};
struct TWordCase : TKeyCase<uint16_t, mftWord, false> {
  static Value Gen(std::mt19937& R) { return static_cast<uint16_t>(R() % 60 * 1111); }
  static bool Less(Value A, Value B) { return A < B; }
};
struct TByteCase : TKeyCase<uint8_t, mftByte, false> {
  // The largest value is 59 * 4 = 236, which still fits in a byte.
  static Value Gen(std::mt19937& R) { return static_cast<uint8_t>(R() % 60 * 4); }
  static bool Less(Value A, Value B) { return A < B; }
};
struct TGUIDCase : TKeyCase<TGUID, mftGUID, true> {
  static Value Gen(std::mt19937& R) {
    // Six random bits pick one of 64 GUIDs. Each field takes a value on one side or the other of
    // its top bit, so an order that treated the fields differently would disagree with Less.
    static constexpr uint32_t D1s[] = {1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const uint32_t Bits = R() % 64;
    TGUID G{D1s[Bits & 3], static_cast<uint16_t>((Bits >> 2 & 1) ? 0x8000 : 1), 7, {}};
    G.D3 = static_cast<uint16_t>((Bits >> 3 & 1) ? 0xFFFF : 2);
    G.D4[0] = static_cast<uint8_t>((Bits >> 4 & 1) ? 0xFF : 0x01);
    G.D4[7] = static_cast<uint8_t>((Bits >> 5 & 1) ? 0x80 : 0x7F);
    return G;
  }
  static bool Less(const Value& A, const Value& B) {
    // D1, D2 and D3 are compared in that order, and the eight D4 bytes break ties
    // lexicographically.
    return std::tie(A.D1, A.D2, A.D3) < std::tie(B.D1, B.D2, B.D3) ||
           (std::tie(A.D1, A.D2, A.D3) == std::tie(B.D1, B.D2, B.D3) &&
            std::lexicographical_compare(A.D4, A.D4 + 8, B.D4, B.D4 + 8));
  }
};
struct TAnsiCase : TKeyCase<AnsiString, mftAnsiString, true> {
  static Value Gen(std::mt19937& R) {
    // The alphabet includes a byte above 0x7F and an embedded zero, and the lengths are 0 to 3.
    // This tests unsigned byte order, prefixes and the empty string.
    static constexpr char Alphabet[] = {'a', 'B', '\xE9', '\0'};
    // The length is drawn first and each character after it, so the sequence of R() calls stays
    // fixed for a given seed.
    AnsiString S(R() % 4, 'a');
    for (char& C : S)
      C = Alphabet[R() % 4];
    return S;
  }
  static bool Less(const Value& A, const Value& B) {
    // Bytes are compared as unsigned, so 0xE9 sorts after ASCII, and a proper prefix sorts before
    // the longer string.
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                        [](char X, char Y) { return uint8_t(X) < uint8_t(Y); });
  }
};
struct TUnicodeCase : TKeyCase<UnicodeString, mftUnicodeString, true> {
  static Value Gen(std::mt19937& R) {
    // U+FFFF is included as the largest code unit.
    static constexpr char16_t Alphabet[] = {u'a', u'B', u'\u00E9', u'\uFFFF'};
    UnicodeString S(R() % 4, u'a');
    for (char16_t& C : S)
      C = Alphabet[R() % 4];
    return S;
  }
  static bool Less(const Value& A, const Value& B) { return A < B; }
};

template <class TCase> class OrderedIndexTyped : public ::testing::Test {};
using TKeyCases = ::testing::Types<TIntegerCase, TInt64Case, TCurrencyCase, TSingleCase, TDoubleCase,
                                   TWordCase, TByteCase, TGUIDCase, TAnsiCase, TUnicodeCase>;
// Every test in the suite runs once per case in TKeyCases.
TYPED_TEST_SUITE(OrderedIndexTyped, TKeyCases);

template <class TCase> bool Same(const typename TCase::Value& A, const typename TCase::Value& B) {
  // Two keys are the same when neither orders before the other, which is the index's idea of a
  // duplicate.
  return !TCase::Less(A, B) && !TCase::Less(B, A);
}

// Each step picks a random pool record. Seven times in ten it gets a fresh key, otherwise it is
// set to null. After each step the tree shape, both walks and three random searches are checked
// against a sorted vector model.
template <class TCase>
void RunTreeAgainstModel(TMemIndexType Kind, uint32_t Seed, int PoolSize = 120, int Steps = 3000) {
  using TValue = typename TCase::Value;
  using TEntry = std::pair<TValue, TMemRecord*>;
  const bool Unique = Kind == mitOrderedUnique;
  std::mt19937 R(Seed);
  TRawTable<TValue> T(Kind, TCase::Type);
  std::vector<TMemRecord*> Pool;
  for (int I = 0; I < PoolSize; ++I)
    Pool.push_back(T.NewRecord());
  // Holds (key, record) pairs in exactly the order the index must list them. Each record appears
  // at most once.
  std::vector<TEntry> Model; // index order
  auto KeyLess = [](const TEntry& E, const TValue& V) { return TCase::Less(E.first, V); };
  auto LessKey = [](const TValue& V, const TEntry& E) { return TCase::Less(V, E.first); };
  // Inserts at the edge of the run of equal keys that EqualGoesLeft selects. For keys 3,5,5,7 and
  // a new 5, a left-placing type lands before the first 5 and a right-placing type after the last
  // 5.
  auto Insert = [&](const TValue& V, TMemRecord* Rec) {
    auto Pos = TCase::EqualGoesLeft ? std::lower_bound(Model.begin(), Model.end(), V, KeyLess)
                                    : std::upper_bound(Model.begin(), Model.end(), V, LessKey);
    Model.insert(Pos, {V, Rec});
  };

  for (int Step = 1; Step <= Steps; ++Step) {
    TMemRecord* Rec = Pool[R() % Pool.size()];
    // This is the record's current model entry, or end() when the record is null and outside the
    // index.
    auto Own = std::find_if(Model.begin(), Model.end(), [&](const TEntry& E) { return E.second == Rec; });
    if (R() % 10 < 7) {
      const TValue V = TCase::Gen(R);
      // The old entry is removed before the duplicate test, so setting a record to its own key is
      // not a duplicate of itself.
      std::optional<TValue> Old;
      if (Own != Model.end()) {
        Old = Own->first;
        Model.erase(Own);
      }
      const bool Duplicate = Unique && std::any_of(Model.begin(), Model.end(),
                                                   [&](const TEntry& E) { return Same<TCase>(E.first, V); });
      // SetKey reports false exactly when a unique tree refuses the key.
      ASSERT_EQ(T.SetKey(Rec, V), !Duplicate) << "step " << Step;
      if (Duplicate) {
        // A refused record keeps its old key in the index, so the model puts it back. In a unique
        // tree there are no equal keys, so Insert restores its exact position.
        if (Old) Insert(*Old, Rec);
      } else {
        Insert(V, Rec);
      }
    } else {
      // A null key takes the record out of the index.
      T.SetNull(Rec);
      if (Own != Model.end()) Model.erase(Own);
    }

    const std::string Error = CheckAVL(T.Index);
    ASSERT_EQ(Error, "") << "step " << Step;
    std::vector<TMemRecord*> Expected;
    for (const TEntry& E : Model)
      Expected.push_back(E.second);
    // Both walks must yield the same sequence, in forward order, as the model.
    ASSERT_EQ(T.Forward(), Expected) << "step " << Step;
    ASSERT_EQ(T.Backward(), Expected) << "step " << Step;
    for (int Probe = 0; Probe < 3; ++Probe) {
      const TValue V = TCase::Gen(R);
      // Lo..Hi is the run of keys equal to V. For model keys 3,5,5,7 and V = 6, the run is empty:
      // point query gives null, nearest-next gives 7 and nearest-previous gives the last 5.
      auto Lo = std::lower_bound(Model.begin(), Model.end(), V, KeyLess);
      auto Hi = std::upper_bound(Model.begin(), Model.end(), V, LessKey);
      // A point query must return the first equal record in index order.
      TMemRecord* Point = Lo != Hi ? Lo->second : nullptr;
      TMemRecord* Next = Lo != Model.end() ? Lo->second : nullptr;
      // Nearest-previous is the last entry with a key of at most V.
      TMemRecord* Previous = Hi != Model.begin() ? std::prev(Hi)->second : nullptr;
      ASSERT_EQ(T.Find(V, msfPointQuery), Point) << "step " << Step;
      ASSERT_EQ(T.Find(V, msfNearestNext), Next) << "step " << Step;
      ASSERT_EQ(T.Find(V, msfNearestPrevious), Previous) << "step " << Step;
    }
  }
}

// Records are added in this order: High, Equal, Equal, Low, Equal. The equal records are returned
// in creation order.
template <class TValue>
std::vector<TMemRecord*> AddThreeEqual(TRawTable<TValue>& T, const TValue& Low, const TValue& Equal,
                                       const TValue& High) {
  // A smaller and a larger key around the run, added between its members.
  std::vector<TMemRecord*> Run;
  EXPECT_TRUE(T.SetKey(T.NewRecord(), High));
  for (int I = 0; I < 3; ++I) {
    Run.push_back(T.NewRecord());
    EXPECT_TRUE(T.SetKey(Run.back(), Equal));
    // Low is added after the second equal member, so the third one is placed while both neighbours
    // exist.
    if (I == 1) {
      EXPECT_TRUE(T.SetKey(T.NewRecord(), Low));
    }
  }
  return Run;
}

// The records of the equal run, in index order.
template <class TValue>
std::vector<TMemRecord*> RunInIndexOrder(TRawTable<TValue>& T, const std::vector<TMemRecord*>& Run) {
  // Keeps only the run's records, in the order the forward walk meets them.
  std::vector<TMemRecord*> R;
  for (TMemRecord* Rec : T.Forward())
    if (std::find(Run.begin(), Run.end(), Rec) != Run.end()) R.push_back(Rec);
  return R;
}

template <class TValue>
void ExpectEqualRunOrder(TMemAnyType Type, const TValue& Low, const TValue& Equal, const TValue& High,
                         bool Reversed) {
  TRawTable<TValue> T(mitOrderedNonUnique, Type);
  std::vector<TMemRecord*> Run = AddThreeEqual(T, Low, Equal, High);
  // Left-placing types list the newest equal record first, so the expected run is the reverse of
  // creation order.
  if (Reversed) std::reverse(Run.begin(), Run.end());
  EXPECT_EQ(RunInIndexOrder(T, Run), Run) << MemFieldTypeName(Type);
  // The two neighbours plus the three equal records make five.
  EXPECT_EQ(T.Forward().size(), 5u);
  // The outer keys must be the tree's ends, so the equal run sits between them.
  EXPECT_EQ(T.Value(T.Index.FirstFunction(T.Index)), Low);
  EXPECT_EQ(T.Value(T.Index.LastFunction(T.Index)), High);
  EXPECT_EQ(CheckAVL(T.Index), "");
}

} // namespace

TYPED_TEST(OrderedIndexTyped, UniqueTreeAgreesWithASortedModel) {
  // Fixed seeds make each run repeatable.
  RunTreeAgainstModel<TypeParam>(mitOrderedUnique, 11);
}

TYPED_TEST(OrderedIndexTyped, NonUniqueTreeAgreesWithASortedModel) {
  RunTreeAgainstModel<TypeParam>(mitOrderedNonUnique, 12);
}

TEST(OrderedIndex, LargeTreesAgreeWithASortedModel) {
  // A pool of 600 records with 4000 steps over 3000 key values lets trees reach several hundred
  // nodes.
  RunTreeAgainstModel<TWideIntegerCase>(mitOrderedUnique, 13, 600, 4000);
  RunTreeAgainstModel<TWideIntegerCase>(mitOrderedNonUnique, 14, 600, 4000);
}

TEST(OrderedIndex, EqualKeysFollowEarlierOnesForNumbersAndPrecedeThemForStringsAndGUIDs) {
  ExpectEqualRunOrder<int32_t>(mftInteger, -4, 5, 9, false);
  ExpectEqualRunOrder<int64_t>(mftInt64, -4, 5, 9, false);
  ExpectEqualRunOrder<float>(mftSingle, -4, 5, 9, false);
  ExpectEqualRunOrder<double>(mftDouble, -4, 5, 9, false);
  ExpectEqualRunOrder<int64_t>(mftCurrency, -40000, 50000, 90000, false);
  ExpectEqualRunOrder<uint16_t>(mftWord, 4, 5, 9, false);
  ExpectEqualRunOrder<uint8_t>(mftByte, 4, 5, 9, false);
  ExpectEqualRunOrder<AnsiString>(mftAnsiString, "a", "b", "c", true);
  ExpectEqualRunOrder<UnicodeString>(mftUnicodeString, u"a", u"b", u"c", true);
  // Aggregate initialisation sets only D1 and zeroes the other fields.
  ExpectEqualRunOrder<TGUID>(mftGUID, TGUID{1}, TGUID{5}, TGUID{9}, true);
}

TEST(OrderedIndex, NonUniqueSearchesFindTheEndsOfAnEqualRun) {
  TRawTable<int32_t> T(mitOrderedNonUnique, mftInteger);
  std::vector<TMemRecord*> R;
  // The records are stored in R by position, so the keys are R[0] = 3, R[1..3] = 5 and R[4] = 7.
  for (int32_t K : {3, 5, 5, 5, 7}) {
    R.push_back(T.NewRecord());
    ASSERT_TRUE(T.SetKey(R.back(), K));
  }
  // Integers place later equal keys after earlier ones, so R[1] starts the run of fives and R[3]
  // ends it. A point query and nearest-next give R[1], and nearest-previous gives R[3].
  struct {
    int32_t Key;
    TMemSearchMethod Method;
    int Expected; // position in R, -1 for none
  } const Cases[] = {
      {5, msfPointQuery, 1},      {5, msfNearestPrevious, 3}, {5, msfNearestNext, 1},
      {4, msfNearestNext, 1},     {6, msfNearestPrevious, 3}, {4, msfPointQuery, -1},
      {3, msfPointQuery, 0},      {8, msfNearestNext, -1},    {2, msfNearestPrevious, -1},
      {8, msfNearestPrevious, 4}, {2, msfNearestNext, 0},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(T.Find(C.Key, C.Method), C.Expected < 0 ? nullptr : R[static_cast<size_t>(C.Expected)])
        << C.Key << " method " << int(C.Method);

  // Strings put later equal records first: the point query finds the newest, nearest-previous the oldest.
  TRawTable<AnsiString> S(mitOrderedNonUnique, mftAnsiString);
  std::vector<TMemRecord*> Run;
  for (int I = 0; I < 3; ++I) {
    Run.push_back(S.NewRecord());
    ASSERT_TRUE(S.SetKey(Run.back(), "b"));
  }
  EXPECT_EQ(S.Find("b", msfPointQuery), Run[2]);
  EXPECT_EQ(S.Find("b", msfNearestNext), Run[2]);
  EXPECT_EQ(S.Find("b", msfNearestPrevious), Run[0]);
}

TEST(OrderedIndex, UniqueSearchesReturnTheKeyOrItsNeighbour) {
  TRawTable<int32_t> T(mitOrderedUnique, mftInteger);
  TMemRecord* R10 = T.NewRecord();
  TMemRecord* R20 = T.NewRecord();
  TMemRecord* R30 = T.NewRecord();
  // Keys go in out of order (20, then 10, then 30), so the tree must reorder them.
  ASSERT_TRUE(T.SetKey(R20, 20));
  ASSERT_TRUE(T.SetKey(R10, 10));
  ASSERT_TRUE(T.SetKey(R30, 30));
  // A fresh record cannot take 20 in a unique tree.
  EXPECT_FALSE(T.SetKey(T.NewRecord(), 20));
  struct {
    int32_t Key;
    TMemSearchMethod Method;
    TMemRecord* Expected;
  } const Cases[] = {
      {20, msfPointQuery, R20},      {25, msfPointQuery, nullptr},     {25, msfNearestNext, R30},
      {35, msfNearestNext, nullptr}, {5, msfNearestNext, R10},         {20, msfNearestNext, R20},
      {25, msfNearestPrevious, R20}, {5, msfNearestPrevious, nullptr}, {20, msfNearestPrevious, R20},
      {35, msfNearestPrevious, R30}, {15, msfNearestPrevious, R10},    {15, msfNearestNext, R20},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(T.Find(C.Key, C.Method), C.Expected) << C.Key << " method " << int(C.Method);
}

TEST(OrderedIndex, EmptyTreeFindsNothing) {
  TRawTable<int32_t> T(mitOrderedUnique, mftInteger);
  for (TMemSearchMethod M : {msfPointQuery, msfNearestNext, msfNearestPrevious})
    EXPECT_EQ(T.Find(1, M), nullptr);
  // Both ends of an empty tree are null.
  EXPECT_EQ(T.Index.FirstFunction(T.Index), nullptr);
  EXPECT_EQ(T.Index.LastFunction(T.Index), nullptr);
}

TEST(OrderedIndex, AscendingInsertionsAndRandomRemovalsStayBalanced) {
  TRawTable<int32_t> T(mitOrderedUnique, mftInteger);
  std::vector<TMemRecord*> Recs;
  // Ascending keys make every insertion a rightmost one, which would degenerate an unbalanced
  // tree.
  for (int32_t K = 0; K < 2000; ++K) {
    Recs.push_back(T.NewRecord());
    ASSERT_TRUE(T.SetKey(Recs.back(), K));
    int Height = 0;
    ASSERT_EQ(CheckAVL(T.Index, &Height), "") << K;
    // After K + 1 nodes, an AVL tree's height stays under about 1.44 * log2(n + 2), and here n + 2
    // is K + 3. At K = 1999 the limit is about 15.9.
    ASSERT_LE(Height, 1.45 * std::log2(K + 3)) << K;
  }
  EXPECT_EQ(T.Forward(), Recs);
  std::mt19937 R(5);
  // Seed 5 fixes the random removal order.
  std::shuffle(Recs.begin(), Recs.end(), R);
  for (size_t I = 0; I < Recs.size(); ++I) {
    // Destroying a record takes it out of the index, and the tree is checked after each removal.
    T.Destroy(Recs[I]);
    ASSERT_EQ(CheckAVL(T.Index), "") << I;
  }
  EXPECT_EQ(T.Index.Root, nullptr);
}

TEST(OrderedIndex, DeletingARecordOutsideTheTreeChangesNothing) {
  TRawTable<int32_t> T(mitOrderedNonUnique, mftInteger);
  TMemRecord* A = T.NewRecord();
  TMemRecord* B = T.NewRecord();
  ASSERT_TRUE(T.SetKey(A, 1));
  // B never had a key, so removing it must leave the tree and the count untouched.
  T.Index.DeleteFunction(T.Index, B);
  EXPECT_EQ(T.Index.RecordCount, 1);
  EXPECT_EQ(T.Forward(), std::vector<TMemRecord*>{A});
  T.SetNull(A);
  // A already left the index through SetNull, so this removal must be a no-op.
  T.Index.DeleteFunction(T.Index, A); // a second removal
  EXPECT_EQ(T.Index.RecordCount, 0);
  EXPECT_EQ(T.Index.Root, nullptr);
}

TEST(OrderedIndex, ClearEmptiesTheTree) {
  TRawTable<int32_t> T(mitOrderedUnique, mftInteger);
  for (int32_t K = 0; K < 50; ++K)
    ASSERT_TRUE(T.SetKey(T.NewRecord(), K));
  // ClearAll must leave an empty root and a zero count, and the tree must still accept insertions
  // afterwards.
  T.ClearAll();
  EXPECT_EQ(T.Index.RecordCount, 0);
  EXPECT_EQ(T.Index.Root, nullptr);
  TMemRecord* Rec = T.NewRecord();
  ASSERT_TRUE(T.SetKey(Rec, 7));
  EXPECT_EQ(T.Forward(), std::vector<TMemRecord*>{Rec});
}

TEST(OrderedIndex, AnsiBufferSearchComparesBytesUnsignedThenLength) {
  // Buffer search must behave the same in unique and non-unique trees.
  for (TMemIndexType Kind : {mitOrderedUnique, mitOrderedNonUnique}) {
    TRawTable<AnsiString> T(Kind, mftAnsiString);
    TMemRecord* Ab = T.NewRecord();
    TMemRecord* Abc = T.NewRecord();
    TMemRecord* High = T.NewRecord();
    ASSERT_TRUE(T.SetKey(Ab, "ab"));
    ASSERT_TRUE(T.SetKey(Abc, "abc"));
    ASSERT_TRUE(T.SetKey(High, "\xE9"));
    // Passes raw bytes with an explicit length, so no terminator is involved and embedded zeros
    // count.
    auto Buf = [&](std::string_view S, TMemSearchMethod M) {
      return T.Index.FindBufFunction(T.Index, reinterpret_cast<const uint8_t*>(S.data()),
                                     static_cast<int32_t>(S.size()), M);
    };
    EXPECT_EQ(Buf("ab", msfPointQuery), Ab);
    // "abcd" is longer than every key, so there is no exact match.
    EXPECT_EQ(Buf("abcd", msfPointQuery), nullptr);
    EXPECT_EQ(Buf("abb", msfNearestNext), Abc);
    // "abd" falls between "abc" and "\xE9", so the previous key is Abc and the next is High.
    EXPECT_EQ(Buf("abd", msfNearestPrevious), Abc);
    EXPECT_EQ(Buf("abd", msfNearestNext), High) << "0xE9 sorts after ASCII";
    EXPECT_EQ(Buf("a", msfNearestNext), Ab) << "the shorter string first";
    // A trailing zero byte makes the buffer three bytes long, so it sorts after "ab" and before
    // "abc".
    EXPECT_EQ(Buf(std::string_view("ab\0", 3), msfNearestPrevious), Ab);
    // The empty buffer sorts before every key.
    EXPECT_EQ(Buf("", msfNearestNext), Ab);
  }
}

TEST(OrderedIndex, BufferSearchOnOtherKeyTypesIsRefused) {
  TRawTable<UnicodeString> T(mitOrderedUnique, mftUnicodeString);
  const uint8_t Buf[] = {'a'};
  try {
    // In this tree the Unicode key type makes buffer lookup throw instead of searching.
    T.Index.FindBufFunction(T.Index, Buf, 1, msfPointQuery);
    FAIL() << "no error";
  } catch (const EDatasetException& E) {
    EXPECT_EQ(E.Message(), u"FindByBuffer not supported.");
  }
}

TEST(OrderedIndex, MultiFieldIndexCannotBeFilled) {
  // A descriptor is built by hand with two field indexes and no field type, as a multi-field index
  // has.
  TMemIndexDescriptor Index;
  Index.IndexType = mitOrderedUnique;
  Index.IndexFieldType = mftNone;
  Index.FieldIndexes = {0, 1};
  InitIndexFunctions(Index);
  const int32_t Key = 1;
  try {
    // The insertion fails with an assertion before anything is stored, so the count stays 0 and
    // searches still return null.
    Index.AddFunction(Index, nullptr, &Key);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.what()).find("NOT CORRECTLY IMPLEMENTED YET"), std::string::npos) << E.what();
  }
  EXPECT_EQ(Index.RecordCount, 0);
  EXPECT_EQ(Index.FindFunction(Index, &Key, msfNearestNext), nullptr);
  EXPECT_EQ(Index.FirstFunction(Index), nullptr);
}

TEST(IndexKinds, NodeSizesAndAllowedFieldTypes) {
  // Static kinds report no per-record node, while the hash and tree kinds report the size of their
  // node structs.
  EXPECT_EQ(MemIndexNodeSize(mitUnorderedUnique), static_cast<int32_t>(sizeof(THashNode)));
  EXPECT_EQ(MemIndexNodeSize(mitOrderedUnique), static_cast<int32_t>(sizeof(TAVLNode)));
  EXPECT_EQ(MemIndexNodeSize(mitOrderedNonUnique), static_cast<int32_t>(sizeof(TAVLNode)));
  EXPECT_EQ(MemIndexNodeSize(mitOrderedUniqueStatic), 0);
  EXPECT_EQ(MemIndexNodeSize(mitOrderedNonUniqueStatic), 0);
  // Walks every field type from mftInteger to mftByte. Booleans are allowed in no index, GUIDs in
  // no static index, and mitNone allows nothing.
  for (int T = mftInteger; T <= mftByte; ++T) {
    const auto FieldType = static_cast<TMemFieldType>(T);
    const bool Bool = FieldType == mftBoolean, Guid = FieldType == mftGUID;
    EXPECT_EQ(MemIndexTypeAllowed(mitNone, FieldType), false);
    EXPECT_EQ(MemIndexTypeAllowed(mitUnorderedUnique, FieldType), !Bool) << T;
    EXPECT_EQ(MemIndexTypeAllowed(mitOrderedUnique, FieldType), !Bool) << T;
    EXPECT_EQ(MemIndexTypeAllowed(mitOrderedNonUnique, FieldType), !Bool) << T;
    EXPECT_EQ(MemIndexTypeAllowed(mitOrderedUniqueStatic, FieldType), !Bool && !Guid) << T;
    EXPECT_EQ(MemIndexTypeAllowed(mitOrderedNonUniqueStatic, FieldType), !Bool && !Guid) << T;
  }
}
