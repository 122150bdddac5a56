// PLACEHOLDER(Base library: host information and process services) the
// timer reads CLOCK_MONOTONIC without the wall-clock fallback, and the OS
// name is uname's system name and release instead of the distribution's.
#include "lib/misc/hostinfo.h"

#include <ctime>
#include <sys/utsname.h>

#include "lib/string/str.h"

uint64_t Hostinfo_SystemTimerNS(void) {
   struct timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

char* Hostinfo_GetOSName(void) {
   struct utsname name;
   if (uname(&name) != 0) {
      return nullptr;
   }
   return Str_Asprintf(nullptr, "%s %s", name.sysname, name.release);
}
