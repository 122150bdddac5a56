// eventfd descriptors behind a one-time check of what the kernel offers:
// eventfd2 (with flags), only the old eventfd call (no flags), or neither.
#pragma once

#include <cstdint>

// A new eventfd descriptor, or -1 with errno (ENOSYS where the kernel has no
// eventfd, EINVAL for flags the old call cannot take).
int Util_Eventfd(unsigned int initialValue, int flags);
// Adds value to the counter of an eventfd: 0, or -1 with errno (EINVAL
// after a write of another length than 8 bytes).
int Util_EventfdWrite(int fd, uint64_t value);

// The capability states, kept once for the process.
enum UtilEventfdState {
   UTIL_EVENTFD_UNTESTED = 0,
   UTIL_EVENTFD_OLD_ONLY = 1,  // eventfd2 missing; the old call not tried yet
   UTIL_EVENTFD2 = 2,
   UTIL_EVENTFD_OLD = 3,  // the old call works
   UTIL_EVENTFD_NONE = 4,
};

// What Util_Eventfd asks the system. Tests replace the table to play
// kernels this machine does not run.
struct UtilEventfdSystem {
   int (*eventfd2)(unsigned int initialValue, int flags);
   int (*eventfd)(unsigned int initialValue);
   bool (*osIsKelvo)(void);
   int (*osVersion)(unsigned int index);
};

// Installs a table (null: the real system) and starts the capability check
// over.
void UtilEventfd_SetSystem(const UtilEventfdSystem* system);
UtilEventfdState UtilEventfd_GetState(void);
