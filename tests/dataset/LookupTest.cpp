// Finding and walking records: typed lookups and their type and range checks, First/Last/Next by
// index, the All and Range loops (deleting while walking), and column arrays.
#include "DataSetTestSupport.h"

#include "base/GUID.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using TInts = std::vector<int32_t>;
using TRecords = std::vector<TMemRecord*>;

// This is the same GUID that the fixture's record R stores as text in field G.
const TGUID SomeGUID = GUIDFromLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}");

class TypedLookups : public testing::Test {
protected:
  void SetUp() override {
    // In a schema, each field is name:type followed by an index mark. The mark "#" adds an
    // unordered unique (hash) index, so here index i covers field i for all 11 fields, and index
    // 11 is out of range.
    DS = CreateDataSet(u"L", u"I:int#L:i64#A:astr#U:str#S:flt#D:dbl#C:curr#G:guid#W:word#Y:byte#P:ptr#",
                       nullptr, 0);
    // The values follow field order. The GUID is given as text, and the address of Object is the
    // pointer key.
    R = DS->AddRecord({7, int64_t(1) << 40, "ansi", u"uni", 1.5f, 2.5, Currency{12345},
                       u"{01234567-89AB-CDEF-0123-456789ABCDEF}", 9, 3, &Object});
    // 2147483646 keeps Other inside the 32-bit range for the ByInt64 checks. Other has a null GUID
    // and a null pointer.
    Other =
        DS->AddRecord({2147483646, int64_t(5), "b", u"b", 0.5f, 0.5, Currency{1}, nullptr, 1, 1, nullptr});
  }
  IMemDataSet DS;
  TMemRecord* R = nullptr;
  TMemRecord* Other = nullptr;
  int Object = 0;
};

TEST_F(TypedLookups, FindByEveryKeyType) {
  EXPECT_EQ(DS->ByInteger(0, 7), R);
  EXPECT_EQ(DS->ByInt64(1, int64_t(1) << 40), R);
  EXPECT_EQ(DS->ByAnsiString(2, "ansi"), R);
  EXPECT_EQ(DS->ByUnicodeString(3, u"uni"), R);
  EXPECT_EQ(DS->ByString(3, u"uni"), R);
  EXPECT_EQ(DS->BySingle(4, 1.5f), R);
  EXPECT_EQ(DS->ByDouble(5, 2.5), R);
  EXPECT_EQ(DS->ByCurrency(6, Currency{12345}), R);
  EXPECT_EQ(DS->ByGUID(7, SomeGUID), R);
  EXPECT_EQ(DS->ByWord(8, 9), R);
  EXPECT_EQ(DS->ByByte(9, 3), R);
  EXPECT_EQ(DS->ByPointer(10, &Object), R);
  const uint8_t Buffer[] = {'a', 'n', 's', 'i'};
  EXPECT_EQ(DS->ByAnsiBuffer(2, Buffer, 4), R);
  // The buffer match compares the length too, so the first 3 bytes do not find "ansi".
  EXPECT_EQ(DS->ByAnsiBuffer(2, Buffer, 3), nullptr);
  // ByMany takes one value per field of the index. A value beyond the key type, such as 70000 for
  // a 16-bit word, is a miss rather than an error.
  EXPECT_EQ(DS->ByMany(0, {int64_t(7)}), R);
  EXPECT_EQ(DS->ByMany(3, {"uni"}), R);
  EXPECT_EQ(DS->ByMany(8, {70000}), nullptr) << "beyond the key type finds nothing";
  // Missing keys are not errors.
  EXPECT_EQ(DS->ByInteger(0, 8), nullptr);
  // String keys are case-sensitive.
  EXPECT_EQ(DS->ByString(3, u"UNI"), nullptr);
  EXPECT_EQ(DS->ByGUID(7, TGUID()), nullptr);
  // Hash indexes treat every search method as a point query.
  EXPECT_EQ(DS->ByInteger(0, 6, msfNearestNext), nullptr);
  EXPECT_EQ(DS->ByInteger(0, 7, msfNearestPrevious), R);
}

