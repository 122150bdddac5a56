#include "lib/sync/utilEventfd.h"

#include <atomic>
#include <cerrno>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lib/misc/hostinfo.h"

namespace {

// The C library's eventfd is the eventfd2 system call (and the sanitizers
// know the descriptor it makes); the old call has no wrapper.
int SystemEventfd2(unsigned int initialValue, int flags) {
   return eventfd(initialValue, flags);
}

int SystemEventfd(unsigned int initialValue) {
#ifdef SYS_eventfd
   return (int)syscall(SYS_eventfd, initialValue);
#else
   (void)initialValue;
   errno = ENOSYS;
   return -1;
#endif
}

const UtilEventfdSystem realSystem = {SystemEventfd2, SystemEventfd, HostType_OSIsKelvo,
                                      Hostinfo_OSVersion};

std::atomic<const UtilEventfdSystem*> installedSystem{&realSystem};
// Concurrent first calls may each test the kernel; they reach the same state.
std::atomic<int> capability{UTIL_EVENTFD_UNTESTED};

// Kernels that once answered eventfd2 with its own system-call number
// instead of a descriptor.
#ifdef SYS_eventfd2
const int suspectResult = SYS_eventfd2;
#else
const int suspectResult = -2;
#endif

// The first kernel with eventfd2: 2.6.23.
const int firstEventfdVersion = 0x20617;

bool IsUnavailable(int result) {
   return result == -1 && errno == ENOSYS;
}

// Tries eventfd2 for the first time and settles the state: the descriptor or
// -1 with errno when that is the answer, or nothing (state 1 or 4 stored)
// when the next state has to answer.
bool FirstTry(const UtilEventfdSystem* system, unsigned int initialValue, int flags, int* result) {
   int version = system->osVersion(0) * 65536 + system->osVersion(1) * 256 + system->osVersion(2);
   if (system->osIsKelvo() || version < firstEventfdVersion) {
      capability.store(UTIL_EVENTFD_NONE);
      return false;
   }
   int fd = system->eventfd2(initialValue, flags);
   if (IsUnavailable(fd)) {
      capability.store(UTIL_EVENTFD_OLD_ONLY);
      return false;
   }
   if (fd == suspectResult) {
      int again = system->eventfd2(initialValue, flags);
      if (again == suspectResult || IsUnavailable(again)) {
         capability.store(UTIL_EVENTFD_OLD_ONLY);
         return false;
      }
      if (again >= 0) {
         close(again);
      }
   }
   capability.store(UTIL_EVENTFD2);
   *result = fd;
   return true;
}

}  // namespace

int Util_Eventfd(unsigned int initialValue, int flags) {
   const UtilEventfdSystem* system = installedSystem.load();
   if (capability.load() == UTIL_EVENTFD_UNTESTED) {
      int result;
      if (FirstTry(system, initialValue, flags, &result)) {
         return result;
      }
   }
   switch (capability.load()) {
   case UTIL_EVENTFD2:
      return system->eventfd2(initialValue, flags);
   case UTIL_EVENTFD_OLD_ONLY:
   case UTIL_EVENTFD_OLD: {
      if (flags != 0) {
         errno = EINVAL;
         return -1;
      }
      int fd = system->eventfd(initialValue);
      if (IsUnavailable(fd)) {
         capability.store(UTIL_EVENTFD_NONE);
         errno = ENOSYS;
         return -1;
      }
      capability.store(UTIL_EVENTFD_OLD);
      return fd;
   }
   default:
      errno = ENOSYS;
      return -1;
   }
}

int Util_EventfdWrite(int fd, uint64_t value) {
   ssize_t written = write(fd, &value, sizeof value);
   if (written == (ssize_t)sizeof value) {
      return 0;
   }
   if (written >= 0) {
      errno = EINVAL;
   }
   return -1;
}

void UtilEventfd_SetSystem(const UtilEventfdSystem* system) {
   installedSystem.store(system != nullptr ? system : &realSystem);
   capability.store(UTIL_EVENTFD_UNTESTED);
}

UtilEventfdState UtilEventfd_GetState(void) {
   return (UtilEventfdState)capability.load();
}
