// Data views without a control: column flags as text, the value rules of display and hint texts,
// editing back into fields, record states by key, the filtered walk and the view's errors.
#include "dataset/DataView.h"
#include "dataset/DataViewSort.h"

#include "DataSetTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Wraps EXPECT_ERROR_TEXT for the view's own errors, which these tests catch as the general
// Exception class and match by exact message.
#define EXPECT_VIEW_ERROR(Statement, Text) EXPECT_ERROR_TEXT(Statement, Exception, Text)

// Fixture with five records, IDs 1 to 5, where Name is "Item N" and Amount is N*10, plus a view
// over them that starts with no columns.
class DataViewTest : public ::testing::Test {
protected:
  // Switches the global Locales to an en_US list for the whole suite, so that texts such as
  // "1/2/1970", "1:01:02 PM" and "$123.45" come out the same on every machine. The list is a
  // function static so it outlives the suite.
  static void SetUpTestSuite() {
    static TLocales List("en_US");
    FSaved = Locales;
    Locales = &List;
  }
  // Puts back the pointer saved in SetUpTestSuite, so later suites see the locales they had
  // before.
  static void TearDownTestSuite() { Locales = FSaved; }

  // ID:int# (primary key), Name:str, Amount:int, Ref:int, Note:astr, Price:double, Flag:bool
  void SetUp() override {
    // Field indexes are 0 ID, 1 Name, 2 Amount, 3 Ref, 4 Note, 5 Price and 6 Flag; the tests below
    // address fields only by these numbers.
    DS = CreateDataSet(u"Items", u"ID:int#Name:str;Amount:int;Ref:int;Note:astr;Price:dbl;Flag:bool;", nullptr);
    // Only ID, Name and Amount get values; Ref, Note, Price and Flag stay null. The coalesce and
    // hint tests rely on those nulls.
    for (int32_t I = 1; I <= 5; ++I) DS->AddRecord({I, u"Item " + IntToStr(I), I * 10});
    View = CreateDataView(DS);
  }
  // Looks up a record by its integer key in field 0; the edit test changes a key, after which the
  // old number no longer finds it.
  TMemRecord* Rec(int32_t ID) { return DS->ByInteger(0, ID); }
  std::string Display(TMemRecord* R, int32_t Column) { return Utf8(View->GetDisplayString(R, Column)); }

  // An inline static member, so it needs no definition outside the class.
  static inline TLocales* FSaved = nullptr;
  IMemDataSet DS;
  IMemDataView View;
};

// The text form joins names with ", ". Parsing accepts ';' or ',' as separators, spaces around
// names and a trailing separator; an empty text gives an empty set.
TEST(DataViewFlags, TextFormRoundTripsAndReportsBadInput) {
  const TMemViewColumnFlags Set{cfInvisible, cfFixed};
  EXPECT_EQ(Utf8(MemViewColumnFlagsToString(Set)), "Invisible, Fixed");
  EXPECT_EQ(MemViewColumnFlagsFromString(u"Invisible;Fixed"), Set);
  EXPECT_EQ(MemViewColumnFlagsFromString(u" Fixed , Invisible,"), Set);
  EXPECT_TRUE(MemViewColumnFlagsFromString(u"").Empty());
  // Checks the bit position of NaturalCompare directly, so the numeric form of a stored flag set
  // stays stable.
  EXPECT_EQ(MemViewColumnFlagsFromString(u"NaturalCompare").Bits(), 1u << 21);
  // A character outside names and separators is its own error. A space separates names, and an
  // unknown name is reported with the cf prefix added.
  EXPECT_DATASET_ERROR(MemViewColumnFlagsFromString(u"Invisible-Fixed"), "Unknown character in set string");
  EXPECT_DATASET_ERROR(MemViewColumnFlagsFromString(u"Fixed Bogus"), "Unknown name in set [cfBogus]");

  TMemViewColumn C;
  C.SetFlagsAsString(u"Editable, AutoSize");
  EXPECT_EQ(Utf8(C.GetFlagsAsString()), "Editable, AutoSize");
}

// By default the view keys on the data set's primary key field 0 as an Integer. GetRecord is
// overloaded per key type, and an int64 key on an Integer index finds nothing instead of being
// converted.
TEST_F(DataViewTest, KeyIsThePrimaryKeyUnlessSwitchedOff) {
  EXPECT_EQ(View->GetIndexType(), mftInteger);
  EXPECT_EQ(View->GetIndexField(), 0);
  EXPECT_EQ(View->GetRecord(3), Rec(3));
  EXPECT_EQ(View->GetRecord(int64_t{3}), nullptr); // another key type
  EXPECT_EQ(View->GetRecord(42), nullptr);

  // With mvoUseNoIndex there is no key field. Lookups give nullptr or mrsUnknown, while setting a
  // state raises "Wrong index type".
  IMemDataView NoKey = CreateDataView(DS, {mvoUseNoIndex});
  EXPECT_EQ(NoKey->GetIndexType(), mftNone);
  EXPECT_EQ(NoKey->GetIndexField(), -1);
  EXPECT_EQ(NoKey->GetRecord(3), nullptr);
  EXPECT_EQ(NoKey->GetRecordState(Rec(3)), mrsUnknown);
  EXPECT_VIEW_ERROR(NoKey->SetRecordState(Rec(3), mrsChanged), "Wrong index type");
  // A view needs a data set; an empty handle fails when the view is created, not later.
  EXPECT_VIEW_ERROR(CreateDataView(IMemDataSet()), "DataView: No dataset");
}

