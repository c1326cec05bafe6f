// Static ordered indexes: marking for rebuild, lazy rebuilding, records with null keys, the search
// methods by binary search, remembered positions, "Error." for records outside the array, the sort on
// hostile inputs, and randomized runs against a sorted model.
#include "IndexTestFixture.h"

#include "base/Exceptions.h"
#include "dataset/DataSetErrors.h"

#include <algorithm>
#include <functional>
#include <random>

namespace {

// Keyed records are sorted by key, with equal keys ordered by address, the order the static index
// keeps. Null-keyed records are left out, as the rebuild leaves them out.
template <class TValue, class TLess>
std::vector<TMemRecord*> ExpectedOrder(TRawTable<TValue>& T, TLess Less) {
  std::vector<TMemRecord*> R;
  for (TMemRecord* Rec : T.List)
    if (T.HasValue(Rec)) R.push_back(Rec);
  std::sort(R.begin(), R.end(), [&](TMemRecord* A, TMemRecord* B) {
    if (Less(T.Value(A), T.Value(B))) return true;
    if (Less(T.Value(B), T.Value(A))) return false;
    return std::less<TMemRecord*>()(A, B);
  });
  return R;
}

// Runs F and expects an EDatasetException with the message "Error."; a call that returns is a
// non-fatal failure.
void ExpectError(const std::function<void()>& F) {
  try {
    F();
    ADD_FAILURE() << "no error";
  } catch (const EDatasetException& E) {
    EXPECT_EQ(E.Message(), u"Error.");
  }
}

template <class TValue, class TGen, class TLess>
void RunStaticAgainstModel(TMemIndexType Kind, TMemAnyType Type, TGen Gen, TLess Less, uint32_t Seed,
                           int Steps = 3000) {
  std::mt19937 R(Seed);
  TRawTable<TValue> T(Kind, Type);
  // Every fourth record (I = 0, 4, ...) stays null, so 10 of the 40 start without a key.
  for (int I = 0; I < 40; ++I) {
    TMemRecord* Rec = T.NewRecord();
    if (I % 4) {
      ASSERT_TRUE(T.SetKey(Rec, Gen(R)));
    }
  }
  int Rebuilds = T.RebuildCount;
  // Starts true because the setup keys already marked the index.
  bool Changed = true;
  for (int Step = 1; Step <= Steps; ++Step) {
    // Of 100: 40 rekey, 15 null a key, 15 add a record keyed four times in five, 10 destroy, and
    // the other 20 only query. An empty list always adds.
    const uint32_t Op = R() % 100;
    TMemRecord* Rec = T.List.empty() ? nullptr : T.List[R() % T.List.size()];
    if (Op < 40 && Rec) {
      ASSERT_TRUE(T.SetKey(Rec, Gen(R))) << "static indexes accept every key";
      Changed = true;
    } else if (Op < 55 && Rec) {
      // Nulling or destroying a record that has no key leaves the index unmarked.
      Changed |= T.HasValue(Rec);
      T.SetNull(Rec);
    } else if (Op < 70 || !Rec) {
      TMemRecord* New = T.NewRecord();
      if (R() % 5) {
        ASSERT_TRUE(T.SetKey(New, Gen(R)));
        Changed = true;
      }
    } else if (Op < 80) {
      Changed |= T.HasValue(Rec);
      T.Destroy(Rec);
    }
    // A StaticIndexCount below zero marks the index for rebuilding, and only changes to keyed
    // records set it.
    ASSERT_EQ(T.Index.StaticIndexCount < 0, Changed) << "step " << Step;

    const std::vector<TMemRecord*> Expected = ExpectedOrder(T, Less);
    ASSERT_EQ(T.Forward(), Expected) << "step " << Step;
    // Forward's first call rebuilds a marked index once, and no later query rebuilds again.
    ASSERT_EQ(T.RebuildCount, Rebuilds + (Changed ? 1 : 0)) << "rebuilt once per change, step " << Step;
    Rebuilds = T.RebuildCount;
    Changed = false;
    ASSERT_EQ(T.Backward(), Expected) << "step " << Step;
    ASSERT_EQ(T.Index.StaticIndexCount, static_cast<int32_t>(Expected.size()));
    ASSERT_EQ(T.Index.RecordCount, T.Index.StaticIndexCount);

    for (int Probe = 0; Probe < 3; ++Probe) {
      const TValue V = Gen(R);
      auto KeyBelow = [&](TMemRecord* E, const TValue& X) { return Less(T.Value(E), X); };
      auto KeyAbove = [&](const TValue& X, TMemRecord* E) { return Less(X, T.Value(E)); };
      // Lo to Hi is the run of keys equal to V. A point query gives its first record, nearest-next
      // the first key at or above V, and nearest-previous the last at or below V, whose position
      // becomes StaticLastIndex.
      auto Lo = std::lower_bound(Expected.begin(), Expected.end(), V, KeyBelow);
      auto Hi = std::upper_bound(Expected.begin(), Expected.end(), V, KeyAbove);
      ASSERT_EQ(T.Find(V, msfPointQuery), Lo != Hi ? *Lo : nullptr) << "step " << Step;
      ASSERT_EQ(T.Find(V, msfNearestNext), Lo != Expected.end() ? *Lo : nullptr) << "step " << Step;
      TMemRecord* Previous = Hi != Expected.begin() ? *std::prev(Hi) : nullptr;
      ASSERT_EQ(T.Find(V, msfNearestPrevious), Previous) << "step " << Step;
      if (Previous) {
        ASSERT_EQ(T.Index.StaticLastIndex, std::prev(Hi) - Expected.begin());
      }
    }
    // Neighbours of a record reached without a walk (found again by binary search).
    if (!Expected.empty()) {
      const size_t P = R() % Expected.size();
      // Clearing the remembered position makes Next and Previous locate the record again by binary
      // search.
      T.Index.StaticLastIndex = -1;
      ASSERT_EQ(T.Index.NextFunction(T.Index, Expected[P]),
                P + 1 < Expected.size() ? Expected[P + 1] : nullptr);
      T.Index.StaticLastIndex = -1;
      ASSERT_EQ(T.Index.PreviousFunction(T.Index, Expected[P]), P > 0 ? Expected[P - 1] : nullptr);
    }
    // Stepping from a null-keyed record must fail, since it is not in the array.
    for (TMemRecord* Null : T.List)
      if (!T.HasValue(Null)) {
        ExpectError([&] { T.Index.NextFunction(T.Index, Null); });
        break;
      }
    ASSERT_EQ(T.RebuildCount, Rebuilds) << "queries alone never rebuild";
  }
}

} // namespace

