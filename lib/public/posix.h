// Wrappers of the C library calls that take or return file names, user
// names or environment texts, which the procedural libraries hold as UTF-8.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

int Posix_Open(const char* path, int flags, mode_t mode);
int Posix_Lstat(const char* path, struct stat* record);
char* Posix_RealPath(const char* path);
struct passwd* Posix_Getpwnam(const char* name);
struct passwd* Posix_Getpwuid(uid_t uid);
const char* Posix_Getenv(const char* name);
