# PostgreSQL for tests: throwaway clusters of testing/pg shared through CTest
# fixtures. A fixture's setup test starts one cluster under the build folder
# before any test that requires it, and its cleanup test stops it after the
# last one, also under ctest -j.
#
#   trevalo_pg_fixture(<fixture> [SQL <file>...])
#       Registers the fixture: the tests <fixture>_start and <fixture>_stop
#       around a cluster in <build>/testing/pg/<fixture> that holds the
#       repository objects and the given SQL files.
#
#   trevalo_require_pg([PROGRAMS <gtest program>...] [TESTS <test>...]
#                      [FIXTURE <fixture>])
#       Makes every test of the given GoogleTest programs (as made by
#       trevalo_library) and the given tests of the calling folder require the
#       fixture ("pg" when not named) and gives them in their environment:
#         TREVALO_PG_ENV  path of the cluster's env file (testing/pg/pgEnv.h
#                         reads it: data-source name, user, password ...)
#         ODBCSYSINI, ODBCINI  the cluster's ODBC set-up
#       It sets the ENVIRONMENT property of those tests. A program requires
#       one fixture at most.
#
# Fixtures defined here:
#   pg          repository objects and the sample hosts (schema/hosts.sql)
#   pg_noports  the same hosts in the schema without SOAP_PORT and AUTHD_PORT
#               (schema/hosts-noports.sql)

set(TREVALO_PG_SOURCE_DIR ${CMAKE_SOURCE_DIR}/testing/pg)
set(TREVALO_PG_BINARY_DIR ${CMAKE_BINARY_DIR}/testing/pg)

function(trevalo_pg_fixture fixture)
  cmake_parse_arguments(F "" "" "SQL" ${ARGN})
  set(dir ${TREVALO_PG_BINARY_DIR}/${fixture})
  add_test(NAME ${fixture}_start COMMAND ${TREVALO_PG_SOURCE_DIR}/start ${dir} ${F_SQL})
  set_tests_properties(${fixture}_start PROPERTIES
      FIXTURES_SETUP ${fixture} LABELS testing/pg TIMEOUT 180)
  add_test(NAME ${fixture}_stop COMMAND ${TREVALO_PG_SOURCE_DIR}/stop ${dir})
  set_tests_properties(${fixture}_stop PROPERTIES
      FIXTURES_CLEANUP ${fixture} LABELS testing/pg TIMEOUT 120)
  set_property(GLOBAL APPEND PROPERTY TREVALO_PG_FIXTURES ${fixture})
endfunction()

