# Compiler flags shared by every target of the project.

add_compile_options(-Wall -Wextra -fno-strict-aliasing)
if(TREVALO_WERROR)
  add_compile_options(-Werror)
endif()

if(TREVALO_SANITIZE AND TREVALO_TSAN)
  message(FATAL_ERROR "TREVALO_SANITIZE and TREVALO_TSAN cannot be combined")
endif()

if(TREVALO_SANITIZE)
  add_compile_definitions(TREVALO_SANITIZER_BUILD=1)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TREVALO_TSAN)
  add_compile_definitions(TREVALO_SANITIZER_BUILD=1 TREVALO_TSAN_BUILD=1)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(TREVALO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TREVALO_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_definitions(TREVALO_SANITIZER_BUILD=1 TREVALO_FUZZ_BUILD=1)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The sanitizers intercept crypt_r but look the real function up only among
# the libraries loaded at start-up. PAM's pam_unix brings libcrypt in later
# (dlopen), and its first password hash would then call a null pointer, so
# sanitized programs load libcrypt from the start.
if(TREVALO_SANITIZE OR TREVALO_TSAN)
  add_link_options(LINKER:--push-state,--no-as-needed -lcrypt LINKER:--pop-state)
endif()

# Position-independent programs carry a relocation for every pointer in
# their vtables and tables; packed, the dynamic loader reads a few kilobytes
# at start-up instead of over a megabyte (check tool: 1 MiB less resident).
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" TREVALO_LINKER_PACKS_RELOCS)
if(TREVALO_LINKER_PACKS_RELOCS)
  add_link_options(LINKER:-z,pack-relative-relocs)
endif()
