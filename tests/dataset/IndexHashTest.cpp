// Hash indexes: the stored hash of every key type, equality rules, byte tables, growth and shrinking,
// buffer lookups, and a long randomized run against a std::map.
#include "IndexTestFixture.h"

#include "base/Exceptions.h"
#include "base/Hash.h"
#include "dataset/DataSetErrors.h"

#include <bit>
#include <map>
#include <random>
#include <unordered_map>

namespace {

// Reads the hash the index saved in a record's node. NodeOf gives the node inside the record
// block, and the cast only makes sense for a hash-kind index after the record was added.
template <class TValue> uint32_t StoredHash(TRawTable<TValue>& T, TMemRecord* Rec) {
  return reinterpret_cast<THashNode*>(T.Index.NodeOf(Rec))->Hash;
}

// Builds a one-record unique hash table of the given key type, keys the record and reads back the
// saved hash. The table and its record are freed on return, so each call starts from an empty
// index.
template <class TValue> uint32_t HashOf(TMemAnyType Type, const TValue& V) {
  TRawTable<TValue> T(mitUnorderedUnique, Type);
  TMemRecord* Rec = T.NewRecord();
  EXPECT_TRUE(T.SetKey(Rec, V));
  return StoredHash(T, Rec);
}

// HashAndMask is the bucket count minus one and is the mask that picks a hash's bucket, so a new
// table's 255 gives 256 buckets.
int32_t Buckets(const TMemIndexDescriptor& I) {
  return I.HashAndMask + 1;
}

} // namespace

