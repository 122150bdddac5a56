# The binding generator of the object model (idlex/gen/idlexgen.py): each
# package description becomes <package>/types.h and types.cpp under
# ${IDLEX_GENERATED_DIR}, made at build time and made again whenever the
# description, a description it imports or the generator changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(IDLEX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# idlex_generate(<variable> <description>...): the rules for the descriptions
# (paths from the top of the tree); <variable> receives the generated files.
function(idlex_generate variable)
  set(generated "")
  foreach(description IN LISTS ARGN)
    file(STRINGS ${CMAKE_SOURCE_DIR}/${description} package_line REGEX "^package ")
    string(REGEX REPLACE "^package +([^ #]+).*" "\\1" package "${package_line}")
    if(NOT package)
      message(FATAL_ERROR "${description} names no package")
    endif()
    set(dir ${IDLEX_GENERATED_DIR}/${package})
    add_custom_command(
      OUTPUT ${dir}/types.h ${dir}/types.cpp
      COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/idlex/gen/idlexgen.py
              --top ${CMAKE_SOURCE_DIR} --out ${dir} --depfile ${dir}/types.d ${description}
      DEPENDS ${CMAKE_SOURCE_DIR}/idlex/gen/idlexgen.py ${CMAKE_SOURCE_DIR}/${description}
      DEPFILE ${dir}/types.d
      COMMENT "Generating the bindings of ${description}"
      VERBATIM)
    list(APPEND generated ${dir}/types.h ${dir}/types.cpp)
  endforeach()
  set(${variable} ${generated} PARENT_SCOPE)
endfunction()
