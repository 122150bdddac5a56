# The files the tool reads from its working directory to write a report: the
# message catalogue under "locale/en_us" and the two style sheets. They live
# below trevalo/share in the layout the tool expects and are copied into the
# top of the build tree, where the tool's program is built, so that running
# it there (or a test that runs there) finds a readable report's texts.
# Installations put the same layout into the tool's working directory.

set(TREVALO_REPORT_FILES
   locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt
   Tamsic-sondrel-report-template.css
   Tamsic-sondrel-host-report-template.css)

set(shipped "")
foreach(file IN LISTS TREVALO_REPORT_FILES)
  add_custom_command(
     OUTPUT ${CMAKE_BINARY_DIR}/${file}
     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/trevalo/share/${file}
             ${CMAKE_BINARY_DIR}/${file}
     DEPENDS ${CMAKE_SOURCE_DIR}/trevalo/share/${file}
     COMMENT "Copying the report file ${file} into the build tree"
     VERBATIM)
  list(APPEND shipped ${CMAKE_BINARY_DIR}/${file})
endforeach()
add_custom_target(trevaloReportFiles ALL DEPENDS ${shipped})

# The tool's tests also write a report from the shipped files.
if(TARGET test_trevalo)
  add_dependencies(test_trevalo trevaloReportFiles)
endif()