// Thirty key values spread over many records repeat often, which exercises the address order of
// equal keys.
TEST(StaticIndex, RandomizedIntegerKeysAgreeWithASortedModel) {
  RunStaticAgainstModel<int32_t>(
      mitOrderedNonUniqueStatic, mftInteger,
      [](std::mt19937& R) { return static_cast<int32_t>(R() % 30) - 15; }, std::less<int32_t>(), 21);
}

TEST(StaticIndex, RandomizedKeysOfOtherTypesAgreeWithASortedModel) {
  // Unique static kinds still accept repeated keys, as every SetKey in the run must succeed.
  RunStaticAgainstModel<double>(
      mitOrderedUniqueStatic, mftDouble,
      [](std::mt19937& R) { return (static_cast<int>(R() % 30) - 15) * 0.75; }, std::less<double>(), 22,
      1500);
  RunStaticAgainstModel<int64_t>(
      mitOrderedUniqueStatic, mftCurrency,
      [](std::mt19937& R) { return (static_cast<int64_t>(R() % 30) - 15) * 0x123456789LL; },
      std::less<int64_t>(), 23, 1500);
  RunStaticAgainstModel<uint16_t>(
      mitOrderedNonUniqueStatic, mftWord,
      [](std::mt19937& R) { return static_cast<uint16_t>(R() % 30 * 2500); }, std::less<uint16_t>(), 24,
      1500);
  RunStaticAgainstModel<AnsiString>(
      mitOrderedNonUniqueStatic, mftAnsiString,
      [](std::mt19937& R) {
        static constexpr char Alphabet[] = {'a', 'B', '\xE9'};
        AnsiString S(R() % 3, 'a');
        for (char& C : S)
          C = Alphabet[R() % 3];
        return S;
      },
      [](const AnsiString& A, const AnsiString& B) {
        // Bytes compare as unsigned, so 'B' (0x42) sorts before 'a' (0x61) and '\xE9' sorts after
        // both, even where char is signed.
        return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                            [](char X, char Y) { return uint8_t(X) < uint8_t(Y); });
      },
      25, 1500);
  RunStaticAgainstModel<UnicodeString>(
      mitOrderedUniqueStatic, mftUnicodeString,
      [](std::mt19937& R) {
        static constexpr char16_t Alphabet[] = {u'a', u'B', u'\uFFFF'};
        UnicodeString S(R() % 3, u'a');
        for (char16_t& C : S)
          C = Alphabet[R() % 3];
        return S;
      },
      std::less<UnicodeString>(), 26, 1500);
}

