# One line of CMake per test file:
#   add_gtest(name SOURCES a.cpp b.cpp LIBS target... [LABELS ...] [SCALED]
#             [POSTGRES] [FILTER expr] [PROPERTIES name value...])
#   add_gtest_group(name FILTER expr [LABELS ...] [PROPERTIES name value...])
#   add_qt_test(name SOURCES a.cpp LIBS target... [LABELS ...] [SCALED])
#
# Each test of a GoogleTest program is an entry of its own in ctest,
# "name.Suite.Test", so ctest runs them side by side; the programs are asked
# for their tests when ctest starts (not at build time, which a sanitizer
# build could not afford). FILTER keeps a program's entries to some of its
# tests; add_gtest_group adds the program's other tests with labels or
# properties of their own.
#
# Labels:
#   unit         quick, nothing real to wait for: every test without one of the two below
#   e2e          end to end: services, programs, the simulated encoder
#   realtime     at the encoder's real pace; scripts/test.sh leaves them out
#                (-LE realtime), CI runs them after it (ctest -L realtime)
#   concurrency  also run under ThreadSanitizer (scripts/sanitize.sh tsan);
#                their programs make up the target concurrency_tests
#
# SCALED: the program runs on the encoder library and simulator built for
# tests, every wait of the encoder divided by NORVIK_TEST_TIME_SCALE (5: a
# card write takes 0.4 s instead of 2 s): the library is loaded from
# NORVIK_SCALED_ENCODER_DIR, where the run path looks first, en24sim becomes
# en24sim_fast, EN24_LIBRARY names that library for a NorvikDoorLockd the
# test copies beside it, and NORVIK_TEST_TIME_SCALE is defined for the test.
# The program checks before its first test that it loaded that library
# (tests/support/ScaledEncoderCheck.cpp).
#
# POSTGRES: the tests use the PostgreSQL server that the run shares, started
# once before the first of them and stopped after the last (the ctest fixture
# postgres_server, tests/support/postgres-fixture), each in databases of its
# own (tests/support/PostgresServer.h).
#
# Qt tests run on the offscreen platform, so no display is needed.

include(GoogleTest)

set(NORVIK_TEST_TIME_SCALE 5 CACHE STRING "The tests' library and simulator divide every wait on the encoder by this")
set(NORVIK_SCALED_ENCODER_DIR ${CMAKE_BINARY_DIR}/bin/fast)
set(NORVIK_TEST_POSTGRES_DIR ${CMAKE_BINARY_DIR}/postgres-fixture)

add_custom_target(concurrency_tests)

# The labels a test carries: those given, and unit when it is neither end to
# end nor at the real pace.
function(norvik_test_labels out)
  set(labels ${ARGN})
  if(NOT "e2e" IN_LIST labels AND NOT "realtime" IN_LIST labels)
    list(APPEND labels unit)
  endif()
  set(${out} ${labels} PARENT_SCOPE)
endfunction()

# Registers the tests of program target (those matching filter, all when it
# is empty) with labels and more properties. The properties are set by a
# script of our own that ctest reads after the list of tests, so that list
# values (labels, ENVIRONMENT) reach ctest as they are written here.
function(norvik_discover_gtests target filter)
  cmake_parse_arguments(ARG "" "" "LABELS;PROPERTIES" ${ARGN})
  get_property(group GLOBAL PROPERTY NORVIK_GTEST_GROUPS)
  math(EXPR group "${group} + 1")
  set_property(GLOBAL PROPERTY NORVIK_GTEST_GROUPS ${group})
  set(tests norvik_gtest_group_${group})
  set(filterArgs)
  if(filter)
    set(filterArgs TEST_FILTER ${filter})
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    ${filterArgs}
    TEST_LIST ${tests}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)

  norvik_test_labels(labels ${ARG_LABELS})
  set(properties "LABELS [==[${labels}]==]")
  list(LENGTH ARG_PROPERTIES count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(key RANGE 0 ${last} 2)
      math(EXPR value "${key} + 1")
      list(GET ARG_PROPERTIES ${key} key)
      list(GET ARG_PROPERTIES ${value} value)
      string(APPEND properties " ${key} [==[${value}]==]")
    endforeach()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_group${group}_properties.cmake)
  file(WRITE ${script} "if(${tests})\n  set_tests_properties(\${${tests}} PROPERTIES ${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  if("concurrency" IN_LIST ARG_LABELS)
    add_dependencies(concurrency_tests ${target})
  endif()
endfunction()

# A program of the tests on the scaled library and simulator (SCALED above);
# a GoogleTest program also checks which library it loaded.
function(norvik_scaled_encoder target)
  cmake_parse_arguments(ARG "GTEST" "" "" ${ARGN})
  set_property(TARGET ${target} PROPERTY BUILD_RPATH ${NORVIK_SCALED_ENCODER_DIR})
  target_compile_definitions(${target} PRIVATE
    EN24_LIBRARY="$<TARGET_FILE:EN24_C1_fast>"
    NORVIK_TEST_TIME_SCALE=${NORVIK_TEST_TIME_SCALE})
  add_dependencies(${target} EN24_C1_fast)
  if(NOT ARG_GTEST)
    return()
  endif()
  # The check of the library a program loaded, built once for all of them.
  if(NOT TARGET scaled_encoder_check)
    add_library(scaled_encoder_check OBJECT ${PROJECT_SOURCE_DIR}/tests/support/ScaledEncoderCheck.cpp)
    target_link_libraries(scaled_encoder_check PRIVATE GTest::gtest)
    target_compile_definitions(scaled_encoder_check PRIVATE
      NORVIK_SCALED_ENCODER_DIR="${NORVIK_SCALED_ENCODER_DIR}")
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:scaled_encoder_check>)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()

function(add_gtest name)
  cmake_parse_arguments(ARG "SCALED;POSTGRES" "FILTER" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  set(libs ${ARG_LIBS})
  if(ARG_SCALED)
    list(TRANSFORM libs REPLACE "^en24sim$" "en24sim_fast")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gtest_main)
  if(ARG_SCALED)
    norvik_scaled_encoder(${name} GTEST)
  endif()
  if(ARG_POSTGRES)
    list(APPEND ARG_PROPERTIES FIXTURES_REQUIRED postgres_server
      ENVIRONMENT NORVIK_TEST_POSTGRES=${NORVIK_TEST_POSTGRES_DIR})
  endif()
  norvik_discover_gtests(${name} "${ARG_FILTER}" LABELS ${ARG_LABELS} PROPERTIES ${ARG_PROPERTIES})
endfunction()

# More tests of the program name, registered apart (other labels, properties).
function(add_gtest_group name)
  cmake_parse_arguments(ARG "" "FILTER" "LABELS;PROPERTIES" ${ARGN})
  norvik_discover_gtests(${name} "${ARG_FILTER}" LABELS ${ARG_LABELS} PROPERTIES ${ARG_PROPERTIES})
endfunction()

function(add_qt_test name)
  cmake_parse_arguments(ARG "SCALED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(libs ${ARG_LIBS})
  if(ARG_SCALED)
    list(TRANSFORM libs REPLACE "^en24sim$" "en24sim_fast")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${libs} Qt6::Widgets Qt6::Test)
  if(ARG_SCALED)
    norvik_scaled_encoder(${name})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  norvik_test_labels(labels ${ARG_LABELS})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
  # Qt wants its runtime folder to be the user's alone.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xdg-runtime)
  file(CHMOD ${CMAKE_BINARY_DIR}/xdg-runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
