// How the data set keeps its indexes current: unique keys and the restore after a refused duplicate,
// null keys, adding indexes (and their errors), multi-field indexes, and sorting the record list.
#include "DataSetTestSupport.h"

#include "dataset/DataSetIO.h"

#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using TInts = std::vector<int32_t>;

// Reads an integer field of each record in record-list order, not index order.
TInts ListKeys(TMemDataSet& DS, int32_t Field = 0) {
  TInts Result;
  for (TMemRecord* R : DS.All())
    Result.push_back(R->GetIntFieldC(Field));
  return Result;
}

// The parameter is the field spec. As HashIndexes and PrimaryKey show, '#' builds a hash index and
// '*' another unique kind, so each case mixes index kinds for the two fields.
class UniqueKeys : public testing::TestWithParam<const char16_t*> {};

TEST_P(UniqueKeys, ADuplicateLeavesTheRecordUnderItsOldKey) {
  IMemDataSet DS = CreateDataSet(u"Keys", GetParam(), nullptr, 0);
  TMemRecord* A = DS->AddRecord({1, u"a"});
  TMemRecord* B = DS->AddRecord({2, u"b"});
  // The refused change keeps B's value 2 and its place in the index. The count stays 2, so B was
  // neither dropped nor doubled.
  EXPECT_DATASET_ERROR(B->SetIntField(0, 1),
                       "Duplicate value in unique index. Dataset: [\"Keys\"], Field: [0,\"K\"], "
                       "Index: [0,\"K\"], Value: [\"1\"]");
  EXPECT_EQ(B->GetIntField(0), 2);
  EXPECT_EQ(DS->ByInteger(0, 2), B);
  EXPECT_EQ(DS->ByInteger(0, 1), A);
  EXPECT_EQ(DS->GetIndexDescriptor(0).RecordCount, 2);
  EXPECT_DATASET_ERROR(B->SetUnicodeStringField(1, u"a"),
                       "Duplicate value in unique index. Dataset: [\"Keys\"], Field: "
                       "[1,\"S\"], Index: [1,\"S\"], Value: [\"a\"]");
  EXPECT_EQ(B->GetUnicodeStringField(1), u"b");
  EXPECT_EQ(DS->ByString(1, u"b"), B);
  EXPECT_EQ(DS->ByString(1, u"a"), A);

  // Without a previous value the record stays out of the index and null.
  TMemRecord* C = DS->AddRecord();
  // C starts with null fields, so after a refusal there is no old key to restore, and C stays null
  // and outside the index.
  EXPECT_THROW(C->SetIntField(0, 2), EDatasetException);
  EXPECT_TRUE(C->GetNull(0));
  EXPECT_EQ(DS->GetIndexDescriptor(0).RecordCount, 2);
  EXPECT_THROW(C->SetUnicodeStringFieldC(1, u"b"), EDatasetException);
  EXPECT_TRUE(C->GetNull(1));

  // Moving a key and taking over the freed one both work.
  B->SetIntField(0, 3);
  C->SetIntField(0, 2);
  EXPECT_EQ(DS->ByInteger(0, 3), B);
  EXPECT_EQ(DS->ByInteger(0, 2), C);
  // Re-setting a record's own key must not count as a duplicate.
  B->SetIntField(0, 3); // the same key again
  EXPECT_EQ(DS->ByInteger(0, 3), B);
  // Deleting A removes it from both indexes. B and C remain, so the count is 2.
  delete A;
  EXPECT_EQ(DS->ByInteger(0, 1), nullptr);
  EXPECT_EQ(DS->ByString(1, u"a"), nullptr);
  EXPECT_EQ(DS->GetIndexDescriptor(0).RecordCount, 2);
}

// Each case below runs with these three field specs.
INSTANTIATE_TEST_SUITE_P(IndexKinds, UniqueKeys,
                         testing::Values(u"K:int#S:str#", u"K:int*S:str*", u"K:int#S:str*"));

