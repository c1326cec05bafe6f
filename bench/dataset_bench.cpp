// Data-set indexes side by side with the containers a user would otherwise pick: a hash index against
// std::unordered_map and absl::flat_hash_map, a balanced-tree index against std::map, and both against
// an in-memory SQLite table with an index. Same keys, same payload, one run; the ratios print last.
#include "BenchRatios.h"
#include "dataset/MemDataSet.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <unordered_map>

namespace {

// Payload stored beside each key in the std and absl maps. Value is key*0.5 and Count is the key,
// the same numbers that FillDataSet and TSQLite::Fill store, so every container holds identical
// rows.
struct TRow {
  double Value;
  int64_t Count;
};

// N distinct even keys in random order (odd probes fall between them), and a lookup order.
struct TKeys {
  // Keys is the insertion order and Probes the lookup order. Both hold the same N even values 0,
  // 2, ..., 2N-2, each shuffled on its own. The nearest-next benchmarks subtract one from a probe,
  // which gives an odd value lying just below a stored key.
  std::vector<int32_t> Keys, Probes;
};

// Builds the key set for N once and returns the cached copy after that. std::map nodes never move,
// so the returned reference stays valid while later sizes are added. Seeding the generator with N
// gives each size the same order in every run. For N=4, iota gives 0,1,2,3, doubling gives
// 0,2,4,6, and two shuffles from one generator give the two orders.
const TKeys& KeysFor(int64_t N) {
  static std::map<int64_t, TKeys> Cache;
  auto& K = Cache[N];
  // An empty Keys vector marks a cache entry that operator[] has just created.
  if (K.Keys.empty()) {
    std::mt19937 Rng(static_cast<uint32_t>(N));
    K.Keys.resize(static_cast<size_t>(N));
    std::iota(K.Keys.begin(), K.Keys.end(), 0);
    for (auto& X : K.Keys)
      X = X * 2;
    std::shuffle(K.Keys.begin(), K.Keys.end(), Rng);
    // Probes starts as a copy of the shuffled Keys and is shuffled again from the generator's
    // later state, so lookups do not follow insertion order.
    K.Probes = K.Keys;
    std::shuffle(K.Probes.begin(), K.Probes.end(), Rng);
  }
  return K;
}

// Fields are numbered by their place in the schema string: 0 Key, 1 Value, 2 Count. The single
// index, of the requested kind, is added on field 0, and every lookup and walk below passes 0.
IMemDataSet NewDataSet(TMemIndexType Kind) {
  IMemDataSet DS = CreateDataSet(u"Bench", u"Key:int;Value:dbl;Count:i64;");
  DS->AddIndex(0, Kind);
  return DS;
}

// Each key gets the same payload as TRow. For example, key 6 stores Value 3.0 and Count 6.
void FillDataSet(TMemDataSet& DS, const std::vector<int32_t>& Keys) {
  for (int32_t K : Keys) {
    TMemRecord* R = DS.AddRecord();
    R->SetIntField(0, K);
    R->SetDoubleField(1, K * 0.5);
    R->SetInt64Field(2, K);
  }
}

// ---- SQLite ---------------------------------------------------------------------------------------
class TSQLite {
public:
  // Each object opens its own in-memory database, so every TSQLite starts empty. The unique index
  // on k serves the point lookup, the k >= ? range query and ORDER BY k.
  TSQLite() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec("CREATE TABLE t(k INTEGER NOT NULL, v REAL, c INTEGER); CREATE UNIQUE INDEX ik ON t(k);");
  }
  // Statements are prepared lazily, so any of the four may still be null here. Each prepared one
  // is finalized before the connection closes.
  ~TSQLite() {
    for (auto* S : {FInsert, FPoint, FNext, FWalk})
      if (S) sqlite3_finalize(S);
    sqlite3_close(FDb);
  }
  void Exec(const char* Sql) {
    if (sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  // A length of -1 makes SQLite read Sql up to its terminating zero.
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql, -1, &S, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(FDb));
    return S;
  }
  void Fill(const std::vector<int32_t>& Keys) {
    // Preparation happens inside the first Fill of each object, so InsertSQLite times it together
    // with the inserts.
    if (!FInsert) FInsert = Prepare("INSERT INTO t(k, v, c) VALUES (?, ?, ?)");
    // A single transaction wraps all inserts, so they commit once instead of once per
    // autocommitted statement.
    Exec("BEGIN");
    for (int32_t K : Keys) {
      sqlite3_bind_int(FInsert, 1, K);
      sqlite3_bind_double(FInsert, 2, K * 0.5);
      sqlite3_bind_int64(FInsert, 3, K);
      sqlite3_step(FInsert);
      // Reset lets the same prepared statement be bound and stepped again for the next key.
      sqlite3_reset(FInsert);
    }
    Exec("COMMIT");
  }
  double Point(int32_t K) {
    if (!FPoint) FPoint = Prepare("SELECT v FROM t WHERE k = ?");
    sqlite3_bind_int(FPoint, 1, K);
    // A key that is absent yields 0.
    double V = sqlite3_step(FPoint) == SQLITE_ROW ? sqlite3_column_double(FPoint, 0) : 0;
    sqlite3_reset(FPoint);
    return V;
  }
  // Returns the smallest key >= K, or -1 when there is none. Since every key is even and
  // non-negative, -1 cannot be confused with a key. For example, K=7 returns 8 when 8 is stored.
  int32_t NearestNext(int32_t K) {
    if (!FNext) FNext = Prepare("SELECT k FROM t WHERE k >= ? ORDER BY k LIMIT 1");
    sqlite3_bind_int(FNext, 1, K);
    int32_t V = sqlite3_step(FNext) == SQLITE_ROW ? sqlite3_column_int(FNext, 0) : -1;
    sqlite3_reset(FNext);
    return V;
  }
  // Sums k over every row in key order. The reset after the last row lets the next call run the
  // statement from the start.
  int64_t Walk() {
    if (!FWalk) FWalk = Prepare("SELECT k FROM t ORDER BY k");
    int64_t Sum = 0;
    while (sqlite3_step(FWalk) == SQLITE_ROW)
      Sum += sqlite3_column_int(FWalk, 0);
    sqlite3_reset(FWalk);
    return Sum;
  }

private:
  sqlite3* FDb = nullptr;
  sqlite3_stmt *FInsert = nullptr, *FPoint = nullptr, *FNext = nullptr, *FWalk = nullptr;
};

