// The count database on a temporary file in embedded mode: creation and upgrade of the tables, the
// open errors, searches, texts, events, and that failures leave nothing half-written.
#include "DatabaseTestSupport.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "database/MS7391Database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Folder is declared first, so its path exists when DataHome points XDG_DATA_HOME into it for the
// fixture's lifetime. Relative database names then resolve inside the temporary folder.
class DatabaseEmbeddedTest : public ::testing::Test {
protected:
  TTempFolder Folder{"tt-db"};
  TScopedEnv DataHome{"XDG_DATA_HOME", Folder.File("data")};

  // Only the name is set; every other connection setting keeps its default.
  TDatabaseConfig ConfigFor(const std::string& Name) {
    TDatabaseConfig C;
    C.Name = UTF8ToUnicode(Name);
    return C;
  }
  std::string FileName() const { return Folder.File("counts.fdb"); }
  // Each call builds a fresh object over the same file, which lets a test reopen what an earlier,
  // destroyed object wrote.
  std::unique_ptr<TMSDatabase7391> NewDatabase() { return std::make_unique<TMSDatabase7391>(ConfigFor(FileName())); }

  // Reads field 0 of every record and sorts, so comparisons do not depend on the order in which
  // the query returns rows.
  static std::vector<int32_t> IDs(const IMemDataSet& DS) {
    std::vector<int32_t> Result;
    for (TMemRecord* Rec = DS->First(); Rec; Rec = Rec->Next()) Result.push_back(Rec->GetIntField(0));
    std::sort(Result.begin(), Result.end());
    return Result;
  }
  static std::vector<UnicodeString> FieldNames(const IMemDataSet& DS) {
    std::vector<UnicodeString> Names;
    for (int32_t F = 0; F < DS->GetFieldCount(); ++F) Names.push_back(DS->GetFieldName(F));
    return Names;
  }
  // A record for COUNTS with every NOT NULL column set.
  static IMemDataSet CountRecord(TMSDatabase7391& D, int32_t ID, int32_t Total) {
    // Starting from CountListEmpty gives a data set with exactly the COUNTS columns, so the names
    // set below match the table.
    IMemDataSet DS = D.CountListEmpty();
    TMemRecord* Rec = DS->AddRecord();
    Rec->SetIntFieldN(u"ID", ID);
    Rec->SetIntFieldN(u"STATUS", 1);
    Rec->SetIntFieldN(u"WHEN", 1700000000);
    Rec->SetIntFieldN(u"TOTAL", Total);
    Rec->SetAnsiStringFieldN(u"CURRENCY", "EUR");
    Rec->SetAnsiStringFieldN(u"DETAILS", "{}");
    return DS;
  }
};

const std::vector<UnicodeString> AllTables{u"COUNTS", u"DRAWERS", u"LOCATIONS", u"SERIALS", u"USERS"};

