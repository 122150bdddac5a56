# The modules of the system, bottom layer first. A module may depend only on
# modules declared above it, so the order of this file is the layering.

# Boost.Asio runs the runtime's dynamic poll reactor: the headers under
# fundix/asio/reactorSelection take the place of the library's reactor
# selection, so they come before the system include path in every target,
# and every unit builds the library with the same interrupter (a pipe, not
# an eventfd). Mixing units with and without these would give two
# different I/O services in one program.
include_directories(BEFORE ${CMAKE_SOURCE_DIR}/fundix/asio/reactorSelection ${CMAKE_SOURCE_DIR})
add_compile_definitions(BOOST_ASIO_DISABLE_EVENTFD)

# Procedural base library. Its modules call each other both ways (the log
# takes ranked locks, the locks and allocators log and panic), so they share
# one target. It never includes the runtime; the runtime plugs into its
# hooks (log output function, panic function).
trevalo_library(baselib
   FOLDERS lib/public lib/string lib/misc lib/err lib/lock lib/log lib/unicode lib/file
           lib/productState lib/uuid lib/dict lib/config
           # General utilities; the wait queue and eventfd helpers.
           lib/user lib/sync
           # The password scrambler of the host file-copy client, shared with
           # the server common library.
           lib/munge
   # ICU only as a test peer: the case-folding table is checked against it.
   TEST_DEPS icuuc)

# Ardb configuration database: the procedural library of the shared path
# tree (codes, heap and offset containers, paths, and what stands on them).
# zlib compresses the messages of its connections.
trevalo_library(ardb
   FOLDERS lib/ardb
   DEPS baselib
   SYSTEM_DEPS z)

# OpenSSL, loaded at run time (nothing links libssl or libcrypto; OpenSSL's
# headers give the types), with its entry points, TLS contexts, the TLS
# sockets of the procedural libraries and peer verification.
trevalo_library(sslLib
   FOLDERS lib/ssl
   DEPS baselib
   SYSTEM_DEPS ${CMAKE_DL_LIBS})
# The entry points take their signatures from OpenSSL's declarations, the
# deprecated ones included; they are never called directly.
target_compile_definitions(sslLib PUBLIC OPENSSL_SUPPRESS_DEPRECATED)
# Fake OpenSSL libraries and the certificates of the TLS tests.
include(${CMAKE_SOURCE_DIR}/testing/tls/TlsTesting.cmake)
trevalo_require_tls(PROGRAMS test_lib_ssl)

# Procedural crypto library: hashes, keyed hashes and key derivation, the
# default random generator, keys of a fixed set of ciphers with the
# MAC-protected encryption format, RSA and DSA over the OpenSSL loader, and
# key texts; key locators, key safes and the password prompt (lib/keyLocator)
# stand on them.
trevalo_library(cryptoLib
   FOLDERS lib/crypto lib/keyLocator
   DEPS sslLib baselib)
# Its tests import keys made by the openssl command.
include(${CMAKE_SOURCE_DIR}/testing/crypto/CryptoTesting.cmake)
trevalo_require_crypto_keys(PROGRAMS test_lib_crypto)

# The host file-copy client: the authd connection (lib/connect) and the Kopi
# client (lib/kopilib), procedural, over the TLS sockets; its disk file types
# load the virtual-disk library at run time and open encrypted disks with key
# rings. Their tests run against the simulated host (testing/hostsim) and
# load the disk library's stand-ins (testing/diskLib).
trevalo_library(kopiLib
   FOLDERS lib/connect lib/kopilib
   DEPS baselib sslLib cryptoLib)
if(TARGET test_lib_kopilib)
  add_dependencies(test_lib_kopilib diskLibStandIns)
endif()

# Core runtime and system layer. They call each other both ways (objects,
# exceptions and logging need threads, mutexes and backtraces; the system
# objects are reference-counted runtime objects), so they share one target.
# The XML layer joins them: the configuration's XML form parses with it, and
# it stands on the runtime's objects, exceptions, readers and writers. So do
# the performance counters: the thread pools run every work item inside a
# statistics scope and the object scoreboard publishes counters. The crypto
# objects (certificates, keys, key stores and their files) join them as
# well: they stand on the runtime's objects, exceptions and system files,
# and the TLS contexts take key stores. So does the TLS layer: the
# asynchronous streams' error mapping raises its exceptions, and its streams
# are streams of the asynchronous family.
trevalo_library(fundix
   FOLDERS public/fundix fundix/main fundix/system fundix/posix fundix/xml fundix/perfCounter
           fundix/asio fundix/impersonate fundix/crypto fundix/ssl
   DEPS baselib sslLib
   SYSTEM_DEPS ${CMAKE_DL_LIBS} expat z Boost::regex
   EXCLUDE_IN_SANITIZER fundix/posix/ioctlInterposer.cpp)
