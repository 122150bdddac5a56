# Declaring a module: its library target, what it stands on, and its tests.
#
#   trevalo_library(<target>
#       FOLDERS <folder>...      folders (relative to the top) whose *.cpp files make the
#                                library; *_test.cpp and *_fuzz.cpp are left out, and
#                                sub-folders are modules of their own
#       [DEPS <target>...]       our own libraries it stands on
#       [SYSTEM_DEPS <lib>...]   installed libraries it calls
#       [TEST_DEPS <target>...]  extra libraries its tests need
#       [EXCLUDE_IN_SANITIZER <file>...]  sources left out of sanitizer builds
#       [IDLEX <description>...] package descriptions whose generated bindings
#                                (cmake/Idlex.cmake) join the library)
#
# Each folder's *_test.cpp files become one GoogleTest program, test_<folder>, whose
# tests CTest runs one by one with the folder as their label, and once more
# whole (trevalo_whole_program_test). A folder without sources makes a
# header-only (INTERFACE) library.

include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/Idlex.cmake)

set(TREVALO_ALL_LIBRARIES "" CACHE INTERNAL "")
set(TREVALO_WHOLE_SEED 73 CACHE STRING
    "Shuffle seed of the test programs' whole runs (label whole)")

# Programs whose whole run still fails: their tests still leave state behind
# for later ones (or need a fresh process), a fault to mend. Their whole run
# is labelled "whole_pending" instead, outside the CI step.
set(TREVALO_WHOLE_PENDING "")

# <program>_whole, labelled "whole" only: the program runs all its tests in
# one process, shuffled with a fixed seed. CTest's run of one test per
# process hides a test that leaves process-wide state behind for the next.
# The trevalo_require_* functions give it the fixtures of the program's tests.
function(trevalo_whole_program_test program)
  add_test(NAME ${program}_whole
      COMMAND ${program} --gtest_shuffle --gtest_random_seed=${TREVALO_WHOLE_SEED}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set(label whole)
  if(program IN_LIST TREVALO_WHOLE_PENDING)
    set(label whole_pending)
  endif()
  set_tests_properties(${program}_whole PROPERTIES LABELS ${label} TIMEOUT 1800)
endfunction()

function(trevalo_library target)
  cmake_parse_arguments(M "" "" "FOLDERS;DEPS;SYSTEM_DEPS;TEST_DEPS;EXCLUDE_IN_SANITIZER;IDLEX" ${ARGN})
  if(NOT M_FOLDERS)
    message(FATAL_ERROR "trevalo_library(${target}) needs FOLDERS")
  endif()

  set(sources "")
  foreach(folder IN LISTS M_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS
         "${CMAKE_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/*.c")
    list(FILTER found EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
    if(TREVALO_SANITIZE OR TREVALO_TSAN OR TREVALO_FUZZ)
      foreach(skip IN LISTS M_EXCLUDE_IN_SANITIZER)
        list(REMOVE_ITEM found "${CMAKE_SOURCE_DIR}/${skip}")
      endforeach()
    endif()
    list(APPEND sources ${found})
  endforeach()
  if(M_IDLEX)
    idlex_generate(generated ${M_IDLEX})
    list(APPEND sources ${generated})
  endif()

  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    if(M_IDLEX)
      target_include_directories(${target} PUBLIC ${IDLEX_GENERATED_DIR})
    endif()
    target_link_libraries(${target} PUBLIC ${M_DEPS} ${M_SYSTEM_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_DEPS} ${M_SYSTEM_DEPS} Threads::Threads)
  endif()
  set(TREVALO_ALL_LIBRARIES ${TREVALO_ALL_LIBRARIES} ${target} CACHE INTERNAL "")

  if(TREVALO_FUZZ)
    return()
  endif()
  foreach(folder IN LISTS M_FOLDERS)
    trevalo_folder_tests(${folder} ${target} ${M_TEST_DEPS})
  endforeach()
endfunction()

# One test program for the *_test.cpp files of a folder.
function(trevalo_folder_tests folder)
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp")
  if(NOT tests)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${ARGN} trevalo_test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
      TREVALO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      TREVALO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${folder}" TIMEOUT 600)
  trevalo_whole_program_test(${name})
endfunction()