// Expected values computed independently from the hash rules (and MurmurHash3 x86/32, seed 0).
TEST(HashIndex, StoredHashOfEachKeyTypeFollowsItsRule) {
  EXPECT_EQ(HashOf<int32_t>(mftInteger, 0x12345678), 0x12a83908u);
  EXPECT_EQ(HashOf<int32_t>(mftInteger, -1), 0xf81ff81fu);
  EXPECT_EQ(HashOf<float>(mftSingle, 1.0f), 0x3e840f07u);
  EXPECT_EQ(HashOf<int64_t>(mftInt64, 0x0102030405060708), 0x2430b690u);
  EXPECT_EQ(HashOf<int64_t>(mftInt64, -2), 0x001f07deu);
  EXPECT_EQ(HashOf<double>(mftDouble, 1.0), 0x3ff7fe00u);
  EXPECT_EQ(HashOf<double>(mftDouble, -0.0), 0x80100000u);
  EXPECT_EQ(HashOf<int64_t>(mftCurrency, 123456), 0x0001ea7eu);
  const TGUID G{0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
  EXPECT_EQ(HashOf<TGUID>(mftGUID, G), 0x444c8880u);
  EXPECT_EQ(HashOf<uint16_t>(mftWord, 0xFFFF), 0x1001eu);
  EXPECT_EQ(HashOf<uint16_t>(mftWord, 0x1234), 0x1236u);
  EXPECT_EQ(HashOf<uint8_t>(mftByte, 200), 200u);
  EXPECT_EQ(HashOf<AnsiString>(mftAnsiString, "hello"), 0x248bfa47u);
  EXPECT_EQ(HashOf<AnsiString>(mftAnsiString, "\xE9t\xE9"), 0x2b5e8427u);
  EXPECT_EQ(HashOf<AnsiString>(mftAnsiString, ""), 0u);
  EXPECT_EQ(HashOf<UnicodeString>(mftUnicodeString, u"hi"), 0xbb04ea27u);
  EXPECT_EQ(HashOf<UnicodeString>(mftUnicodeString, u"\u20AC5"), 0x58a5cd0bu);
}

TEST(HashIndex, NodeSitsInTheBucketOfItsHash) {
  TRawTable<int32_t> T(mitUnorderedUnique, mftInteger);
  TMemRecord* Rec = T.NewRecord();
  ASSERT_TRUE(T.SetKey(Rec, 0x12345678));
  // A new table has 256 buckets, so the key whose hash is asserted above as 0x12a83908 lands in
  // bucket 0x12a83908 & 255 = 8. Its node, being the only one, heads that chain.
  EXPECT_EQ(T.Index.HashTable[0x12a83908u & 255], reinterpret_cast<THashNode*>(T.Index.NodeOf(Rec)));
}

// Both signed zeros are taken as separate keys. A NaN, which is unequal to itself under
// floating-point ==, is still found and then refused a second time, so keys are matched by their
// stored bytes.
TEST(HashIndex, EqualityIsByRawBytes) {
  TRawTable<double> T(mitUnorderedUnique, mftDouble);
  TMemRecord* Plus = T.NewRecord();
  TMemRecord* Minus = T.NewRecord();
  ASSERT_TRUE(T.SetKey(Plus, 0.0));
  EXPECT_TRUE(T.SetKey(Minus, -0.0)) << "+0.0 and -0.0 are different keys";
  EXPECT_EQ(T.Find(0.0, msfPointQuery), Plus);
  EXPECT_EQ(T.Find(-0.0, msfPointQuery), Minus);
  const double NaN = std::bit_cast<double>(uint64_t(0x7FF8000000000001));
  TMemRecord* N = T.NewRecord();
  ASSERT_TRUE(T.SetKey(N, NaN));
  EXPECT_EQ(T.Find(NaN, msfPointQuery), N);
  EXPECT_FALSE(T.SetKey(T.NewRecord(), NaN));
}

TEST(HashIndex, DuplicateKeyIsRefusedAndLeavesIndexUnchanged) {
  TRawTable<UnicodeString> T(mitUnorderedUnique, mftUnicodeString);
  TMemRecord* A = T.NewRecord();
  TMemRecord* B = T.NewRecord();
  ASSERT_TRUE(T.SetKey(A, u"x"));
  ASSERT_TRUE(T.SetKey(B, u"y"));
  // SetKey takes B out under "y" before trying "x". On refusal the fixture re-adds it under "y",
  // so the count of 2 and the lookups below show the restore left the index whole.
  EXPECT_FALSE(T.SetKey(B, u"x"));
  EXPECT_EQ(T.Index.RecordCount, 2);
  EXPECT_EQ(T.Find(u"x", msfPointQuery), A);
  EXPECT_EQ(T.Find(u"y", msfPointQuery), B);
  EXPECT_EQ(T.Find(u"X", msfPointQuery), nullptr);
  EXPECT_EQ(T.Find(u"", msfPointQuery), nullptr);
  // The record leaves the index before it is added again, so its own key never counts as a
  // duplicate.
  EXPECT_TRUE(T.SetKey(B, u"y")) << "re-setting a record's own key";
}

TEST(HashIndex, EverySearchMethodIsAnExactLookup) {
  TRawTable<int32_t> T(mitUnorderedUnique, mftInteger);
  TMemRecord* Rec = T.NewRecord();
  ASSERT_TRUE(T.SetKey(Rec, 10));
  // A hash index keeps no order, so nearest-next and nearest-previous act as exact matches, and
  // the neighbouring keys 9 and 11 miss under every method.
  for (TMemSearchMethod M : {msfPointQuery, msfNearestNext, msfNearestPrevious}) {
    EXPECT_EQ(T.Find(10, M), Rec);
    EXPECT_EQ(T.Find(9, M), nullptr);
    EXPECT_EQ(T.Find(11, M), nullptr);
  }
}

TEST(HashIndex, ByteKeysFillTheDirectTableWithoutGrowing) {
  TRawTable<uint8_t> T(mitUnorderedUnique, mftByte);
  std::vector<TMemRecord*> Recs;
  // Keys go in from 255 down to 0. A byte's saved hash is the byte itself (200 gives 200 above),
  // so each key gets its own bucket.
  for (int B = 255; B >= 0; --B) {
    Recs.push_back(T.NewRecord());
    ASSERT_TRUE(T.SetKey(Recs.back(), static_cast<uint8_t>(B)));
  }
  EXPECT_EQ(T.Index.RecordCount, 256);
  // Unlike the integer table, which doubles once 256 records meet 256 buckets, the byte table
  // stays at 256 buckets on this 257th add.
  EXPECT_FALSE(T.SetKey(T.NewRecord(), 7)) << "an occupied bucket is a duplicate";
  EXPECT_EQ(Buckets(T.Index), 256);
  for (int B = 0; B < 256; ++B) {
    // Recs was filled from key 255 downward, so key B sits at position 255 - B: key 0 is
    // Recs[255].
    TMemRecord* Rec = Recs[static_cast<size_t>(255 - B)];
    EXPECT_EQ(T.Index.HashTable[static_cast<size_t>(B)], reinterpret_cast<THashNode*>(T.Index.NodeOf(Rec)));
    EXPECT_EQ(T.Find(static_cast<uint8_t>(B), msfNearestNext), Rec);
  }
  // SetNull removes each record from the index without freeing it, and the emptied table keeps its
  // buckets.
  for (TMemRecord* Rec : Recs)
    T.SetNull(Rec);
  EXPECT_EQ(T.Index.RecordCount, 0);
  EXPECT_EQ(Buckets(T.Index), 256);
  EXPECT_EQ(T.Find(7, msfPointQuery), nullptr);
}

TEST(HashIndex, GrowsTo512BucketsOnThe257thRecord) {
  TRawTable<int32_t> T(mitUnorderedUnique, mftInteger);
  EXPECT_EQ(T.Index.MinimumSize, 256);
  EXPECT_EQ(Buckets(T.Index), 256);
  for (int32_t K = 0; K < 256; ++K)
    ASSERT_TRUE(T.SetKey(T.NewRecord(), K));
  EXPECT_EQ(Buckets(T.Index), 256);
  // The 257th add finds the count, 256, at least equal to the bucket count and doubles to 512
  // first. GrowSize follows the bucket count.
  ASSERT_TRUE(T.SetKey(T.NewRecord(), 256));
  EXPECT_EQ(Buckets(T.Index), 512);
  EXPECT_EQ(T.Index.GrowSize, 512);
  for (int32_t K = 0; K <= 256; ++K)
    EXPECT_NE(T.Find(K, msfPointQuery), nullptr) << K;
}

TEST(HashIndex, TablesUpTo1024BucketsNeverShrink) {
  // These record counts leave 256, 512 and 1024 buckets. The shrink threshold is -1 while a
  // quarter of the bucket count is 256 or less (1024 / 4 = 256), so emptying any of them shrinks
  // nothing.
  for (int32_t Records : {100, 257, 513}) {
    TRawTable<int32_t> T(mitUnorderedUnique, mftInteger);
    for (int32_t K = 0; K < Records; ++K)
      ASSERT_TRUE(T.SetKey(T.NewRecord(), K));
    const int32_t Grown = Buckets(T.Index);
    EXPECT_EQ(T.Index.ShrinkSize, -1) << Grown;
    while (!T.List.empty())
      T.Destroy(T.List.back());
    EXPECT_EQ(T.Index.RecordCount, 0);
    EXPECT_EQ(Buckets(T.Index), Grown);
  }
}

TEST(HashIndex, A2048BucketTableShrinksTo512BelowCount512) {
  TRawTable<int32_t> T(mitUnorderedUnique, mftInteger);
  // The 1025th add meets 1024 buckets and doubles to 2048, whose threshold is 2048 / 4 = 512.
  for (int32_t K = 0; K < 1025; ++K)
    ASSERT_TRUE(T.SetKey(T.NewRecord(), K * 7));
  ASSERT_EQ(Buckets(T.Index), 2048);
  EXPECT_EQ(T.Index.ShrinkSize, 512);
  // Stops at 512 records, which is not below the threshold of 512.
  while (T.Index.RecordCount > 512)
    T.Destroy(T.List.back());
  EXPECT_EQ(Buckets(T.Index), 2048);
  // At 511 the count falls below 512, and the table goes straight to the 512-bucket threshold, not
  // to a halved 1024. A quarter of 512 is 128, so the threshold turns off.
  T.Destroy(T.List.back());
  EXPECT_EQ(T.Index.RecordCount, 511);
  EXPECT_EQ(Buckets(T.Index), 512);
  EXPECT_EQ(T.Index.ShrinkSize, -1);
  for (TMemRecord* Rec : T.List)
    EXPECT_EQ(T.Find(T.Value(Rec), msfPointQuery), Rec);
}

TEST(HashIndex, ResizeBelowMinimumIsAnAssertion) {
  TRawTable<int32_t> T(mitUnorderedUnique, mftInteger);
  try {
    // 128 is under the minimum of 256, so HashResize raises EAssertionFailed with this marker.
    // Neither failed call changes the bucket count.
    HashResize(T.Index, 128);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.what()).find("HashResize invalid!"), std::string::npos) << E.what();
  }
  EXPECT_THROW(HashResize(T.Index, 0), EAssertionFailed);
  EXPECT_EQ(Buckets(T.Index), 256);
}

