// The strict, default and by-name accessors, null handling, calculated and lookup fields, pointers.
#include "DataSetTestSupport.h"

#include "base/GUID.h"

#include <functional>

namespace {

// Field numbers in AllTypesDataSet's field order. The error texts below confirm fI=0, fI64=1,
// fA=2, fU=3, fD=5, fW=9 and fY=10, so each loop from fI to fY covers all 11 fields.
enum { fI, fI64, fA, fU, fS, fD, fC, fB, fG, fW, fY };

// A fixed non-empty GUID, so a stored value can be told apart from the empty GUID that a null
// field returns.
const TGUID SomeGUID = GUIDFromLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}");

// Sets every field through the setter of its own type and reads it back through the matching
// getter. Negative values and the type limits 65535 and 255 show that nothing is truncated and no
// sign is lost.
TEST(StrictAccessors, StoreAndReturnEveryType) {
  IMemDataSet DS = AllTypesDataSet();
  TMemRecord* R = DS->AddRecord();
  R->SetIntField(fI, -123456);
  R->SetInt64Field(fI64, -1234567890123LL);
  R->SetAnsiStringField(fA, "caf\xe9");
  R->SetUnicodeStringField(fU, u"\u20ac uro");
  R->SetSingleField(fS, 1.5f);
  R->SetDoubleField(fD, -2.25);
  R->SetCurrencyField(fC, Currency{123456789});
  R->SetBoolField(fB, true);
  R->SetGUIDField(fG, SomeGUID);
  R->SetWordField(fW, 65535);
  R->SetByteField(fY, 255);
  // Once a field has been set, it no longer counts as null.
  for (int F = fI; F <= fY; ++F)
    EXPECT_FALSE(R->GetNull(F)) << F;
  EXPECT_EQ(R->GetIntField(fI), -123456);
  EXPECT_EQ(R->GetInt64Field(fI64), -1234567890123LL);
  EXPECT_EQ(R->GetAnsiStringField(fA), "caf\xe9");
  EXPECT_EQ(R->GetUnicodeStringField(fU), u"\u20ac uro");
  EXPECT_EQ(R->GetSingleField(fS), 1.5f);
  EXPECT_EQ(R->GetDoubleField(fD), -2.25);
  // Currency is compared by its Scaled integer, so no floating-point rounding takes part in the
  // check.
  EXPECT_EQ(R->GetCurrencyField(fC).Scaled, 123456789);
  EXPECT_TRUE(R->GetBoolField(fB));
  EXPECT_EQ(R->GetGUIDField(fG), SomeGUID);
  EXPECT_EQ(R->GetWordField(fW), 65535);
  EXPECT_EQ(R->GetByteField(fY), 255);
  // Overwriting a string releases the old one (checked by the leak sanitizer) and keeps the new.
  R->SetUnicodeStringField(fU, u"second");
  R->SetAnsiStringField(fA, "");
  EXPECT_EQ(R->GetUnicodeStringField(fU), u"second");
  EXPECT_EQ(R->GetAnsiStringField(fA), "");
  EXPECT_FALSE(R->GetNull(fA)) << "an empty string is a value";
}

// In a fresh record every field is null, and the strict getters return the zero of each type.
TEST(StrictAccessors, NewRecordIsNullWithZeroValues) {
  IMemDataSet DS = AllTypesDataSet();
  TMemRecord* R = DS->AddRecord();
  for (int F = fI; F <= fY; ++F)
    EXPECT_TRUE(R->GetNull(F)) << F;
  EXPECT_EQ(R->GetIntField(fI), 0);
  // For a null field, the D getter returns the default it is given rather than the stored zero.
  EXPECT_EQ(R->GetIntFieldD(fI, 7), 7);
  // For a null field of any type, the C (converting) getter gives the empty string, not "0".
  EXPECT_EQ(R->GetUnicodeStringFieldC(fI), u"");
  EXPECT_EQ(R->GetUnicodeStringFieldC(fD), u"") << "a null value converts to the empty string";
  EXPECT_EQ(R->GetAnsiStringField(fA), "");
  EXPECT_EQ(R->GetDoubleField(fD), 0.0);
  EXPECT_TRUE(R->GetGUIDField(fG).IsEmpty());
  EXPECT_FALSE(R->GetBoolField(fB));
}

