# The fleet benchmark runs eight emulators in-process and the built tabletender-cli as child processes.
set(TT_BENCH_EXTRA_LIBS_fleet_bench tt_ms7391sim tt_scale)