TEST(HashIndex, DeletingARecordOutsideTheIndexChangesNothing) {
  TRawTable<int32_t> T(mitUnorderedUnique, mftInteger);
  TMemRecord* In = T.NewRecord();
  ASSERT_TRUE(T.SetKey(In, 3));
  TMemRecord* Out = T.NewRecord();
  // Out never got a key or entered the index, so deleting it leaves the count and the indexed
  // record alone.
  T.Index.DeleteFunction(T.Index, Out);
  EXPECT_EQ(T.Index.RecordCount, 1);
  EXPECT_EQ(T.Find(3, msfPointQuery), In);
}

TEST(HashIndex, ClearResetsTheTableToItsMinimumSize) {
  TRawTable<AnsiString> T(mitUnorderedUnique, mftAnsiString);
  for (int K = 0; K < 600; ++K)
    ASSERT_TRUE(T.SetKey(T.NewRecord(), std::to_string(K)));
  ASSERT_EQ(Buckets(T.Index), 1024);
  // ClearAll frees the records without deleting them from the index and then resets it. That
  // returns the bucket count and GrowSize to the minimum and drops every old node, so a new "5" is
  // accepted.
  T.ClearAll();
  EXPECT_EQ(T.Index.RecordCount, 0);
  EXPECT_EQ(Buckets(T.Index), 256);
  EXPECT_EQ(T.Index.GrowSize, 256);
  EXPECT_EQ(T.Find("5", msfPointQuery), nullptr);
  TMemRecord* Rec = T.NewRecord();
  ASSERT_TRUE(T.SetKey(Rec, "5"));
  EXPECT_EQ(T.Find("5", msfPointQuery), Rec);
}

