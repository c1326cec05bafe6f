# Warning, sanitizer and helper settings shared by every target of the project.

set(TT_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports -Wrestrict on std::u16string assignment after inlining at -O2 (a known false
  # positive inside libstdc++), so it stays a warning we do not ask for.
  list(APPEND TT_WARNINGS -Wshadow=local -Wno-restrict)
endif()
if(TABLETENDER_WERROR)
  list(APPEND TT_WARNINGS -Werror)
endif()

if(TABLETENDER_FUZZ)
  # Libraries are instrumented for coverage; the fuzz targets themselves link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TABLETENDER_SANITIZE)
  string(REPLACE ";" "," _tt_san "${TABLETENDER_SANITIZE}")
  add_compile_options(-fsanitize=${_tt_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_tt_san})
endif()

# tt_library(NAME SOURCES... DEPS...) - one library of src/, with its folder's parent on the include path
# so that code includes "base/Text.h", "dataset/MemDataSet.h" and so on.
function(tt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES) # a library whose sources are still to come
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "// no sources yet\n")
    set(ARG_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TT_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tt_test(NAME LABEL SOURCES... DEPS...) - one GoogleTest program whose cases carry the library's label.
function(tt_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TT_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${ARG_LABEL}
                       DISCOVERY_TIMEOUT 60)
endfunction()
