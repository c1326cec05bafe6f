find_package(SQLite3 REQUIRED)
set(TT_BENCH_EXTRA_LIBS_database_bench tt_database SQLite::SQLite3)