// Every strict getter and setter refuses a field of another type. The message names the data set,
// the field's number and name, the stored type and the type it was accessed as.
TEST(StrictAccessors, WrongTypeNamesBothTypes) {
  IMemDataSet DS = AllTypesDataSet();
  TMemRecord* R = DS->AddRecord();
  // Each case pairs a call that must throw with the tail of its message. The loop adds the common
  // prefix.
  const struct {
    std::function<void()> Call;
    const char* Text;
  } Cases[] = {
      {[&] { R->GetIntField(fD); },
       "Field: [5,\"D\"], FieldType: [\"mftDouble\"], Accessed as: [\"mftInteger\"]"},
      {[&] { R->SetDoubleField(fI, 1); },
       "Field: [0,\"I\"], FieldType: [\"mftInteger\"], Accessed as: [\"mftDouble\"]"},
      {[&] { R->GetInt64Field(fI); },
       "Field: [0,\"I\"], FieldType: [\"mftInteger\"], Accessed as: [\"mftInt64\"]"},
      {[&] { R->GetAnsiStringField(fU); },
       "Field: [3,\"U\"], FieldType: [\"mftUnicodeString\"], Accessed as: [\"mftAnsiString\"]"},
      {[&] { R->SetUnicodeStringField(fA, u"x"); },
       "Field: [2,\"A\"], FieldType: [\"mftAnsiString\"], Accessed as: [\"mftUnicodeString\"]"},
      {[&] { R->GetSingleField(fD); },
       "Field: [5,\"D\"], FieldType: [\"mftDouble\"], Accessed as: [\"mftSingle\"]"},
      {[&] { R->SetCurrencyField(fI64, Currency{1}); },
       "Field: [1,\"I64\"], FieldType: [\"mftInt64\"], Accessed as: [\"mftCurrency\"]"},
      {[&] { R->GetBoolField(fY); },
       "Field: [10,\"Y\"], FieldType: [\"mftByte\"], Accessed as: [\"mftBoolean\"]"},
      {[&] { R->SetGUIDField(fU, SomeGUID); },
       "Field: [3,\"U\"], FieldType: [\"mftUnicodeString\"], Accessed as: [\"mftGUID\"]"},
      {[&] { R->GetWordField(fY); },
       "Field: [10,\"Y\"], FieldType: [\"mftByte\"], Accessed as: [\"mftWord\"]"},
      {[&] { R->SetByteField(fW, 1); },
       "Field: [9,\"W\"], FieldType: [\"mftWord\"], Accessed as: [\"mftByte\"]"},
  };
  // EXPECT_DATASET_ERROR runs the call and compares the thrown message with the prefix followed by
  // the case's text.
  for (const auto& C : Cases)
    EXPECT_DATASET_ERROR(C.Call(), std::string("Invalid field type. Dataset: [\"All\"], ") + C.Text);
  // A refused setter leaves the record untouched, so every field is still null afterwards.
  for (int F = fI; F <= fY; ++F)
    EXPECT_TRUE(R->GetNull(F)) << "a refused set leaves the field null";
}

// Every accessor family refuses an index below 0 or at or above the field count of 11. This covers
// the strict, null-state, converting and text accessors.
TEST(StrictAccessors, FieldNumberIsRangeChecked) {
  IMemDataSet DS = AllTypesDataSet();
  TMemRecord* R = DS->AddRecord();
  EXPECT_DATASET_ERROR(R->GetIntField(11), "Field index out of range. Dataset: [\"All\"], Field: [11]");
  EXPECT_DATASET_ERROR(R->SetIntField(-1, 0), "Field index out of range. Dataset: [\"All\"], Field: [-1]");
  EXPECT_DATASET_ERROR(R->GetNull(12), "Field index out of range. Dataset: [\"All\"], Field: [12]");
  EXPECT_DATASET_ERROR(R->SetNull(11, true), "Field index out of range. Dataset: [\"All\"], Field: [11]");
  EXPECT_DATASET_ERROR(R->GetDoubleFieldC(11), "Field index out of range. Dataset: [\"All\"], Field: [11]");
  EXPECT_DATASET_ERROR(R->SetUnicodeStringFieldC(-5, u"1"),
                       "Field index out of range. Dataset: [\"All\"], Field: [-5]");
  EXPECT_DATASET_ERROR(R->GetTextField(11), "Field index out of range. Dataset: [\"All\"], Field: [11]");
}

