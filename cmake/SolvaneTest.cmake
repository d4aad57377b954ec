# solvane_add_test(<name> SOURCES ... LIBS ... LABEL cpu|vulkan|window|asan_program
#                  [TIMEOUT s] [SHARDS n])
#   cpu    - plain CPU tests; also built and run under ASan/UBSan.
#   vulkan - need a headless lavapipe device (validation layer on).
#   window - need an X display (run under Xvfb).
#   asan_program - the sanitizer build of the program under Xvfb; only in the sanitizer
#            build (build-asan), where the test command runs it.
# Each test program is one CTest entry, or with SHARDS n, n entries <name>/0 .. <name>/<n-1>,
# each running every n-th test case of the program (googletest's sharding): the cases of
# an entry share one process, its start-up and its loaded libraries, and the entries run
# side by side. Programs are split so that every entry stays well under a minute on a
# machine of two cores. TIMEOUT bounds one entry (default 120 s on the CPU, else 180 s);
# Vulkan and window tests always carry one so a hung driver cannot stall CI. One test case
# alone: run the program with --gtest_filter=Suite.Case.
# Every entry writes googletest's XML report to <build>/test_results/, from which the test
# command counts the cases that passed, failed and were skipped.
# tests_<label> builds every test program of that label (the sanitizer build builds only
# tests_cpu and tests_asan_program). With SOLVANE_CPU_TESTS off no CPU test exists: code
# that names a CPU test program asks if(TARGET ...) first.
set(SOLVANE_LAVAPIPE_ICD "/usr/share/vulkan/icd.d/lvp_icd.json")
foreach(label cpu vulkan window asan_program)
  add_custom_target(tests_${label})
endforeach()

# The test programs share one precompiled header: the standard library, googletest, the
# JSON library and the Vulkan header make up most of what a test source parses (about
# half its compile time); the project's own headers are never in it.
add_library(solvane_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cpp)
target_link_libraries(solvane_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json
  Vulkan::Headers)
target_compile_definitions(solvane_test_pch PRIVATE
  SOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  SOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
# Test code compiles at -O1: about a quarter less compile time than -O2, while the CPU
# references the tests compute stay fast enough. In the sanitizer builds it compiles at
# -O0, half the compile time of -O1 there; the libraries the tests call keep their level.
# The header is made at the same level.
if(SOLVANE_SANITIZE)
  set(SOLVANE_TEST_OPTIMIZATION -O0)
else()
  set(SOLVANE_TEST_OPTIMIZATION -O1)
endif()
target_compile_options(solvane_test_pch PRIVATE ${SOLVANE_TEST_OPTIMIZATION})
target_precompile_headers(solvane_test_pch PRIVATE
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread>
  <unordered_map> <vector> <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h> <vulkan/vulkan.h>)

function(solvane_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL cpu)
  endif()
  if(SOLVANE_SANITIZE AND NOT T_LABEL MATCHES "^(cpu|asan_program)$")
    return()
  endif()
  if(NOT SOLVANE_SANITIZE AND T_LABEL STREQUAL "asan_program")
    return()
  endif()
  if(NOT SOLVANE_CPU_TESTS AND T_LABEL STREQUAL "cpu")
    return()
  endif()
  if(NOT T_TIMEOUT)
    if(T_LABEL STREQUAL "cpu")
      set(T_TIMEOUT 120)
    else()
      set(T_TIMEOUT 180)
    endif()
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  if(SOLVANE_SANITIZE AND T_LABEL STREQUAL "cpu")
    # The sanitizer build runs the CPU tests a few times slower: twice the entries.
    math(EXPR T_SHARDS "${T_SHARDS} * 2")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_precompile_headers(${name} REUSE_FROM solvane_test_pch)
  target_compile_options(${name} PRIVATE ${SOLVANE_TEST_OPTIMIZATION})
  list(LENGTH T_SOURCES source_count)
  if(SOLVANE_UNITY_TESTS AND source_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_compile_definitions(${name} PRIVATE
    SOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The tests of the build share one shader cache (tests/support/shader_scratch.h).
  set(env "SOLVANE_TEST_TMP=${PROJECT_BINARY_DIR}/test_tmp"
      "SOLVANE_TEST_SHADER_CACHE=${PROJECT_BINARY_DIR}/test_shader_cache")
  if(NOT T_LABEL STREQUAL "cpu")
    list(APPEND env "VK_DRIVER_FILES=${SOLVANE_LAVAPIPE_ICD}" "VK_ICD_FILENAMES=${SOLVANE_LAVAPIPE_ICD}"
         "LP_NUM_THREADS=2")
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    if(T_SHARDS EQUAL 1)
      set(entry ${name})
    else()
      set(entry ${name}/${shard})
    endif()
    string(REPLACE "/" "." report ${entry})
    add_test(NAME ${entry} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    set_tests_properties(${entry} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard};GTEST_OUTPUT=xml:${PROJECT_BINARY_DIR}/test_results/${report}.xml")
  endforeach()
  add_dependencies(tests_${T_LABEL} ${name})
endfunction()
