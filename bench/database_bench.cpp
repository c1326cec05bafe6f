// The count database against SQLite, the embedded database a developer would otherwise pick, with the
// same schema and statements: storing receipts of 200 serial numbers, one transaction per receipt (the
// printer link's StoreCount), and the serial-number search over 100,000 counts with 1,000,000 serial
// numbers. Both write to files in a temporary folder with their default durability (Firebird's forced
// writes, SQLite's synchronous FULL). Goals: a receipt stored in under 50 ms and a search in under 1 s.
// TT_DATABASE_BENCH_SERIALS overrides the number of serial numbers of the search (for quick runs).
#include "BenchRatios.h"

#include "database/MS7391Database.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int SerialsPerReceipt = 200;
constexpr int SerialsPerCount = 10;
// The default of one million can be lowered through TT_DATABASE_BENCH_SERIALS in main, but never
// below SerialsPerCount, so the search data always holds at least one count.
int SearchSerials = 1000000;
fs::path Folder;

// Step results SQLITE_DONE and SQLITE_ROW count as success next to SQLITE_OK, so one check serves
// open, exec, prepare and step alike; anything else throws with SQLite's own message.
void Check(int Rc, sqlite3* Db, const char* What) {
  if (Rc != SQLITE_OK && Rc != SQLITE_DONE && Rc != SQLITE_ROW)
    throw std::runtime_error(std::string(What) + ": " + sqlite3_errmsg(Db));
}

// SQLite with the count tables and a one-row table standing in for the generator.
class TSQLiteCounts {
public:
  // The tables are created on every construction, so the file must not hold them yet or CREATE
  // TABLE throws; StoreSQLite deletes its file first for that reason.
  explicit TSQLiteCounts(const fs::path& File) {
    Check(sqlite3_open(File.c_str(), &FDb), FDb, "open");
    Exec("CREATE TABLE COUNTS (ID INTEGER NOT NULL PRIMARY KEY, STATUS INTEGER NOT NULL, \"WHEN\" INTEGER NOT NULL, "
         "TOTAL INTEGER NOT NULL, CURRENCY VARCHAR(10) NOT NULL, BANK INTEGER, REFERENCE VARCHAR(10), "
         "COMMENT VARCHAR(255), DRAWERID INTEGER, USERID INTEGER, DETAILS VARCHAR(4096) NOT NULL, SOURCE VARCHAR(20))");
    Exec("CREATE TABLE SERIALS (ID INTEGER NOT NULL, COUNTID INTEGER NOT NULL, CURRENCY VARCHAR(10) NOT NULL, "
         "DENOMVALUE INTEGER NOT NULL, SERIAL VARCHAR(255))");
    Exec("CREATE TABLE NEWIDS (V INTEGER NOT NULL)");
    Exec("INSERT INTO NEWIDS VALUES (0)");
    // NEWIDS holds a single row, and each step of this statement raises it by one and returns the
    // new value, so the first id handed out is 1.
    Prepare(&FNextID, "UPDATE NEWIDS SET V = V + 1 RETURNING V");
    Prepare(&FInsertCount, "insert into COUNTS ( ID, STATUS, \"WHEN\", TOTAL, CURRENCY, DETAILS, SOURCE ) values "
                           "( ?, ?, ?, ?, ?, ?, ? )");
    Prepare(&FInsertSerial, "insert into SERIALS ( ID, COUNTID, CURRENCY, DENOMVALUE, SERIAL ) values ( ?, ?, ?, ?, ? )");
    // Upper on both sides makes the LIKE ignore case, '@' escapes wildcards in the pattern, and
    // DISTINCT yields one row per count however many of its serials match.
    Prepare(&FFind, "select distinct COUNTID as ID from SERIALS where upper(SERIAL) LIKE Upper(?) ESCAPE '@'");
  }
  ~TSQLiteCounts() {
    for (sqlite3_stmt* S : {FNextID, FInsertCount, FInsertSerial, FFind}) sqlite3_finalize(S);
    sqlite3_close(FDb);
  }
  void Exec(const char* SQL) { Check(sqlite3_exec(FDb, SQL, nullptr, nullptr, nullptr), FDb, SQL); }