// The D getters do not throw. For an index out of range, a field of another type or a null field,
// each one returns the default passed in.
TEST(DefaultAccessors, GiveTheDefaultOutOfRangeForOtherTypesAndForNull) {
  IMemDataSet DS = AllTypesDataSet();
  TMemRecord* R = DS->AddRecord();
  R->SetIntField(fI, 5);
  R->SetUnicodeStringField(fU, u"u");
  R->SetGUIDField(fG, SomeGUID);
  EXPECT_EQ(R->GetIntFieldD(fI, 9), 5);
  EXPECT_EQ(R->GetIntFieldD(99, 9), 9);
  EXPECT_EQ(R->GetIntFieldD(-1, 9), 9);
  // fI64 holds an Int64. The int D getter does not convert it and returns the default.
  EXPECT_EQ(R->GetIntFieldD(fI64, 9), 9) << "not converted";
  EXPECT_EQ(R->GetUnicodeStringFieldD(fU, u"d"), u"u");
  EXPECT_EQ(R->GetUnicodeStringFieldD(fA, u"d"), u"d");
  // fA was never set in this test, so it is null and gives the default.
  EXPECT_EQ(R->GetAnsiStringFieldD(fA, "d"), "d");
  EXPECT_EQ(R->GetGUIDFieldD(fG, TGUID()), SomeGUID);
  EXPECT_TRUE(R->GetGUIDFieldD(fU, TGUID()).IsEmpty());
  // fD through fI64 were never set here, so each of these getters returns its default.
  EXPECT_EQ(R->GetDoubleFieldD(fD, 1.5), 1.5);
  EXPECT_TRUE(R->GetBoolFieldD(fB, true));
  EXPECT_EQ(R->GetWordFieldD(fW, 3), 3);
  EXPECT_EQ(R->GetByteFieldD(fY, 4), 4);
  EXPECT_EQ(R->GetCurrencyFieldD(fC, Currency{10}).Scaled, 10);
  EXPECT_EQ(R->GetSingleFieldD(fS, 2.5f), 2.5f);
  EXPECT_EQ(R->GetInt64FieldD(fI64, -8), -8);
}

// The N accessors find a field by its name. The ND getters return the default for an unknown name,
// while the others throw "Field not found".
TEST(NamedAccessors, ResolveNamesOrFail) {
  IMemDataSet DS = AllTypesDataSet();
  TMemRecord* R = DS->AddRecord();
  R->SetIntFieldN(u"I", 11);
  R->SetUnicodeStringFieldN(u"U", u"name");
  R->SetDoubleFieldNC(u"I64", 2.5);
  EXPECT_EQ(R->GetIntField(fI), 11);
  EXPECT_EQ(R->GetIntFieldN(u"I"), 11);
  EXPECT_EQ(R->GetUnicodeStringFieldN(u"U"), u"name");
  EXPECT_EQ(R->GetInt64FieldN(u"I64"), 2);
  // Converting the int 11 to a string gives "11".
  EXPECT_EQ(R->GetUnicodeStringFieldNC(u"I"), u"11");
  EXPECT_EQ(R->GetIntFieldND(u"Missing", 3), 3);
  EXPECT_EQ(R->GetIntFieldND(u"I", 3), 11);
  EXPECT_FALSE(R->GetNullN(u"I"));
  R->SetNullN(u"I", true);
  EXPECT_TRUE(R->GetNullN(u"I"));
  EXPECT_DATASET_ERROR(R->GetIntFieldN(u"Missing"),
                       "Field not found. Dataset: [\"All\"], Fieldname: [\"Missing\"]");
  // Names are matched case by case, so "i" does not find field "I".
  EXPECT_DATASET_ERROR(R->SetByteFieldNC(u"i", 1), "Field not found. Dataset: [\"All\"], Fieldname: [\"i\"]");
  // The empty name matches no field.
  EXPECT_DATASET_ERROR(R->SetNullN(u"", true), "Field not found. Dataset: [\"All\"], Fieldname: [\"\"]");
  // Finding a field by name does not relax the type check. The message names the field by number,
  // just as the strict accessors do.
  EXPECT_DATASET_ERROR(
      R->GetIntFieldN(u"D"),
      "Invalid field type. Dataset: [\"All\"], Field: [5,\"D\"], FieldType: [\"mftDouble\"], "
      "Accessed as: [\"mftInteger\"]");
}

