# The message-system benchmark links the messaging library beside the data-set engine.
set(TT_BENCH_EXTRA_LIBS_messaging_bench tt_messaging)