TEST_F(TypedLookups, KeyTypeMustMatchTheIndex) {
  const std::function<void()> Wrong[] = {
      [&] { DS->ByInteger(1, 7); },      [&] { DS->ByInt64(2, 7); },
      [&] { DS->ByAnsiString(3, "a"); }, [&] { DS->ByUnicodeString(2, u"a"); },
      [&] { DS->ByString(0, u"a"); },    [&] { DS->BySingle(5, 1); },
      [&] { DS->ByDouble(4, 1); },       [&] { DS->ByCurrency(1, Currency{}); },
      [&] { DS->ByGUID(3, SomeGUID); },  [&] { DS->ByWord(9, 1); },
      [&] { DS->ByByte(8, 1); },         [&] { DS->ByAnsiBuffer(3, nullptr, 0); },
  };
  for (const auto& Call : Wrong)
    EXPECT_DATASET_ERROR(Call(), "Invalid field/index type.");
  // This check runs only when mftPointer and mftInteger are distinct constants. Its error names
  // the index, its type and the field.
  if (mftPointer != mftInteger)
    EXPECT_DATASET_ERROR(DS->ByPointer(0, &Object),
                         "Invalid index type for given field type. Dataset: [\"L\"], "
                         "Index: [\"I\"], Type: [\"mitUnorderedUnique\"], Field: [0,\"I\"]");
  // An index number outside 0..10, including a negative one, gives the index range error.
  EXPECT_DATASET_ERROR(DS->ByInteger(11, 7), "Index index out of range. Dataset: [\"L\"], Index: [11]");
  EXPECT_DATASET_ERROR(DS->ByInteger(-1, 7), "Index index out of range. Dataset: [\"L\"], Index: [-1]");
  // Index 0 has one field, so a two-value ByMany is rejected.
  EXPECT_DATASET_ERROR(DS->ByMany(0, {1, 2}),
                       "Invalid number of fields in multifield lookup (ByMany). Dataset: "
                       "[\"L\"], Expected: [1], Given: [2]");
}

TEST_F(TypedLookups, Int64OnAnIntegerIndexChecksTheRange) {
  EXPECT_DATASET_ERROR(DS->ByInt64(0, 2147483647), "Value out of range.");
  EXPECT_DATASET_ERROR(DS->ByInt64(0, -2147483649LL), "Value out of range.");
  EXPECT_DATASET_ERROR(DS->ByInt64(0, int64_t(1) << 40), "Value out of range.");
  // Values inside the 32-bit range are narrowed and looked up normally. INT32_MIN is accepted but
  // stored by no record, so the result is nullptr.
  EXPECT_EQ(DS->ByInt64(0, 2147483646), Other);
  EXPECT_EQ(DS->ByInt64(0, -2147483648LL), nullptr);
  EXPECT_EQ(DS->ByInt64(0, 7), R);
}

TEST(BufferLookups, OrderedIndexesSearchBuffersStaticOnesCannot) {
  IMemDataSet DS = CreateDataSet(u"B", u"A:astr*B:astr", nullptr, 0);
  // AddIndex returns the new index number, here 1. It is a static ordered index on field B.
  const int32_t Static = DS->AddIndex(u"S", 1, mitOrderedUniqueStatic);
  TMemRecord* R = DS->AddRecord({"key", "key"});
  const uint8_t Buffer[] = {'k', 'e', 'y'};
  EXPECT_EQ(DS->ByAnsiBuffer(0, Buffer, 3), R);
  // The tree index on A finds the buffer, but the static index on B rejects buffer lookups
  // altogether.
  EXPECT_DATASET_ERROR(DS->ByAnsiBuffer(Static, Buffer, 3), "FindByBuffer not supported.");
}

TEST(OrderedLookups, SearchMethodsOnTrees) {
  // The mark "*" makes an ordered unique index on K, and "+" makes an ordered non-unique index on
  // N. The stored (K, N) pairs are (10,1), (20,2), (30,3) and then Twin (40,2).
  IMemDataSet DS = CreateDataSet(u"O", u"K:int*N:int+", nullptr, 0);
  for (int K : {10, 20, 30})
    DS->AddRecord({K, K / 10});
  TMemRecord* Twin = DS->AddRecord({40, 2});
  EXPECT_EQ(DS->ByInteger(0, 15, msfNearestNext)->GetIntField(0), 20);
  EXPECT_EQ(DS->ByInteger(0, 15, msfNearestPrevious)->GetIntField(0), 10);
  EXPECT_EQ(DS->ByInteger(0, 15), nullptr);
  // The nearest key at or above 31 is 40, Twin's key.
  EXPECT_EQ(DS->ByInteger(0, 31, msfNearestNext), Twin);
  EXPECT_EQ(DS->ByInteger(0, 41, msfNearestNext), nullptr);
  EXPECT_EQ(DS->ByInteger(0, 5, msfNearestPrevious), nullptr);
  // N=2 is held by the K=20 record and by Twin. A point query gives the first of the equal keys
  // and NearestPrevious gives the last.
  EXPECT_EQ(DS->ByInteger(1, 2)->GetIntField(0), 20) << "the first of equal keys";
  EXPECT_EQ(DS->ByInteger(1, 2, msfNearestPrevious), Twin) << "the last of equal keys";
}