TEST_F(DatabaseEmbeddedTest, FirstUseCreatesTheFileWithTheTablesAndTheGenerator) {
  auto D = NewDatabase();
  // Construction alone opens nothing. The first query, GetCountNew here, connects and creates the
  // file.
  EXPECT_FALSE(fs::exists(FileName())) << "creating the object touches no file";
  EXPECT_FALSE(D->GetConnected());
  EXPECT_EQ(D->GetCountNew(), 0);
  EXPECT_TRUE(fs::exists(FileName()));
  EXPECT_TRUE(D->GetCreated());
  EXPECT_EQ(D->TableNames(), AllTables);
  // Identifiers come from one generator and rise by one per call.
  const int32_t First = D->GetNextID();
  EXPECT_EQ(D->GetNextID(), First + 1);

  IMemDataSet Empty = D->CountListEmpty();
  EXPECT_EQ(Empty->GetRecordCount(), 0);
  EXPECT_EQ(FieldNames(Empty), (std::vector<UnicodeString>{u"ID", u"STATUS", u"WHEN", u"TOTAL", u"CURRENCY", u"BANK",
                                                          u"REFERENCE", u"COMMENT", u"DRAWERID", u"USERID", u"DETAILS",
                                                          u"SOURCE"}));
  EXPECT_EQ(Empty->GetFieldType(0), mftInteger);
  EXPECT_TRUE(Empty->GetFieldFlags(0).Contains(mffPrimaryKey));
  EXPECT_FALSE(Empty->GetFieldFlags(0).Contains(mffNullable));
  // The primary key comes with an index named OnID, which later lookups by ID use.
  EXPECT_GE(Empty->GetIndexOfIndexName(u"OnID"), 0);
  EXPECT_EQ(Empty->GetFieldType(4), mftAnsiString); // CURRENCY, as 8-bit text
  EXPECT_TRUE(Empty->GetFieldFlags(4).Contains(mffCollateNatural));
  EXPECT_TRUE(Empty->GetFieldFlags(5).Contains(mffNullable)); // BANK
  EXPECT_FALSE(Empty->GetFieldFlags(1).Contains(mffNullable)); // STATUS
  EXPECT_EQ(FieldNames(D->UserList()).back(), u"STATE");
}

TEST_F(DatabaseEmbeddedTest, AnExistingDatabaseIsOpenedNotCreatedAndKeepsItsRows) {
  {
    // The inner block destroys the first object, releasing the file before the second one opens
    // it.
    auto D = NewDatabase();
    D->SerialInsert(7, u"EUR", 5000, u"X1");
  }
  auto D = NewDatabase();
  EXPECT_EQ(D->SerialList(7)->GetRecordCount(), 1);
  EXPECT_FALSE(D->GetCreated());
}

TEST_F(DatabaseEmbeddedTest, ARelativeNameLivesInTheUserDataFolder) {
  TMSDatabase7391 D(ConfigFor("DKT.fdb"));
  const fs::path Expected = fs::path(Folder.File("data")) / "Tabletender" / "DKT.fdb";
  // The relative name is resolved under the data folder's Tabletender subfolder at construction,
  // before any open.
  EXPECT_EQ(D.GetConnectionName(), UnicodeString(Expected.u16string()));
  D.OpenDB();
  EXPECT_FALSE(D.IsServer());
  EXPECT_TRUE(fs::exists(Expected));
}

TEST_F(DatabaseEmbeddedTest, AnOldUsersTableWithoutStateGainsTheColumn) {
  {
    auto D = NewDatabase();
    // Dropping STATE imitates an older table. The second object's open adds the column back,
    // exactly once.
    D->Execute(u"ALTER TABLE USERS DROP STATE");
    auto Names = FieldNames(D->UserList());
    ASSERT_EQ(std::count(Names.begin(), Names.end(), u"STATE"), 0);
  }
  auto D = NewDatabase();
  auto Names = FieldNames(D->UserList());
  EXPECT_EQ(std::count(Names.begin(), Names.end(), u"STATE"), 1);
}

TEST_F(DatabaseEmbeddedTest, OpenErrorsCarryTheirCodeAndSayWhatToDo) {
  const std::string MissingFolder = Folder.File("no-such-folder");
  TMSDatabase7391 D(ConfigFor(MissingFolder + "/counts.fdb"));
  try {
    D.OpenDB();
    FAIL() << "a missing folder opens";
  } catch (const EDatabaseOpenError& E) {
    // The code and a message naming the folder let callers tell this failure from others.
    EXPECT_EQ(E.Code(), docFolderMissing);
    EXPECT_NE(std::string(E.what()).find(MissingFolder), std::string::npos) << E.what();
    EXPECT_NE(std::string(E.what()).find("does not exist"), std::string::npos) << E.what();
  }
  // The object stays usable: once the folder is there, the next operation opens.
  fs::create_directory(MissingFolder);
  // The failed open left no broken state: the next operation connects and creates the database.
  EXPECT_EQ(D.GetCountNew(), 0);
  EXPECT_TRUE(D.GetCreated());

  // A file that is no database is neither opened nor overwritten.
  const std::string Garbage = Folder.File("garbage.fdb");
  std::ofstream(Garbage) << std::string(8192, 'x');
  TMSDatabase7391 G(ConfigFor(Garbage));
  try {
    G.OpenDB();
    FAIL() << "a file that is no database opens";
  } catch (const EDatabaseOpenError& E) {
    // A file that is no database is reported with this code and left untouched, as its unchanged
    // size of 8192 bytes shows.
    EXPECT_EQ(E.Code(), docCreateAfterConnect);
    EXPECT_NE(std::string(E.what()).find("cannot be opened"), std::string::npos) << E.what();
  }
  EXPECT_EQ(fs::file_size(Garbage), 8192u);
}