// SetNull(F, true) clears a value, and getters then return zero. SetNull(F, false) stores the
// type's zero in a null field but leaves a field that already has a value unchanged.
TEST(NullHandling, SetNullClearsAndUnsetStoresZero) {
  IMemDataSet DS = AllTypesDataSet();
  TMemRecord* R = DS->AddRecord();
  R->SetUnicodeStringField(fU, u"text");
  R->SetGUIDField(fG, SomeGUID);
  R->SetIntField(fI, 3);
  R->SetNull(fU, true);
  R->SetNull(fG, true);
  R->SetNull(fI, true);
  EXPECT_TRUE(R->GetNull(fU));
  // The string and GUID payloads are dropped, so the getters return an empty string and an empty
  // GUID.
  EXPECT_EQ(R->GetUnicodeStringField(fU), u"");
  EXPECT_TRUE(R->GetGUIDField(fG).IsEmpty());
  EXPECT_EQ(R->GetIntField(fI), 0);
  R->SetNull(fI, true); // already null: nothing happens
  // fD was never set, so it is null here. Clearing its null state turns it into a stored 0.0.
  R->SetNull(fD, false);
  EXPECT_FALSE(R->GetNull(fD));
  EXPECT_EQ(R->GetDoubleField(fD), 0.0);
  R->SetDoubleField(fD, 4);
  R->SetNull(fD, false); // has a value: unchanged
  EXPECT_EQ(R->GetDoubleField(fD), 4.0);
}

// ---- Calculated fields ----------------------------------------------------------------------------

TEST(CalculatedFields, ReadThroughTheirEventsAndCannotBeSet) {
  IMemDataSet DS = CreateDataSet(u"Calc", u"A:int", nullptr, 0);
  // Records each event call's sender and field number, so the test can check what the event
  // receives.
  std::vector<std::pair<TMemRecord*, int32_t>> Calls;
  const int32_t Twice =
      DS->AddCalcIntegerField(u"Twice", [&](TMemRecord* Sender, int32_t Field, bool& IsNull, int32_t& V) {
        Calls.emplace_back(Sender, Field);
        IsNull = Sender->GetNull(0);
        V = Sender->GetIntField(0) * 2;
      });
  const int32_t Name =
      DS->AddCalcStringField(u"Name", [](TMemRecord* Sender, int32_t, bool&, UnicodeString& V) {
        V = u"#" + IntToStr(Sender->GetIntField(0));
      });
  const int32_t Half = DS->AddCalcDoubleField(
      u"Half", [](TMemRecord* Sender, int32_t, bool&, double& V) { V = Sender->GetIntField(0) / 2.0; });
  const int32_t Flag = DS->AddCalcBooleanField(
      u"Flag", [](TMemRecord* S, int32_t, bool&, bool& V) { V = S->GetIntField(0) > 3; });
  const int32_t G = DS->AddCalcGUIDField(u"G", [](TMemRecord*, int32_t, bool& IsNull, TGUID& V) {
    V = SomeGUID;
    IsNull = true;
  });
  TMemRecord* R = DS->AddRecord();
  // A is still null, so the event sets IsNull and Twice reads as null.
  EXPECT_TRUE(R->GetNull(Twice));
  EXPECT_EQ(R->GetIntFieldD(Twice, -1), -1) << "null from the event gives the default";
  // Twice is not stored: storing 21 in A makes the next read of Twice give 42.
  R->SetIntField(0, 21);
  EXPECT_FALSE(R->GetNull(Twice));
  EXPECT_EQ(R->GetIntField(Twice), 42);
  // The ASSERT stops the test before Calls.back() could be called on an empty vector.
  ASSERT_FALSE(Calls.empty());
  EXPECT_EQ(Calls.back().first, R);
  EXPECT_EQ(Calls.back().second, Twice);
  EXPECT_EQ(R->GetUnicodeStringField(Name), u"#21");
  EXPECT_EQ(R->GetDoubleField(Half), 10.5);
  // The converting int getter turns 10.5 into 10.
  EXPECT_EQ(R->GetIntFieldC(Half), 10) << "10.5 rounds to even";
  EXPECT_EQ(R->GetUnicodeStringFieldC(Twice), u"42");
  EXPECT_TRUE(R->GetBoolField(Flag));
  EXPECT_EQ(R->GetGUIDField(G), SomeGUID) << "the strict getter ignores the null state";
  EXPECT_TRUE(R->GetNull(G));
  // The text form writes NULL when the event reports null, even though the event also set a value.
  EXPECT_EQ(Utf8(R->GetTextField(G)), "G=NULL");

  // Every way of writing a calculated field gives this message: strict, converting, null,
  // increment and append.
  const char* CannotSet = "Cannot set value of a calculated field. Dataset: [\"Calc\"], Field: [1,\"Twice\"]";
  EXPECT_DATASET_ERROR(R->SetIntField(Twice, 1), CannotSet);
  EXPECT_DATASET_ERROR(R->SetIntFieldC(Twice, 1), CannotSet);
  EXPECT_DATASET_ERROR(R->SetUnicodeStringFieldC(Twice, u"1"), CannotSet);
  EXPECT_DATASET_ERROR(R->SetNull(Twice, true), CannotSet);
  EXPECT_DATASET_ERROR(R->IncValue(Twice, 1), CannotSet);
  EXPECT_DATASET_ERROR(R->AppendString(Name, u"x", u","),
                       "Cannot set value of a calculated field. Dataset: [\"Calc\"], Field: [2,\"Name\"]");
  // Adding an index on a calculated field is refused with its own message.
  EXPECT_DATASET_ERROR(
      DS->AddIndex(Twice, mitOrderedUniqueStatic),
      "Indexes on calculated fields are not supported. Dataset: [\"Calc\"], Field: [1,\"Twice\"]");
}