TEST(HashIndex, AnsiBufferLookupMatchesLengthAndBytes) {
  TRawTable<AnsiString> T(mitUnorderedUnique, mftAnsiString);
  TMemRecord* Abc = T.NewRecord();
  TMemRecord* Bin = T.NewRecord();
  ASSERT_TRUE(T.SetKey(Abc, "abc"));
  // The explicit length keeps the zero byte, and the three-byte lookup below finds it, so a zero
  // byte does not end a key.
  ASSERT_TRUE(T.SetKey(Bin, AnsiString("a\0\xFF", 3)));
  const uint8_t Buf[] = {'a', 'b', 'c', 'd'};
  // The buffer lookup needs both the length and every byte to match. Three bytes give "abc", while
  // two ("ab") and four ("abcd") miss, even under nearest-next.
  EXPECT_EQ(T.Index.FindBufFunction(T.Index, Buf, 3, msfPointQuery), Abc);
  EXPECT_EQ(T.Index.FindBufFunction(T.Index, Buf, 2, msfPointQuery), nullptr);
  EXPECT_EQ(T.Index.FindBufFunction(T.Index, Buf, 4, msfNearestNext), nullptr);
  const uint8_t BinBuf[] = {'a', 0, 0xFF};
  EXPECT_EQ(T.Index.FindBufFunction(T.Index, BinBuf, 3, msfPointQuery), Bin);
}