TEST_F(DatabaseEmbeddedTest, ASecondProcessOnTheSameFileGetsAClearError) {
  auto D = NewDatabase();
  D->OpenDB();
  // The helper runs as a separate process. While this one holds the file open, the helper exits
  // with the open error's code modulo 256 and says the file is in use.
  TProgramResult R = RunProgram({TT_DATABASE_HELPER_PATH, "open", FileName()});
  EXPECT_EQ(R.ExitCode, docCreateAfterConnect % 256) << R.Err;
  EXPECT_NE(R.Err.find("Another program has it open"), std::string::npos) << R.Err;
  // Once this process lets go, the other one gets in.
  D->CloseDB();
  R = RunProgram({TT_DATABASE_HELPER_PATH, "open", FileName()});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_NE(R.Out.find("SERIALS"), std::string::npos) << R.Out;
}

TEST_F(DatabaseEmbeddedTest, SearchesFindCountsBySerialNumber) {
  auto D = NewDatabase();
  // Count 7 has two serials, so the searches also show that a count matched twice is listed once.
  const std::pair<int32_t, const char16_t*> Serials[] = {
      {1, u"AB1234567*"}, {2, u"XAB991"}, {3, u"10%OFF"}, {4, u"10@X"},
      {5, u"A_B"},        {6, u"AXB"},    {7, u"ab-1"},   {7, u"ZZ"},
  };
  for (const auto& [CountID, Serial] : Serials) D->SerialInsert(CountID, u"EUR", 1000, Serial);

  // Matches ignore case and may lie anywhere in a serial. * stands for any run of characters, and
  // ? matched the A of AXB, while %, _ and @ count as plain characters. So "AB*1" finds
  // AB1234567*, XAB991 and ab-1, "10%" finds 10%OFF but not 10@X, and "A_B" finds A_B but not AXB.
  const std::pair<const char16_t*, std::vector<int32_t>> Cases[] = {
      {u"AB*1", {1, 2, 7}},
      {u"10%", {3}},
      {u"%", {3}},
      {u"A_B", {5}},
      {u"?XB", {6}},
      {u"@", {4}},
      {u"10@", {4}},
      {u"z", {7}},
      {u"*", {1, 2, 3, 4, 5, 6, 7}},
      {u"nothing", {}},
  };
  for (const auto& [Search, Expected] : Cases) {
    IMemDataSet Found = D->CountIDs(Search);
    EXPECT_EQ(IDs(Found), Expected) << UnicodeToUTF8(Search);
    EXPECT_GE(Found->GetIndexByField(0), 0) << "the IDs are indexed";
  }
  // An empty search returns no rows but still has the ID column.
  IMemDataSet None = D->CountIDs(u"");
  EXPECT_EQ(None->GetRecordCount(), 0);
  EXPECT_EQ(FieldNames(None), std::vector<UnicodeString>{u"ID"});
}

