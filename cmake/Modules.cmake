# The modules of the system, bottom layer first. A module may depend only on
# modules declared above it, so the order of this file is the layering.

# Core runtime and system layer. They call each other both ways (objects,
# exceptions and logging need threads, mutexes and backtraces; the system
# objects are reference-counted runtime objects), so they share one target.
# The XML layer joins them: the configuration's XML form parses with it, and
# it stands on the runtime's objects, exceptions, readers and writers.
trevalo_library(fundix
   FOLDERS public/fundix fundix/main fundix/system fundix/posix fundix/xml
   SYSTEM_DEPS ${CMAKE_DL_LIBS} expat)