// One calculated field of each of the eleven types, added to a data set that has no stored fields.
TEST(CalculatedFields, EveryTypeHasAnAddFunction) {
  IMemDataSet DS = CreateDataSet(u"Calc", 0);
  DS->AddCalcIntegerField(u"I", [](TMemRecord*, int32_t, bool&, int32_t& V) { V = -1; });
  DS->AddCalcInt64Field(u"L", [](TMemRecord*, int32_t, bool&, int64_t& V) { V = 1LL << 40; });
  DS->AddCalcAnsiStringField(u"A", [](TMemRecord*, int32_t, bool&, AnsiString& V) { V = "a"; });
  DS->AddCalcUnicodeStringField(u"U", [](TMemRecord*, int32_t, bool&, UnicodeString& V) { V = u"u"; });
  DS->AddCalcSingleField(u"S", [](TMemRecord*, int32_t, bool&, float& V) { V = 0.5f; });
  DS->AddCalcDoubleField(u"D", [](TMemRecord*, int32_t, bool&, double& V) { V = 0.25; });
  DS->AddCalcCurrencyField(u"C", [](TMemRecord*, int32_t, bool&, Currency& V) { V = Currency{15000}; });
  DS->AddCalcBooleanField(u"B", [](TMemRecord*, int32_t, bool&, bool& V) { V = true; });
  DS->AddCalcGUIDField(u"G", [](TMemRecord*, int32_t, bool&, TGUID& V) { V = SomeGUID; });
  DS->AddCalcWordField(u"W", [](TMemRecord*, int32_t, bool&, uint16_t& V) { V = 7; });
  DS->AddCalcByteField(u"Y", [](TMemRecord*, int32_t, bool&, uint8_t& V) { V = 8; });
  // Every field counts here, so the loop proves that all eleven fields carry mffCalculated.
  for (int F = 0; F < DS->GetFieldCount(); ++F)
    EXPECT_TRUE(DS->GetFieldFlags(F).Contains(mffCalculated));
  TMemRecord* R = DS->AddRecord();
  // Text joins NAME=value pairs with "|". Strings are quoted, the boolean shows as True, Currency
  // scaled 15000 shows as 1.5 and the Int64 1<<40 shows as 1099511627776.
  EXPECT_EQ(Utf8(R->Text()), "I=-1|L=1099511627776|A=\"a\"|U=\"u\"|S=0.5|D=0.25|C=1.5|B=True|G=" +
                                 Utf8(GUIDToString(SomeGUID)) + "|W=7|Y=8");
  // Two records whose fields all come from constant events compare equal.
  EXPECT_EQ(R->Compare(DS->AddRecord(), 1), 0);
  // Validate passes even though no value was ever stored.
  EXPECT_TRUE(R->Validate()) << "calculated fields are never required";
}

// ---- Lookup fields --------------------------------------------------------------------------------

