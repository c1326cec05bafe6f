// Schema strings, field definition, the record layout, the field-name table and record classes.
#include "DataSetTestSupport.h"

#include "dataset/MemIndexes.h"

#include <vector>

namespace {

struct TFieldExpect {
  const char16_t* Name;
  TMemFieldType Type;
};
// Field is the position of the indexed field in the field list, e.g. 1 for "name" in the
// five-field case, and each index takes that field's name.
struct TIndexExpect {
  const char16_t* Name;
  int32_t Field;
  TMemIndexType Kind;
};
// One schema string with the fields and indexes it must produce; an empty Fields list covers the
// empty schema, which yields a data set with no fields and no indexes.
struct TSchemaCase {
  const char16_t* Schema;
  std::vector<TFieldExpect> Fields;
  std::vector<TIndexExpect> Indexes;
};

class SchemaParse : public testing::TestWithParam<TSchemaCase> {};

// Counts are checked with ASSERT first so the loops never ask for a position the data set does not
// have; each failing EXPECT prints the position F or I.
TEST_P(SchemaParse, GivesFieldsAndIndexesInOrder) {
  const TSchemaCase& C = GetParam();
  IMemDataSet DS = CreateDataSet(u"S", C.Schema, nullptr, 0);
  ASSERT_EQ(DS->GetFieldCount(), static_cast<int32_t>(C.Fields.size()));
  for (size_t F = 0; F < C.Fields.size(); ++F) {
    EXPECT_EQ(Utf8(DS->GetFieldName(static_cast<int32_t>(F))), Utf8(C.Fields[F].Name)) << F;
    EXPECT_EQ(DS->GetFieldType(static_cast<int32_t>(F)), C.Fields[F].Type) << F;
    // Fields built from a schema string carry no flags, so none is nullable and Validate needs
    // each one to hold a value.
    EXPECT_TRUE(DS->GetFieldFlags(static_cast<int32_t>(F)).Empty()) << "schema fields are required";
  }
  ASSERT_EQ(DS->GetIndexCount(), static_cast<int32_t>(C.Indexes.size()));
  for (size_t I = 0; I < C.Indexes.size(); ++I) {
    EXPECT_EQ(Utf8(DS->GetIndexName(static_cast<int32_t>(I))), Utf8(C.Indexes[I].Name)) << I;
    EXPECT_EQ(DS->GetIndexField(static_cast<int32_t>(I)), C.Indexes[I].Field) << I;
    EXPECT_EQ(DS->GetIndexType(static_cast<int32_t>(I)), C.Indexes[I].Kind) << I;
  }
}

// The cases show the grammar: each field is "name:type", or a bare type with an empty name,
// followed by a separator that picks its index: '#' unordered unique, '*' ordered unique, '+'
// ordered non-unique, ';' none. A separator after the last field still applies, as "Handle:i64#"
// shows, and fields keep their schema order.
INSTANTIATE_TEST_SUITE_P(
    Schemas, SchemaParse,
    testing::Values(
        TSchemaCase{u"", {}, {}},
        TSchemaCase{u"ID:guid#", {{u"ID", mftGUID}}, {{u"ID", 0, mitUnorderedUnique}}},
        TSchemaCase{u"int#str", {{u"", mftInteger}, {u"", mftUnicodeString}}, {{u"", 0, mitUnorderedUnique}}},
        TSchemaCase{u"Key:int*WeightRef1:dbl;SDRef1:dbl",
                    {{u"Key", mftInteger}, {u"WeightRef1", mftDouble}, {u"SDRef1", mftDouble}},
                    {{u"Key", 0, mitOrderedUnique}}},
        TSchemaCase{u"info:ptr#name:astr#class:ptr#iid:guid#alias:astr+",
                    {{u"info", mftPointer},
                     {u"name", mftAnsiString},
                     {u"class", mftPointer},
                     {u"iid", mftGUID},
                     {u"alias", mftAnsiString}},
                    {{u"info", 0, mitUnorderedUnique},
                     {u"name", 1, mitUnorderedUnique},
                     {u"class", 2, mitUnorderedUnique},
                     {u"iid", 3, mitUnorderedUnique},
                     {u"alias", 4, mitOrderedNonUnique}}},
        TSchemaCase{u"GID:word#w0:flt;Uc:word;Us:ustr;C:curr;B:bool;Y:byte;L:i64",
                    {{u"GID", mftWord},
                     {u"w0", mftSingle},
                     {u"Uc", mftWord},
                     {u"Us", mftUnicodeString},
                     {u"C", mftCurrency},
                     {u"B", mftBoolean},
                     {u"Y", mftByte},
                     {u"L", mftInt64}},
                    {{u"GID", 0, mitUnorderedUnique}}},
        TSchemaCase{u"Name:str#Value:int",
                    {{u"Name", mftUnicodeString}, {u"Value", mftInteger}},
                    {{u"Name", 0, mitUnorderedUnique}}},
        TSchemaCase{u"ID:int#Key:int;Denom:byte",
                    {{u"ID", mftInteger}, {u"Key", mftInteger}, {u"Denom", mftByte}},
                    {{u"ID", 0, mitUnorderedUnique}}},
        TSchemaCase{u"Currency:astr*", {{u"Currency", mftAnsiString}}, {{u"Currency", 0, mitOrderedUnique}}},
        TSchemaCase{u"COM:int#FILE:str;PortName:str;Manufacturer:str;HardwareID:str",
                    {{u"COM", mftInteger},
                     {u"FILE", mftUnicodeString},
                     {u"PortName", mftUnicodeString},
                     {u"Manufacturer", mftUnicodeString},
                     {u"HardwareID", mftUnicodeString}},
                    {{u"COM", 0, mitUnorderedUnique}}},
        TSchemaCase{u"ComPort:int#ID:i64#Handle:i64#",
                    {{u"ComPort", mftInteger}, {u"ID", mftInt64}, {u"Handle", mftInt64}},
                    {{u"ComPort", 0, mitUnorderedUnique},
                     {u"ID", 1, mitUnorderedUnique},
                     {u"Handle", 2, mitUnorderedUnique}}},
        TSchemaCase{u"ID:int#Name:str;Typ:byte;Version:byte;Denom:i64;Count:int;PackageCount:int;Manual:int",
                    {{u"ID", mftInteger},
                     {u"Name", mftUnicodeString},
                     {u"Typ", mftByte},
                     {u"Version", mftByte},
                     {u"Denom", mftInt64},
                     {u"Count", mftInteger},
                     {u"PackageCount", mftInteger},
                     {u"Manual", mftInteger}},
                    {{u"ID", 0, mitUnorderedUnique}}},
        // "int64" has the hash of "int": it is a 32-bit field.
        TSchemaCase{u"Big:int64;My field name:astr*",
                    {{u"Big", mftInteger}, {u"My field name", mftAnsiString}},
                    {{u"My field name", 1, mitOrderedUnique}}}));

// Pins the hash of each type word used in these schemas, plus "float", which hashes to 1158 and is
// rejected below; as the test name says, these values select the type, so changing
// MemSchemaTypeWordHash changes what each word means.
TEST(SchemaTypeWords, HashSelectsTheType) {
  const struct {
    const char16_t* Word;
    uint32_t Hash;
  } Cases[] = {{u"int", 373},  {u"ptr", 120},  {u"i64", 117},  {u"astr", 869},  {u"str", 123},
               {u"ustr", 889}, {u"flt", 390},  {u"dbl", 360},  {u"curr", 659},  {u"bool", 124},
               {u"guid", 135}, {u"word", 391}, {u"byte", 364}, {u"float", 1158}};
  for (const auto& C : Cases)
    EXPECT_EQ(MemSchemaTypeWordHash(C.Word), C.Hash) << Utf8(C.Word);
}

// The message quotes the unknown word and its hash, but only empty brackets for an empty word;
// "A:int#;" fails because the ';' after '#' opens a second field whose type word is empty.
TEST(SchemaTypeWords, UnknownWordsFail) {
  EXPECT_DATASET_ERROR(CreateDataSet(u"S", u"X:float", nullptr, 0), "Unknown datatype: [float], [1158]");
  EXPECT_DATASET_ERROR(CreateDataSet(u"S", u"X:", nullptr, 0), "Unknown datatype: []");
  EXPECT_DATASET_ERROR(CreateDataSet(u"S", u"A:int#;", nullptr, 0), "Unknown datatype: []");
}

// Field definition rules: mffCalculated cannot be passed to AddField, names must be unique, and
// once a record exists only calculated fields can still be added.
TEST(FieldDefinition, RefusesCalculatedFlagDuplicateNamesAndChangesWithRecords) {
  IMemDataSet DS = CreateDataSet(u"T", u"A:int;B:str", nullptr, 0);
  // The message cites index 2, the position the refused field would have taken after A and B.
  EXPECT_DATASET_ERROR(DS->AddField(mftInteger, u"X", {mffCalculated}),
                       "Invalid field flags. Dataset: [\"T\"] Field: [2,\"X\"]");
  // Duplicate-name messages cite the existing field's index and name, here B at 1, and the
  // AddCalc* path checks names the same way.
  EXPECT_DATASET_ERROR(DS->AddField(mftInteger, u"B", {}),
                       "Fieldname already in use. Dataset: [\"T\"], Field: [1,\"B\"]");
  EXPECT_DATASET_ERROR(DS->AddCalcIntegerField(u"A", [](TMemRecord*, int32_t, bool&, int32_t&) {}),
                       "Fieldname already in use. Dataset: [\"T\"], Field: [0,\"A\"]");
  // Unnamed fields never collide.
  EXPECT_EQ(DS->AddField(mftInteger, u"", {}), 2);
  // AddField returns the new field's index, counting on from the two schema fields.
  EXPECT_EQ(DS->AddField(mftInteger, u"", {}), 3);
  EXPECT_EQ(DS->GetFieldCount(), 4);

  DS->AddRecord();
  const char* Change =
      "Cannot add fields, indexes, set record class or clone when dataset contains records. Dataset: [\"T\"]";
  EXPECT_DATASET_ERROR(DS->AddField(mftInteger, u"C", {}), Change);
  EXPECT_DATASET_ERROR(DS->AddIndex(0, mitUnorderedUnique), Change);
  EXPECT_DATASET_ERROR(DS->SetRecordClass(TMemRecord::StaticClass()), Change);
  // Clone is refused together with layout changes once a record exists, and the refused AddField
  // leaves the count at 4.
  EXPECT_DATASET_ERROR(DS->Clone(), Change);
  EXPECT_EQ(DS->GetFieldCount(), 4);
  // Calculated fields may still be added.
  EXPECT_EQ(DS->AddCalcIntegerField(u"Calc", [](TMemRecord*, int32_t, bool&, int32_t& V) { V = 7; }), 4);
  EXPECT_EQ(DS->First()->GetIntField(4), 7);
}

// A null event is refused for each AddCalc* variant shown, with the field type named in the
// message; a refused call adds nothing, so the count stays 1.
TEST(FieldDefinition, CalculatedFieldsNeedAnEvent) {
  IMemDataSet DS = CreateDataSet(u"T", u"A:int", nullptr, 0);
  EXPECT_DATASET_ERROR(
      DS->AddCalcDoubleField(u"D", nullptr),
      "No event specified for field. Dataset: [\"T\"], Field: [1,\"D\"], FieldType: [\"mftDouble\"]");
  EXPECT_DATASET_ERROR(
      DS->AddCalcGUIDField(u"G", nullptr),
      "No event specified for field. Dataset: [\"T\"], Field: [1,\"G\"], FieldType: [\"mftGUID\"]");
  EXPECT_EQ(DS->GetFieldCount(), 1);
  const int32_t F =
      DS->AddCalcStringField(u"S", [](TMemRecord*, int32_t, bool&, UnicodeString& V) { V = u"x"; });
  EXPECT_EQ(DS->GetFieldType(F), mftUnicodeString);
  EXPECT_TRUE(DS->GetFieldFlags(F).Contains(mffCalculated));
  EXPECT_TRUE(DS->GetFieldFlags(F).Contains(mffNullable));
  // A calculated field reports FieldOffset -1 instead of a place in the record's data area, and it
  // is nullable without being asked.
  EXPECT_EQ(DS->GetFieldDescriptor(F).FieldOffset, -1);
}

// Fields start at Base, a multiple of 8 no smaller than sizeof(TMemRecord). Small fields share one
// 8-byte block, the byte's null byte fitting at Base+1 before the word at Base+2. The int64 then
// takes Base+8 and the 16-byte GUID Base+16 to Base+31, so the size becomes Base+32.
TEST(RecordLayout, PacksSmallFieldsIntoGapsAndKeepsBlocksAligned) {
  IMemDataSet DS = CreateDataSet();
  const int32_t Base = DS->GetDataSize();
  EXPECT_EQ(Base % 8, 0);
  EXPECT_GE(Base, static_cast<int32_t>(sizeof(TMemRecord)));
  const int32_t Y = DS->AddField(mftByte, u"Y", {});
  const int32_t W = DS->AddField(mftWord, u"W", {});
  const int32_t I = DS->AddField(mftInteger, u"I", {});
  // One 8-byte block holds the byte, the null byte, the word and the integer.
  EXPECT_EQ(DS->GetFieldDescriptor(Y).FieldOffset, Base);
  EXPECT_EQ(DS->GetFieldDescriptor(Y).NullOffset, Base + 1);
  EXPECT_EQ(DS->GetFieldDescriptor(W).FieldOffset, Base + 2);
  EXPECT_EQ(DS->GetFieldDescriptor(I).FieldOffset, Base + 4);
  EXPECT_EQ(DS->GetDataSize(), Base + 8);
  const int32_t L = DS->AddField(mftInt64, u"L", {});
  const int32_t G = DS->AddField(mftGUID, u"G", {});
  EXPECT_EQ(DS->GetFieldDescriptor(L).FieldOffset, Base + 8);
  EXPECT_EQ(DS->GetFieldDescriptor(G).FieldOffset, Base + 16);
  EXPECT_EQ(DS->GetDataSize(), Base + 32);
  // Index nodes come from the same allocator; fields added later never overlap them.
  const int32_t Tree = DS->AddIndex(L, mitOrderedUnique);
  const int32_t Hash = DS->AddIndex(I, mitUnorderedUnique);
  EXPECT_EQ(DS->GetDataSize() % 8, 0);
  const int32_t Y2 = DS->AddField(mftByte, u"Y2", {});
  const int32_t W2 = DS->AddField(mftWord, u"W2", {});
  EXPECT_EQ(DS->GetDataSize() % 8, 0);
  for (int32_t Index : {Tree, Hash}) {
    const TMemIndexDescriptor& N = DS->GetIndexDescriptor(Index);
    // A node's extent comes from MemIndexNodeSize for its index type, just as a field's comes from
    // MemFieldStorageSize.
    const int32_t NodeEnd = N.IndexOffset + MemIndexNodeSize(N.IndexType);
    EXPECT_GE(N.IndexOffset, Base + 32);
    for (int32_t F : {Y2, W2}) {
      const TMemFieldDescriptor& D = DS->GetFieldDescriptor(F);
      // Ranges [a, a+n) and [b, b+m) overlap exactly when a < b+m and b < a+n; a byte at 40 and a
      // node from 41 to 56 give 40 < 57 but not 41 < 41, so no overlap.
      const bool Overlaps =
          D.FieldOffset < NodeEnd && N.IndexOffset < D.FieldOffset + MemFieldStorageSize(D.FieldType);
      EXPECT_FALSE(Overlaps) << "field " << F << " index " << Index;
    }
  }
}

// Null bits go eight to a byte: field F uses mask 1 << (F mod 8), so field 7 gets 0x80 and field 8
// opens a new byte with 0x01.
TEST(RecordLayout, EveryEightFieldsOpenANullByteAndRequiredFieldsValidate) {
  IMemDataSet DS =
      CreateDataSet(u"Nine", u"a:int;b:int;c:int;d:int;e:int;f:int;g:int;h:int;i:int", nullptr, 0);
  for (int F = 0; F < 8; ++F)
    EXPECT_EQ(DS->GetFieldDescriptor(F).NullOffset, DS->GetFieldDescriptor(0).NullOffset);
  EXPECT_NE(DS->GetFieldDescriptor(8).NullOffset, DS->GetFieldDescriptor(0).NullOffset);
  EXPECT_EQ(DS->GetFieldDescriptor(7).NullMask, 0x80);
  EXPECT_EQ(DS->GetFieldDescriptor(8).NullMask, 0x01);

  TMemRecord* R = DS->AddRecord();
  // Validate stays false until all nine required fields hold a value, and setting field 8 back to
  // null makes it fail again.
  for (int F = 0; F < 9; ++F) {
    EXPECT_FALSE(R->Validate()) << "after " << F << " fields";
    R->SetIntField(F, F);
  }
  EXPECT_TRUE(R->Validate());
  R->SetNull(8, true);
  EXPECT_FALSE(R->Validate());
}

// Only Req must be set for the record to validate; Opt, flagged mffNullable, may stay null.
TEST(RecordLayout, NullableFieldsAreNotRequired) {
  IMemDataSet DS = CreateDataSet();
  DS->AddField(mftInteger, u"Req", {});
  DS->AddField(mftInteger, u"Opt", {mffNullable});
  TMemRecord* R = DS->AddRecord();
  EXPECT_FALSE(R->Validate());
  R->SetIntField(0, 1);
  EXPECT_TRUE(R->Validate());
}

// Seventy named fields and one unnamed field are added before any lookup, so every name is looked
// up after all additions.
TEST(FieldNames, TableFindsEveryNameAcrossGrowth) {
  IMemDataSet DS = CreateDataSet(u"Names", 0);
  for (int F = 0; F < 70; ++F)
    DS->AddField(mftInteger, IntToStr(F) + u"name", {});
  DS->AddField(mftInteger, u"", {});
  for (int F = 0; F < 70; ++F)
    EXPECT_EQ(DS->GetFieldIndex(IntToStr(F) + u"name"), F);
  // Lookup is case-sensitive and gives -1 for absent names or the empty string; GetFieldIndexRaise
  // throws instead, quoting the data set and the name.
  EXPECT_EQ(DS->GetFieldIndex(u"0NAME"), -1) << "names are case-sensitive";
  EXPECT_EQ(DS->GetFieldIndex(u"70name"), -1);
  EXPECT_EQ(DS->GetFieldIndex(u""), -1);
  EXPECT_EQ(DS->GetFieldIndexRaise(u"12name"), 12);
  EXPECT_DATASET_ERROR(DS->GetFieldIndexRaise(u"nope"),
                       "Field not found. Dataset: [\"Names\"], Fieldname: [\"nope\"]");
  EXPECT_DATASET_ERROR(DS->GetFieldIndexRaise(u""),
                       "Field not found. Dataset: [\"Names\"], Fieldname: [\"\"]");
}

// With no fields any lookup gives -1, and adding an unnamed field still does not make the empty
// string resolve.
TEST(FieldNames, EmptyDataSetKnowsNoNames) {
  IMemDataSet DS = CreateDataSet();
  EXPECT_EQ(DS->GetFieldIndex(u"x"), -1);
  DS->AddField(mftInteger, u"", {});
  EXPECT_EQ(DS->GetFieldIndex(u""), -1);
}

// Field and index accessors reject positions below 0 and at or above the count, quoting the data
// set name and the bad position.
TEST(Metadata, RangeChecksNameTheDataSet) {
  IMemDataSet DS = CreateDataSet(u"Meta", u"A:int#", nullptr, 0);
  EXPECT_DATASET_ERROR(DS->GetFieldType(1), "Field index out of range. Dataset: [\"Meta\"], Field: [1]");
  EXPECT_DATASET_ERROR(DS->GetFieldName(-1), "Field index out of range. Dataset: [\"Meta\"], Field: [-1]");
  EXPECT_DATASET_ERROR(DS->SetFieldTag(3, 1), "Field index out of range. Dataset: [\"Meta\"], Field: [3]");
  EXPECT_DATASET_ERROR(DS->GetIndexType(1), "Index index out of range. Dataset: [\"Meta\"], Index: [1]");
  EXPECT_DATASET_ERROR(DS->GetIndexName(-1), "Index index out of range. Dataset: [\"Meta\"], Index: [-1]");
  DS->SetFieldTag(0, 42);
  EXPECT_EQ(DS->GetFieldTag(0), 42);
  DS->SetName(u"Renamed");
  DS->SetTag(5);
  DS->SetTimestamp(45000.5);
  EXPECT_EQ(Utf8(DS->GetName()), "Renamed");
  EXPECT_EQ(DS->GetTag(), 5);
  EXPECT_EQ(DS->GetTimestamp(), 45000.5);
  // The '#' in "A:int#" made index 0 on field A, named "A"; its name lookup is case-sensitive, and
  // lookup by an unknown field name gives -1.
  EXPECT_EQ(DS->GetIndexFieldType(0), mftInteger);
  EXPECT_EQ(DS->GetIndexOfIndexName(u"A"), 0);
  EXPECT_EQ(DS->GetIndexOfIndexName(u"a"), -1);
  EXPECT_EQ(DS->GetIndexByField(0), 0);
  EXPECT_EQ(DS->GetIndexByFieldName(u"A"), 0);
  EXPECT_EQ(DS->GetIndexByFieldName(u"B"), -1);
}

// With no arguments CreateDataSet gives an unnamed, fieldless data set using the TMemRecord class;
// the two-argument form sets name and timestamp.
TEST(CreateDataSetForms, SetNameTimestampAndRecordClass) {
  IMemDataSet Empty = CreateDataSet();
  EXPECT_EQ(Empty->GetFieldCount(), 0);
  EXPECT_TRUE(Empty->GetName().empty());
  EXPECT_EQ(Empty->GetRecordClass(), TMemRecord::StaticClass());
  IMemDataSet Named = CreateDataSet(u"Denominations", 44000.25);
  EXPECT_EQ(Utf8(Named->GetName()), "Denominations");
  EXPECT_EQ(Named->GetTimestamp(), 44000.25);
}

// ---- Record classes -------------------------------------------------------------------------------

int GDestroyed = 0;

// Record class whose destructor counts in GDestroyed, so tests can see when the data set destroys
// records.
class TTestRecord : public TMemRecord {
  TT_MEM_RECORD_CLASS(TTestRecord, TMemRecord)
  TTestRecord() = default;
  ~TTestRecord() override { ++GDestroyed; }
  // Marker holds a distinct bit pattern so a field written over the members would show; the
  // 13-byte array ends the members off an 8-byte boundary.
  int64_t Marker = 0x1122334455667788;
  char Padding[13] = {};
};

// Validity depends only on field 0 being above 10, without the base rule that every required field
// be set.
class TDerivedTestRecord : public TTestRecord {
  TT_MEM_RECORD_CLASS(TDerivedTestRecord, TTestRecord)
  bool Validate() const override { return GetIntFieldD(0, 0) > 10; }
  int64_t Extra = 7;
};

// TT_MEM_RECORD_CLASS records the name, parent and instance size; InheritsFrom holds for ancestors
// but not for descendants.
TEST(RecordClasses, RegistrationDescribesTheClass) {
  TMemRecordClass C = TDerivedTestRecord::StaticClass();
  EXPECT_STREQ(C->ClassName, "TDerivedTestRecord");
  EXPECT_EQ(C->Parent, TTestRecord::StaticClass());
  EXPECT_EQ(C->Parent->Parent, TMemRecord::StaticClass());
  EXPECT_EQ(C->InstanceSize, static_cast<int32_t>(sizeof(TDerivedTestRecord)));
  EXPECT_TRUE(C->InheritsFrom(TMemRecord::StaticClass()));
  EXPECT_FALSE(TTestRecord::StaticClass()->InheritsFrom(C));
}

// Records of a given class keep their own members ahead of the field data, and the data set
// destroys the records it holds.
TEST(RecordClasses, DataAreaFollowsTheMembersAndDestructorsRun) {
  GDestroyed = 0;
  {
    // Passing the class to CreateDataSet sets it before the schema fields are laid out, so field 0
    // starts after sizeof(TDerivedTestRecord).
    IMemDataSet DS = CreateDataSet(u"R", u"A:int;B:str;C:i64", TDerivedTestRecord::StaticClass(), 0);
    EXPECT_EQ(DS->GetRecordClass(), TDerivedTestRecord::StaticClass());
    EXPECT_GE(DS->GetFieldDescriptor(0).FieldOffset, static_cast<int32_t>(sizeof(TDerivedTestRecord)));
    TMemRecord* R = DS->AddRecord({20, u"text", int64_t(-1)});
    auto* T = dynamic_cast<TDerivedTestRecord*>(R);
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->Marker, 0x1122334455667788) << "fields must not overlap the members";
    EXPECT_EQ(T->Extra, 7);
    EXPECT_EQ(R->GetInt64Field(2), -1);
    EXPECT_EQ(R->ClassType(), TDerivedTestRecord::StaticClass());
    EXPECT_TRUE(R->Validate()) << "the override decides";
    R->SetIntField(0, 5);
    EXPECT_FALSE(R->Validate());
    DS->AddRecord();
    // Deleting a record runs its destructor and removes it from the data set, leaving only the
    // second record, which is destroyed when DS leaves the scope.
    delete R;
    EXPECT_EQ(GDestroyed, 1);
    EXPECT_EQ(DS->GetRecordCount(), 1);
  }
  EXPECT_EQ(GDestroyed, 2) << "the last reference frees the remaining record";
}

// The record class sets where fields start: Start is a multiple of 8 at least sizeof(TTestRecord),
// and the first field lands exactly there.
TEST(RecordClasses, RecordClassIsSetBeforeFields) {
  IMemDataSet DS = CreateDataSet();
  DS->SetRecordClass(TTestRecord::StaticClass());
  const int32_t Start = DS->GetDataSize();
  EXPECT_EQ(Start % 8, 0);
  EXPECT_GE(Start, static_cast<int32_t>(sizeof(TTestRecord)));
  DS->AddField(mftInteger, u"A", {});
  EXPECT_EQ(DS->GetFieldDescriptor(0).FieldOffset, Start);
  // A larger class after fields would overlap them.
  EXPECT_THROW(DS->SetRecordClass(TDerivedTestRecord::StaticClass()), EAssertionFailed);
}

} // namespace