TEST(StaticIndex, ChangesOnlyMarkTheIndexAndTheNextUseRebuildsIt) {
  TRawTable<int32_t> T(mitOrderedUniqueStatic, mftInteger);
  EXPECT_EQ(T.Index.StaticIndexCount, -1);
  TMemRecord* A = T.NewRecord();
  TMemRecord* B = T.NewRecord();
  ASSERT_TRUE(T.SetKey(A, 2));
  ASSERT_TRUE(T.SetKey(B, 2)) << "static kinds do not enforce uniqueness";
  EXPECT_EQ(T.RebuildCount, 0);
  EXPECT_EQ(T.Index.StaticIndexCount, -1);
  // The first use after changes rebuilds and sets the remembered position to the first record.
  ASSERT_NE(T.Index.FirstFunction(T.Index), nullptr);
  EXPECT_EQ(T.RebuildCount, 1);
  EXPECT_EQ(T.Index.StaticIndexCount, 2);
  EXPECT_EQ(T.Index.StaticLastIndex, 0);
  // SetNull only marks the count and the position as -1. The following Find rebuilds with B alone,
  // and the next Find reuses that build.
  T.SetNull(A);
  EXPECT_EQ(T.Index.StaticIndexCount, -1);
  EXPECT_EQ(T.Index.StaticLastIndex, -1);
  EXPECT_EQ(T.Find(2, msfPointQuery), B);
  EXPECT_EQ(T.RebuildCount, 2);
  EXPECT_EQ(T.Find(2, msfNearestNext), B);
  EXPECT_EQ(T.RebuildCount, 2);
}

TEST(StaticIndex, NullKeyedRecordsAreLeftOutAndCannotBeStepped) {
  TRawTable<int32_t> T(mitOrderedNonUniqueStatic, mftInteger);
  TMemRecord* A = T.NewRecord();
  TMemRecord* Null = T.NewRecord();
  TMemRecord* B = T.NewRecord();
  ASSERT_TRUE(T.SetKey(B, 0));
  // Both keys are 0, so the point query returns the record with the lower address, whatever order
  // the keys were set in.
  ASSERT_TRUE(T.SetKey(A, 0));
  EXPECT_EQ(T.Forward().size(), 2u);
  EXPECT_EQ(T.Find(0, msfPointQuery), std::min(A, B, std::less<TMemRecord*>()))
      << "equal keys are ordered by address";
  ExpectError([&] { T.Index.NextFunction(T.Index, Null); });
  ExpectError([&] { T.Index.PreviousFunction(T.Index, Null); });
}