// AddAllColumns makes one column per field in field order, each taking the field name as its
// DisplayName; the Amount column gets a default width of 75.
TEST_F(DataViewTest, AddAllColumnsAndColumnErrors) {
  View->AddAllColumns();
  ASSERT_EQ(View->GetColumnCount(), DS->GetFieldCount());
  EXPECT_EQ(Utf8(View->GetColumn(1)->DisplayName), "Name");
  EXPECT_EQ(View->GetColumn(2)->GetFieldIndex(), 2);
  EXPECT_EQ(View->GetColumn(2)->ColumnWidth, 75);
  EXPECT_EQ(Display(Rec(2), 1), "Item 2");
  // A missing record shows the marker text instead of raising.
  EXPECT_EQ(Display(nullptr, 1), "*NO RECORD*");

  // N is one past the last column; every method that takes a column index checks it against the
  // column count.
  const int32_t N = View->GetColumnCount();
  EXPECT_VIEW_ERROR(View->GetColumn(N), "Index out of range");
  EXPECT_VIEW_ERROR(View->GetDisplayString(Rec(1), N), "Index out of range");
  EXPECT_VIEW_ERROR(View->GetHintString(Rec(1), N), "Index out of range");
  EXPECT_VIEW_ERROR(View->GetImageIndex(Rec(1), N), "Index out of range");
  EXPECT_VIEW_ERROR(View->GetCellBackground(Rec(1), N, clNone), "Index out of range");
  EXPECT_VIEW_ERROR(View->GetCellOwnerDraw(Rec(1), N, nullptr, {}), "Index out of range");
  EXPECT_VIEW_ERROR(View->SetEditString(Rec(1), N, u"1"), "Index out of range");
  // With a valid column, a null record is its own error for editing.
  EXPECT_VIEW_ERROR(View->SetEditString(nullptr, 0, u"1"), "DataView: No record");
}

// The column reads Ref (field 3) and then the coalesce list, here Note (field 4). The first
// non-null field wins: with only Note set it shows "from note", and once Ref holds 7 Ref wins,
// because it comes first.
TEST_F(DataViewTest, CoalesceListTakesTheFirstNonNullField) {
  TMemViewColumn* C = View->AddColumn()->Initialize(u"Either", 3, 80);
  C->AddCoalesceFieldIndex(4);
  Rec(1)->SetAnsiStringField(4, "from note");
  EXPECT_EQ(Display(Rec(1), 0), "from note");
  Rec(1)->SetIntField(3, 7);
  EXPECT_EQ(Display(Rec(1), 0), "7");
  EXPECT_EQ(Display(Rec(2), 0), ""); // both null

  // A column that was only added, never initialized, has FieldIndex -1, and shows an empty text.
  View->AddColumn(); // FieldIndex -1 ends the list at once
  EXPECT_EQ(Display(Rec(1), 1), "");
}

// Each case sets flags and a format on one Amount column. ValueInCents divides by 100, so 12345
// shows as $123.45 through the locale's currency, or -250 as -2.5 through a printf format.
// IsDateTime reads seconds since 1970: 86400 is one day, hence 1/2/1970, and the time is shown
// only when it is not zero, 13*3600+62 giving 1:01:02 PM.
TEST_F(DataViewTest, IntegerRules) {
  struct Case {
    int32_t Value;
    TMemViewColumnFlags Flags;
    const char16_t* Format;
    const char* Expected;
  } Cases[] = {
      {0, {cfHideZeroValues}, u"", ""},
      {0, {}, u"", "0"},
      {12345, {cfValueInCents}, u"", "$123.45"},
      {-250, {cfValueInCents}, u"%.1f", "-2.5"},
      {86400, {cfIsDateTime}, u"", "1/2/1970"},
      {86400 + 3600 * 13 + 62, {cfIsDateTime}, u"", "1/2/1970 1:01:02 PM"},
      {86400, {cfIsDateTime}, u"yyyy-mm-dd", "1970-01-02"},
      {1234567, {cfFormatFloat}, u"#,##0.00", "1,234,567.00"},
      {42, {}, u"<%d>", "<42>"},
      {42, {}, u" ", " "},
  };
  // One column over Amount; the loop reuses it and the same record, so no earlier case's flags or
  // value carry over.
  TMemViewColumn* C = View->AddColumn()->Initialize(u"Amount", 2, 80);
  for (const Case& T : Cases) {
    C->Flags = T.Flags;
    C->FormatString = T.Format;
    Rec(1)->SetIntField(2, T.Value);
    // The failure message names the value and the flags, to tell table rows apart.
    EXPECT_EQ(Display(Rec(1), 0), T.Expected) << T.Value << " " << Utf8(C->GetFlagsAsString());
  }
}

