# The table-transfer benchmark runs the scale handler, the serial handler and the emulator in-process.
set(TT_BENCH_EXTRA_LIBS_table_transfer_bench tt_ms7391sim tt_scale tt_serial tt_messaging)
