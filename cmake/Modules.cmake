# The modules of the system, bottom layer first. A module may depend only on
# modules declared above it, so the order of this file is the layering.

# Core runtime and system layer. They call each other both ways (objects,
# exceptions and logging need threads, mutexes and backtraces; the system
# objects are reference-counted runtime objects), so they share one target.
trevalo_library(fundix
   FOLDERS public/fundix fundix/main fundix/system fundix/posix
   SYSTEM_DEPS ${CMAKE_DL_LIBS})
