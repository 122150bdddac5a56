# TLS test support.
#
# Fake OpenSSL libraries, built from the loader's own list of functions
# (lib/ssl/sslFunctions.def) into <build>/testing/fakeOpenssl/<variant>/ as
# libcrypto.so.3 and libssl.so.3:
#   low      every function, but a version number the loader refuses
#   missing  an acceptable version, but libcrypto lacks X509_digest
#   planted  each ends the process with status 42 as soon as it is loaded
#
# The CTest fixture "tls_certs" makes the test certificates (makeCerts) in
# <build>/testing/tls/certs before the tests that need them and removes
# them afterwards.
#
#   trevalo_require_tls(PROGRAMS <gtest program>...)
#       Every test of the programs requires the fixture and finds the
#       folder in TREVALO_TLS_CERTS; the programs are built after the fakes.

if(TREVALO_FUZZ)
  function(trevalo_require_tls)
  endfunction()
  return()
endif()

set(TREVALO_TLS_CERTS_DIR ${CMAKE_BINARY_DIR}/testing/tls/certs)

function(trevalo_fake_openssl target variant library version)
  add_library(${target} MODULE ${CMAKE_SOURCE_DIR}/testing/tls/fakeOpenssl.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE FAKE_LIBRARY_${library} FAKE_VERSION=${version}
      ${ARGN})
  set_target_properties(${target} PROPERTIES
      PREFIX "lib" OUTPUT_NAME ${library} SUFFIX ".so.3"
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testing/fakeOpenssl/${variant})
  set_property(GLOBAL APPEND PROPERTY TREVALO_FAKE_OPENSSL ${target})
endfunction()

trevalo_fake_openssl(fakeCryptoLow low crypto 0x1000110E)
trevalo_fake_openssl(fakeSslLow low ssl 0x1000110E)
trevalo_fake_openssl(fakeCryptoMissing missing crypto 0x30000000 FAKE_HIDE=X509_digest)
trevalo_fake_openssl(fakeSslMissing missing ssl 0x30000000)
trevalo_fake_openssl(fakeCryptoPlanted planted crypto 0x30000000 FAKE_CONSTRUCTOR_EXIT=42)
trevalo_fake_openssl(fakeSslPlanted planted ssl 0x30000000 FAKE_CONSTRUCTOR_EXIT=42)

add_test(NAME tls_certs_make
    COMMAND ${CMAKE_SOURCE_DIR}/testing/tls/makeCerts ${TREVALO_TLS_CERTS_DIR})
set_tests_properties(tls_certs_make PROPERTIES
    FIXTURES_SETUP tls_certs LABELS testing/tls TIMEOUT 120)
add_test(NAME tls_certs_remove COMMAND ${CMAKE_COMMAND} -E rm -rf ${TREVALO_TLS_CERTS_DIR})
set_tests_properties(tls_certs_remove PROPERTIES
    FIXTURES_CLEANUP tls_certs LABELS testing/tls TIMEOUT 60)

function(trevalo_require_tls)
  cmake_parse_arguments(R "" "" "PROGRAMS" ${ARGN})
  get_property(fakes GLOBAL PROPERTY TREVALO_FAKE_OPENSSL)
  foreach(program IN LISTS R_PROGRAMS)
    if(NOT TARGET ${program})
      message(FATAL_ERROR "trevalo_require_tls: no test program ${program}")
    endif()
    add_dependencies(${program} ${fakes})
    # The tests of a GoogleTest program are known only when ctest lists
    # them; this script, run after the program's discovery script, sets
    # their properties then.
    set(script ${CMAKE_BINARY_DIR}/testing/tls/require-${program}.cmake)
    file(WRITE ${script}
        "if(${program}_TESTS)\n"
        "  set_tests_properties(\${${program}_TESTS} PROPERTIES\n"
        "      FIXTURES_REQUIRED tls_certs ENVIRONMENT TREVALO_TLS_CERTS=${TREVALO_TLS_CERTS_DIR})\n"
        "endif()\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    set_tests_properties(${program}_whole PROPERTIES
        FIXTURES_REQUIRED tls_certs ENVIRONMENT TREVALO_TLS_CERTS=${TREVALO_TLS_CERTS_DIR})
  endforeach()
endfunction()