// ---- insert ---------------------------------------------------------------------------------------
template <TMemIndexType Kind> void InsertDataSet(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  for (auto _ : State) {
    // A fresh data set is built each iteration, so every insert pass starts empty. Creating the
    // schema and the index falls inside the timed region.
    IMemDataSet DS = NewDataSet(Kind);
    FillDataSet(*DS, K.Keys);
    benchmark::DoNotOptimize(DS->GetRecordCount());
    State.PauseTiming();
    DS = nullptr; // freeing is not part of inserting
    State.ResumeTiming();
  }
  // Items are rows inserted: iterations times N.
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

template <class TMap> void InsertMap(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  for (auto _ : State) {
    // The map is heap-allocated so that its destructor can run while timing is paused, matching
    // the data-set variant.
    auto* M = new TMap();
    for (int32_t X : K.Keys)
      M->emplace(X, TRow{X * 0.5, X});
    benchmark::DoNotOptimize(M->size());
    State.PauseTiming();
    delete M;
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void InsertSQLite(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  for (auto _ : State) {
    // Opening the database and creating the table are excluded from timing. Only Fill is measured.
    State.PauseTiming();
    auto* Db = new TSQLite();
    State.ResumeTiming();
    Db->Fill(K.Keys);
    State.PauseTiming();
    delete Db;
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

// ---- point lookup ---------------------------------------------------------------------------------
template <TMemIndexType Kind> void PointDataSet(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  IMemDataSet DS = NewDataSet(Kind);
  FillDataSet(*DS, K.Keys);
  size_t I = 0;
  for (auto _ : State) {
    // Every probe is a stored key, so the lookup always has a record to find.
    TMemRecord* R = DS->ByInteger(0, K.Probes[I]);
    benchmark::DoNotOptimize(R->GetDoubleField(1));
    if (++I == K.Probes.size()) I = 0;
  }
  State.SetItemsProcessed(State.iterations());
}

template <class TMap> void PointMap(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  TMap M;
  for (int32_t X : K.Keys)
    M.emplace(X, TRow{X * 0.5, X});
  size_t I = 0;
  for (auto _ : State) {
    auto It = M.find(K.Probes[I]);
    benchmark::DoNotOptimize(It->second.Value);
    if (++I == K.Probes.size()) I = 0;
  }
  State.SetItemsProcessed(State.iterations());
}

void PointSQLite(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  TSQLite Db;
  Db.Fill(K.Keys);
  size_t I = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Db.Point(K.Probes[I]));
    if (++I == K.Probes.size()) I = 0;
  }
  State.SetItemsProcessed(State.iterations());
}

// ---- nearest next (ordered) -------------------------------------------------------------------------
void NextDataSet(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  IMemDataSet DS = NewDataSet(mitOrderedUnique);
  FillDataSet(*DS, K.Keys);
  size_t I = 0;
  for (auto _ : State) {
    // Probe minus one is odd, so the smallest key not below it is the probe itself. Probe 8 asks
    // for 7 and the answer is 8; probe 0 asks for -1 and the answer is 0.
    TMemRecord* R = DS->ByInteger(0, K.Probes[I] - 1, msfNearestNext);
    benchmark::DoNotOptimize(R);
    if (++I == K.Probes.size()) I = 0;
  }
  State.SetItemsProcessed(State.iterations());
}

void NextStdMap(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  std::map<int32_t, TRow> M;
  for (int32_t X : K.Keys)
    M.emplace(X, TRow{X * 0.5, X});
  size_t I = 0;
  for (auto _ : State) {
    // lower_bound answers the same question: the first key >= probe-1.
    auto It = M.lower_bound(K.Probes[I] - 1);
    benchmark::DoNotOptimize(It);
    if (++I == K.Probes.size()) I = 0;
  }
  State.SetItemsProcessed(State.iterations());
}

void NextSQLite(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  TSQLite Db;
  Db.Fill(K.Keys);
  size_t I = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Db.NearestNext(K.Probes[I] - 1));
    if (++I == K.Probes.size()) I = 0;
  }
  State.SetItemsProcessed(State.iterations());
}

// ---- in-order walk: Next(Index) from First(Index) -----------------------------------------------------
void WalkDataSet(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  IMemDataSet DS = NewDataSet(mitOrderedUnique);
  FillDataSet(*DS, K.Keys);
  for (auto _ : State) {
    int64_t Sum = 0;
    // First and Next take the index number, so the walk follows key order. Passing Sum to
    // DoNotOptimize keeps the loop's result observed.
    for (TMemRecord* R = DS->First(0); R; R = R->Next(0))
      Sum += R->GetIntField(0);
    benchmark::DoNotOptimize(Sum);
  }
  // Items are records visited: iterations times N.
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

// The same walk through the All enumerator, which looks the index up once per loop.
void WalkAllDataSet(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  IMemDataSet DS = NewDataSet(mitOrderedUnique);
  FillDataSet(*DS, K.Keys);
  for (auto _ : State) {
    int64_t Sum = 0;
    for (TMemRecord* R : DS->All(0))
      Sum += R->GetIntField(0);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void WalkStdMap(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  std::map<int32_t, TRow> M;
  for (int32_t X : K.Keys)
    M.emplace(X, TRow{X * 0.5, X});
  for (auto _ : State) {
    int64_t Sum = 0;
    for (const auto& [Key, Row] : M)
      Sum += Key;
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void WalkSQLite(benchmark::State& State) {
  const auto& K = KeysFor(State.range(0));
  TSQLite Db;
  Db.Fill(K.Keys);
  for (auto _ : State)
    benchmark::DoNotOptimize(Db.Walk());
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

// Every benchmark this is applied to runs at 1,000, 100,000 and 1,000,000 keys, reported in
// nanoseconds.
void Sizes(benchmark::internal::Benchmark* B) {
  B->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kNanosecond);
}

using TStdHash = std::unordered_map<int32_t, TRow>;
using TAbslHash = absl::flat_hash_map<int32_t, TRow>;
using TStdMap = std::map<int32_t, TRow>;

} // namespace

// Hash index.
BENCHMARK(InsertDataSet<mitUnorderedUnique>)->Name("hash_insert/dataset")->Apply(Sizes);
BENCHMARK(InsertMap<TStdHash>)->Name("hash_insert/std_unordered_map")->Apply(Sizes);
BENCHMARK(InsertMap<TAbslHash>)->Name("hash_insert/absl_flat_hash_map")->Apply(Sizes);
// TSQLite always builds the same unique index, so the SQLite insert and point functions are
// registered under both the hash and the tree names to give each group its own reference line.
BENCHMARK(InsertSQLite)->Name("hash_insert/sqlite")->Apply(Sizes);
BENCHMARK(PointDataSet<mitUnorderedUnique>)->Name("hash_point/dataset")->Apply(Sizes);
BENCHMARK(PointMap<TStdHash>)->Name("hash_point/std_unordered_map")->Apply(Sizes);
BENCHMARK(PointMap<TAbslHash>)->Name("hash_point/absl_flat_hash_map")->Apply(Sizes);
BENCHMARK(PointSQLite)->Name("hash_point/sqlite")->Apply(Sizes);
// Ordered index.
BENCHMARK(InsertDataSet<mitOrderedUnique>)->Name("tree_insert/dataset")->Apply(Sizes);
BENCHMARK(InsertMap<TStdMap>)->Name("tree_insert/std_map")->Apply(Sizes);
BENCHMARK(InsertSQLite)->Name("tree_insert/sqlite")->Apply(Sizes);
BENCHMARK(PointDataSet<mitOrderedUnique>)->Name("tree_point/dataset")->Apply(Sizes);
BENCHMARK(PointMap<TStdMap>)->Name("tree_point/std_map")->Apply(Sizes);
BENCHMARK(PointSQLite)->Name("tree_point/sqlite")->Apply(Sizes);
BENCHMARK(NextDataSet)->Name("tree_nearest_next/dataset")->Apply(Sizes);
BENCHMARK(NextStdMap)->Name("tree_nearest_next/std_map")->Apply(Sizes);
BENCHMARK(NextSQLite)->Name("tree_nearest_next/sqlite")->Apply(Sizes);
BENCHMARK(WalkDataSet)->Name("tree_walk/dataset")->Apply(Sizes);
BENCHMARK(WalkStdMap)->Name("tree_walk/std_map")->Apply(Sizes);
BENCHMARK(WalkSQLite)->Name("tree_walk/sqlite")->Apply(Sizes);
BENCHMARK(WalkAllDataSet)->Name("tree_walk_all/dataset")->Apply(Sizes);
// The std::map and SQLite walks are registered a second time so that the All-enumerator walk has
// its own group to compare against.
BENCHMARK(WalkStdMap)->Name("tree_walk_all/std_map")->Apply(Sizes);
BENCHMARK(WalkSQLite)->Name("tree_walk_all/sqlite")->Apply(Sizes);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter("dataset");
  // Passing the reporter routes every benchmark result through it rather than through the default
  // console reporter.
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
