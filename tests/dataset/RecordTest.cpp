// Records: adding with values, SetFields, IncValue, Append, AutoIncrement, Compare, the text forms,
// list order, freeing, Clear, Clone and copying records between data sets.
#include "DataSetTestSupport.h"

#include "base/GUID.h"

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Reads the integer field of each record while following the list links forward from First.
std::vector<int32_t> Keys(TMemDataSet& DS, int32_t Field = 0) {
  std::vector<int32_t> Result;
  for (TMemRecord* R = DS.First(); R; R = R->Next())
    Result.push_back(R->GetIntFieldC(Field));
  return Result;
}

// The same walk backward through Previous from Last, so the tests can check that both directions
// agree.
std::vector<int32_t> KeysBackwards(TMemDataSet& DS, int32_t Field = 0) {
  std::vector<int32_t> Result;
  for (TMemRecord* R = DS.Last(); R; R = R->Previous())
    Result.push_back(R->GetIntFieldC(Field));
  return Result;
}

using TInts = std::vector<int32_t>;

TEST(AddRecord, AppendsOrInsertsBeforeARecord) {
  IMemDataSet DS = CreateDataSet(u"T", u"K:int", nullptr, 0);
  TMemRecord* R1 = DS->AddRecord({1});
  TMemRecord* R3 = DS->AddRecord({3});
  // A second argument inserts before that record. Trace: 1,3, then 2 before R3 gives 1,2,3, then 0
  // before R1 gives 0,1,2,3, and R4 is appended at the end.
  DS->AddRecord({2}, R3);
  DS->AddRecord({0}, R1);
  TMemRecord* R4 = DS->AddRecord();
  R4->SetIntField(0, 4);
  EXPECT_EQ(Keys(*DS), (TInts{0, 1, 2, 3, 4}));
  EXPECT_EQ(KeysBackwards(*DS), (TInts{4, 3, 2, 1, 0}));
  EXPECT_EQ(DS->GetRecordCount(), 5);
}

TEST(AddRecord, ValuesAreCheckedAndAFailingValueDestroysTheRecord) {
  IMemDataSet DS = CreateDataSet(u"T", u"K:int#Name:str", nullptr, 0);
  DS->AddRecord({1, u"one"});
  // Three values for two fields is refused before the record is added.
  EXPECT_DATASET_ERROR(DS->AddRecord({2, u"two", 3}),
                       "Too many values (must be equal or less than number of fields).");
  // Text that does not convert to an integer raises EConvertError rather than a data set error.
  EXPECT_THROW(DS->AddRecord({u"notanumber", u"x"}), EConvertError);
  // The message shows that K carries a unique index; the value 1 is already held by the first
  // record.
  EXPECT_DATASET_ERROR(DS->AddRecord({1, u"again"}),
                       "Duplicate value in unique index. Dataset: [\"T\"], Field: "
                       "[0,\"K\"], Index: [0,\"K\"], Value: [\"1\"]");
  EXPECT_DATASET_ERROR(DS->AddRecord({2, 1.5f, u"x"}),
                       "Too many values (must be equal or less than number of fields).");
  // None of the four failed adds leaves a record in the list or in the index.
  EXPECT_EQ(DS->GetRecordCount(), 1);
  EXPECT_EQ(DS->ByInteger(0, 1), DS->First());
  EXPECT_EQ(DS->First()->Next(), nullptr);
  TMemRecord* R = DS->AddRecord({2});
  // Fewer values than fields: the values fill fields from the first one onward, and the remaining
  // fields stay null.
  EXPECT_TRUE(R->GetNull(1)) << "fields without a value stay null";
}

TEST(SetFields, ChoosesTheConverterByValueKind) {
  IMemDataSet DS = CreateDataSet(
      u"T", u"I:int;L:i64;B:bool;D:dbl;C:curr;A:astr;Ch:astr;U:str;W:str;P:ptr;N:int", nullptr, 0);
  int Object = 0;
  TMemRecord* R = DS->AddRecord();
  R->SetIntField(10, 5);
  // Each value lands in the field at its own position. 7 goes into a double, 'c' into an ANSI
  // string, a char16_t into a Unicode string, and nullptr into the int field N.
  R->SetFields({2.5, int64_t(1) << 40, true, 7, Currency{15000}, "ansi", 'c', u"uni", char16_t(0x20AC),
                &Object, nullptr});
  // 2.5 stored in an int field reads back as 2.
  EXPECT_EQ(R->GetIntField(0), 2) << "floating point goes through the converting setter";
  EXPECT_EQ(R->GetInt64Field(1), int64_t(1) << 40);
  EXPECT_TRUE(R->GetBoolField(2));
  EXPECT_EQ(R->GetDoubleField(3), 7.0);
  EXPECT_EQ(R->GetCurrencyField(4).Scaled, 15000);
  EXPECT_EQ(R->GetAnsiStringField(5), "ansi");
  EXPECT_EQ(R->GetAnsiStringField(6), "c");
  EXPECT_EQ(R->GetUnicodeStringField(7), u"uni");
  EXPECT_EQ(R->GetUnicodeStringField(8), u"\u20ac");
  EXPECT_EQ(R->GetPointerField(9), &Object);
  // N was set to 5 above, so its null state here comes from the nullptr value, not from the field
  // never being set.
  EXPECT_TRUE(R->GetNull(10)) << "a null pointer sets the field null";

  // The second argument is the first field to fill: u"x" goes to field 7, and 9 goes to field 8,
  // where it is stored as the text "9".
  R->SetFields({u"x", 9}, 7);
  EXPECT_EQ(R->GetUnicodeStringField(7), u"x");
  EXPECT_EQ(R->GetUnicodeStringField(8), u"9");
  // Starting at field 10 with two values would reach field 11, one past the last field, and the
  // message names 11.
  EXPECT_DATASET_ERROR(R->SetFields({1, 2}, 10), "Field index out of range. Dataset: [\"T\"], Field: [11]");
  EXPECT_DATASET_ERROR(R->SetFields({1}, -1), "Field index out of range. Dataset: [\"T\"], Field: [-1]");
  // A pointer value for an int field fails, and the message gives both the field type and the type
  // it was accessed as.
  EXPECT_DATASET_ERROR(R->SetFields({&Object}, 0),
                       "Invalid field type. Dataset: [\"T\"], Field: [0,\"I\"], FieldType: "
                       "[\"mftInteger\"], Accessed as: [\"" +
                           std::string(MemFieldTypeName(mftPointer)) + "\"]");
}

