# solvane_add_test(<name> SOURCES ... LIBS ... LABEL cpu|vulkan|window|asan_program [TIMEOUT s])
#   cpu    - plain CPU tests; also built and run under ASan/UBSan.
#   vulkan - need a headless lavapipe device (validation layer on).
#   window - need an X display (run under Xvfb).
#   asan_program - the sanitizer build of the program under Xvfb; only in the sanitizer
#            build (build-asan), where the test command runs it.
# Vulkan and window tests always carry a timeout so a hung driver cannot stall CI.
include(GoogleTest)

set(SOLVANE_LAVAPIPE_ICD "/usr/share/vulkan/icd.d/lvp_icd.json")

function(solvane_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL cpu)
  endif()
  if(SOLVANE_SANITIZE AND NOT T_LABEL MATCHES "^(cpu|asan_program)$")
    return()
  endif()
  if(NOT SOLVANE_SANITIZE AND T_LABEL STREQUAL "asan_program")
    return()
  endif()
  if(NOT T_TIMEOUT)
    if(T_LABEL STREQUAL "cpu")
      set(T_TIMEOUT 120)
    else()
      set(T_TIMEOUT 180)
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    SOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(env "SOLVANE_TEST_TMP=${PROJECT_BINARY_DIR}/test_tmp")
  if(NOT T_LABEL STREQUAL "cpu")
    list(APPEND env "VK_DRIVER_FILES=${SOLVANE_LAVAPIPE_ICD}" "VK_ICD_FILENAMES=${SOLVANE_LAVAPIPE_ICD}"
         "LP_NUM_THREADS=2")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  set_property(GLOBAL APPEND PROPERTY SOLVANE_TESTS_${T_LABEL} ${name})
endfunction()