// Every fixed-size key type through a unique tree: point, nearest next and nearest previous between
// and beyond the three stored keys.
TEST(OrderedLookups, EveryFixedSizeKeyTypeInAUniqueTree) {
  // Each of the six fields has its own ordered unique index, numbered like the field. Every field
  // stores 10, 20 and 30.
  IMemDataSet DS = CreateDataSet(u"T", u"I:int*S:flt*D:dbl*C:curr*G:guid*W:word*", nullptr, 0);
  const char16_t* GUIDs[] = {u"{00000000-0000-0000-0000-000000000010}",
                             u"{00000000-0000-0000-0000-000000000020}",
                             u"{00000000-0000-0000-0000-000000000030}"};
  TRecords R;
  for (int K = 1; K <= 3; ++K)
    R.push_back(DS->AddRecord({10 * K, 10.0f * K, 10.0 * K, Currency{10 * K}, GUIDs[K - 1], 10 * K}));
  // Finds key V (a multiple of 10 is stored, others fall between) in field F's index.
  using TFind = std::function<TMemRecord*(int V, TMemSearchMethod M)>;
  const std::vector<std::pair<const char*, TFind>> Finders = {
      {"int", [&](int V, TMemSearchMethod M) { return DS->ByInteger(0, V, M); }},
      {"flt", [&](int V, TMemSearchMethod M) { return DS->BySingle(1, static_cast<float>(V), M); }},
      {"dbl", [&](int V, TMemSearchMethod M) { return DS->ByDouble(2, V, M); }},
      {"curr", [&](int V, TMemSearchMethod M) { return DS->ByCurrency(3, Currency{V}, M); }},
      {"guid",
       [&](int V, TMemSearchMethod M) {
         // The decimal digits of V, read as the last GUID byte in hex, keep the order of V.
         const std::string Literal =
             "{00000000-0000-0000-0000-0000000000" + std::to_string(V / 10) + std::to_string(V % 10) + "}";
         return DS->ByGUID(4, GUIDFromLiteral(Literal.c_str()), M);
       }},
      {"word", [&](int V, TMemSearchMethod M) { return DS->ByWord(5, static_cast<uint16_t>(V), M); }},
  };
  for (const auto& [Name, Find] : Finders) {
    SCOPED_TRACE(Name);
    // For every key type, 25 lies between 20 and 30, and 35 and 5 lie outside the stored keys. An
    // exact key such as 30 is its own nearest next.
    EXPECT_EQ(Find(20, msfPointQuery), R[1]);
    EXPECT_EQ(Find(25, msfPointQuery), nullptr);
    EXPECT_EQ(Find(25, msfNearestNext), R[2]);
    EXPECT_EQ(Find(25, msfNearestPrevious), R[1]);
    EXPECT_EQ(Find(30, msfNearestNext), R[2]);
    EXPECT_EQ(Find(35, msfNearestNext), nullptr);
    EXPECT_EQ(Find(5, msfNearestPrevious), nullptr);
    EXPECT_EQ(Find(5, msfNearestNext), R[0]);
  }
}

// ---- Traversal ------------------------------------------------------------------------------------