TEST(SetFields, AFailureRestoresTheFieldsAlreadyAssigned) {
  IMemDataSet DS = CreateDataSet(u"T", u"K:int#S:str*V:int", nullptr, 0);
  DS->AddRecord({1, u"a", 10});
  TMemRecord* R = DS->AddRecord({2, u"b", 20});
  // K and S are assigned 3 and "c" before "bad" fails to convert for V. The checks below expect
  // both values and their index entries to be rolled back.
  EXPECT_THROW(R->SetFields({3, u"c", u"bad"}), EConvertError);
  EXPECT_EQ(R->GetIntField(0), 2);
  EXPECT_EQ(R->GetUnicodeStringField(1), u"b");
  EXPECT_EQ(DS->ByInteger(0, 2), R);
  EXPECT_EQ(DS->ByInteger(0, 3), nullptr);
  EXPECT_EQ(DS->ByString(1, u"b"), R);
  EXPECT_EQ(DS->ByString(1, u"c"), nullptr);
  // S "a" collides with the first record after K was already set to 4. The checks expect K to be
  // back at 2 and no index entry for 4.
  EXPECT_DATASET_ERROR(R->SetFields({4, u"a"}),
                       "Duplicate value in unique index. Dataset: [\"T\"], Field: [1,\"S\"], "
                       "Index: [1,\"S\"], Value: [\"a\"]");
  EXPECT_EQ(R->GetIntField(0), 2);
  EXPECT_EQ(DS->ByInteger(0, 2), R);
  EXPECT_EQ(DS->ByInteger(0, 4), nullptr);
  // A field that was null before is null again.
  TMemRecord* Fresh = DS->AddRecord();
  // For a record whose fields were all null, a failure leaves them null and keeps the record out
  // of the index.
  EXPECT_THROW(Fresh->SetFields({5, u"e", u"bad"}), EConvertError);
  EXPECT_TRUE(Fresh->GetNull(0));
  EXPECT_TRUE(Fresh->GetNull(1));
  EXPECT_EQ(DS->ByInteger(0, 5), nullptr);
  Fresh->SetFields({5, u"e", 50});
  EXPECT_EQ(DS->ByInteger(0, 5), Fresh);
}

TEST(IncValue, AddsToNumericFieldsAndWraps) {
  IMemDataSet DS = CreateDataSet(
      u"T", u"I:int;L:i64;S:flt;D:dbl;C:curr;W:word;Y:byte;A:astr;U:str;B:bool;G:guid", nullptr, 0);
  TMemRecord* R = DS->AddRecord();
  // Every numeric field starts null, and IncValue treats null as 0.
  for (int F = 0; F <= 6; ++F)
    R->IncValue(F, 3);
  EXPECT_EQ(R->GetIntField(0), 3) << "a null field counts as 0 and gains a value";
  EXPECT_FALSE(R->GetNull(0));
  EXPECT_EQ(R->GetInt64Field(1), 3);
  EXPECT_EQ(R->GetSingleField(2), 3.0f);
  EXPECT_EQ(R->GetDoubleField(3), 3.0);
  // A Currency keeps four decimal places in Scaled, so 3 becomes 30000 (see also Currency{12345}
  // printed as 1.2345 below).
  EXPECT_EQ(R->GetCurrencyField(4).Scaled, 30000);
  EXPECT_EQ(R->GetWordField(5), 3);
  EXPECT_EQ(R->GetByteField(6), 3);
  for (int F = 0; F <= 6; ++F)
    R->DecValue(F, 5);
  EXPECT_EQ(R->GetIntField(0), -2);
  EXPECT_EQ(R->GetInt64Field(1), -2);
  EXPECT_EQ(R->GetDoubleField(3), -2.0);
  EXPECT_EQ(R->GetCurrencyField(4).Scaled, -20000);
  // 3 - 5 wraps in the unsigned fields: 65536 - 2 = 65534 for word and 256 - 2 = 254 for byte.
  EXPECT_EQ(R->GetWordField(5), 65534);
  EXPECT_EQ(R->GetByteField(6), 254);
  R->SetIntField(0, 2147483647);
  R->IncValueByName(u"I", 1);
  // 2147483647 + 1 wraps to the smallest int32 value.
  EXPECT_EQ(R->GetIntField(0), -2147483647 - 1);
  R->DecValueByName(u"Y", 255);
  // 254 - 255 = -1 wraps to 255 in the byte field.
  EXPECT_EQ(R->GetByteField(6), 255);
  // Fields 7 to 10 (ANSI string, Unicode string, bool, GUID) are rejected, and the expected
  // message is built from each field's own name.
  for (int F = 7; F <= 10; ++F)
    EXPECT_DATASET_ERROR(R->IncValue(F, 1), "Unsupported field type. Dataset: [\"T\"], Field: [" +
                                                std::to_string(F) + ",\"" + Utf8(DS->GetFieldName(F)) +
                                                "\"]");
  EXPECT_DATASET_ERROR(R->IncValue(11, 1), "Field index out of range. Dataset: [\"T\"], Field: [11]");
  EXPECT_DATASET_ERROR(R->IncValueByName(u"X", 1), "Field not found. Dataset: [\"T\"], Fieldname: [\"X\"]");
}