TEST(NullKeys, SetNullLeavesTheIndexAndUnsettingEntersIt) {
  IMemDataSet DS = CreateDataSet(u"N", u"K:int#", nullptr, 0);
  TMemRecord* A = DS->AddRecord({0});
  TMemRecord* B = DS->AddRecord();
  // Clearing the null flag enters the record with its stored value 0, which A already holds, so
  // the record stays null.
  EXPECT_DATASET_ERROR(B->SetNull(0, false),
                       "Duplicate value in unique index. Dataset: [\"N\"], Field: [0,\"K\"], "
                       "Index: [0,\"K\"], Value: [\"0\"]");
  EXPECT_TRUE(B->GetNull(0));
  // After A leaves the index, B can take key 0.
  A->SetNull(0, true);
  EXPECT_EQ(DS->ByInteger(0, 0), nullptr);
  EXPECT_EQ(DS->GetIndexDescriptor(0).RecordCount, 0);
  B->SetNull(0, false);
  EXPECT_EQ(DS->ByInteger(0, 0), B);
  delete A; // a null-keyed record is in no index
  EXPECT_EQ(DS->GetIndexDescriptor(0).RecordCount, 1);
}

TEST(NullKeys, NonUniqueTreesHoldEqualKeys) {
  // '+' builds non-unique trees. Integers keep creation order among equal keys, while strings list
  // the newest first, as in the tree tests.
  IMemDataSet DS = CreateDataSet(u"N", u"K:int+S:str+", nullptr, 0);
  TMemRecord* R1 = DS->AddRecord({5, u"x"});
  TMemRecord* R2 = DS->AddRecord({5, u"x"});
  TMemRecord* R3 = DS->AddRecord({5, u"x"});
  std::vector<TMemRecord*> IntOrder, StringOrder;
  for (TMemRecord* R : DS->All(0))
    IntOrder.push_back(R);
  for (TMemRecord* R : DS->All(1))
    StringOrder.push_back(R);
  EXPECT_EQ(IntOrder, (std::vector<TMemRecord*>{R1, R2, R3}));
  EXPECT_EQ(StringOrder, (std::vector<TMemRecord*>{R3, R2, R1}));
}

TEST(HashIndexes, GrowWithTheirRecords) {
  IMemDataSet DS = CreateDataSet(u"H", u"K:int#", nullptr, 0);
  for (int K = 0; K < 256; ++K)
    DS->AddRecord({K});
  // 256 records fit in 256 slots, and the 257th doubles the table to 512. The loop then checks
  // that every key survives the growth.
  EXPECT_EQ(DS->GetIndexDescriptor(0).HashTable.size(), 256u);
  DS->AddRecord({256});
  EXPECT_EQ(DS->GetIndexDescriptor(0).HashTable.size(), 512u);
  for (int K = 0; K <= 256; ++K)
    EXPECT_NE(DS->ByInteger(0, K), nullptr) << K;
}

// ---- Adding indexes ---------------------------------------------------------------------------------

TEST(AddIndex, ChecksInOrder) {
  // H already carries a hash index. The calculated field is added after the four stored ones, so
  // it gets field index 4.
  IMemDataSet DS = CreateDataSet(u"T", u"I:int;B:bool;G:guid;H:int#", nullptr, 0);
  const int32_t Calc = DS->AddCalcIntegerField(u"C", [](TMemRecord*, int32_t, bool&, int32_t& V) { V = 1; });
  const char* Change =
      "Cannot add fields, indexes, set record class or clone when dataset contains records. Dataset: [\"T\"]";
  // The calls below each fail at a different check: the field range, then the index type, then the
  // existing index on field 3, the field type, and the calculated field.
  EXPECT_DATASET_ERROR(DS->AddIndex(u"X", 9, mitOrderedUnique),
                       "Field index out of range. Dataset: [\"T\"], Field: [9]");
  EXPECT_DATASET_ERROR(DS->AddIndex(u"X", 0, mitNone), "Invalid field/index type.");
  // Field 3 already has an index, and a second one on it gets the same message as a filled data
  // set.
  EXPECT_DATASET_ERROR(DS->AddIndex(u"X", 3, mitOrderedUnique), Change);
  EXPECT_DATASET_ERROR(DS->AddIndex(u"Idx", 1, mitUnorderedUnique),
                       "Invalid index type for given field type. Dataset: [\"T\"], Index: [\"Idx\"], Type: "
                       "[\"mitUnorderedUnique\"], Field: [1,\"B\"]");
  EXPECT_DATASET_ERROR(DS->AddIndex(u"", 2, mitOrderedNonUniqueStatic),
                       "Invalid index type for given field type. Dataset: [\"T\"], Index: [\"\"], Type: "
                       "[\"mitOrderedNonUniqueStatic\"], Field: [2,\"G\"]");
  EXPECT_DATASET_ERROR(DS->AddIndex(u"X", Calc, mitOrderedUnique),
                       "Indexes on calculated fields are not supported. Dataset: [\"T\"], Field: [4,\"C\"]");
  // The overload taking a field name resolves an unknown name to -1 and reports it as out of
  // range.
  EXPECT_DATASET_ERROR(DS->AddIndex(u"Nope", mitOrderedUnique),
                       "Field index out of range. Dataset: [\"T\"], Field: [-1]");
  // None of the failed calls added an index.
  EXPECT_EQ(DS->GetIndexCount(), 1);
  // Adding by field name alone leaves the index name empty. The three-argument form stores the
  // given name.
  EXPECT_EQ(DS->AddIndex(u"G", mitOrderedUnique), 1);
  EXPECT_EQ(Utf8(DS->GetIndexName(1)), "");
  EXPECT_EQ(DS->AddIndex(u"ByI", u"I", mitOrderedNonUnique), 2);
  EXPECT_EQ(Utf8(DS->GetIndexName(2)), "ByI");
  // Field 0's descriptor reports the kind of the index just added on it.
  EXPECT_EQ(DS->GetFieldDescriptor(0).IndexType, mitOrderedNonUnique);
  DS->AddRecord();
  // Once a record exists, adding an ordinary index is refused.
  EXPECT_DATASET_ERROR(DS->AddIndex(u"X", 0, mitOrderedUnique), Change);
}