class LookupFields : public testing::Test {
protected:
  // The tests below use index 0 on ID, index 1 on Key and index 2 on Big, the fields marked with
  // #.
  void SetUp() override {
    Names = CreateDataSet(u"Names", u"ID:int#Name:str;Key:astr#Big:i64#", nullptr, 0);
    Names->AddRecord({1, u"one", "k1", int64_t(1) << 40});
    Names->AddRecord({2, u"two", "k2", int64_t(2)});
    // Record 3 has a null Name, which shows that a null field in the found record gives a null
    // lookup.
    Names->AddRecord({3, nullptr, "k3", int64_t(3)});
    // Main's six stored fields act as keys of different types. Lookup fields added later get
    // numbers from 6 on.
    Main = CreateDataSet(u"Main", u"Ref:int;RefB:byte;RefA:astr;RefL:i64;RefU:str;RefD:dbl", nullptr, 0);
  }
  IMemDataSet Names;
  IMemDataSet Main;
};

TEST_F(LookupFields, ShowTheLookedUpValueOrNull) {
  const int32_t ByInt = Main->AddLookupField(u"NameI", Names, 0, 0, 1);
  const int32_t ByByte = Main->AddLookupField(u"NameB", Names, 1, 0, 1);
  const int32_t ByAnsi = Main->AddLookupField(u"NameA", Names, 2, 1, 1);
  const int32_t ByInt64 = Main->AddLookupField(u"NameL", Names, 3, 2, 0);
  const int32_t ByDouble = Main->AddLookupField(u"NameD", Names, 5, 0, 1);
  EXPECT_EQ(Main->GetFieldType(ByInt), mftUnicodeString);
  EXPECT_EQ(Main->GetFieldType(ByInt64), mftInteger);
  EXPECT_TRUE(Main->GetFieldFlags(ByInt).Contains(mffCalculated));

  // Ref=2 finds "two", and RefB=1 finds ID 1. RefA "k1" finds Key k1, and RefL 1<<40 finds the
  // record whose Big is 1<<40, whose ID is 1.
  TMemRecord* R = Main->AddRecord({2, 1, "k1", int64_t(1) << 40, u"x", 1.0});
  EXPECT_EQ(R->GetUnicodeStringField(ByInt), u"two");
  EXPECT_EQ(R->GetUnicodeStringField(ByByte), u"one");
  EXPECT_EQ(R->GetUnicodeStringField(ByAnsi), u"one");
  EXPECT_EQ(R->GetIntField(ByInt64), 1);
  EXPECT_TRUE(R->GetNull(ByDouble)) << "Double sources are not supported";
  R->SetIntField(0, 3);
  EXPECT_TRUE(R->GetNull(ByInt)) << "the found record's field is null";
  R->SetIntField(0, 99);
  EXPECT_TRUE(R->GetNull(ByInt)) << "nothing found";
  EXPECT_EQ(R->GetUnicodeStringField(ByInt), u"");
  // A null key also gives a null lookup.
  R->SetNull(0, true);
  EXPECT_TRUE(R->GetNull(ByInt));
  EXPECT_DATASET_ERROR(R->SetUnicodeStringField(ByInt, u"x"),
                       "Cannot set value of a calculated field. Dataset: [\"Main\"], Field: [6,\"NameI\"]");
}

// Each bad definition throws and adds no field. The count stays at 6, and the next good definition
// gets number 6.
TEST_F(LookupFields, DefinitionIsChecked) {
  // The message names the field number the new field would have had.
  EXPECT_DATASET_ERROR(
      Main->AddLookupField(u"L", nullptr, 0, 0, 1),
      "Source dataset is not assigned for new lookup field. Dataset: [\"Main\"], Field: [6,\"L\"]");
  // Main has only fields 0 to 5, so key field 6 is out of range.
  EXPECT_DATASET_ERROR(Main->AddLookupField(u"L", Names, 6, 0, 1),
                       "Field index out of range. Dataset: [\"Main\"], Field: [6]");
  // Result field 4 lies beyond Names' four fields, 0 to 3.
  EXPECT_DATASET_ERROR(Main->AddLookupField(u"L", Names, 0, 0, 4),
                       "Field index out of range. Dataset: [\"Main\"], Field: [4]");
  // Names has only indexes 0 to 2.
  EXPECT_DATASET_ERROR(Main->AddLookupField(u"L", Names, 0, 3, 1),
                       "Index index out of range. Dataset: [\"Main\"], Index: [3]");
  // The name must not already be used by one of Main's fields.
  EXPECT_DATASET_ERROR(Main->AddLookupField(u"Ref", Names, 0, 0, 1),
                       "Fieldname already in use. Dataset: [\"Main\"], Field: [0,\"Ref\"]");
  EXPECT_EQ(Main->GetFieldCount(), 6);
  Main->AddRecord();
  EXPECT_EQ(Main->AddLookupField(u"L", Names, 0, 0, 1), 6) << "allowed with records";
}