TEST(IncValue, KeepsUniqueIndexesCurrent) {
  IMemDataSet DS = CreateDataSet(u"T", u"K:int*", nullptr, 0);
  TMemRecord* R1 = DS->AddRecord({1});
  DS->AddRecord({2});
  // 1 + 1 = 2 collides with the second record. The value stays 1 and the index still finds R1
  // under 1.
  EXPECT_DATASET_ERROR(R1->IncValue(0, 1),
                       "Duplicate value in unique index. Dataset: [\"T\"], Field: [0,\"K\"], "
                       "Index: [0,\"K\"], Value: [\"2\"]");
  EXPECT_EQ(R1->GetIntField(0), 1);
  EXPECT_EQ(DS->ByInteger(0, 1), R1);
  // 1 + 5 = 6: the index entry moves from 1 to 6.
  R1->IncValue(0, 5);
  EXPECT_EQ(DS->ByInteger(0, 6), R1);
  EXPECT_EQ(DS->ByInteger(0, 1), nullptr);
}

TEST(Append, JoinsWithTheSeparatorUnlessAlreadyContained) {
  struct TCase {
    const char16_t* Initial; // nullptr: the field is null
    const char16_t* Value;
    const char16_t* Separator;
    TAppendStringOptions Options;
    const char16_t* Expected;
  };
  // Traces: a null or empty field takes the value with no separator; "cabd" already contains "ab",
  // so asoNoDuplicates leaves it unchanged, otherwise ",ab" is appended; an empty value still adds
  // the separator, giving "x-".
  const TCase Cases[] = {
      {nullptr, u"ab", u",", {asoNoDuplicates}, u"ab"},   {u"", u"ab", u",", {}, u"ab"},
      {u"cabd", u"ab", u",", {asoNoDuplicates}, u"cabd"}, {u"cabd", u"ab", u",", {}, u"cabd,ab"},
      {u"x", u"y", u"; ", {asoNoDuplicates}, u"x; y"},    {u"x", u"", u"-", {}, u"x-"},
  };
  IMemDataSet DS = CreateDataSet(u"T", u"U:str;A:astr", nullptr, 0);
  for (const TCase& C : Cases) {
    TMemRecord* R = DS->AddRecord();
    // For a null Initial no value is set, so the field stays null.
    if (C.Initial) R->SetFields({C.Initial, UnicodeToAnsi(C.Initial)});
    R->AppendUnicodeString(0, C.Value, C.Separator, C.Options);
    R->AppendAnsiString(1, UnicodeToAnsi(C.Value), UnicodeToAnsi(C.Separator), C.Options);
    EXPECT_EQ(Utf8(R->GetUnicodeStringField(0)), Utf8(C.Expected));
    EXPECT_EQ(R->GetAnsiStringField(1), UnicodeToAnsi(C.Expected));
    // Appending always leaves the field non-null, even when it started null.
    EXPECT_FALSE(R->GetNull(0));
  }
  TMemRecord* R = DS->AddRecord();
  R->AppendStringByName(u"U", u"a", u"+");
  R->AppendString(0, u"b", u"+");
  // The three Unicode appends build "a", then "a+b", then "a+b+c"; the ANSI field starts null, so
  // it gets "z" with no separator.
  R->AppendUnicodeStringByName(u"U", u"c", u"+");
  R->AppendAnsiStringByName(u"A", "z", "+");
  EXPECT_EQ(R->GetUnicodeStringField(0), u"a+b+c");
  EXPECT_EQ(R->GetAnsiStringField(1), "z");
  // An unknown name is reported as field index -1.
  EXPECT_DATASET_ERROR(R->AppendStringByName(u"Nope", u"a", u"+"),
                       "Field index out of range. Dataset: [\"T\"], Field: [-1]");
  EXPECT_DATASET_ERROR(R->AppendAnsiString(0, "a", "+"),
                       "Invalid field type. Dataset: [\"T\"], Field: [0,\"U\"], "
                       "FieldType: [\"mftUnicodeString\"], Accessed as: [\"mftAnsiString\"]");
}