// AllTypesDataSet has one nullable field per type at the index of its ordinal. Every field but the
// Integer one at index 0 gets a value here.
TEST_F(DataViewTest, OtherTypeRules) {
  IMemDataSet All = AllTypesDataSet();
  TMemRecord* R = All->AddRecord();
  IMemDataView V = CreateDataView(All);
  V->AddAllColumns();
  R->SetInt64Field(1, 0);
  // An Ansi byte above 127 is converted through the code page, so it comes out as a two-byte UTF-8
  // sequence in the display text.
  R->SetAnsiStringField(2, "Caf\xE9");
  R->SetUnicodeStringField(3, u"text");
  R->SetSingleField(4, 1.5f);
  R->SetDoubleField(5, 2.0 / 3.0);
  // The scaled value 123450 shows as $12.35, so the currency text is rounded to two decimals.
  R->SetCurrencyField(6, Currency::FromScaled(123450));
  R->SetBoolField(7, true);
  R->SetGUIDField(8, TGUID{});
  R->SetWordField(9, 65535);
  R->SetByteField(10, 0);
  auto Show = [&](int32_t Column) { return Utf8(V->GetDisplayString(R, Column)); };
  EXPECT_EQ(Show(0), ""); // null Integer
  EXPECT_EQ(Show(1), "0");
  EXPECT_EQ(Show(2), "Caf\xC3\xA9");
  EXPECT_EQ(Show(3), "text");
  EXPECT_EQ(Show(4), "1.5");
  // A double shows with 15 significant digits, with no trailing noise from 2/3.
  EXPECT_EQ(Show(5), "0.666666666666667");
  EXPECT_EQ(Show(6), "$12.35");
  EXPECT_EQ(Show(7), "1");
  EXPECT_EQ(Show(8), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(Show(9), "65535");
  EXPECT_EQ(Show(10), "0");

  // cfHideZeroValues works for the Int64 and Byte columns too, not only for Integer.
  V->GetColumn(1)->Flags = {cfHideZeroValues};
  V->GetColumn(10)->Flags = {cfHideZeroValues};
  EXPECT_EQ(Show(1), "");
  EXPECT_EQ(Show(10), "");
  // A text that is UTF-8 already.
  R->SetAnsiStringField(2, "Caf\xC3\xA9");
  // With cfAnsiStringIsUTF8 the bytes are taken as UTF-8 as they are, with no code-page
  // conversion.
  V->GetColumn(2)->Flags = {cfAnsiStringIsUTF8};
  EXPECT_EQ(Show(2), "Caf\xC3\xA9");
  V->GetColumn(2)->FormatString = u"[%s]";
  // A format string takes the code-page path even with the UTF-8 flag set: each byte becomes its
  // own character, so the accent is encoded twice.
  EXPECT_EQ(Show(2), "[Caf\xC3\x83\xC2\xA9]"); // a format reads the bytes through the code page
  // A file time: 1970-01-02 as 100-nanosecond units since 1601.
  R->SetInt64Field(1, 116444736000000000LL + 864000000000LL);
  V->GetColumn(1)->Flags = {cfIsSystemTime};
  EXPECT_EQ(Show(1), "1/2/1970");
  // A locale of its own for the column.
  V->GetColumn(5)->SetLocale("nlNL");
  EXPECT_EQ(Show(5), "0,666666666666667");
  EXPECT_ERROR_TEXT(V->GetColumn(5)->SetLocale("xxXX"), ELocaleException, "Unknown locale: xxXX");
  V->GetColumn(5)->SetLocale("");
  EXPECT_EQ(Show(5), "0.666666666666667");
}

// SetEnumDataset(Types, 1, 0) shows Types' Name (field 1) for the record whose ID (field 0) equals
// the column's value. Amount 2 shows "Note", and a code with no match shows an empty text.
TEST_F(DataViewTest, EnumerationValuesReplaceCodes) {
  IMemDataSet Types = CreateDataSet(u"Types", u"ID:int#Name:str;", nullptr);
  Types->AddRecord({1, u"Coin"});
  Types->AddRecord({2, u"Note"});
  Types->AddRecord({3, u"Hidden"});
  TMemViewColumn* C = View->AddColumn()->Initialize(u"Type", 2, 80)->SetEnumDataset(Types, 1, 0);
  Rec(1)->SetIntField(2, 2);
  EXPECT_EQ(Display(Rec(1), 0), "Note");
  Rec(1)->SetIntField(2, 9);
  EXPECT_EQ(Display(Rec(1), 0), "");

  // S starts with a stale entry. The result holds exactly 2 entries, so the call replaces the list
  // instead of appending to it. OnEnumFilter drops the ID 3 record.
  TMemEnumerationStrings S{{u"stale", nullptr}};
  C->OnEnumFilter = [](TMemRecord* R, bool& Continue) { Continue = R->GetIntField(0) != 3; };
  ASSERT_TRUE(C->GetEnumerationStrings(&S));
  ASSERT_EQ(S.size(), 2u);
  EXPECT_EQ(Utf8(S[1].Text), "Note");
  // Each entry carries the enumeration record as well as its text.
  EXPECT_EQ(S[1].Rec, Types->ByInteger(0, 2));
  // With no output list, or on a column without an enumeration data set, the call returns false.
  EXPECT_FALSE(C->GetEnumerationStrings(nullptr));
  EXPECT_FALSE(View->AddColumn()->GetEnumerationStrings(&S));
}

// No hint unless cfShowDataAsHint is set. The hint then shows the column's own field, or
// HintFieldIndex's field (Amount, 10) once that is set.
TEST_F(DataViewTest, EventsHintsImagesAndColours) {
  TMemViewColumn* C = View->AddColumn()->Initialize(u"Name", 1, 80);
  EXPECT_EQ(Utf8(View->GetHintString(Rec(1), 0)), "");
  C->Flags.Include(cfShowDataAsHint);
  EXPECT_EQ(Utf8(View->GetHintString(Rec(1), 0)), "Item 1");
  C->HintFieldIndex = 2;
  EXPECT_EQ(Utf8(View->GetHintString(Rec(1), 0)), "10");
  // OnFixedHint overrides the hint and is called even with a null record, which it must handle
  // itself.
  C->OnFixedHint = [](TMemViewColumn*, TMemRecord* R, UnicodeString& S) { S = R ? u"fixed" : u"fixed, no record"; };
  EXPECT_EQ(Utf8(View->GetHintString(nullptr, 0)), "fixed, no record");

  // OnGetDisplayString replaces all formatting rules with the text it writes.
  C->OnGetDisplayString = [](TMemViewColumn*, TMemRecord* R, UnicodeString& S) { S = u"#" + IntToStr(R->GetIntField(0)); };
  EXPECT_EQ(Display(Rec(4), 0), "#4");

  // Images: from a field with an offset (negative values as they are), or the default for a value.
  EXPECT_EQ(View->GetImageIndex(Rec(1), 0), -1);
  // ImageIndexDefault applies while the column has no image field.
  C->ImageIndexDefault = 7;
  EXPECT_EQ(View->GetImageIndex(Rec(1), 0), 7);
  // With an image field, a value of 2 plus ImageIndexOffset 100 gives 102, while the negative -2
  // is returned as it is, without the offset. A null record gives -1 even though a default is set.
  C->ImageFieldIndex = 3;
  C->ImageIndexOffset = 100;
  Rec(1)->SetIntField(3, 2);
  Rec(2)->SetIntField(3, -2);
  EXPECT_EQ(View->GetImageIndex(Rec(1), 0), 102);
  EXPECT_EQ(View->GetImageIndex(Rec(2), 0), -2);
  EXPECT_EQ(View->GetImageIndex(nullptr, 0), -1);
  // OnGetImageIndex has the last word over field and default.
  C->OnGetImageIndex = [](TMemViewColumn*, TMemRecord*, int32_t& I) { I = 5; };
  EXPECT_EQ(View->GetImageIndex(Rec(1), 0), 5);

  // GetCellBackground returns the given default unless the event changes it. For a null record the
  // event, which reads the record, is not reached.
  const TColor Yellow = RGBColor(255, 255, 0);
  EXPECT_EQ(View->GetCellBackground(Rec(1), 0, Yellow), Yellow);
  C->OnGetCellBackground = [](TMemViewColumn*, TMemRecord* R, TColor& Color) {
    if (R->GetIntField(0) == 2) Color = RGBColor(1, 2, 3);
  };
  EXPECT_EQ(View->GetCellBackground(Rec(1), 0, Yellow), Yellow);
  EXPECT_EQ(View->GetCellBackground(Rec(2), 0, Yellow), RGBColor(1, 2, 3));
  EXPECT_EQ(View->GetCellBackground(nullptr, 0, Yellow), Yellow);

  // Owner draw returns true only when the event ran. The event gets the cell rectangle and is
  // skipped for a null record, so Drawn counts exactly one call.
  int Drawn = 0;
  EXPECT_FALSE(View->GetCellOwnerDraw(Rec(1), 0, nullptr, {}));
  C->OnGetCellOwnerDraw = [&](TMemViewColumn*, TMemRecord*, void*, const TCellRect& R) { Drawn += R.Right; };
  EXPECT_TRUE(View->GetCellOwnerDraw(Rec(1), 0, nullptr, {0, 0, 10, 10}));
  EXPECT_FALSE(View->GetCellOwnerDraw(nullptr, 0, nullptr, {0, 0, 10, 10}));
  EXPECT_EQ(Drawn, 10);
}

// The edit event fires for every SetEditString call, including one whose text did not parse; hence
// the 2, 2 at the start of Edited.
TEST_F(DataViewTest, EditingStoresValuesAndMarksChanges) {
  View->AddAllColumns();
  std::vector<int32_t> Edited;
  View->SetEditEvent([&](TMemRecord*, int32_t Column) { Edited.push_back(Column); });

  View->SetEditString(Rec(1), 2, u"abc"); // not a number: nothing stored, nothing marked
  EXPECT_EQ(Rec(1)->GetIntField(2), 10);
  EXPECT_EQ(View->GetRecordState(Rec(1)), mrsUnchanged);
  // An empty text stores null in a number field and marks the record mrsChanged, while a text
  // field stores the empty text instead.
  View->SetEditString(Rec(1), 2, u"");
  EXPECT_TRUE(Rec(1)->GetNull(2));
  EXPECT_EQ(View->GetRecordState(Rec(1)), mrsChanged);
  View->SetEditString(Rec(2), 1, u"");
  EXPECT_FALSE(Rec(2)->GetNull(1)); // texts store the empty text
  EXPECT_EQ(Utf8(Rec(2)->GetUnicodeStringField(1)), "");

  // A record marked mrsAdded stays mrsAdded after an edit, not mrsChanged.
  View->SetRecordState(Rec(3), mrsAdded);
  View->SetEditString(Rec(3), 5, u"2.5");
  EXPECT_EQ(Rec(3)->GetDoubleField(5), 2.5);
  EXPECT_EQ(View->GetRecordState(Rec(3)), mrsAdded);
  // Unicode input for an Ansi field is converted through the code page to a single byte.
  View->SetEditString(Rec(3), 4, u"Caf\u00E9");
  EXPECT_EQ(Rec(3)->GetAnsiStringField(4), "Caf\xE9");
  EXPECT_EQ(Edited, (std::vector<int32_t>{2, 2, 1, 5, 4}));
  // Editing the Flag field, a bool, fails an assertion.
  EXPECT_THROW(View->SetEditString(Rec(3), 6, u"1"), EAssertionFailed);

  // The key index follows an edit; a duplicate key is the engine's error.
  View->SetEditString(Rec(4), 0, u"40");
  EXPECT_EQ(View->GetRecord(40)->GetIntField(2), 40);
  EXPECT_THROW(View->SetEditString(Rec(5), 0, u"40"), EDatasetException);
}

// The largest Word and Byte values are stored; out-of-range texts raise ERangeError and leave the
// field as it was, 255 here.
TEST(DataViewEdit, WordAndByteRangesAreChecked) {
  IMemDataSet DS = CreateDataSet(u"Small", u"ID:int#W:word;Y:byte;", nullptr);
  TMemRecord* R = DS->AddRecord({1, 1, 1});
  IMemDataView V = CreateDataView(DS);
  V->AddAllColumns();
  V->SetEditString(R, 1, u"65535");
  V->SetEditString(R, 2, u"255");
  EXPECT_EQ(R->GetWordField(1), 65535);
  EXPECT_EQ(R->GetByteField(2), 255);
  EXPECT_THROW(V->SetEditString(R, 1, u"65536"), ERangeError);
  EXPECT_THROW(V->SetEditString(R, 2, u"-1"), ERangeError);
  EXPECT_EQ(R->GetByteField(2), 255);
}

// A key present in the source with no state entry reports mrsUnchanged, an absent key mrsUnknown.
// A key of the wrong type only reads as unknown, but raises when set.
TEST_F(DataViewTest, RecordStatesByKey) {
  EXPECT_EQ(View->GetRecordState(3), mrsUnchanged);
  EXPECT_EQ(View->GetRecordState(99), mrsUnknown);
  EXPECT_EQ(View->GetRecordState(AnsiStringView("3")), mrsUnknown);
  EXPECT_EQ(View->GetRecordState(static_cast<const TMemRecord*>(nullptr)), mrsUnknown);
  EXPECT_VIEW_ERROR(View->SetRecordState(AnsiStringView("3"), mrsChanged), "Wrong index type");
  EXPECT_VIEW_ERROR(View->SetRecordState(static_cast<const TMemRecord*>(nullptr), mrsChanged),
                    "DataView: No record");

  // A key with no entry gets one for any state, even mrsUnchanged, so the entry count is 1.
  View->SetRecordState(3, mrsUnchanged); // a new key gets an entry, whatever its state
  EXPECT_EQ(View->GetRecordStates()->GetRecordCount(), 1);
  View->SetRecordState(3, mrsSaved);
  EXPECT_EQ(View->GetRecordState(Rec(3)), mrsSaved);
  // Setting mrsUnchanged on a key that already has an entry removes the entry, bringing the count
  // back to 0.
  View->SetRecordState(3, mrsUnchanged); // an existing entry goes
  EXPECT_EQ(View->GetRecordStates()->GetRecordCount(), 0);

  // States are kept by key, so a key with no record keeps its state until ClearRecordStates.
  View->SetRecordState(99, mrsDeleted); // a key that left the source keeps its state
  EXPECT_EQ(View->GetRecordState(99), mrsDeleted);
  View->ClearRecordStates();
  EXPECT_EQ(View->GetRecordState(99), mrsUnknown);
}

// The entries are, in order, 4 Changed, 2 Added, 99 Changed and 1 Changed; 5 is removed again.
// GetRecordByState scans forward from the entry of Previous, and a null Previous starts at the
// first entry.
TEST_F(DataViewTest, RecordsByStateInEntryOrder) {
  View->SetRecordState(4, mrsChanged);
  View->SetRecordState(2, mrsAdded);
  View->SetRecordState(99, mrsChanged); // not in the source
  View->SetRecordState(1, mrsChanged);
  View->SetRecordState(5, mrsConflict);
  View->SetRecordState(5, mrsUnknown); // removed again

  const TMemRecordStates Changed{mrsChanged};
  EXPECT_EQ(View->GetRecordByState(nullptr, Changed), Rec(4));
  // After 4, the next Changed entry is 99, which has no record. The scan returns nullptr there
  // instead of going on to 1.
  EXPECT_EQ(View->GetRecordByState(Rec(4), Changed), nullptr); // the next match has no record
  EXPECT_EQ(View->GetRecordByState(Rec(2), Changed), nullptr);
  EXPECT_EQ(View->GetRecordByState(nullptr, {mrsAdded, mrsConflict}), Rec(2));
  EXPECT_EQ(View->GetRecordByState(Rec(2), {mrsChanged}), nullptr);
  // A Previous with no entry gives nullptr rather than starting over.
  EXPECT_EQ(View->GetRecordByState(Rec(3), Changed), nullptr); // a Previous without an entry
  // Once 99's entry is gone, the scan after 4 reaches 1.
  View->SetRecordState(99, mrsUnchanged);
  EXPECT_EQ(View->GetRecordByState(Rec(4), Changed), Rec(1));
  EXPECT_EQ(View->GetRecordByState(nullptr, {mrsDeleted}), nullptr);
}

// An astr primary key makes the index AnsiString. Integer keys then read as mrsUnknown and raise
// when set.
TEST(DataViewStates, TextAndGuidKeys) {
  IMemDataSet DS = CreateDataSet(u"ByCode", u"Code:astr#Value:int;", nullptr);
  TMemRecord* A = DS->AddRecord({"A", 1});
  IMemDataView V = CreateDataView(DS);
  EXPECT_EQ(V->GetIndexType(), mftAnsiString);
  EXPECT_EQ(V->GetRecord(AnsiStringView("A")), A);
  EXPECT_EQ(V->GetRecordState(AnsiStringView("A")), mrsUnchanged);
  EXPECT_EQ(V->GetRecordState(1), mrsUnknown);
  V->SetRecordState(A, mrsChanged);
  EXPECT_EQ(V->GetRecordState(AnsiStringView("A")), mrsChanged);
  EXPECT_EQ(V->GetRecordByState(nullptr, {mrsChanged}), A);
  EXPECT_VIEW_ERROR(V->SetRecordState(1, mrsChanged), "Wrong index type");

  // A GUID key is filled by AutoIncrement; lookups and states use the GUID value.
  IMemDataSet G = CreateDataSet(u"ByGuid", u"ID:guid#", nullptr);
  TMemRecord* R = G->AddRecord();
  R->AutoIncrement(0);
  IMemDataView GV = CreateDataView(G);
  EXPECT_EQ(GV->GetRecord(R->GetGUIDField(0)), R);
  GV->SetRecordState(R, mrsSaved);
  EXPECT_EQ(GV->GetRecordState(R->GetGUIDField(0)), mrsSaved);
  EXPECT_EQ(GV->GetRecordByState(nullptr, {mrsSaved}), R);
}

// A Word key takes the integer overloads. GetRecord raises ERangeError for 70000, while
// GetRecordState only reports mrsUnknown.
TEST(DataViewStates, WordKeysKeepStatesThroughTheIntegerForms) {
  IMemDataSet DS = CreateDataSet(u"ByWord", u"ID:word#", nullptr);
  TMemRecord* R = DS->AddRecord({7});
  IMemDataView V = CreateDataView(DS);
  EXPECT_EQ(V->GetRecord(7), R);
  EXPECT_THROW(V->GetRecord(70000), ERangeError);
  EXPECT_EQ(V->GetRecordState(70000), mrsUnknown);
  V->SetRecordState(R, mrsChanged);
  EXPECT_EQ(V->GetRecordState(7), mrsChanged);
  EXPECT_EQ(V->GetRecordByState(nullptr, {mrsChanged}), R);
}

// The filter keeps odd IDs. EnumerateIDs visits only accepted records, and GetRowCount is the
// count of the last walk.
TEST_F(DataViewTest, FilteredEnumeration) {
  View->SetFilterEvent([](TMemRecord* R, bool& Continue) { Continue = R->GetIntField(0) % 2 == 1; });
  std::vector<int32_t> Seen;
  View->EnumerateIDs([&](TMemRecord* R, bool&) { Seen.push_back(R->GetIntField(0)); });
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(View->GetRowCount(), 3);
  EXPECT_TRUE(View->GetFiltered());

  Seen.clear();
  // Setting Continue to false stops the walk at ID 3, which is neither visited nor counted, so the
  // count drops to 1.
  View->EnumerateIDs([&](TMemRecord* R, bool& Continue) {
    if (R->GetIntField(0) == 3) Continue = false;
    else Seen.push_back(R->GetIntField(0));
  });
  EXPECT_EQ(Seen, (std::vector<int32_t>{1}));
  EXPECT_EQ(View->GetRowCount(), 1); // the record that stopped the walk is not counted

  // With the filter cleared the count only updates after a new walk, which gives all 5 records.
  View->SetFilterEvent(nullptr);
  View->EnumerateIDs([](TMemRecord*, bool&) {});
  EXPECT_EQ(View->GetRowCount(), 5);
  EXPECT_FALSE(View->GetFiltered());
}

// IsEqual compares columns pairwise. Tag, MaxLength and the coalesce list are left out, while
// width and column count count; a null view or column is never equal.
TEST_F(DataViewTest, EqualityOfViewsAndColumns) {
  IMemDataView Other = CreateDataView(DS);
  View->AddColumn()->Initialize(u"Name", 1, 80, {cfFixed});
  Other->AddColumn()->Initialize(u"Name", 1, 80, {cfFixed});
  EXPECT_TRUE(View->IsEqual(Other));
  Other->GetColumn(0)->Tag = 5; // not compared
  Other->GetColumn(0)->MaxLength = 5;
  Other->GetColumn(0)->AddCoalesceFieldIndex(2);
  EXPECT_TRUE(View->IsEqual(Other));
  Other->GetColumn(0)->ColumnWidth = 81;
  EXPECT_FALSE(View->IsEqual(Other));
  Other->GetColumn(0)->ColumnWidth = 80;
  Other->AddColumn();
  EXPECT_FALSE(View->IsEqual(Other));
  EXPECT_FALSE(View->IsEqual(static_cast<TMemDataView*>(nullptr)));
  EXPECT_FALSE(View->GetColumn(0)->IsEqual(nullptr));
}

// A data set whose field names differ is refused, as is an empty handle, and the view keeps its
// data set and record states.
TEST_F(DataViewTest, UpdateDatasetAcceptsOnlyTheSameFields) {
  View->SetRecordState(1, mrsChanged);
  IMemDataSet Renamed = CreateDataSet(u"Items", u"ID:int#Title:str;Amount:int;Ref:int;Note:astr;Price:dbl;Flag:bool;", nullptr);
  EXPECT_FALSE(View->UpdateDataset(Renamed));
  EXPECT_FALSE(View->UpdateDataset(IMemDataSet()));
  EXPECT_EQ(View->GetRecordState(1), mrsChanged);
  EXPECT_EQ(View->GetDataSet(), DS);

  // An extra trailing field is accepted. The states are cleared, so key 1 reads mrsUnchanged, and
  // lookups go to the new data set.
  IMemDataSet Wider = CreateDataSet(u"Items", u"ID:int#Name:str;Amount:int;Ref:int;Note:astr;Price:dbl;Flag:bool;Extra:int;", nullptr);
  Wider->AddRecord({1});
  EXPECT_TRUE(View->UpdateDataset(Wider));
  EXPECT_EQ(View->GetDataSet(), Wider);
  EXPECT_EQ(View->GetRecordState(1), mrsUnchanged);
  EXPECT_EQ(View->GetRecord(1), Wider->ByInteger(0, 1));
}

} // namespace