TEST(HashIndex, BufferLookupOnOtherKeyTypesIsRefused) {
  TRawTable<UnicodeString> T(mitUnorderedUnique, mftUnicodeString);
  const uint8_t Buf[] = {'a'};
  try {
    // A Unicode index refuses buffer lookups with EDatasetException.
    T.Index.FindBufFunction(T.Index, Buf, 1, msfPointQuery);
    FAIL() << "no error";
  } catch (const EDatasetException& E) {
    EXPECT_EQ(E.Message(), u"FindByBuffer not supported.");
  }
}

// Long random walks up past 2048 buckets and back down, compared after every step with a std::map and
// with the table size the growth and shrink rules give.
template <class TValue, class TGen>
void RunHashAgainstModel(TMemAnyType Type, TGen Gen, uint32_t Seed, std::vector<int> Phases, int MinShrinks) {
  std::mt19937 R(Seed);
  TRawTable<TValue> T(mitUnorderedUnique, Type);
  std::map<TValue, TMemRecord*> Model;
  std::unordered_map<TMemRecord*, TValue> KeyOfRec;
  // These track the bucket and record counts the table should have, starting from the minimum of
  // 256.
  int32_t ModelBuckets = 256;
  int32_t ModelCount = 0;
  // The threshold is a quarter of the bucket count, or -1 when that quarter is 256 or less: 2048
  // buckets give 512, and 1024 give -1.
  auto ModelShrink = [&] { return 256 >= ModelBuckets / 4 ? -1 : ModelBuckets / 4; };
  int MaxBuckets = 0, Shrinks = 0;
  // The table doubles before the duplicate test, and shrinks right after a removal.
  auto ModelAdd = [&](bool Succeeds) {
    // Because doubling comes before the duplicate check, a refused add can still grow the table.
    // With 256 records in 256 buckets, a duplicate key leaves 512 buckets and the count at 256.
    if (ModelCount >= ModelBuckets) ModelBuckets *= 2;
    if (Succeeds) ++ModelCount;
  };
  auto ModelDelete = [&] {
    --ModelCount;
    // A shrink goes straight to the threshold: 2048 buckets drop to 512 when the count reaches
    // 511.
    if (ModelCount < ModelShrink()) {
      ModelBuckets = ModelShrink();
      ++Shrinks;
    }
  };

  int Step = 0;
  for (int Target : Phases) {
    const bool Up = Target > static_cast<int>(Model.size());
    while (Up ? static_cast<int>(Model.size()) < Target : static_cast<int>(Model.size()) > Target) {
      ++Step;
      const int32_t BucketsBefore = ModelBuckets;
      const uint32_t Op = R() % 100;
      // While growing, 65 in 100 steps add and 15 rekey; while shrinking, 25 add and 15 rekey. The
      // rest delete, and an empty model always adds.
      if (Op < (Up ? 65u : 25u) || Model.empty()) { // a new record
        const TValue K = Gen(R);
        TMemRecord* Rec = T.NewRecord();
        // The add is refused exactly when the model already holds the key.
        const bool Expected = !Model.count(K);
        ModelAdd(Expected);
        ASSERT_EQ(T.SetKey(Rec, K), Expected) << "step " << Step;
        if (Expected) {
          Model[K] = Rec;
          KeyOfRec[Rec] = K;
        } else {
          T.Destroy(Rec);
        }
      } else {
        auto It = Model.begin();
        std::advance(It, static_cast<long>(R() % Model.size()));
        TMemRecord* Rec = It->second;
        if (Op < (Up ? 80u : 40u)) { // a new key for a record
          const TValue K = Gen(R);
          auto Other = Model.find(K);
          // A record's own key is accepted because the fixture takes the record out before adding.
          const bool Expected = Other == Model.end() || Other->second == Rec;
          // The model follows the fixture's order. The delete may shrink, the add under the new
          // key may double, and a refusal adds the old key back, which may double again.
          ModelDelete();
          ModelAdd(Expected);
          if (!Expected) ModelAdd(true); // back under its old key
          ASSERT_EQ(T.SetKey(Rec, K), Expected) << "step " << Step;
          if (Expected) {
            // Erasing before inserting keeps the map right when the new key equals the old one.
            Model.erase(It);
            Model[K] = Rec;
            KeyOfRec[Rec] = K;
          }
        } else {
          KeyOfRec.erase(Rec);
          Model.erase(It);
          T.Destroy(Rec);
          ModelDelete();
        }
      }
      MaxBuckets = std::max(MaxBuckets, ModelBuckets);
      ASSERT_EQ(ModelCount, static_cast<int32_t>(Model.size()));
      // After every step the table must agree with the model on record count, bucket count,
      // GrowSize and shrink threshold.
      ASSERT_EQ(T.Index.RecordCount, ModelCount) << "step " << Step;
      ASSERT_EQ(Buckets(T.Index), ModelBuckets) << "step " << Step;
      ASSERT_EQ(T.Index.GrowSize, ModelBuckets);
      ASSERT_EQ(T.Index.ShrinkSize, ModelShrink());
      // Every node lies in its bucket and belongs to a record the model holds under that key (walked
      // on every resize and every 16th step, which keeps the run short).
      if (ModelBuckets != BucketsBefore || Step % 16 == 0) {
        size_t Nodes = 0;
        for (size_t B = 0; B < T.Index.HashTable.size(); ++B)
          for (THashNode* N = T.Index.HashTable[B]; N; N = N->Next) {
            ++Nodes;
            // A node's saved hash, masked, must equal its bucket, which shows that resizes rehash
            // every node.
            ASSERT_EQ(N->Hash & static_cast<uint32_t>(T.Index.HashAndMask), B);
            TMemRecord* Rec = T.Index.RecordOfNode(N);
            auto Found = KeyOfRec.find(Rec);
            ASSERT_TRUE(Found != KeyOfRec.end()) << "step " << Step;
            ASSERT_EQ(T.Value(Rec), Found->second);
          }
        // Equal node and model counts rule out stray or lost nodes.
        ASSERT_EQ(Nodes, Model.size());
      }
      // Each probe uses a different search method value and must give exactly the model's record
      // or null.
      for (int Probe = 0; Probe < 3; ++Probe) {
        const TValue K = Gen(R);
        auto It = Model.find(K);
        ASSERT_EQ(T.Find(K, static_cast<TMemSearchMethod>(Probe)), It == Model.end() ? nullptr : It->second);
      }
    }
  }
  // These bounds make sure the walk reached large tables and took the shrink path.
  EXPECT_GE(MaxBuckets, 4096);
  EXPECT_GE(Shrinks, MinShrinks);
}

TEST(HashIndex, RandomizedIntegerKeysAgreeWithAMap) {
  // Keys run from -10000 to 9999. 3000 records need 4096 buckets, and the falls to 100 and 0 bring
  // the shrinks.
  RunHashAgainstModel<int32_t>(
      mftInteger, [](std::mt19937& R) { return static_cast<int32_t>(R() % 20000) - 10000; }, 1,
      {3000, 100, 2500, 0}, 2);
}

TEST(HashIndex, RandomizedAnsiStringKeysAgreeWithAMap) {
  // 2200 records exceed 2048, so they need 4096 buckets.
  RunHashAgainstModel<AnsiString>(
      mftAnsiString,
      [](std::mt19937& R) {
        // One of 20000 distinct short strings over an alphabet with a zero byte and a high byte.
        static constexpr char Alphabet[] = {'a', 'b', '\0', '\xE9', 'x', 'y', 'z'};
        AnsiString S;
        // K is written in base 7, lowest digit first, stopping when K reaches 0. K = 15 gives 'b'
        // then '\0'.
        for (uint32_t K = R() % 20000; K; K /= 7)
          S += Alphabet[K % 7];
        return S;
      },
      2, {2200, 0}, 1);
}