TEST(Append, ReindexesAndRestoresOnADuplicate) {
  IMemDataSet DS = CreateDataSet(u"T", u"S:str#", nullptr, 0);
  TMemRecord* R1 = DS->AddRecord({u"a"});
  DS->AddRecord({u"a,b"});
  // "a" + "," + "b" = "a,b" collides with the second record, so R1 keeps "a" and its index entry.
  EXPECT_DATASET_ERROR(R1->AppendString(0, u"b", u","),
                       "Duplicate value in unique index. Dataset: [\"T\"], Field: "
                       "[0,\"S\"], Index: [0,\"S\"], Value: [\"a,b\"]");
  EXPECT_EQ(R1->GetUnicodeStringField(0), u"a");
  EXPECT_EQ(DS->ByString(0, u"a"), R1);
  R1->AppendString(0, u"c", u",");
  // "a,c" is free, so the index moves R1 from "a" to "a,c".
  EXPECT_EQ(DS->ByString(0, u"a,c"), R1);
  EXPECT_EQ(DS->ByString(0, u"a"), nullptr);
}

TEST(AutoIncrement, GivesGUIDFieldsNewGUIDs) {
  IMemDataSet DS = CreateDataSet(u"T", u"ID:guid#N:int", nullptr, 0);
  TMemRecord* R1 = DS->AddRecord();
  TMemRecord* R2 = DS->AddRecord();
  R1->AutoIncrement(0);
  R2->AutoIncrement(0);
  EXPECT_FALSE(R1->GetNull(0));
  EXPECT_FALSE(R1->GetGUIDField(0).IsEmpty());
  // Two calls on two records give two different, non-empty GUIDs, and the index finds R2 by its
  // GUID.
  EXPECT_NE(R1->GetGUIDField(0), R2->GetGUIDField(0));
  EXPECT_EQ(DS->ByGUID(0, R2->GetGUIDField(0)), R2);
  // The int field N is rejected with "Not supported".
  EXPECT_DATASET_ERROR(R1->AutoIncrement(1), "Not supported");
  EXPECT_DATASET_ERROR(R1->AutoIncrement(2), "Field index out of range. Dataset: [\"T\"], Field: [2]");
}

TEST(Compare, OrdersNullsFirstAndRefusesOtherDataSets) {
  IMemDataSet DS = CreateDataSet(u"T", u"I:int;S:str;D:dbl", nullptr, 0);
  TMemRecord* A = DS->AddRecord({1, u"b", 2.5});
  TMemRecord* B = DS->AddRecord({2, u"a", 2.5});
  TMemRecord* N = DS->AddRecord();
  EXPECT_EQ(A->Compare(B, 0), -1);
  EXPECT_EQ(B->Compare(A, 0), 1);
  // Field 1 compares "b" with "a", giving 1; field 2 holds 2.5 in both records, giving 0.
  EXPECT_EQ(A->Compare(B, 1), 1);
  EXPECT_EQ(A->Compare(B, 2), 0);
  EXPECT_EQ(N->Compare(A, 0), -1);
  EXPECT_EQ(A->Compare(N, 0), 1);
  // A null left value gives -1 even against itself, so Compare(N, N) is not 0.
  EXPECT_EQ(N->Compare(N, 0), -1) << "a null left value is always first";
  EXPECT_EQ(A->Compare(nullptr, 0), 1);
  // A null record counts as lower: any record against nullptr gives 1, and the static form with a
  // null left record gives -1.
  EXPECT_EQ(TMemRecord::Compare(nullptr, A, 0), -1);
  IMemDataSet Other = CreateDataSet(u"O", u"I:int", nullptr, 0);
  // Records of another data set are refused with the generic "Error." message.
  EXPECT_DATASET_ERROR(A->Compare(Other->AddRecord({1}), 0), "Error.");
  EXPECT_DATASET_ERROR(A->Compare(B, 3), "Field index out of range. Dataset: [\"T\"], Field: [3]");
}

// ---- Text forms -----------------------------------------------------------------------------------