TEST(AddIndex, StaticIndexesMayBeAddedToFilledDataSetsAndAreBuiltAtOnce) {
  IMemDataSet DS = CreateDataSet(u"T", u"K:int;V:str", nullptr, 0);
  for (int K : {5, 3, 9})
    DS->AddRecord({K, IntToStr(K)});
  // This last record has a null key, so the static index holds only 3 of the 4 records.
  DS->AddRecord();
  const int32_t Static = DS->AddIndex(u"K", 0, mitOrderedUniqueStatic);
  EXPECT_EQ(DS->GetIndexDescriptor(Static).StaticIndexCount, 3) << "built at once, without the null key";
  TInts Order;
  for (TMemRecord* R : DS->All(Static))
    Order.push_back(R->GetIntField(0));
  EXPECT_EQ(Order, (TInts{3, 5, 9}));
  // First() is the record added with key 5. The lookup must find it under its new key 1.
  DS->First()->SetIntField(0, 1);
  EXPECT_EQ(DS->ByInteger(Static, 1), DS->First()) << "a change is seen after the rebuild";
  // Last() is the null-keyed record, which is not in the static index, so stepping from it fails.
  EXPECT_DATASET_ERROR(DS->Last()->Next(Static), "Error.");
  // There is only index 0, so index 1 is out of range.
  EXPECT_DATASET_ERROR(DS->RebuildIndex(1), "Index index out of range. Dataset: [\"T\"], Index: [1]");
  DS->RebuildIndexes();
  EXPECT_EQ(DS->GetIndexDescriptor(Static).StaticIndexCount, 3);
}

TEST(AddIndex, PrimaryKeyIsTheFirstUniqueIndex) {
  // With no unique index the result is -1. Otherwise the first unique index wins, here '*' at
  // position 1 ahead of '#' at 2.
  EXPECT_EQ(CreateDataSet(u"P", u"A:int+B:int;", nullptr, 0)->GetPrimaryKeyIndex(), -1);
  EXPECT_EQ(CreateDataSet(u"P", u"A:int+B:int*C:int#", nullptr, 0)->GetPrimaryKeyIndex(), 1);
  EXPECT_EQ(CreateDataSet(u"P", u"A:int+B:int#", nullptr, 0)->GetPrimaryKeyIndex(), 1);
}