TEST(Traversal, FirstLastAndNeighboursByIndex) {
  // B, A and C are added in that order, so list order is 2, 1, 3 and index 0 order is 1, 2, 3.
  IMemDataSet DS = CreateDataSet(u"T", u"K:int*S:str#", nullptr, 0);
  TMemRecord* B = DS->AddRecord({2, u"b"});
  TMemRecord* A = DS->AddRecord({1, u"a"});
  TMemRecord* C = DS->AddRecord({3, u"c"});
  // Any negative index number means list order, so First(-1) is B and Last(-5) is C.
  EXPECT_EQ(DS->First(-1), DS->First());
  EXPECT_EQ(DS->Last(-5), C);
  EXPECT_EQ(DS->First(0), A);
  EXPECT_EQ(DS->Last(0), C);
  EXPECT_EQ(A->Next(0), B);
  EXPECT_EQ(B->Previous(0), A);
  EXPECT_EQ(C->Next(0), nullptr);
  EXPECT_EQ(B->Next(-1), A);
  // Index 1 is a hash index, which has no order of its own, so walking it follows the list.
  EXPECT_EQ(DS->First(1), B) << "hash indexes walk the list";
  EXPECT_EQ(B->Next(1), A);
  EXPECT_EQ(DS->Last(1), C);
  EXPECT_EQ(C->Previous(1), A);
  // First, Last, Next and PreviousAndFree all check the index number. The error is raised before
  // anything is freed.
  EXPECT_DATASET_ERROR(DS->First(2), "Index index out of range. Dataset: [\"T\"], Index: [2]");
  EXPECT_DATASET_ERROR(DS->Last(2), "Index index out of range. Dataset: [\"T\"], Index: [2]");
  EXPECT_DATASET_ERROR(A->Next(2), "Index index out of range. Dataset: [\"T\"], Index: [2]");
  EXPECT_DATASET_ERROR(A->PreviousAndFree(3), "Index index out of range. Dataset: [\"T\"], Index: [3]");
  EXPECT_EQ(DS->GetRecordCount(), 3) << "a failing PreviousAndFree frees nothing";
  IMemDataSet Empty = CreateDataSet(u"E", u"K:int*", nullptr, 0);
  // An empty data set gives nullptr at either end.
  EXPECT_EQ(Empty->First(0), nullptr);
  EXPECT_EQ(Empty->Last(-1), nullptr);
}

TEST(AllLoops, WalkListOrIndexOrder) {
  IMemDataSet DS = CreateDataSet(u"A", u"K:int*", nullptr, 0);
  for (int K : {3, 1, 2})
    DS->AddRecord({K});
  TInts List, Index;
  for (TMemRecord* R : DS->All())
    List.push_back(R->GetIntField(0));
  for (TMemRecord* R : DS->All(0))
    Index.push_back(R->GetIntField(0));
  EXPECT_EQ(List, (TInts{3, 1, 2}));
  EXPECT_EQ(Index, (TInts{1, 2, 3}));
  // Nested loops over the same data set with different orders.
  TInts Pairs;
  // Each All has its own enumerator, so loops nest. Outer follows index 0 and inner follows the
  // list, and for example 13 means outer key 1 with inner key 3.
  for (TMemRecord* Outer : DS->All(0))
    for (TMemRecord* Inner : DS->All(-1))
      Pairs.push_back(Outer->GetIntField(0) * 10 + Inner->GetIntField(0));
  EXPECT_EQ(Pairs, (TInts{13, 11, 12, 23, 21, 22, 33, 31, 32}));
  // The enumerator's own protocol.
  TMemRecordEnumerator E = DS->All(0).GetEnumerator();
  EXPECT_EQ(E.Current(), nullptr);
  ASSERT_TRUE(E.MoveNext());
  EXPECT_EQ(E.Current()->GetIntField(0), 1);
  EXPECT_TRUE(E.MoveNext());
  EXPECT_TRUE(E.MoveNext());
  EXPECT_FALSE(E.MoveNext());
  // All(1) refers to an index that does not exist, and the error is raised when the loop starts.
  EXPECT_DATASET_ERROR(for (TMemRecord* R
                            : DS->All(1))(void) R,
                       "Index index out of range. Dataset: [\"A\"], Index: [1]");
}

TEST(AllLoops, TheBodyMayFreeTheCurrentRecord) {
  // K has an ordered unique index and S has a hash index. V has no index; it is added after the
  // loops below.
  IMemDataSet DS = CreateDataSet(u"A", u"K:int*S:str#V:int", nullptr, 0);
  for (int K = 0; K < 50; ++K)
    DS->AddRecord({K, IntToStr(K)});
  // The loop goes on correctly after the body deletes the current record. Deleting the even keys
  // of 0..49 leaves 25.
  for (TMemRecord* R : DS->All(0))
    if (R->GetIntField(0) % 2 == 0) delete R;
  EXPECT_EQ(DS->GetRecordCount(), 25);
  for (TMemRecord* R : DS->All(1))
    delete R;
  EXPECT_EQ(DS->GetRecordCount(), 0);
  for (int K = 0; K < 5; ++K)
    DS->AddRecord({K, IntToStr(K)});
  int Visited = 0;
  for (TMemRecord* R : DS->All(-1)) {
    ++Visited;
    delete R;
  }
  EXPECT_EQ(Visited, 5);
  EXPECT_EQ(DS->GetRecordCount(), 0);
  EXPECT_EQ(DS->First(), nullptr);
  // A deleted record is also gone from the hash index.
  EXPECT_EQ(DS->ByString(1, u"3"), nullptr);
  // Static indexes are rebuilt after each deletion and still find the successor.
  const int32_t Static = DS->AddIndex(u"Static", 2, mitOrderedNonUniqueStatic);
  for (int K = 0; K < 20; ++K)
    DS->AddRecord({K, IntToStr(K), K % 4});
  TInts Seen;
  // Each deletion rebuilds the static index, yet the loop still visits all 20 records once each,
  // in V order.
  for (TMemRecord* R : DS->All(Static)) {
    Seen.push_back(R->GetIntField(2));
    if (R->GetIntField(0) % 3 != 0) delete R;
  }
  EXPECT_EQ(Seen.size(), 20u);
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  // Only K divisible by 3 survive: 0, 3, 6, 9, 12, 15 and 18, which makes 7.
  EXPECT_EQ(DS->GetRecordCount(), 7);
}