TEST(TextForms, TextPrintAndJSON) {
  IMemDataSet DS =
      CreateDataSet(u"T", u"ID:int;Name:str;Raw:astr;Price:curr;On:bool;W:dbl;G:guid;Empty:int", nullptr, 0);
  TMemRecord* R = DS->AddRecord(
      {7, u"say \"hi\"", "x", Currency{12345}, true, 0.5, u"{01234567-89AB-CDEF-0123-456789ABCDEF}"});
  // Text joins Name=value pairs with '|': string fields are in double quotes, Currency 12345 shows
  // as 1.2345, bool as True, and a null field as NULL.
  EXPECT_EQ(Utf8(R->Text()), "ID=7|Name=\"say \"hi\"\"|Raw=\"x\"|Price=1.2345|On=True|W=0.5|"
                             "G={01234567-89AB-CDEF-0123-456789ABCDEF}|Empty=NULL");
  EXPECT_EQ(Utf8(R->GetTextField(0)), "ID=7");
  EXPECT_EQ(Utf8(R->GetTextFieldN(u"Empty")), "Empty=NULL");
  // Placeholders take a field index or a name and print the bare value, without the Name= prefix.
  EXPECT_EQ(Utf8(R->Print(u"#{0}: {Name} / {4}", u",")), "#7: say \"hi\" / True");
  // {*} expands to all the Name=value pairs of the Text form, joined with the given separator.
  EXPECT_EQ(Utf8(R->Print(u"[{*}] tail", u"; ")),
            "[ID=7; Name=\"say \"hi\"\"; Raw=\"x\"; Price=1.2345; On=True; W=0.5; "
            "G={01234567-89AB-CDEF-0123-456789ABCDEF}; Empty=NULL] tail");
  // An unclosed brace is copied as it is.
  EXPECT_EQ(Utf8(R->Print(u"no placeholders {open", u",")), "no placeholders {open");
  EXPECT_DATASET_ERROR(R->Print(u"{Missing}", u","),
                       "Field not found. Dataset: [\"T\"], Fieldname: [\"Missing\"]");
  // JSON uses the same quoting as Text, but writes bool in lower case and null for a null field.
  EXPECT_EQ(Utf8(R->JSON()), "{\"ID\":7,\"Name\":\"say \"hi\"\",\"Raw\":\"x\",\"Price\":1.2345,\"On\":true,"
                             "\"W\":0.5,\"G\":{01234567-89AB-CDEF-0123-456789ABCDEF},\"Empty\":null}");
  EXPECT_EQ(Utf8(R->GetJSONFieldN(u"On")), "\"On\":true");
  R->SetBoolField(4, false);
  EXPECT_EQ(Utf8(R->GetJSONField(4)), "\"On\":false");
}

// ---- List order and freeing -----------------------------------------------------------------------

TEST(ListOrder, MovesRelinkWithoutTouchingIndexes) {
  IMemDataSet DS = CreateDataSet(u"T", u"K:int*", nullptr, 0);
  std::vector<TMemRecord*> R;
  for (int K = 0; K < 4; ++K)
    R.push_back(DS->AddRecord({K}));
  // Trace: 0,1,2,3 becomes 2,0,1,3. MoveToFront on the record that is already first changes
  // nothing, and MoveToBack of 0 gives 2,1,3,0.
  R[2]->MoveToFront();
  EXPECT_EQ(Keys(*DS), (TInts{2, 0, 1, 3}));
  R[2]->MoveToFront();
  R[0]->MoveToBack();
  EXPECT_EQ(Keys(*DS), (TInts{2, 1, 3, 0}));
  R[0]->MoveToBack();
  // MoveToPrevious swaps a record with the one before it: 2,3,1,0, then 3,2,1,0.
  R[3]->MoveToPrevious();
  EXPECT_EQ(Keys(*DS), (TInts{2, 3, 1, 0}));
  R[3]->MoveToPrevious();
  EXPECT_EQ(Keys(*DS), (TInts{3, 2, 1, 0}));
  R[3]->MoveToPrevious(); // already first
  // MoveToNext swaps 2 with the 1 after it, giving 3,1,2,0.
  R[2]->MoveToNext();
  EXPECT_EQ(Keys(*DS), (TInts{3, 1, 2, 0}));
  R[0]->MoveToNext(); // already last
  EXPECT_EQ(Keys(*DS), (TInts{3, 1, 2, 0}));
  EXPECT_EQ(KeysBackwards(*DS), (TInts{0, 2, 1, 3}));
  std::vector<int32_t> IndexOrder;
  for (TMemRecord* Rec : DS->All(0))
    IndexOrder.push_back(Rec->GetIntField(0));
  // Index 0 still yields 0,1,2,3, so the moves changed only the list links.
  EXPECT_EQ(IndexOrder, (TInts{0, 1, 2, 3}));
  // Moving relative to another record raises in both directions.
  EXPECT_DATASET_ERROR(R[0]->MoveBefore(R[1]), "Not implemented yet");
  EXPECT_DATASET_ERROR(R[0]->MoveAfter(R[1]), "Not implemented yet");
}

TEST(Freeing, NextAndFreeWalksAndDestroys) {
  IMemDataSet DS = CreateDataSet(u"T", u"K:int*S:str#", nullptr, 0);
  // The loop adds keys 5 down to 0 with strings s0 to s5, so key 4 carries "s1".
  for (int K = 0; K < 6; ++K)
    DS->AddRecord({5 - K, u"s" + IntToStr(K)});
  // Every second record in index order.
  TMemRecord* R = DS->First(0);
  // NextAndFree frees the current record and returns the next one in index 0 order, and Next then
  // skips a record. With keys 0 to 5 this frees 0, 2 and 4, leaving 5,3,1 in list order.
  while (R) {
    R = R->NextAndFree(0);
    if (R) R = R->Next(0);
  }
  EXPECT_EQ(Keys(*DS), (TInts{5, 3, 1}));
  TMemRecord* L = DS->Last();
  while (L)
    L = L->PreviousAndFree();
  EXPECT_EQ(DS->GetRecordCount(), 0);
  EXPECT_EQ(DS->First(0), nullptr);
  EXPECT_EQ(DS->ByString(1, u"s1"), nullptr);
  DS->AddRecord({1, u"s1"});
  TMemRecord* Only = DS->First();
  // On the only record, NextAndFree frees it and returns nullptr.
  EXPECT_EQ(Only->NextAndFree(), nullptr);
  EXPECT_EQ(DS->GetRecordCount(), 0);
}