TEST(MultiFieldIndexes, AreDeclaredButRefuseRecords) {
  IMemDataSet DS = CreateDataSet(u"M", u"A:int;B:word;C:dbl", nullptr, 0);
  EXPECT_DATASET_ERROR(DS->AddIndex(u"None", {}, mitOrderedUnique),
                       "No index field specified. Dataset: [\"M\"], Index: [\"None\"].");
  // List elements may be field numbers or names, and other element types are refused.
  EXPECT_DATASET_ERROR(DS->AddIndex(u"Bad", {0, 1.5}, mitOrderedUnique), "Unsupported array element type.");
  EXPECT_DATASET_ERROR(DS->AddIndex(u"Bad", {0, u"Z"}, mitOrderedUnique),
                       "Field index out of range. Dataset: [\"M\"], Field: [-1]");
  // A hash index with several fields fails by assertion, not with a data set error.
  EXPECT_THROW(DS->AddIndex(u"Hash", {0, 1}, mitUnorderedUnique), EAssertionFailed);
  const int32_t Multi = DS->AddIndex(u"AB", {0, u"B"}, mitOrderedUnique);
  // A multi-field index has no single field and reports -1 and mftNone.
  EXPECT_EQ(DS->GetIndexField(Multi), -1);
  EXPECT_EQ(DS->GetIndexFieldType(Multi), mftNone);
  EXPECT_EQ(DS->GetIndexDescriptor(Multi).FieldIndexes, (TInts{0, 1}));
  const int32_t Single = DS->AddIndex(u"C", {u"C"}, mitOrderedUnique);
  EXPECT_EQ(DS->GetIndexField(Single), 2) << "a one-element list is a single-field index";

  TMemRecord* R = DS->AddRecord();
  try {
    // Field 0 belongs to the multi-field index, so writing it asserts and the field stays null.
    R->SetIntField(0, 1);
    ADD_FAILURE() << "inserting into a multi-field index must fail";
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.what()).find("NOT CORRECTLY IMPLEMENTED YET"), std::string::npos) << E.what();
  }
  EXPECT_TRUE(R->GetNull(0));
  // Field 2 is only in the single-field index, so it can still be set and found.
  R->SetDoubleField(2, 1.5);
  EXPECT_EQ(DS->ByDouble(Single, 1.5), R);
  // The multi-field index never received a record, so the lookup finds nothing.
  EXPECT_EQ(DS->ByMany(Multi, {1, 2}), nullptr);
  EXPECT_EQ(DS->ByMany(Single, {1.5}), R);
  EXPECT_DATASET_ERROR(DS->ByMany(Multi, {1}),
                       "Invalid number of fields in multifield lookup (ByMany). Dataset: "
                       "[\"M\"], Expected: [2], Given: [1]");
  // ByMany accepts values of the key types only, unlike the field list of AddIndex.
  EXPECT_DATASET_ERROR(DS->ByMany(Multi, {1, u"x"}), "Unsupported array element type.");
  EXPECT_DATASET_ERROR(DS->AddIndex({0, 2}, mitOrderedUnique),
                       "Cannot add fields, indexes, set record class or clone when dataset contains records. "
                       "Dataset: [\"M\"]");
  delete R;
}

// ---- Sorting ----------------------------------------------------------------------------------------