function(trevalo_require_pg)
  if(TREVALO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(R "" "FIXTURE" "PROGRAMS;TESTS" ${ARGN})
  if(NOT R_FIXTURE)
    set(R_FIXTURE pg)
  endif()
  get_property(fixtures GLOBAL PROPERTY TREVALO_PG_FIXTURES)
  if(NOT R_FIXTURE IN_LIST fixtures)
    message(FATAL_ERROR "trevalo_require_pg: no PostgreSQL fixture ${R_FIXTURE} (trevalo_pg_fixture)")
  endif()
  set(dir ${TREVALO_PG_BINARY_DIR}/${R_FIXTURE})
  set(environment TREVALO_PG_ENV=${dir}/env ODBCSYSINI=${dir} ODBCINI=${dir}/odbc.ini)

  if(R_TESTS)
    set_tests_properties(${R_TESTS} PROPERTIES
        FIXTURES_REQUIRED ${R_FIXTURE} ENVIRONMENT "${environment}")
  endif()

  # The tests of a GoogleTest program are known only when ctest lists them,
  # in the variable <program>_TESTS of the program's discovery script; this
  # script, added after it, sets their properties then.
  foreach(program IN LISTS R_PROGRAMS)
    if(NOT TARGET ${program})
      message(FATAL_ERROR "trevalo_require_pg: no test program ${program}")
    endif()
    # One cluster per program: its environment names one data source.
    get_property(taken GLOBAL PROPERTY TREVALO_PG_REQUIRED_BY_${program} SET)
    if(taken)
      message(FATAL_ERROR "trevalo_require_pg: ${program} already requires a PostgreSQL fixture")
    endif()
    set_property(GLOBAL PROPERTY TREVALO_PG_REQUIRED_BY_${program} ${R_FIXTURE})
    set(script ${TREVALO_PG_BINARY_DIR}/require-${program}-${R_FIXTURE}.cmake)
    file(WRITE ${script}
        "if(${program}_TESTS)\n"
        "  set_tests_properties(\${${program}_TESTS} PROPERTIES\n"
        "      FIXTURES_REQUIRED ${R_FIXTURE} ENVIRONMENT \"${environment}\")\n"
        "endif()\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    set_tests_properties(${program}_whole PROPERTIES
        FIXTURES_REQUIRED ${R_FIXTURE} ENVIRONMENT "${environment}")
  endforeach()
endfunction()

if(TREVALO_FUZZ)
  return()
endif()

trevalo_pg_fixture(pg SQL ${TREVALO_PG_SOURCE_DIR}/schema/hosts.sql)
trevalo_pg_fixture(pg_noports SQL ${TREVALO_PG_SOURCE_DIR}/schema/hosts-noports.sql)

# The fixture's own tests.
add_test(NAME pg_isql COMMAND ${TREVALO_PG_SOURCE_DIR}/tests/isql-query
    ${TREVALO_PG_BINARY_DIR}/pg ${TREVALO_PG_SOURCE_DIR}/expected/isql-hosts.txt)
add_test(NAME pg_hostlist COMMAND ${TREVALO_PG_SOURCE_DIR}/tests/hostlist-matches
    ${TREVALO_PG_BINARY_DIR}/pg ${TREVALO_PG_SOURCE_DIR}/expected/hostlist.txt)
add_test(NAME pg_noports_hostlist COMMAND ${TREVALO_PG_SOURCE_DIR}/tests/hostlist-matches
    ${TREVALO_PG_BINARY_DIR}/pg_noports ${TREVALO_PG_SOURCE_DIR}/expected/hostlist.txt)
set_tests_properties(pg_isql pg_hostlist PROPERTIES FIXTURES_REQUIRED pg)
set_tests_properties(pg_noports_hostlist PROPERTIES FIXTURES_REQUIRED pg_noports)
add_test(NAME pg_selftest COMMAND ${TREVALO_PG_SOURCE_DIR}/tests/selftest
    ${TREVALO_PG_BINARY_DIR}/selftest)
# The rows of simulated hosts (no cluster needed).
add_test(NAME pg_simhosts COMMAND python3 -W ignore ${TREVALO_PG_SOURCE_DIR}/tests/test_simHosts.py)
set_tests_properties(pg_isql pg_hostlist pg_noports_hostlist pg_selftest pg_simhosts PROPERTIES
    LABELS testing/pg TIMEOUT 120)

find_library(TREVALO_ODBC_LIBRARY odbc REQUIRED)
add_executable(test_testing_pg ${TREVALO_PG_SOURCE_DIR}/pgEnv_test.cpp
    ${TREVALO_PG_SOURCE_DIR}/pgClient_test.cpp ${TREVALO_PG_SOURCE_DIR}/pgSchema_test.cpp)
target_include_directories(test_testing_pg PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_testing_pg PRIVATE
    TREVALO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TREVALO_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(test_testing_pg PRIVATE trevalo_test_main ${TREVALO_ODBC_LIBRARY}
    GTest::gtest Threads::Threads)
gtest_discover_tests(test_testing_pg
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS testing/pg TIMEOUT 120)
trevalo_whole_program_test(test_testing_pg)
trevalo_require_pg(PROGRAMS test_testing_pg)