TEST(Clear, EmptiesListAndIndexes) {
  // The schema gives three indexes; index 2 on N is the one whose RecordCount is checked below.
  IMemDataSet DS = CreateDataSet(u"T", u"K:int#S:str*N:int+", nullptr, 0);
  for (int K = 0; K < 300; ++K)
    DS->AddRecord({K, IntToStr(K), K % 3});
  DS->Clear();
  EXPECT_EQ(DS->GetRecordCount(), 0);
  EXPECT_EQ(DS->First(), nullptr);
  EXPECT_EQ(DS->First(1), nullptr);
  EXPECT_EQ(DS->ByInteger(0, 5), nullptr);
  // After 300 records the table had grown, and Clear shrinks it back to 256 slots.
  EXPECT_EQ(DS->GetIndexDescriptor(0).HashTable.size(), 256u) << "back to the minimum size";
  for (int K = 0; K < 3; ++K)
    DS->AddRecord({K, IntToStr(K), 1});
  EXPECT_EQ(DS->ByInteger(0, 2), DS->Last());
  EXPECT_EQ(DS->ByString(1, u"0"), DS->First());
  // Index 2 counts only the three records added after Clear.
  EXPECT_EQ(DS->GetIndexDescriptor(2).RecordCount, 3);
}

// Counts down over the destructor calls; the call that reaches zero runs Clear on its own data set
// from inside the outer Clear.
int GClearFromDestructor = 0;
// Keeps the message of the inner Clear so the test can compare it with the outer one.
std::string GNestedClearError;

class TClearingRecord : public TMemRecord {
  TT_MEM_RECORD_CLASS(TClearingRecord, TMemRecord)
  ~TClearingRecord() override {
    if (GClearFromDestructor > 0 && --GClearFromDestructor == 0) {
      try {
        Dataset()->Clear();
      } catch (const EDatasetException& E) {
        GNestedClearError = E.what();
        // Rethrows, so the outer Clear sees the failure of the inner one.
        throw;
      }
    }
  }
};

TEST(Clear, NestedClearFailsButTheDataSetEndsEmptyAndUsable) {
  IMemDataSet DS = CreateDataSet(u"T", u"K:int#", TClearingRecord::StaticClass(), 0);
  for (int K = 0; K < 5; ++K)
    DS->AddRecord({K});
  // The second record destroyed triggers the inner Clear.
  GClearFromDestructor = 2;
  GNestedClearError.clear();
  EXPECT_DATASET_ERROR(DS->Clear(), "Error.");
  EXPECT_EQ(GNestedClearError, "Error.");
  // Even though Clear failed, it leaves no records, no list ends and no index entries.
  EXPECT_EQ(DS->GetRecordCount(), 0);
  EXPECT_EQ(DS->First(), nullptr);
  EXPECT_EQ(DS->ByInteger(0, 3), nullptr);
  DS->AddRecord({3});
  EXPECT_EQ(DS->ByInteger(0, 3), DS->First());
  // The counter is zero now, so this Clear runs without the inner call.
  DS->Clear(); // not clearing any more
  EXPECT_EQ(DS->GetRecordCount(), 0);
}

// ---- Clone, metadata, copying ---------------------------------------------------------------------

TEST(Clone, CopiesTheMetadataOfAnEmptyDataSet) {
  IMemDataSet DS = CreateDataSet(u"Source", u"ID:int#Name:str*Tag:word+", nullptr, 44000);
  DS->SetTag(9);
  DS->SetFieldTag(1, 77);
  // The added field becomes field 3, after the three fields from the schema.
  DS->AddField(mftDouble, u"Opt", {mffNullable, mffPrimaryKey});
  // The computed field becomes field 4 and holds twice ID: the record with ID 4 reads 8 below.
  DS->AddCalcIntegerField(u"Twice",
                          [](TMemRecord* R, int32_t, bool&, int32_t& V) { V = 2 * R->GetIntField(0); });
  // A hash table that grew keeps its size in the clone.
  for (int K = 0; K < 600; ++K)
    DS->AddRecord({K, IntToStr(K), 1});
  for (TMemRecord* R : DS->All())
    delete R;
  ASSERT_GT(DS->GetIndexDescriptor(0).HashTable.size(), 256u);

  IMemDataSet C = DS->Clone();
  EXPECT_TRUE(C->IsMetaDataEqual(DS));
  EXPECT_TRUE(DS->IsMetaDataEqual(C));
  EXPECT_EQ(Utf8(C->GetName()), "Source");
  EXPECT_EQ(C->GetTimestamp(), 44000);
  EXPECT_EQ(C->GetTag(), 9);
  EXPECT_EQ(C->GetFieldTag(1), 77);
  EXPECT_EQ(C->GetDataSize(), DS->GetDataSize());
  EXPECT_EQ(C->GetFieldIndex(u"Opt"), 3);
  EXPECT_EQ(C->GetIndexDescriptor(0).HashTable.size(), DS->GetIndexDescriptor(0).HashTable.size());
  TMemRecord* R = C->AddRecord({4, u"four", 2});
  EXPECT_EQ(C->ByInteger(0, 4), R);
  EXPECT_EQ(C->ByString(1, u"four"), R);
  EXPECT_EQ(R->GetIntField(4), 8);
  EXPECT_TRUE(R->Validate());
  // A record with only ID set leaves Name and Tag null, and Validate refuses it in the clone too.
  EXPECT_FALSE(C->AddRecord({5})->Validate()) << "required bits are cloned";
  EXPECT_EQ(DS->GetRecordCount(), 0);

  // mcfCopyData is refused.
  EXPECT_DATASET_ERROR(DS->Clone({mcfCopyData}), "An unsupported option was requested.");
  // C now holds records, so it cannot be cloned; the message names "Source" because the clone kept
  // that name.
  EXPECT_DATASET_ERROR(C->Clone(),
                       "Cannot add fields, indexes, set record class or clone when dataset contains "
                       "records. Dataset: [\"Source\"]");
}