// ---- Range ----------------------------------------------------------------------------------------

TInts RangeKeys(const TMemRecordEnumeratorFactoryInt& Range) {
  // This collects field 0 in the order the range yields its records.
  TInts Result;
  for (TMemRecord* R : Range)
    Result.push_back(R->GetIntField(0));
  return Result;
}

TEST(Range, WalksKeysBetweenTheBounds) {
  // K has an ordered non-unique index, NoIdx has no index (";"), and H has a hash index.
  IMemDataSet DS = CreateDataSet(u"R", u"K:int+NoIdx:int;H:int#", nullptr, 0);
  for (int K : {50, 10, 30, 20, 30, 40})
    DS->AddRecord({K, 0, K + DS->GetRecordCount()});
  // Both bounds are included, and duplicate keys are all yielded, in index order.
  EXPECT_EQ(RangeKeys(DS->Range(0, 20, 30)), (TInts{20, 30, 30}));
  EXPECT_EQ(RangeKeys(DS->Range(0, 15, 35)), (TInts{20, 30, 30}));
  EXPECT_EQ(RangeKeys(DS->Range(0, -100, 10)), (TInts{10}))
      << "a low bound below the keys starts at the smallest";
  EXPECT_EQ(RangeKeys(DS->Range(0, 45, 1000)), (TInts{50}));
  EXPECT_EQ(RangeKeys(DS->Range(0, 30, 20)), (TInts{})) << "low above high";
  EXPECT_EQ(RangeKeys(DS->Range(0, 51, 60)), (TInts{}));
  // The first argument is a field, given by number or by name, and the range uses that field's
  // ordered index.
  EXPECT_EQ(RangeKeys(DS->Range(u"K", 40, 40)), (TInts{40}));
  EXPECT_EQ(RangeKeys(DS->Range(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())),
            (TInts{10, 20, 30, 30, 40, 50}));
  // The body may free the current record.
  for (TMemRecord* R : DS->Range(0, 20, 40))
    delete R;
  // Deleting inside the range loop removes 20, 30, 30 and 40, leaving 10 and 50.
  EXPECT_EQ(RangeKeys(DS->Range(0, 0, 100)), (TInts{10, 50}));

  // A range needs an ordered index on the field. A field with no index or with a hash index is
  // rejected with the index's name and type.
  EXPECT_DATASET_ERROR(DS->Range(1, 0, 1),
                       "Invalid index type for given field type. Dataset: [\"R\"], Index: [\"\"], "
                       "Type: [\"mitNone\"], Field: [1,\"NoIdx\"]");
  EXPECT_DATASET_ERROR(DS->Range(2, 0, 1),
                       "Invalid index type for given field type. Dataset: [\"R\"], Index: [\"H\"], "
                       "Type: [\"mitUnorderedUnique\"], Field: [2,\"H\"]");
  EXPECT_DATASET_ERROR(DS->Range(3, 0, 1), "Field index out of range. Dataset: [\"R\"], Field: [3]");
  EXPECT_DATASET_ERROR(DS->Range(u"X", 0, 1), "Field not found. Dataset: [\"R\"], Fieldname: [\"X\"]");
}

