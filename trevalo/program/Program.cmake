# The trevalo program: a main over the tool's library. The tool's server
# application is linked in directly: only the database front end, which
# comes later on the link line than the tool's library, asks for it.
add_executable(trevalo ${CMAKE_SOURCE_DIR}/trevalo/program/main.cpp
               ${CMAKE_SOURCE_DIR}/trevalo/serverApp.cpp)
target_link_libraries(trevalo PRIVATE trevaloTool)
add_dependencies(trevalo trevaloReportFiles)

if(TREVALO_FUZZ)
  return()
endif()
# A program that parses its own command line as the tool does and prints
# what it took and what the process list shows; the driver's tests run it.
add_executable(trevaloCommandLineProbe ${CMAKE_SOURCE_DIR}/trevalo/program/commandLineProbe.cpp)
target_link_libraries(trevaloCommandLineProbe PRIVATE trevaloTool)
# The driver's tests run both programs, one of them beside planted
# OpenSSL libraries.
if(TARGET test_trevalo)
  add_dependencies(test_trevalo trevalo trevaloCommandLineProbe fakeCryptoPlanted fakeSslPlanted)
endif()
