# The stream benchmark measures against nlohmann-json (header-only).
find_package(nlohmann_json REQUIRED)
set(TT_BENCH_EXTRA_LIBS_stream_bench nlohmann_json::nlohmann_json)
