# Keys for the crypto library's tests.
#
# The CTest fixture "crypto_keys" makes the keys (makeKeys, with the openssl
# command) in <build>/testing/crypto/keys before the tests that need them
# and removes them afterwards.
#
#   trevalo_require_crypto_keys(PROGRAMS <gtest program>...)
#       Every test of the programs requires the fixture and finds the
#       folder in TREVALO_CRYPTO_KEYS.

if(TREVALO_FUZZ)
  function(trevalo_require_crypto_keys)
  endfunction()
  return()
endif()

set(TREVALO_CRYPTO_KEYS_DIR ${CMAKE_BINARY_DIR}/testing/crypto/keys)

add_test(NAME crypto_keys_make
    COMMAND ${CMAKE_SOURCE_DIR}/testing/crypto/makeKeys ${TREVALO_CRYPTO_KEYS_DIR})
set_tests_properties(crypto_keys_make PROPERTIES
    FIXTURES_SETUP crypto_keys LABELS testing/crypto TIMEOUT 300)
add_test(NAME crypto_keys_remove COMMAND ${CMAKE_COMMAND} -E rm -rf ${TREVALO_CRYPTO_KEYS_DIR})
set_tests_properties(crypto_keys_remove PROPERTIES
    FIXTURES_CLEANUP crypto_keys LABELS testing/crypto TIMEOUT 60)

function(trevalo_require_crypto_keys)
  cmake_parse_arguments(R "" "" "PROGRAMS" ${ARGN})
  foreach(program IN LISTS R_PROGRAMS)
    if(NOT TARGET ${program})
      message(FATAL_ERROR "trevalo_require_crypto_keys: no test program ${program}")
    endif()
    # The tests of a GoogleTest program are known only when ctest lists
    # them; this script, run after the program's discovery script, sets
    # their properties then.
    set(script ${CMAKE_BINARY_DIR}/testing/crypto/require-${program}.cmake)
    file(WRITE ${script}
        "if(${program}_TESTS)\n"
        "  set_tests_properties(\${${program}_TESTS} PROPERTIES\n"
        "      FIXTURES_REQUIRED crypto_keys ENVIRONMENT TREVALO_CRYPTO_KEYS=${TREVALO_CRYPTO_KEYS_DIR})\n"
        "endif()\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    set_tests_properties(${program}_whole PROPERTIES
        FIXTURES_REQUIRED crypto_keys ENVIRONMENT TREVALO_CRYPTO_KEYS=${TREVALO_CRYPTO_KEYS_DIR})
  endforeach()
endfunction()