TEST(Sort, ByFieldIsStableAndLeavesIndexesAlone) {
  // The IDs get weights 2, 1, 2, 0.5, 1, 2, and their names run from "n5" down to "n0".
  IMemDataSet DS = CreateDataSet(u"S", u"ID:int*W:dbl;Name:str", nullptr, 0);
  const double Weights[] = {2.0, 1.0, 2.0, 0.5, 1.0, 2.0};
  for (int ID = 0; ID < 6; ++ID)
    DS->AddRecord({ID, Weights[ID], u"n" + IntToStr(5 - ID)});
  DS->Sort(1);
  // Sorted by weight, 0.5 gives 3, 1 gives 1 and 4, and 2 gives 0, 2 and 5, each group kept in
  // list order.
  EXPECT_EQ(ListKeys(*DS), (TInts{3, 1, 4, 0, 2, 5})) << "equal weights keep their order";
  TInts IndexOrder;
  for (TMemRecord* R : DS->All(0))
    IndexOrder.push_back(R->GetIntField(0));
  // Sorting reorders only the record list, and the ID index still walks in key order.
  EXPECT_EQ(IndexOrder, (TInts{0, 1, 2, 3, 4, 5}));
  DS->Sort(u"Name");
  // ID 5 has name "n0", so the name order reverses the IDs.
  EXPECT_EQ(ListKeys(*DS), (TInts{5, 4, 3, 2, 1, 0}));
  DS->Sort(0);
  EXPECT_EQ(ListKeys(*DS), (TInts{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(DS->Last()->GetIntField(0), 5);
  EXPECT_EQ(DS->First()->Previous(), nullptr);
  // Only fields 0 to 2 exist.
  EXPECT_DATASET_ERROR(DS->Sort(3), "Field index out of range. Dataset: [\"S\"], Field: [3]");
  EXPECT_DATASET_ERROR(DS->Sort(u"Missing"), "Field index out of range. Dataset: [\"S\"], Field: [-1]");
}

TEST(Sort, ByFieldListComparesFieldByFieldWithNullsFirst) {
  IMemDataSet DS = CreateDataSet(u"S", u"I:int;Group:str;Rank:int", nullptr, 0);
  DS->AddRecord({0, u"b", 2});
  DS->AddRecord({1, u"a", 2});
  DS->AddRecord({2, u"b", 1});
  DS->AddRecord({3, nullptr, 9});
  DS->AddRecord({4, u"a", 1});
  DS->Sort({u"Group", 2});
  // The null group sorts first, giving 3. Then group a gives rank 1 (4) and rank 2 (1), and group
  // b gives rank 1 (2) and rank 2 (0).
  EXPECT_EQ(ListKeys(*DS), (TInts{3, 4, 1, 2, 0}));
  DS->Sort({"Rank", u'I'});
  EXPECT_EQ(ListKeys(*DS), (TInts{2, 4, 0, 1, 3}));
  DS->Sort({u"Group"});
  EXPECT_EQ(ListKeys(*DS), (TInts{3, 4, 1, 2, 0}));
  EXPECT_DATASET_ERROR(DS->Sort({1, 2.5}), "Unsupported array element type.");
  EXPECT_DATASET_ERROR(DS->Sort({1, u"Nope"}), "Field index out of range. Dataset: [\"S\"], Field: [-1]");
}

TEST(Sort, ByComparatorAndByCalculatedField) {
  IMemDataSet DS = CreateDataSet(u"S", u"ID:int", nullptr, 0);
  const int32_t Negated = DS->AddCalcIntegerField(
      u"Neg", [](TMemRecord* R, int32_t, bool&, int32_t& V) { V = -R->GetIntField(0); });
  for (int ID : {3, 1, 4, 1, 5})
    DS->AddRecord({ID});
  // The comparator returns true when A may stay before B, so >= gives descending order, and the
  // two 1s stay in list order.
  DS->Sort([](TMemRecord* A, TMemRecord* B) { return A->GetIntField(0) >= B->GetIntField(0); });
  EXPECT_EQ(ListKeys(*DS), (TInts{5, 4, 3, 1, 1}));
  DS->Sort(0);
  // Sorting by the calculated field puts -ID in ascending order, which repeats the descending ID
  // order.
  DS->Sort(Negated);
  EXPECT_EQ(ListKeys(*DS), (TInts{5, 4, 3, 1, 1}));
  // An empty comparator is refused by assertion.
  EXPECT_THROW(DS->Sort(TComparator()), EAssertionFailed);
  IMemDataSet Small = CreateDataSet(u"S", u"ID:int", nullptr, 0);
  // Sorting empty and one-record lists must work and leave the single record in place.
  Small->Sort(0);
  Small->AddRecord({1});
  Small->Sort(0);
  EXPECT_EQ(ListKeys(*Small), (TInts{1}));
}

// Counts live instances, so the test can check that a failed sort neither leaks nor destroys
// records.
class TLiveRecord : public TMemRecord {
  TT_MEM_RECORD_CLASS(TLiveRecord, TMemRecord)
  TLiveRecord() { ++Live; }
  ~TLiveRecord() override { --Live; }
  static inline int Live = 0;
};

struct TSortFailure : std::runtime_error {
  TSortFailure() : std::runtime_error("comparison failed") {}
};

// Every record once, forwards and backwards, with the count and the ends agreeing.
TInts WholeList(TMemDataSet& DS) {
  TInts Forward, Backward;
  // Each walk stops after RecordCount + 1 steps, so a broken cyclic list ends the loop and then
  // fails the size check.
  for (TMemRecord* R = DS.First(); R && Forward.size() <= size_t(DS.GetRecordCount()); R = R->Next())
    Forward.push_back(R->GetIntField(0));
  for (TMemRecord* R = DS.Last(); R && Backward.size() <= size_t(DS.GetRecordCount()); R = R->Previous())
    Backward.insert(Backward.begin(), R->GetIntField(0));
  EXPECT_EQ(Forward, Backward);
  EXPECT_EQ(Forward.size(), size_t(DS.GetRecordCount()));
  return Forward;
}

TEST(Sort, AComparisonThatRaisesLeavesTheListWholeInItsOldOrder) {
  // Failures at the first comparison, while cutting runs, while merging and in the final merges.
  for (int FailAt : {0, 1, 7, 40, 120, 200}) {
    SCOPED_TRACE(FailAt);
    TLiveRecord::Live = 0;
    {
      // ID gets a hash index and W a non-unique tree, so both index kinds are checked after a
      // failed sort.
      IMemDataSet DS = CreateDataSet(u"S", u"ID:int#W:int+", TLiveRecord::StaticClass(), 0);
      int Calls = 0;
      // Throws on the FailAt-th evaluation, counted across every evaluation of the field through
      // the shared Calls counter.
      const int32_t Calc = DS->AddCalcIntegerField(u"C", [&](TMemRecord* R, int32_t, bool&, int32_t& V) {
        if (Calls++ == FailAt) throw TSortFailure();
        V = R->GetIntField(1);
      });
      std::mt19937 Random(FailAt);
      TInts Old;
      for (int ID = 0; ID < 60; ++ID) {
        DS->AddRecord({ID, int32_t(Random() % 10)});
        Old.push_back(ID);
      }
      std::shuffle(Old.begin(), Old.end(), Random);
      // Moving each record to the back in shuffled order makes the list order differ from the ID
      // order.
      for (int ID : Old)
        DS->ByInteger(0, ID)->MoveToBack();
      ASSERT_EQ(WholeList(*DS), Old);
      // Snapshots the values for index 1 before any sort, to compare with after the failures.
      const TInts ByW = DS->AsIntegerArray(0, 1);

      int Compared = 0;
      const auto Failing = [&](TMemRecord* A, TMemRecord* B) {
        if (Compared++ == FailAt) throw TSortFailure();
        return A->GetIntField(1) <= B->GetIntField(1);
      };
      // The comparator throws on its FailAt-th call, and the list must come back whole and in the
      // old order.
      EXPECT_THROW(DS->Sort(Failing), TSortFailure);
      EXPECT_EQ(WholeList(*DS), Old) << "user comparator";
      EXPECT_THROW(DS->Sort(Calc), TSortFailure);
      EXPECT_EQ(WholeList(*DS), Old) << "calculated field";
      // The counter is reset so that the field-list sort fails at the same evaluation count.
      Calls = 0;
      EXPECT_THROW(DS->Sort({u"C", u"W"}), TSortFailure);
      EXPECT_EQ(WholeList(*DS), Old) << "field list";

      // The indexes, a save and load, and a later sort all see every record.
      EXPECT_EQ(DS->AsIntegerArray(0, 0), Old) << "the hash index walks the list";
      EXPECT_EQ(DS->AsIntegerArray(0, 1), ByW);
      IMemDataSet Loaded;
      // Saving and loading must keep the restored list order.
      const TBytes Saved = DataSetToBytes(DS);
      LoadDataSetFromBytes(Saved, {}, nullptr, Loaded);
      EXPECT_EQ(Loaded->AsIntegerArray(0), Old);
      // A sort that does not fail still works on the restored list and keeps all 60 records.
      DS->Sort(0);
      EXPECT_EQ(WholeList(*DS).size(), 60u);
      // No record was destroyed or duplicated by the failed sorts.
      EXPECT_EQ(TLiveRecord::Live, 60);
      DS->Clear();
      EXPECT_EQ(TLiveRecord::Live, 0) << "Clear destroys every record";
    }
  }
}

TEST(Sort, NaturalCollationOrdersNumbersByValue) {
  // Created without fields, so fields are added next with their flags.
  IMemDataSet DS = CreateDataSet(u"S", 0);
  DS->AddField(mftUnicodeString, u"Natural", {mffCollateNatural});
  DS->AddField(mftUnicodeString, u"Plain", {});
  for (const char16_t* S : {u"file10", u"file2", u"File1"})
    DS->AddRecord({S, S});
  DS->Sort(0);
  // With natural collation, the digits compare by value, so file2 comes before file10.
  EXPECT_EQ(DS->AsStringArray(0), (std::vector<UnicodeString>{u"File1", u"file2", u"file10"}));
  DS->Sort(1);
  // Without the flag, the order is by code unit: 'F' before 'f', and "10" before "2".
  EXPECT_EQ(DS->AsStringArray(1), (std::vector<UnicodeString>{u"File1", u"file10", u"file2"})) << "ordinal";
}

} // namespace