namespace {

// ID:int#, Name:str, Amount:int (some null), Code:astr
class DataViewSortTest : public ::testing::Test {
protected:
  // The three columns 0, 1 and 2 show fields Name, Amount and Code, so column index is field index
  // minus one.
  void SetUp() override {
    DS = CreateDataSet(u"Sortable", u"ID:int#Name:str;Amount:int;Code:astr;", nullptr);
    View = CreateDataView(DS);
    View->AddColumn()->Initialize(u"Name", 1, 80);
    View->AddColumn()->Initialize(u"Amount", 2, 80);
    View->AddColumn()->Initialize(u"Code", 3, 80);
  }
  // A null Amount pointer leaves the field null; Code is always set, empty by default.
  void Add(int32_t ID, UnicodeStringView Name, const int32_t* Amount, AnsiStringView Code = "") {
    TMemRecord* R = DS->AddRecord({ID, Name});
    if (Amount) R->SetIntField(2, *Amount);
    R->SetAnsiStringField(3, Code);
  }
  // Rows are given last to first, each with its record's position in the data set's order.
  // SortRowsByViewColumn returns positions, mapped back to IDs here. Sorting by input order would
  // reverse equal rows, so ties must follow the position.
  std::vector<int32_t> SortedIDs(int32_t Column, bool Descending) {
    // Rows are handed over last to first; their positions decide ties.
    std::vector<TDataViewSortRow> Rows;
    std::vector<TMemRecord*> Records;
    for (TMemRecord* R : DS->All()) Records.push_back(R);
    for (size_t I = Records.size(); I-- > 0;) Rows.push_back({Records[I], static_cast<uint32_t>(I)});
    std::vector<int32_t> IDs;
    for (uint32_t Position : SortRowsByViewColumn(*View, Column, Descending, Rows))
      IDs.push_back(Records[Position]->GetIntField(0));
    return IDs;
  }
  IMemDataSet DS;
  IMemDataView View;
};

// Ascending puts nulls (2 and 5) first and then 3 before the fives. Descending puts nulls last,
// and the equal fives still keep position order, 1 before 4.
TEST_F(DataViewSortTest, ValuesSortStablyWithNullsFirst) {
  const int32_t Five = 5, Three = 3;
  Add(1, u"a", &Five);
  Add(2, u"b", nullptr);
  Add(3, u"c", &Three);
  Add(4, u"d", &Five);
  Add(5, u"e", nullptr);
  EXPECT_EQ(SortedIDs(1, false), (std::vector<int32_t>{2, 5, 3, 1, 4}));
  EXPECT_EQ(SortedIDs(1, true), (std::vector<int32_t>{1, 4, 3, 2, 5})); // equal rows keep their order
}

// Name sorts linguistically: apple, Apple, banana, Cherry. The Ansi Code column follows the same
// rule: a, A, b, B.
TEST_F(DataViewSortTest, TextsByCollationOrByDisplayEvent) {
  Add(1, u"banana", nullptr, "b");
  Add(2, u"Apple", nullptr, "B");
  Add(3, u"apple", nullptr, "a");
  Add(4, u"Cherry", nullptr, "A");
  // Linguistic order: letters before case, lower case first at equal letters.
  EXPECT_EQ(SortedIDs(0, false), (std::vector<int32_t>{3, 2, 1, 4}));
  EXPECT_EQ(SortedIDs(2, false), (std::vector<int32_t>{3, 4, 1, 2}));
  // A display event makes the text; texts then compare by code units.
  View->GetColumn(0)->OnGetDisplayString = [](TMemViewColumn*, TMemRecord* R, UnicodeString& S) {
    S = R->GetUnicodeStringField(1);
  };
  // With a display event, code units decide and upper case sorts before lower, so the order is
  // Apple, Cherry, apple, banana. cfSortOnValue brings the field-value order back.
  EXPECT_EQ(SortedIDs(0, false), (std::vector<int32_t>{2, 4, 3, 1}));
  View->GetColumn(0)->Flags.Include(cfSortOnValue);
  EXPECT_EQ(SortedIDs(0, false), (std::vector<int32_t>{3, 2, 1, 4}));
}

// Natural compare reads digit runs as numbers and ignores case and accents, so "Ítem 2" < "Item 9"
// < "item 10".
TEST_F(DataViewSortTest, NaturalCompareOfDisplayTexts) {
  Add(1, u"item 10", nullptr);
  Add(2, u"Item 9", nullptr);
  Add(3, u"Ítem 2", nullptr);
  View->GetColumn(0)->Flags.Include(cfNaturalCompare);
  EXPECT_EQ(SortedIDs(0, false), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_LT(NaturalDisplayCompare(u"Item 9", u"item 10"), 0);
  EXPECT_EQ(NaturalDisplayCompare(u"ITEM", u"ítem"), 0);
}

TEST_F(DataViewSortTest, SortKeysAgreeWithTheDataSetCompare) {
  // Random short texts with case, accents and digits: the key-based order must equal a stable sort of
  // the records by the data set's own comparison.
  std::mt19937 Random(7);
  // Twelve characters, matching the % 12 below; each text has 1 to 5 of them.
  const char16_t Letters[] = u"aAbBeE\u00E9\u00C90 9-";
  for (int32_t I = 0; I < 400; ++I) {
    UnicodeString S;
    for (int L = static_cast<int>(Random() % 5); L >= 0; --L) S += Letters[Random() % 12];
    const int32_t Amount = static_cast<int32_t>(Random() % 7) - 3;
    // Amount ranges from -3 to 3 and is null about one time in nine, when Random() % 9 is 0.
    Add(I, S, Random() % 9 ? &Amount : nullptr);
  }
  for (int32_t Field : {1, 2}) {
    std::vector<TMemRecord*> Expected;
    for (TMemRecord* R : DS->All()) Expected.push_back(R);
    std::stable_sort(Expected.begin(), Expected.end(), [Field](TMemRecord* A, TMemRecord* B) {
      // Expected order: nulls first, then the data set's own Compare, with stable_sort keeping
      // data-set order for ties.
      if (A->GetNull(Field) || B->GetNull(Field)) return A->GetNull(Field) && !B->GetNull(Field);
      return TMemRecord::Compare(A, B, Field) < 0;
    });
    std::vector<int32_t> ExpectedIDs;
    for (TMemRecord* R : Expected) ExpectedIDs.push_back(R->GetIntField(0));
    EXPECT_EQ(SortedIDs(Field - 1, false), ExpectedIDs) << "field " << Field;
  }
}

TEST_F(DataViewSortTest, ManyIntegerRowsSortLikeAStableSort) {
  // Enough rows for the radix path: negative, duplicate and null values, both directions.
  std::mt19937 Random(11);
  for (int32_t I = 0; I < 6000; ++I) {
    // Every 50th row is shifted to INT32_MIN..INT32_MIN+200, which tests the sign handling near
    // the minimum with no overflow. Others range from -100 to 100, and about one in 13 is null.
    const int32_t Amount = static_cast<int32_t>(Random() % 201) - 100 + (I % 50 == 0 ? INT32_MIN + 100 : 0);
    Add(I, u"", Random() % 13 ? &Amount : nullptr);
  }
  for (bool Descending : {false, true}) {
    std::vector<TMemRecord*> Expected;
    for (TMemRecord* R : DS->All()) Expected.push_back(R);
    std::stable_sort(Expected.begin(), Expected.end(), [Descending](TMemRecord* A, TMemRecord* B) {
      // Swapping the arguments gives larger values first and nulls last, while stable_sort still
      // keeps equal rows in data-set order.
      if (Descending) std::swap(A, B);
      if (A->GetNull(2) || B->GetNull(2)) return A->GetNull(2) && !B->GetNull(2);
      return A->GetIntField(2) < B->GetIntField(2);
    });
    std::vector<int32_t> ExpectedIDs;
    for (TMemRecord* R : Expected) ExpectedIDs.push_back(R->GetIntField(0));
    EXPECT_EQ(SortedIDs(1, Descending), ExpectedIDs) << (Descending ? "descending" : "ascending");
  }
}

// A row without a record sorts first ascending and last descending, on any column. A column index
// past the last raises "Index out of range".
TEST_F(DataViewSortTest, RowsWithoutRecordSortFirst) {
  const int32_t One = 1;
  Add(1, u"x", &One);
  const std::vector<TDataViewSortRow> Rows{{DS->First(), 0}, {nullptr, 1}};
  EXPECT_EQ(SortRowsByViewColumn(*View, 1, false, Rows), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(SortRowsByViewColumn(*View, 1, true, Rows), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(SortRowsByViewColumn(*View, 0, false, Rows), (std::vector<uint32_t>{1, 0}));
  EXPECT_ERROR_TEXT(SortRowsByViewColumn(*View, 3, false, Rows), Exception, "Index out of range");
}

} // namespace