TEST(IsMetaDataEqual, ComparesFieldsAndIndexes) {
  const char16_t* Schema = u"ID:int#Name:str*";
  IMemDataSet Base = CreateDataSet(u"A", Schema, nullptr, 0);
  EXPECT_FALSE(Base->IsMetaDataEqual(nullptr));
  // Name and timestamp do not take part in the comparison.
  EXPECT_TRUE(Base->IsMetaDataEqual(CreateDataSet(u"Other name", Schema, nullptr, 1)));
  // Each change is applied to a fresh copy of the schema, and either one alone breaks equality.
  const std::function<void(TMemDataSet&)> Changes[] = {
      [](TMemDataSet& D) { D.AddField(mftInteger, u"X", {}); },
      [](TMemDataSet& D) { D.SetFieldTag(0, 1); },
  };
  for (const auto& Change : Changes) {
    IMemDataSet Changed = CreateDataSet(u"A", Schema, nullptr, 0);
    Change(*Changed);
    EXPECT_FALSE(Base->IsMetaDataEqual(Changed));
  }
  // Differences in a field's type, in the case of a field name, or in the kind of index on ID each
  // make the metadata unequal.
  EXPECT_FALSE(Base->IsMetaDataEqual(CreateDataSet(u"A", u"ID:int#Name:astr*", nullptr, 0)));
  EXPECT_FALSE(Base->IsMetaDataEqual(CreateDataSet(u"A", u"ID:int#name:str*", nullptr, 0)));
  EXPECT_FALSE(Base->IsMetaDataEqual(CreateDataSet(u"A", u"ID:int*Name:str*", nullptr, 0)));
  IMemDataSet Renamed = CreateDataSet(u"A", u"ID:int;Name:str", nullptr, 0);
  // Indexes built by hand, the first one named IDX; the test expects this not to match Base.
  Renamed->AddIndex(u"IDX", 0, mitUnorderedUnique);
  Renamed->AddIndex(u"Name", 1, mitOrderedUnique);
  EXPECT_FALSE(Base->IsMetaDataEqual(Renamed));
  // The same fields and indexes built by hand, but with ID nullable; this is also expected not to
  // match.
  IMemDataSet Flags = CreateDataSet(u"A", 0);
  Flags->AddField(mftInteger, u"ID", {mffNullable});
  Flags->AddField(mftUnicodeString, u"Name", {});
  Flags->AddIndex(u"ID", 0, mitUnorderedUnique);
  Flags->AddIndex(u"Name", 1, mitOrderedUnique);
  EXPECT_FALSE(Base->IsMetaDataEqual(Flags));
}

