// PLACEHOLDER(Base library: POSIX path wrappers and Posix_Getpwuid) the
// wrappers call the C library directly, taking UTF-8 as the current code
// set, and Posix_Getenv returns getenv's own pointer instead of a cached
// converted copy.
#include "lib/public/posix.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>

int Posix_Open(const char* path, int flags, mode_t mode) {
   return open(path, flags, (flags & O_CREAT) != 0 ? mode : 0);
}

int Posix_Lstat(const char* path, struct stat* record) {
   return lstat(path, record);
}

char* Posix_RealPath(const char* path) {
   return realpath(path, nullptr);
}

struct passwd* Posix_Getpwnam(const char* name) {
   return getpwnam(name);
}

struct passwd* Posix_Getpwuid(uid_t uid) {
   return getpwuid(uid);
}

const char* Posix_Getenv(const char* name) {
   return getenv(name);
}
