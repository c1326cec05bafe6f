# The CSV benchmark measures against libcsv, which ships neither a CMake nor a pkg-config file.
find_path(TT_LIBCSV_INCLUDE_DIR csv.h REQUIRED)
find_library(TT_LIBCSV_LIBRARY csv REQUIRED)
if(NOT TARGET tt_libcsv)
  add_library(tt_libcsv INTERFACE)
  target_include_directories(tt_libcsv SYSTEM INTERFACE ${TT_LIBCSV_INCLUDE_DIR})
  target_link_libraries(tt_libcsv INTERFACE ${TT_LIBCSV_LIBRARY})
endif()
set(TT_BENCH_EXTRA_LIBS_csv_bench tt_libcsv)