# The crypto objects' tests read the TLS test certificates; the TLS I/O
# objects and the TLS streams are tried against openssl s_server.
trevalo_require_tls(PROGRAMS test_fundix_crypto test_fundix_asio test_fundix_ssl)
# The XML parser's tests count its expat calls (testing/xml/expatCalls.h).
if(NOT TREVALO_FUZZ)
  target_link_libraries(test_fundix_xml PRIVATE trevaloTestExpatCalls)
endif()
# Whatever links the runtime compiles Boost.Asio with its reactor too.
target_include_directories(fundix BEFORE PUBLIC ${CMAKE_SOURCE_DIR}/fundix/asio/reactorSelection)
target_compile_definitions(fundix PUBLIC BOOST_ASIO_DISABLE_EVENTFD)
if(TREVALO_TSAN)
  # GCC warns that ThreadSanitizer does not model the fences around Boost.Asio's
  # handler calls; the scheduler's mutex orders those hand-overs anyway.
  target_compile_options(fundix PUBLIC $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-tsan>)
endif()
# Every program takes the runtime's ioctl, and exports it (programs export
# their symbols) so the libraries it loads call it too.
if(NOT (TREVALO_SANITIZE OR TREVALO_TSAN OR TREVALO_FUZZ))
  target_link_options(fundix INTERFACE "LINKER:--undefined=ioctl")
endif()

# XML signatures: exclusive canonicalization, the algorithm registry by URI,
# digests and RSA signatures through the OpenSSL loader, the element checks
# and URI resolvers of the signature readers. Nothing below the SOAP client
# calls it.
trevalo_library(fundixXmlSecurity
   FOLDERS fundix/xml/security
   DEPS fundix sslLib)

# HTTP client: response codes, requests, URI and text utilities, cookies
# and the response header parser, over the runtime.
trevalo_library(fundixHttp
   FOLDERS fundix/http
   DEPS fundix
   SYSTEM_DEPS Boost::regex)
# The connection pool's TLS tests read the TLS test certificates.
trevalo_require_tls(PROGRAMS test_fundix_http)

# Managed-object runtime: type and version registries, type objects and the
# value classes of the object model. The generated core package and the SOAP
# client join it: the dumps, link checks and stubs use the SOAP walk and stub
# base while the SOAP client uses the types, so they share one target. The
# SOAP client signs requests with the XML-signature layer and posts them
# through the HTTP client.
trevalo_library(morvik
   FOLDERS public/morvik morvik morvik/soapParse idlex/core
   DEPS fundix fundixXmlSecurity fundixHttp
   SYSTEM_DEPS expat
   TEST_DEPS trevaloTestMorvik
   IDLEX idlex/core/core.types idlex/reflect/reflect.types)
# The response reader's tests count its expat calls (testing/xml/expatCalls.h).
if(NOT TREVALO_FUZZ)
  target_link_libraries(test_morvik PRIVATE trevaloTestExpatCalls)
endif()
# The binding generator's own tests: its unit tests and the golden files of
# the test descriptions.
if(NOT TREVALO_FUZZ)
  add_test(NAME idlex_generator
      COMMAND Python3::Interpreter -m unittest discover -s ${CMAKE_SOURCE_DIR}/idlex/gen -p "*_test.py")
  set_tests_properties(idlex_generator PROPERTIES LABELS idlex)
endif()

# The API package of the tool's hosts: its data and fault types.
trevalo_library(idlexJex
   FOLDERS idlex/jex
   DEPS morvik
   TEST_DEPS trevaloTestMorvik
   IDLEX idlex/jex/jex.types)
# The object model's test programs register the packages before main, as
# the programs do (idlex/jex/packageList.h), from a file linked directly.
if(NOT TREVALO_FUZZ)
  target_link_libraries(test_idlex_core PRIVATE trevaloTestPackages)
  target_link_libraries(test_idlex_jex PRIVATE trevaloTestPackages)
endif()

# Server common library: the server's error classes and utilities. Its
# utilities throw the core package's InvalidArgument fault; its tests make
# that package's types known first. Its configuration getters make option
# values of the API package. The runtime's Ardb service joins it:
# the service throws ArdbError, an error class of the server library, and
# the server's start-up creates the service, so the two call each other.
# The datastore tables and the device checks read types of the API package.
trevalo_library(common
   FOLDERS common fundix/ardb
   DEPS fundix ardb morvik idlexJex
   TEST_DEPS trevaloTestMorvik)
# The server certificate's tests read the TLS test certificates.
trevalo_require_tls(PROGRAMS test_common)
# The Ardb service accepts TLS peers whose certificate verified.
trevalo_require_tls(PROGRAMS test_fundix_ardb)