// The lookup's source is its own data set. Parent is looked up in the ID index, and the parent
// record's Name is shown.
TEST_F(LookupFields, LookupIntoTheSameDataSetFollowsParents) {
  IMemDataSet Tree = CreateDataSet(u"Tree", u"ID:int#Parent:int;Name:str", nullptr, 0);
  const int32_t ParentName = Tree->AddLookupField(u"ParentName", Tree, 1, 0, 2);
  Tree->AddRecord({1, nullptr, u"root"});
  TMemRecord* Child = Tree->AddRecord({2, 1, u"child"});
  EXPECT_EQ(Child->GetUnicodeStringField(ParentName), u"root");
  // The root's Parent is null, so its ParentName is null too.
  EXPECT_TRUE(Tree->First()->GetNull(ParentName));
  // The lookup holds no reference to its own data set, so dropping Tree frees it (leak sanitizer).
}

// ---- Pointers -------------------------------------------------------------------------------------

TEST(PointerFields, StoreAddressesInPointerSizedFields) {
  // Obj is the pointer field. Num is an int field, used to check the type refusal.
  IMemDataSet DS = CreateDataSet(u"P", u"Obj:ptr#Num:int", nullptr, 0);
  int Object = 0;
  TMemRecord* R = DS->AddRecord();
  R->SetPointerField(0, &Object);
  EXPECT_EQ(R->GetPointerField(0), &Object);
  EXPECT_EQ(R->GetPointerFieldN(u"Obj"), &Object);
  R->SetPointerFieldN(u"Obj", nullptr);
  EXPECT_EQ(R->GetPointerField(0), nullptr);
  // Storing nullptr counts as a value, not as null.
  EXPECT_FALSE(R->GetNull(0));
  // When mftPointer is the same type as mftInteger, setting a pointer into Num is allowed, so the
  // refusal is checked only when the two types differ.
  if (mftPointer != mftInteger) {
    EXPECT_DATASET_ERROR(R->SetPointerField(1, &Object),
                         std::string("Invalid field type. Dataset: [\"P\"], Field: [1,\"Num\"], FieldType: "
                                     "[\"mftInteger\"], Accessed as: [\"") +
                             MemFieldTypeName(mftPointer) + "\"]");
  }
}

// One string payload can be placed in several records, and each holder counts one reference.
TEST(SharedStrings, RecordsCanShareOnePayload) {
  // The field is indexed, which the ByAnsiString(0, ...) lookup below needs.
  IMemDataSet DS = CreateDataSet(u"S", u"A:astr+", nullptr, 0);
  // The new payload starts with one reference, held by the test until ReleaseMemStringRep at the
  // end.
  TMemAnsiStringRep* Rep = NewMemStringRep<AnsiString>("shared");
  TMemRecord* R1 = DS->AddRecord();
  TMemRecord* R2 = DS->AddRecord();
  R1->SetAnsiStringFieldRep(0, Rep);
  R2->SetAnsiStringFieldRep(0, Rep);
  // One reference belongs to the test and one to each of the two records.
  EXPECT_EQ(Rep->RefCount.load(), 3);
  EXPECT_EQ(R2->GetAnsiStringField(0), "shared");
  EXPECT_EQ(DS->ByAnsiString(0, "shared"), R2)
      << "entered into the index like any value (equal strings go first)";
  // Deleting a record gives up its reference.
  delete R1;
  EXPECT_EQ(Rep->RefCount.load(), 2);
  // Overwriting the field gives up the record's hold on the shared payload.
  R2->SetAnsiStringField(0, "other");
  EXPECT_EQ(Rep->RefCount.load(), 1);
  // Drops the test's own reference, the last one left.
  ReleaseMemStringRep(Rep);
}

} // namespace
