# The currency page's benchmark runs the page (Qt, offscreen), the scale handler, the serial handler and
# the emulator in-process, with the demo table.
set(TT_BENCH_EXTRA_LIBS_currency_page_bench tt_gui tt_ms7391sim tt_scale tt_serial tt_messaging)
set(TT_BENCH_DEFINES_currency_page_bench TT_BENCH_DEMO_TABLE="${PROJECT_SOURCE_DIR}/data/demo/euro-demo.mds")