TEST_F(DatabaseEmbeddedTest, UserSearchLooksAtNamesAndEmployeeIDs) {
  auto D = NewDatabase();
  // Searches look at first name, last name and employee ID. "anna" finds Anna by first name and
  // Annaberg by last name, "100%" finds E-100% with % taken literally, and "E-?00" matches all
  // three users.
  IMemDataSet Users = CreateDataSet(u"Users", u"ID:int#FIRSTNAME:str;LASTNAME:str;EMPLOYEEID:str;");
  Users->AddRecord({1, u"Anna", u"Berg", u"E-100%"});
  Users->AddRecord({2, u"Jens", u"Annaberg", u"E-200"});
  Users->AddRecord({3, u"Olaf", u"Lund", u"E-300"});
  for (TMemRecord* Rec = Users->First(); Rec; Rec = Rec->Next()) D->UserInsert(Rec);
  EXPECT_EQ(IDs(D->UserIDs(u"anna")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(IDs(D->UserIDs(u"100%")), (std::vector<int32_t>{1}));
  EXPECT_EQ(IDs(D->UserIDs(u"E-?00")), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(DatabaseEmbeddedTest, TextsRoundTripAndOnlyNonLatin1TextsCarryTheMark) {
  auto D = NewDatabase();
  IMemDataSet Users = CreateDataSet(u"Users", u"ID:int#FIRSTNAME:str;LASTNAME:str;");
  Users->AddRecord({1, u"J\u00FCrgen", u"  M\u00FCller  "});
  Users->AddRecord({2, u"\u03A9mega", u"\u6771\u4EAC \u20AC"});
  for (TMemRecord* Rec = Users->First(); Rec; Rec = Rec->Next()) D->UserInsert(Rec);

  IMemDataSet Back = D->Execute(u"select ID, FIRSTNAME, LASTNAME from USERS order by ID");
  ASSERT_EQ(Back->GetRecordCount(), 2);
  EXPECT_EQ(Back->GetFieldType(1), mftUnicodeString);
  EXPECT_EQ(Back->First()->GetUnicodeStringField(1), u"J\u00FCrgen");
  EXPECT_EQ(Back->First()->GetUnicodeStringField(2), u"M\u00FCller"); // trimmed
  EXPECT_EQ(Back->Last()->GetUnicodeStringField(1), u"\u03A9mega");
  EXPECT_EQ(Back->Last()->GetUnicodeStringField(2), u"\u6771\u4EAC \u20AC");

  // The bytes in the column: the mark only where a character is at or above 256.
  IMemDataSet Raw = D->Execute(
      u"select cast(FIRSTNAME as varchar(320) character set octets) as RAW from USERS order by ID", {}, true);
  ASSERT_EQ(Raw->GetRecordCount(), 2);
  EXPECT_EQ(Raw->First()->GetAnsiStringField(0), "J\xC3\xBCrgen");
  // Only the second user, whose first name holds a character above 255, gets the three mark bytes
  // before its UTF-8.
  EXPECT_EQ(Raw->Last()->GetAnsiStringField(0), "\xEF\xBB\xBF\xCE\xA9mega");
  // The 8-bit list holds the column's UTF-8, which the rule reads back.
  IMemDataSet List = D->UserList();
  // ByInteger looks up ID 2 through the OnID index, and DatabaseTextToUnicode turns the mark-led
  // UTF-8 back into the original text.
  EXPECT_EQ(DatabaseTextToUnicode(List->ByInteger(List->GetIndexOfIndexName(u"OnID"), 2)->GetAnsiStringFieldN(u"FIRSTNAME")),
            u"\u03A9mega");
}

struct TEventLog {
  std::vector<std::string> Calls;
};

// Object is the pointer given at registration, cast back to the log. The A or B prefix records
// which handler ran.
void LogEventA(void* Object, TMSDatabase7391&, const UnicodeString& Name) {
  static_cast<TEventLog*>(Object)->Calls.push_back("A " + UnicodeToUTF8(Name));
}
void LogEventB(void* Object, TMSDatabase7391&, const UnicodeString& Name) {
  static_cast<TEventLog*>(Object)->Calls.push_back("B " + UnicodeToUTF8(Name));
}

TEST_F(DatabaseEmbeddedTest, EventsReachTheHandlersOfTheNameAndOfItsParents) {
  auto D = NewDatabase();
  TEventLog Log, Other;
  // A handler registered on a name also hears the longer names below it. A serial insert raises
  // SERIAL.INSERT, which reaches the exact name's handler B before the parent's A, while the COUNT
  // handler hears nothing.
  D->RegisterEvent(u"SERIAL", LogEventA, &Log);
  D->RegisterEvent(u"SERIAL.INSERT", LogEventB, &Log);
  D->RegisterEvent(u"COUNT", LogEventA, &Other);
  D->SerialInsert(1, u"EUR", 1000, u"S1");
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"B SERIAL.INSERT", "A SERIAL.INSERT"}));
  EXPECT_TRUE(Other.Calls.empty());

  IMemDataSet Count = CountRecord(*D, D->GetNextID(), 100);
  D->CountInsert(Count->First());
  Count->First()->SetIntFieldN(u"TOTAL", 200);
  // Of these two updates only one raises COUNT.UPDATE, and TOTAL 200 below shows the new value
  // stored.
  D->CountUpdate(Count->First(), false);
  D->CountUpdate(Count->First(), true);
  EXPECT_EQ(Other.Calls, (std::vector<std::string>{"A COUNT.INSERT", "A COUNT.UPDATE"}));
  EXPECT_EQ(D->CountList()->First()->GetIntFieldN(u"TOTAL"), 200);

  // Unregistering removes every registration of that handler under the name, whatever its object.
  TEventLog Second;
  D->RegisterEvent(u"SERIAL", LogEventA, &Second);
  D->RegisterEvent(u"SERIAL", LogEventB, &Second);
  // Removing A with Log's pointer also removes Second's A, as Second later hears only B. Log keeps
  // its B under SERIAL.INSERT.
  D->UnregisterEvent(u"SERIAL", LogEventA, &Log);
  Log.Calls.clear();
  Second.Calls.clear();
  D->SerialInsert(1, u"EUR", 1000, u"S2");
  EXPECT_EQ(Log.Calls, std::vector<std::string>{"B SERIAL.INSERT"});
  EXPECT_EQ(Second.Calls, std::vector<std::string>{"B SERIAL.INSERT"});
}

struct TStoreWatch {
  std::vector<std::string> Events;
  // Stays -1 until the first event; after that it holds the number of COUNTS rows visible from
  // inside the handler.
  int32_t RowsSeenAtFirstEvent = -1;
};

void WatchStore(void* Object, TMSDatabase7391& Sender, const UnicodeString& Name) {
  auto* W = static_cast<TStoreWatch*>(Object);
  // The rows are committed before anyone hears of them.
  if (W->Events.empty()) W->RowsSeenAtFirstEvent = Sender.CountList()->GetRecordCount();
  W->Events.push_back(UnicodeToUTF8(Name));
}

TEST_F(DatabaseEmbeddedTest, StoringACountWritesItsRowAndSerialsTogetherThenTellsTheHandlers) {
  auto D = NewDatabase();
  TStoreWatch Watch;
  D->RegisterEvent(u"COUNT", WatchStore, &Watch);
  D->RegisterEvent(u"SERIAL", WatchStore, &Watch);
  TStoredCount C;
  C.When = 1765700000;
  C.Total = 15000;
  C.Currency = u"EUR";
  C.Source = u"8729";
  C.Details = u"{\"rows\":[[5000,1,5000],[10000,1,10000]]}";
  C.Serials = {{u"EUR", 5000, u"AB1234567*"}, {u"EUR", 10000, u"\u03A9-77"}};
  // StoreCount returns the new count's ID.
  const int32_t ID = D->StoreCount(C);

  IMemDataSet Counts = D->CountList();
  ASSERT_EQ(Counts->GetRecordCount(), 1);
  TMemRecord* Row = Counts->First();
  EXPECT_EQ(Row->GetIntFieldN(u"ID"), ID);
  EXPECT_EQ(Row->GetIntFieldN(u"STATUS"), 1);
  EXPECT_EQ(Row->GetIntFieldN(u"WHEN"), 1765700000);
  EXPECT_EQ(Row->GetIntFieldN(u"TOTAL"), 15000);
  EXPECT_EQ(Row->GetAnsiStringFieldN(u"CURRENCY"), "EUR");
  EXPECT_EQ(Row->GetAnsiStringFieldN(u"SOURCE"), "8729");
  // DETAILS holds the UTF-8 of the given text, and BANK, never set, is null.
  EXPECT_EQ(Row->GetAnsiStringFieldN(u"DETAILS"), UnicodeToUTF8(C.Details));
  EXPECT_TRUE(Row->GetNullN(u"BANK"));
  EXPECT_EQ(D->GetCountNew(), 1);

  IMemDataSet Serials = D->Execute(u"select DENOMVALUE, SERIAL from SERIALS where COUNTID = ? order by DENOMVALUE", {ID});
  ASSERT_EQ(Serials->GetRecordCount(), 2);
  EXPECT_EQ(Serials->First()->GetIntField(0), 5000);
  EXPECT_EQ(Serials->First()->GetUnicodeStringField(1), u"AB1234567*");
  EXPECT_EQ(Serials->Last()->GetUnicodeStringField(1), u"\u03A9-77");
  // The stored serial makes the count findable by a lower-case prefix.
  EXPECT_EQ(IDs(D->CountIDs(u"ab123*")), std::vector<int32_t>{ID});

  // One COUNT.INSERT comes before one SERIAL.INSERT per serial, and the first handler call already
  // saw the count row.
  EXPECT_EQ(Watch.Events, (std::vector<std::string>{"COUNT.INSERT", "SERIAL.INSERT", "SERIAL.INSERT"}));
  EXPECT_EQ(Watch.RowsSeenAtFirstEvent, 1);
}

TEST_F(DatabaseEmbeddedTest, AFailingCountStoresNothingAndTellsNoOne) {
  auto D = NewDatabase();
  TStoreWatch Watch;
  D->RegisterEvent(u"COUNT", WatchStore, &Watch);
  D->RegisterEvent(u"SERIAL", WatchStore, &Watch);
  TStoredCount C;
  C.When = 1765700000;
  C.Total = 5000;
  C.Currency = u"EUR";
  C.Details = u"{}";
  // The last serial's currency does not fit its column (10 characters): the whole count fails.
  C.Serials = {{u"EUR", 5000, u"S-1"}, {u"EUR", 5000, u"S-2"}, {u"EURO-DOLLAR-YEN", 5000, u"S-3"}};
  // The throw leaves neither the count row nor the first two serials behind, and no event is
  // raised.
  EXPECT_THROW(D->StoreCount(C), EDatabaseError);
  EXPECT_EQ(D->CountList()->GetRecordCount(), 0);
  EXPECT_EQ(D->Execute(u"select count(*) from SERIALS")->First()->GetInt64Field(0), 0);
  EXPECT_TRUE(Watch.Events.empty());

  C.Serials.pop_back();
  // Without the bad serial the same count is stored, with its two serials.
  const int32_t ID = D->StoreCount(C);
  EXPECT_EQ(D->SerialList(ID)->GetRecordCount(), 2);
}

TEST_F(DatabaseEmbeddedTest, AFailingInsertOrUpdateRaisesAndLeavesTheTableAsItWas) {
  auto D = NewDatabase();
  TEventLog Log;
  D->RegisterEvent(u"COUNT", LogEventA, &Log);
  IMemDataSet Count = CountRecord(*D, 10, 100);
  Count->First()->SetNullN(u"DETAILS", true); // DETAILS is NOT NULL
  // An insert refused for a null DETAILS leaves COUNTS empty.
  EXPECT_THROW(D->CountInsert(Count->First()), EDatabaseError);
  EXPECT_EQ(D->CountList()->GetRecordCount(), 0);

  Count = CountRecord(*D, 10, 100);
  D->CountInsert(Count->First());
  Count->First()->SetAnsiStringFieldN(u"CURRENCY", "FAR-TOO-LONG-CURRENCY");
  Count->First()->SetIntFieldN(u"TOTAL", 999);
  // The update fails on the over-long currency. The stored row keeps both old values, including
  // TOTAL 100 rather than the new 999, so no part of the update survives, and only the successful
  // insert raised an event.
  EXPECT_THROW(D->CountUpdate(Count->First(), true), EDatabaseError);
  IMemDataSet Stored = D->CountList();
  TMemRecord* Row = Stored->First();
  EXPECT_EQ(Row->GetIntFieldN(u"TOTAL"), 100);
  EXPECT_EQ(Row->GetAnsiStringFieldN(u"CURRENCY"), "EUR");
  EXPECT_EQ(Log.Calls, std::vector<std::string>{"A COUNT.INSERT"});
}

TEST_F(DatabaseEmbeddedTest, UsersAndDrawersAreInsertedOrUpdatedByKey) {
  auto D = NewDatabase();
  IMemDataSet Users = CreateDataSet(u"Users", u"ID:int#FIRSTNAME:str;PRIVILEGE:int;");
  TMemRecord* Rec = Users->AddRecord({5, u"Eva", 0});
  // The first call inserts ID 5, and the second finds that key and updates it, so one row with
  // PRIVILEGE 1 remains.
  D->UserInsOrUpd(Rec);
  Rec->SetIntField(2, 1);
  D->UserInsOrUpd(Rec);
  IMemDataSet List = D->UserList();
  ASSERT_EQ(List->GetRecordCount(), 1);
  EXPECT_EQ(List->First()->GetIntFieldN(u"PRIVILEGE"), 1);

  IMemDataSet Drawers = CreateDataSet(u"Drawers", u"ID:int#NAME:str;DESCRIPTION:str;");
  TMemRecord* Drawer = Drawers->AddRecord({1, u"Till 1", u"front"});
  D->DrawerInsert(Drawer);
  Drawer->SetUnicodeStringField(2, u"back");
  D->DrawerUpdate(Drawer);
  // DrawerList returns DESCRIPTION as 8-bit text, which DatabaseTextToUnicode turns back.
  EXPECT_EQ(DatabaseTextToUnicode(D->DrawerList()->First()->GetAnsiStringFieldN(u"DESCRIPTION")), u"back");

  // The privileges list holds two records, the last one named Admin.
  IMemDataSet Privileges = D->PrivilegesList();
  EXPECT_EQ(Privileges->GetName(), u"Privileges");
  EXPECT_EQ(Privileges->GetRecordCount(), 2);
  EXPECT_EQ(Privileges->Last()->GetUnicodeStringField(1), u"Admin");
}

TEST_F(DatabaseEmbeddedTest, IdentifiersBeyond32BitsAndUnknownParameterKindsRaise) {
  auto D = NewDatabase();
  // Restarting at 2147483646 makes the next value 2147483647, the largest int32_t. The one after,
  // 2147483648, no longer fits, so GetNextID throws ERangeError.
  D->Execute(u"ALTER SEQUENCE NEWIDS RESTART WITH 2147483646");
  EXPECT_EQ(D->GetNextID(), 2147483647);
  EXPECT_THROW(D->GetNextID(), ERangeError);
  try {
    // A currency value is not a parameter kind Execute accepts, so it throws EDatabaseError with
    // an internal error message.
    D->Execute(u"select ID from COUNTS where ID = ?", {Currency::FromScaled(1)});
    FAIL() << "a currency parameter is accepted";
  } catch (const EDatabaseError& E) {
    EXPECT_NE(std::string(E.what()).find("Internal error: invalid array of const type: "), std::string::npos);
  }
}

} // namespace