TEST(CopyRecord, CopiesStoredValuesAndChecksMetadata) {
  IMemDataSet Source = CreateDataSet(u"S", u"ID:int#Name:str;Note:astr", nullptr, 0);
  // The clone has equal metadata, so CopyRecord's metadata check passes.
  IMemDataSet Target = Source->Clone();
  TMemRecord* S1 = Source->AddRecord({1, u"one"});
  EXPECT_DATASET_ERROR(Target->CopyRecord(nullptr), "No record.");
  TMemRecord* C1 = Target->CopyRecord(S1);
  EXPECT_EQ(C1->GetIntField(0), 1);
  EXPECT_EQ(C1->GetUnicodeStringField(1), u"one");
  // Note was null in the source and stays null in the copy.
  EXPECT_TRUE(C1->GetNull(2));
  EXPECT_EQ(Target->ByInteger(0, 1), C1);
  S1->SetUnicodeStringField(1, u"changed");
  EXPECT_EQ(C1->GetUnicodeStringField(1), u"one") << "the copy has its own value";
  TMemRecord* S2 = Source->AddRecord({2, u"two", "n"});
  // The second argument inserts the copy before C1, so C2 becomes the first record.
  TMemRecord* C2 = Target->CopyRecord(S2, C1);
  EXPECT_EQ(Target->First(), C2);
  EXPECT_EQ(C2->GetAnsiStringField(2), "n");
  // S1 has ID 1, which C1 already holds; the message names "S" because the clone kept the source's
  // name.
  EXPECT_DATASET_ERROR(Target->CopyRecord(S1),
                       "Duplicate value in unique index. Dataset: [\"S\"], Field: [0,\"ID\"], "
                       "Index: [0,\"ID\"], Value: [\"1\"]");
  EXPECT_EQ(Target->GetRecordCount(), 2);

  IMemDataSet Loose = CreateDataSet(u"L", u"ID:int;Name:str;Note:astr", nullptr, 0);
  // Loose has no indexes, so its metadata differs; with mcfNoMetaDataCheck the copy goes ahead and
  // takes S1's current Name, "changed".
  EXPECT_DATASET_ERROR(Loose->CopyRecord(S1), "Invalid metadata.");
  TMemRecord* L1 = Loose->CopyRecord(S1, {mcfNoMetaDataCheck});
  EXPECT_EQ(L1->GetUnicodeStringField(1), u"changed");
  IMemDataSet Narrow = CreateDataSet(u"N", u"ID:int;Name:int", nullptr, 0);
  EXPECT_DATASET_ERROR(
      Narrow->CopyRecord(S1, {mcfNoMetaDataCheck}),
      "Invalid field type. Dataset: [\"N\"], Field: [1,\"Name\"], FieldType: [\"mftInteger\"], "
      "Accessed as: [\"mftUnicodeString\"]");
  // Field 1 fails the type check in Narrow, and the copy that was begun is removed again.
  EXPECT_EQ(Narrow->GetRecordCount(), 0) << "the half-built copy is destroyed";
}

TEST(CopyRecords, CopiesFilteredRecordsInListOrder) {
  IMemDataSet Source = CreateDataSet(u"S", u"ID:int*", nullptr, 0);
  IMemDataSet Target = Source->Clone();
  for (int K = 1; K <= 6; ++K)
    Source->AddRecord({K});
  EXPECT_EQ(Target->CopyRecords(nullptr), 0);
  // Continue starts out true and the filter sets it per record: 2, 4 and 6 pass, giving 3 copies.
  EXPECT_EQ(Target->CopyRecords(Source,
                                [](TMemRecord* R, bool& Continue) {
                                  EXPECT_TRUE(Continue) << "preset to true";
                                  Continue = R->GetIntField(0) % 2 == 0;
                                }),
            3);
  EXPECT_EQ(Keys(*Target), (TInts{2, 4, 6}));
  EXPECT_DATASET_ERROR(Target->CopyRecords(CreateDataSet(u"X", u"ID:int", nullptr, 0)), "Invalid metadata.");

  IMemDataSet Self = CreateDataSet(u"Self", u"ID:int", nullptr, 0);
  for (int K = 1; K <= 3; ++K)
    Self->AddRecord({K});
  // Three copies are appended after 1,2,3, and the copies themselves are not copied again.
  EXPECT_EQ(Self->CopyRecords(Self), 3) << "copying into itself stops at the original end";
  EXPECT_EQ(Keys(*Self), (TInts{1, 2, 3, 1, 2, 3}));
}

TEST(CopyRecords, AFailureTakesBackTheCopiesAlreadyMade) {
  IMemDataSet Source = CreateDataSet(u"S", u"ID:int#Name:str;", nullptr, 0);
  IMemDataSet Target = Source->Clone();
  for (int K = 1; K <= 5; ++K)
    Source->AddRecord({K, IntToStr(K)});
  // ID 3 is already in the target, so copying every source record is bound to collide on the third
  // one.
  Target->AddRecord({3, u"three"});
  // The filter raises at the second record, after the first was copied.
  EXPECT_THROW(Target->CopyRecords(Source,
                                   [](TMemRecord* R, bool&) {
                                     if (R->GetIntField(0) == 2) throw std::runtime_error("filter");
                                   }),
               std::runtime_error);
  // The copy of 1 made before the filter raised is removed, so only the original 3 remains.
  EXPECT_EQ(Keys(*Target), (TInts{3}));
  // The unique index refuses the third record, after two were copied.
  EXPECT_DATASET_ERROR(
      Target->CopyRecords(Source),
      "Duplicate value in unique index. Dataset: [\"S\"], Field: [0,\"ID\"], Index: [0,\"ID\"], "
      "Value: [\"3\"]");
  // Copies of 1 and 2 were made before 3 collided, and both are gone from the list and from the
  // index.
  EXPECT_EQ(Keys(*Target), (TInts{3}));
  EXPECT_EQ(Target->Last()->Next(), nullptr);
  EXPECT_EQ(Target->ByInteger(0, 1), nullptr) << "the copies left the index too";
  // The filter skips 3, so 1, 2, 4 and 5 are appended after the existing 3.
  EXPECT_EQ(
      Target->CopyRecords(Source, [](TMemRecord* R, bool& Continue) { Continue = R->GetIntField(0) != 3; }),
      4);
  EXPECT_EQ(Keys(*Target), (TInts{3, 1, 2, 4, 5}));
  EXPECT_EQ(Target->ByInteger(0, 5), Target->Last());
}

} // namespace
