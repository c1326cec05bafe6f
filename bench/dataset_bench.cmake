find_package(absl REQUIRED)
find_package(SQLite3 REQUIRED)
set(TT_BENCH_EXTRA_LIBS_dataset_bench absl::flat_hash_map SQLite::SQLite3)