TEST(StaticIndex, FindAndStepsRememberThePosition) {
  TRawTable<int32_t> T(mitOrderedUniqueStatic, mftInteger);
  std::vector<TMemRecord*> R;
  for (int32_t K : {10, 20, 30, 40}) {
    R.push_back(T.NewRecord());
    ASSERT_TRUE(T.SetKey(R.back(), K));
  }
  // 25 falls between 20 and 30, so nearest-previous gives 20 at position 1. Each step or Last call
  // then moves the remembered position to the record it returns.
  EXPECT_EQ(T.Find(25, msfNearestPrevious), R[1]);
  EXPECT_EQ(T.Index.StaticLastIndex, 1);
  EXPECT_EQ(T.Index.NextFunction(T.Index, R[1]), R[2]);
  EXPECT_EQ(T.Index.StaticLastIndex, 2);
  EXPECT_EQ(T.Index.PreviousFunction(T.Index, R[2]), R[1]);
  EXPECT_EQ(T.Index.StaticLastIndex, 1);
  EXPECT_EQ(T.Index.LastFunction(T.Index), R[3]);
  EXPECT_EQ(T.Index.StaticLastIndex, 3);
  // Stepping or searching past either end gives null.
  EXPECT_EQ(T.Index.NextFunction(T.Index, R[3]), nullptr);
  EXPECT_EQ(T.Index.PreviousFunction(T.Index, R[0]), nullptr);
  EXPECT_EQ(T.Find(45, msfNearestNext), nullptr);
  EXPECT_EQ(T.Find(5, msfNearestPrevious), nullptr);
  EXPECT_EQ(T.Find(25, msfPointQuery), nullptr);
}

TEST(StaticIndex, SortHandlesOrderedAndRepetitiveInputs) {
  const int N = 5000;
  // The inputs are ordered, reversed, all equal, rising then falling, repeating, and scattered by
  // a multiply and shift.
  const std::function<int32_t(int)> Patterns[] = {
      [](int I) { return I; },                     // ascending
      [](int I) { return N - I; },                 // descending
      [](int) { return 7; },                       // all equal: the address decides
      [](int I) { return I < N / 2 ? I : N - I; }, // organ pipe
      [](int I) { return I % 17; },                // sawtooth
      [](int I) { return static_cast<int32_t>((I * 2654435761u) >> 20); },
  };
  for (size_t P = 0; P < std::size(Patterns); ++P) {
    TRawTable<int32_t> T(mitOrderedNonUniqueStatic, mftInteger);
    for (int I = 0; I < N; ++I)
      ASSERT_TRUE(T.SetKey(T.NewRecord(), Patterns[P](I)));
    ASSERT_NE(T.Index.FirstFunction(T.Index), nullptr);
    // StaticIndexArray holds the rebuilt order and must equal the model sort, with ties broken by
    // address.
    EXPECT_EQ(T.Index.StaticIndexArray, ExpectedOrder(T, std::less<int32_t>())) << "pattern " << P;
  }
}

TEST(StaticIndex, ClearMarksTheIndexEmpty) {
  TRawTable<int32_t> T(mitOrderedUniqueStatic, mftInteger);
  ASSERT_TRUE(T.SetKey(T.NewRecord(), 1));
  ASSERT_NE(T.Index.FirstFunction(T.Index), nullptr);
  // ClearAll frees the records without deleting them from the index and resets it to unbuilt. An
  // index with no records then gives null from First, Last and Find.
  T.ClearAll();
  EXPECT_EQ(T.Index.StaticIndexCount, -1);
  EXPECT_EQ(T.Index.FirstFunction(T.Index), nullptr);
  EXPECT_EQ(T.Index.LastFunction(T.Index), nullptr);
  EXPECT_EQ(T.Find(1, msfNearestNext), nullptr);
}

TEST(StaticIndex, HasNoBufferSearch) {
  TRawTable<AnsiString> T(mitOrderedUniqueStatic, mftAnsiString);
  const uint8_t Buf[] = {'a'};
  try {
    // Static indexes refuse buffer lookups even for Ansi string keys.
    T.Index.FindBufFunction(T.Index, Buf, 1, msfPointQuery);
    FAIL() << "no error";
  } catch (const EDatasetException& E) {
    EXPECT_EQ(E.Message(), u"FindByBuffer not supported.");
  }
}

TEST(StaticIndex, KeyTypesWithoutAnOrderAreInternalErrors) {
  for (TMemAnyType Type : {mftGUID, mftBoolean}) {
    TMemIndexDescriptor Index;
    Index.IndexType = mitOrderedUniqueStatic;
    Index.IndexFieldType = Type;
    try {
      // Setting up the functions of a static index over these key types raises an assertion
      // carrying this marker.
      InitIndexFunctions(Index);
      FAIL() << "no assertion";
    } catch (const EAssertionFailed& E) {
      EXPECT_NE(std::string(E.what()).find("INTERNAL ERROR"), std::string::npos) << E.what();
    }
  }
}
