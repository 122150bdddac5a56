# The modules of the system, bottom layer first. A module may depend only on
# modules declared above it, so the order of this file is the layering.

# Procedural base library. Its modules call each other both ways (the log
# takes ranked locks, the locks and allocators log and panic), so they share
# one target. It never includes the runtime; the runtime plugs into its
# hooks (log output function, panic function).
trevalo_library(baselib
   FOLDERS lib/public lib/string lib/misc lib/err lib/lock lib/log lib/unicode lib/file
           lib/productState lib/uuid
   # ICU only as a test peer: the case-folding table is checked against it.
   TEST_DEPS icuuc)

# Core runtime and system layer. They call each other both ways (objects,
# exceptions and logging need threads, mutexes and backtraces; the system
# objects are reference-counted runtime objects), so they share one target.
trevalo_library(fundix
   FOLDERS public/fundix fundix/main fundix/system fundix/posix
   DEPS baselib
   SYSTEM_DEPS ${CMAKE_DL_LIBS})