  // Counts and serials draw from the same sequence, so their ids never repeat across tables: the
  // first receipt gets count id 1 and serial ids 2 to 201. The reset lets the statement run again.
  int64_t NextID() {
    Check(sqlite3_step(FNextID), FDb, "next id");
    int64_t ID = sqlite3_column_int64(FNextID, 0);
    sqlite3_reset(FNextID);
    return ID;
  }

  // The whole receipt is one transaction, so SQLite syncs once per receipt instead of once per
  // row. STATUS is always 1 here. Text is bound as SQLITE_TRANSIENT because the UTF-8 strings are
  // locals that die before the step.
  int64_t StoreCount(const TStoredCount& C) {
    Exec("BEGIN");
    int64_t ID = NextID();
    sqlite3_bind_int64(FInsertCount, 1, ID);
    sqlite3_bind_int(FInsertCount, 2, 1);
    sqlite3_bind_int(FInsertCount, 3, C.When);
    sqlite3_bind_int(FInsertCount, 4, C.Total);
    std::string Currency = UnicodeToUTF8(C.Currency), Details = UnicodeToUTF8(C.Details), Source = UnicodeToUTF8(C.Source);
    sqlite3_bind_text(FInsertCount, 5, Currency.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(FInsertCount, 6, Details.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(FInsertCount, 7, Source.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(FInsertCount), FDb, "insert count");
    sqlite3_reset(FInsertCount);
    for (const TStoredSerial& S : C.Serials) {
      std::string SCurrency = UnicodeToUTF8(S.Currency), Serial = UnicodeToUTF8(S.Serial);
      sqlite3_bind_int64(FInsertSerial, 1, NextID());
      sqlite3_bind_int64(FInsertSerial, 2, ID);
      sqlite3_bind_text(FInsertSerial, 3, SCurrency.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(FInsertSerial, 4, S.DenomValueInCents);
      sqlite3_bind_text(FInsertSerial, 5, Serial.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(FInsertSerial), FDb, "insert serial");
      sqlite3_reset(FInsertSerial);
    }
    Exec("COMMIT");
    return ID;
  }

  // Only the rows are counted; the pattern must already be in LIKE form with '@' as the escape.
  int Find(const std::string& Pattern) {
    sqlite3_bind_text(FFind, 1, Pattern.c_str(), -1, SQLITE_TRANSIENT);
    int Rows = 0;
    while (sqlite3_step(FFind) == SQLITE_ROW) ++Rows;
    sqlite3_reset(FFind);
    return Rows;
  }

private:
  void Prepare(sqlite3_stmt** S, const char* SQL) { Check(sqlite3_prepare_v2(FDb, SQL, -1, S, nullptr), FDb, SQL); }
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FNextID = nullptr;
  sqlite3_stmt* FInsertCount = nullptr;
  sqlite3_stmt* FInsertSerial = nullptr;
  sqlite3_stmt* FFind = nullptr;
};

// Receipt N gets When 1765700000 + N and serials "R<N>X<I>", so serials never repeat between
// receipts. Its total of 200 × 5000 = 1,000,000 cents agrees with the single row in Details.
TStoredCount Receipt(int N) {
  TStoredCount C;
  C.When = 1765700000 + N;
  C.Total = SerialsPerReceipt * 5000;
  C.Currency = u"EUR";
  C.Source = u"8729";
  C.Details = u"{\"rows\":[[5000,200,1000000]]}";
  for (int I = 0; I < SerialsPerReceipt; ++I)
    C.Serials.push_back({u"EUR", 5000, UTF8ToUnicode("R" + std::to_string(N) + "X" + std::to_string(I))});
  return C;
}

// Each iteration stores a fresh receipt through the component's own StoreCount, so the timing
// includes its transaction and its forced write.
void StoreFirebird(benchmark::State& State) {
  TDatabaseConfig Config;
  Config.Name = UnicodeString((Folder / "store.fdb").u16string());
  TMSDatabase7391 D(Config);
  D.OpenDB();
  int N = 0;
  for (auto _ : State) benchmark::DoNotOptimize(D.StoreCount(Receipt(N++)));
  State.SetItemsProcessed(State.iterations());
}

// The file is removed before the constructor runs, since the constructor creates the tables and
// would fail on a file left by an earlier run.
void StoreSQLite(benchmark::State& State) {
  fs::remove(Folder / "store.sqlite");
  TSQLiteCounts D(Folder / "store.sqlite");
  int N = 0;
  for (auto _ : State) benchmark::DoNotOptimize(D.StoreCount(Receipt(N++)));
  State.SetItemsProcessed(State.iterations());
}

// The serial numbers of the search: "AB" and seven digits, ten per count.
std::string SerialExpression(const char* I) {
  // Serial i is "AB" and (i × 7919) mod 10,000,000 padded to seven digits; for i = 1 that is
  // "AB0007919". The SQLite fill builds the same text with substr, so both databases search
  // identical data.
  return std::string("'AB' || lpad(cast(mod(") + I + " * 7919, 10000000) as varchar(7)), 7, '0')";
}

std::unique_ptr<TMSDatabase7391> SearchFirebird;
std::unique_ptr<TSQLiteCounts> SearchSQLite;

// Both databases get SearchSerials / 10 counts with status 2 and SearchSerials serials, serial i
// belonging to count i / 10 and carrying id i + 1,000,000. With the default that is 100,000
// counts.
void FillSearchDatabases() {
  TDatabaseConfig Config;
  Config.Name = UnicodeString((Folder / "search.fdb").u16string());
  SearchFirebird = std::make_unique<TMSDatabase7391>(Config);
  const std::string N = std::to_string(SearchSerials), PerCount = std::to_string(SerialsPerCount);
  SearchFirebird->Execute(UTF8ToUnicode(
      "execute block as declare i integer = 0; begin while (i < " + N + " / " + PerCount +
      ") do begin insert into COUNTS (ID, STATUS, \"WHEN\", TOTAL, CURRENCY, DETAILS) values (:i, 2, 1765700000, "
      "5000, 'EUR', '{}'); i = i + 1; end end"));
  SearchFirebird->Execute(UTF8ToUnicode(
      "execute block as declare i integer = 0; begin while (i < " + N +
      ") do begin insert into SERIALS (ID, COUNTID, CURRENCY, DENOMVALUE, SERIAL) values (:i + 1000000, :i / " + PerCount +
      ", 'EUR', 5000, " + SerialExpression(":i") + "); i = i + 1; end end"));

  SearchSQLite = std::make_unique<TSQLiteCounts>(Folder / "search.sqlite");
  // The recursive CTE produces i from 0 up to N / 10 − 1, matching the loop of the Firebird block.
  SearchSQLite->Exec(("WITH RECURSIVE S(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM S WHERE i + 1 < " + N + " / " +
                      PerCount + ") INSERT INTO COUNTS (ID, STATUS, \"WHEN\", TOTAL, CURRENCY, DETAILS) "
                                 "SELECT i, 2, 1765700000, 5000, 'EUR', '{}' FROM S")
                         .c_str());
  SearchSQLite->Exec(("WITH RECURSIVE S(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM S WHERE i + 1 < " + N +
                      ") INSERT INTO SERIALS (ID, COUNTID, CURRENCY, DENOMVALUE, SERIAL) SELECT i + 1000000, i / " +
                      PerCount + ", 'EUR', 5000, 'AB' || substr('0000000' || ((i * 7919) % 10000000), -7) FROM S")
                         .c_str());
}

// What a user types at the counter: the middle of a serial number.
constexpr const char16_t* Search = u"12345*";

// Only the last search's record count is reported as "found", so the two contenders can be checked
// for equal results.
void FindFirebird(benchmark::State& State) {
  int64_t Found = 0;
  for (auto _ : State) Found = SearchFirebird->CountIDs(Search)->GetRecordCount();
  State.counters["found"] = static_cast<double>(Found);
  State.SetItemsProcessed(State.iterations());
}

void FindSQLite(benchmark::State& State) {
  // The pattern is converted once, outside the timed loop, so only the query itself is measured.
  const std::string Pattern = UnicodeToUTF8(DatabaseSearchPattern(Search));
  int64_t Found = 0;
  for (auto _ : State) Found = SearchSQLite->Find(Pattern);
  State.counters["found"] = static_cast<double>(Found);
  State.SetItemsProcessed(State.iterations());
}

// Also states the absolute goals of our component.
class TDatabaseReporter : public TRatioReporter {
public:
  // "firebird" is the contender that sqlite is measured against; no ratio goals are given, the
  // absolute limits below take their place.
  TDatabaseReporter() : TRatioReporter("firebird") {}
  void ReportRuns(const std::vector<Run>& Reports) override {
    TRatioReporter::ReportRuns(Reports);
    for (const auto& R : Reports) {
      if (R.error_occurred || R.run_type != Run::RT_Iteration) continue;
      const std::string Name = R.benchmark_name();
      // Adjusted real time is in the run's own unit; dividing by that unit's multiplier gives
      // seconds and ×1e3 gives milliseconds. For example, 12 in kMillisecond gives 12 × 1e3 / 1e3
      // = 12 ms.
      const double Ms = R.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(R.time_unit);
      // The prefix test with rfind at 0 matches the name whatever size follows it.
      if (Name.rfind("store_receipt/firebird", 0) == 0) FGoals.push_back({"receipt stored", Ms, 50});
      if (Name.rfind("find/firebird", 0) == 0) FGoals.push_back({"search", Ms, 1000});
    }
  }
  void Finalize() override {
    TRatioReporter::Finalize();
    for (const auto& G : FGoals)
      std::printf("goal %-16s %.1f ms, needed under %.0f ms: %s\n", G.What, G.Ms, G.Limit, G.Ms < G.Limit ? "met" : "MISSED");
  }

private:
  // An absolute limit in milliseconds, separate from the base class's ratio goal of the same name.
  struct TGoal {
    const char* What;
    double Ms;
    double Limit;
  };
  std::vector<TGoal> FGoals;
};

} // namespace

int main(int argc, char** argv) {
  // atoi returns 0 for text that is not a number, and the max then lifts it to SerialsPerCount.
  if (const char* N = std::getenv("TT_DATABASE_BENCH_SERIALS")) SearchSerials = std::max(SerialsPerCount, std::atoi(N));
  char Pattern[] = "/tmp/tt-database-bench-XXXXXX";
  if (!mkdtemp(Pattern)) return 1;
  Folder = Pattern;
  int Result = 0;
  try {
    benchmark::Initialize(&argc, argv);
    std::printf("filling the search databases with %d serial numbers...\n", SearchSerials);
    std::fflush(stdout);
    // Filling happens before any benchmark is registered, so the long insert blocks never count
    // toward the timings.
    FillSearchDatabases();
    const std::string Size = std::to_string(SerialsPerReceipt), Serials = std::to_string(SearchSerials);
    // A fixed 500 iterations make both stores write the same receipts, and real time is used
    // because waiting on the disk is most of the cost.
    benchmark::RegisterBenchmark(("store_receipt/firebird/" + Size).c_str(), StoreFirebird)
        ->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("store_receipt/sqlite/" + Size).c_str(), StoreSQLite)
        ->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("find/firebird/" + Serials).c_str(), FindFirebird)
        ->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("find/sqlite/" + Serials).c_str(), FindSQLite)
        ->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
    TDatabaseReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "database_bench: %s\n", E.what());
    Result = 1;
  }
  // The search databases are closed before their folder is removed.
  SearchFirebird.reset();
  SearchSQLite.reset();
  std::error_code Ec;
  fs::remove_all(Folder, Ec);
  benchmark::Shutdown();
  return Result;
}