TEST(Range, SixtyFourBitBoundsAndStaticIndexes) {
  IMemDataSet DS = CreateDataSet(u"R", u"K:i64*", nullptr, 0);
  for (int Shift : {10, 33, 41, 20})
    DS->AddRecord({int64_t(1) << Shift});
  std::vector<int64_t> Keys;
  // 2^41 is above the high bound of 2^40, so only three keys fall in the range.
  for (TMemRecord* R : DS->Range(0, int64_t(0), int64_t(1) << 40))
    Keys.push_back(R->GetInt64Field(0));
  EXPECT_EQ(Keys, (std::vector<int64_t>{1 << 10, 1 << 20, int64_t(1) << 33}));
  Keys.clear();
  for (TMemRecord* R : DS->Range(u"K", int64_t(1) << 33, int64_t(1) << 50))
    Keys.push_back(R->GetInt64Field(0));
  EXPECT_EQ(Keys, (std::vector<int64_t>{int64_t(1) << 33, int64_t(1) << 41}));

  IMemDataSet Static = CreateDataSet(u"S", u"K:int;V:str", nullptr, 0);
  for (int K : {5, 1, 9, 3})
    Static->AddRecord({K});
  // The index is added after the records exist, so it is built from them.
  Static->AddIndex(0, mitOrderedNonUniqueStatic);
  EXPECT_EQ(RangeKeys(Static->Range(0, 2, 6)), (TInts{3, 5}));
  TInts Wide;
  // Unlike ByInt64, a range on a 32-bit key accepts 64-bit bounds outside that range without an
  // error.
  for (TMemRecord* R : Static->Range(0, int64_t(-1) << 40, int64_t(1) << 40))
    Wide.push_back(R->GetIntField(0));
  EXPECT_EQ(Wide, (TInts{1, 3, 5, 9})) << "64-bit bounds on a 32-bit key";
}

// ---- Column arrays --------------------------------------------------------------------------------

TEST(ColumnArrays, FollowTheOrderAndSkipNulls) {
  // Only K is indexed. The second record's V is null, and N is never given, so it is null in all
  // three records.
  IMemDataSet DS = CreateDataSet(u"C", u"K:int*V:str;N:int", nullptr, 0);
  DS->AddRecord({3, u"c"});
  DS->AddRecord({1, nullptr});
  DS->AddRecord({2, u"b"});
  // With no index argument the order is list order. Index 0 gives key order, and dsaafReverseOrder
  // reverses either order.
  EXPECT_EQ(DS->AsIntegerArray(0), (TInts{3, 1, 2}));
  EXPECT_EQ(DS->AsIntegerArray(0, 0), (TInts{1, 2, 3}));
  EXPECT_EQ(DS->AsIntegerArray(0, 0, {dsaafReverseOrder}), (TInts{3, 2, 1}));
  EXPECT_EQ(DS->AsIntegerArray(0, -1, {dsaafReverseOrder}), (TInts{2, 1, 3}));
  // A null string comes back as an empty string, in its key's place, unless dsaafSkipNulls drops
  // it.
  EXPECT_EQ(DS->AsStringArray(1, 0), (std::vector<UnicodeString>{u"", u"b", u"c"}));
  EXPECT_EQ(DS->AsStringArray(1, 0, {dsaafSkipNulls}), (std::vector<UnicodeString>{u"b", u"c"}));
  // An integer field can be read as strings. With reverse list order this gives 2, 1, 3.
  EXPECT_EQ(DS->AsStringArray(0, -1, {dsaafSkipNulls, dsaafReverseOrder}),
            (std::vector<UnicodeString>{u"2", u"1", u"3"}));
  // Null integers read as 0, so skipping nulls in a column of nulls leaves an empty array.
  EXPECT_EQ(DS->AsIntegerArray(2), (TInts{0, 0, 0}));
  EXPECT_TRUE(DS->AsIntegerArray(2, -1, {dsaafSkipNulls}).empty());
  // Sorted by index 0, the record with key 1 comes first.
  const TMemRecordArray Records = DS->AsRecordArray(-1, 0);
  ASSERT_EQ(Records.size(), 3u);
  EXPECT_EQ(Records[0], DS->ByInteger(0, 1));
  // Field 1 has one null, in the record with key 1, so skipping nulls leaves two records.
  EXPECT_EQ(DS->AsRecordArray(1, -1, {dsaafSkipNulls}).size(), 2u);
  // A field number past the last field is reported as a field error, while an index number past
  // the last index is reported as an index error.
  EXPECT_DATASET_ERROR(DS->AsIntegerArray(3), "Field index out of range. Dataset: [\"C\"], Field: [3]");
  EXPECT_DATASET_ERROR(DS->AsStringArray(0, 1), "Index index out of range. Dataset: [\"C\"], Index: [1]");
  EXPECT_TRUE(CreateDataSet(u"E", u"K:int", nullptr, 0)->AsIntegerArray(0).empty());
}

} // namespace