# ODBC database layer: errors and diagnostics, statements with bound and
# result values, the database object with its connection pool, the
# transaction replay, sequences, the repository lock with its monitor, SQL
# scripts and lists of SQL texts by database type. Its tests run against the PostgreSQL fixture and a
# scripted driver (testing/kdb).
trevalo_library(kdb
   FOLDERS kdb
   DEPS common
   SYSTEM_DEPS odbc)
trevalo_require_pg(PROGRAMS test_kdb)
# Texts beyond ASCII once more in the C locale: the driver's narrow texts
# are UTF-8 whatever character type the environment names.
if(NOT TREVALO_FUZZ)
  add_test(NAME kdb_pg_c_locale COMMAND test_kdb
      --gtest_filter=KdbPg.TextsAndNumbersRoundTrip:KdbPg.TextsReadInBlocksMatchTextsReadOneByOne:KdbPg.ArraysInsertABatch)
  set_tests_properties(kdb_pg_c_locale PROPERTIES LABELS kdb TIMEOUT 600)
  trevalo_require_pg(TESTS kdb_pg_c_locale)
  set_property(TEST kdb_pg_c_locale APPEND PROPERTY ENVIRONMENT LC_ALL=C)
endif()

# The server's database utilities: the catalogue of named queries, the
# per-thread frame record, and the database front end (QordKdb: instances,
# login, repository lock and creation scripts, credentials in the registry).
trevalo_library(qordUtil
   FOLDERS qord/util
   DEPS kdb common morvik cryptoLib
   TEST_DEPS trevaloTestServerApp)
# The front end's tests log in with passwords protected by a test certificate.
trevalo_require_tls(PROGRAMS test_qord_util)
# The server application of the front end's own test programs.
add_library(trevaloTestServerApp STATIC ${CMAKE_SOURCE_DIR}/testing/serverApp/testServerApp.cpp)
target_include_directories(trevaloTestServerApp PRIVATE ${CMAKE_SOURCE_DIR})

# The check tool (host query, selection and host list, the check runner,
# the report model and its pages), the top of the layering, over the server
# common library and the server's database front end.
trevalo_library(trevaloTool
   FOLDERS trevalo
   DEPS kdb common qordUtil kopiLib idlexJex morvik fundixHttp)
# The host query runs against both schema variants of the management
# database: every test of the program on the one with SOAP_PORT and
# AUTHD_PORT, the host-query tests once more on the one without.
if(NOT TREVALO_FUZZ)
  trevalo_require_pg(PROGRAMS test_trevalo)
  # A run of the tool takes its schema's repository lock; a second run on a
  # locked schema watches the holder's heartbeat for 150 s before it goes
  # on. The runs on the shared cluster's own schema therefore take turns.
  set(script ${TREVALO_PG_BINARY_DIR}/tool-runs-take-turns.cmake)
  file(WRITE ${script}
      "foreach(test IN LISTS test_trevalo_TESTS)\n"
      "  if(test MATCHES \"^ToolOnDatabasePg[.]\")\n"
      "    set_tests_properties(\${test} PROPERTIES RESOURCE_LOCK trevalo_pg_repository)\n"
      "  endif()\n"
      "endforeach()\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  set_tests_properties(test_trevalo_whole PROPERTIES RESOURCE_LOCK trevalo_pg_repository)
  add_test(NAME trevalo_hostQuery_noports COMMAND test_trevalo --gtest_filter=HostQueryPg.*:ToolOnDatabasePg.*
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(trevalo_hostQuery_noports PROPERTIES LABELS trevalo TIMEOUT 600)
  trevalo_require_pg(TESTS trevalo_hostQuery_noports FIXTURE pg_noports)
  # The host list in the C locale: "host-04 Zürich" of the sample hosts
  # comes through as the UTF-8 that psql writes.
  add_test(NAME trevalo_hostQuery_c_locale COMMAND test_trevalo
      --gtest_filter=HostQueryPg.TheHostListEqualsPsqlsOutputOfTheSameQuery:HostQueryPg.ReadsEachColumnIntoItsFieldWithNullAsTheEmptyText:ToolOnDatabasePg.TheHostListEqualsPsqlsOutputOfTheSameQuery
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(trevalo_hostQuery_c_locale PROPERTIES LABELS trevalo TIMEOUT 600
      RESOURCE_LOCK trevalo_pg_repository)
  trevalo_require_pg(TESTS trevalo_hostQuery_c_locale)
  set_property(TEST trevalo_hostQuery_c_locale APPEND PROPERTY ENVIRONMENT LC_ALL=C)
endif()
# The report's message catalogue and style sheets, copied into the build tree.
include(${CMAKE_SOURCE_DIR}/trevalo/share/ReportFiles.cmake)

# The tool's program, built at the top of the build tree beside the report
# files it reads from its working directory.
include(${CMAKE_SOURCE_DIR}/trevalo/program/Program.cmake)
