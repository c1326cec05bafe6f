# The start-up benchmark runs two probe programs built the same way: the real run of the desktop
# program, and a bare QMainWindow program; the shutdown is measured with the emulator connected.
add_executable(startup_probe_ours ${CMAKE_CURRENT_SOURCE_DIR}/startup_probe_ours.cpp)
target_compile_options(startup_probe_ours PRIVATE ${TT_WARNINGS})
target_link_libraries(startup_probe_ours PRIVATE tt_desktop_program)
add_executable(startup_probe_bare ${CMAKE_CURRENT_SOURCE_DIR}/startup_probe_bare.cpp)
target_compile_options(startup_probe_bare PRIVATE ${TT_WARNINGS})
target_link_libraries(startup_probe_bare PRIVATE Qt6::Widgets)
set(TT_BENCH_EXTRA_LIBS_startup_bench)
set(TT_BENCH_STARTUP_DEFINES
    TT_PROBE_OURS="$<TARGET_FILE:startup_probe_ours>" TT_PROBE_BARE="$<TARGET_FILE:startup_probe_bare>"
    TT_SIM_PROGRAM="$<TARGET_FILE:ms7391-sim>" TT_DEMO_TABLE="${PROJECT_SOURCE_DIR}/data/demo/euro-demo.mds")
