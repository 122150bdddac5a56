// Wrappers of the C library calls that take or return file names, commands,
// user names or environment texts. The procedural libraries hold those as
// Unicode strings (UTF-8); the system wants the current code set. Each
// wrapper converts its text arguments (a text that cannot be converted
// fails with EINVAL before the system is asked), calls the C library and
// converts text results back; errno is the C library's.
#pragma once

#include <cstdio>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

int Posix_Open(const char* path, int flags, mode_t mode);
FILE* Posix_Fopen(const char* path, const char* mode);
int Posix_Unlink(const char* path);
int Posix_Rmdir(const char* path);
int Posix_Mkdir(const char* path, mode_t mode);
int Posix_Chmod(const char* path, mode_t mode);
int Posix_Mkfifo(const char* path, mode_t mode);
int Posix_Rename(const char* fromPath, const char* toPath);
int Posix_Stat(const char* path, struct stat* record);
int Posix_Lstat(const char* path, struct stat* record);
int Posix_Statfs(const char* path, struct statfs* record);
int Posix_Access(const char* path, int mode);
int Posix_EuidAccess(const char* path, int mode);
DIR* Posix_OpenDir(const char* path);
FILE* Posix_Popen(const char* command, const char* mode);
// Returns only on failure (-1).
int Posix_Execvp(const char* program, char* const argv[]);
// New Unicode strings (the caller frees them), or null.
char* Posix_ReadLink(const char* path);
char* Posix_RealPath(const char* path);
// The entry's texts converted to Unicode in static storage that the two
// share: not for concurrent use.
struct passwd* Posix_Getpwnam(const char* name);
struct passwd* Posix_Getpwuid(uid_t uid);
// getpwuid_r with the entry's texts converted to UTF-8 and packed into
// buffer: 0, the system's error, ENOMEM when a text cannot be converted, or
// ERANGE when buffer is too small.
int Posix_Getpwuid_r(uid_t uid, struct passwd* record, char* buffer, size_t size,
                     struct passwd** result);
// dlopen of a path in the current code set (EINVAL when it has none).
void* Posix_Dlopen(const char* path, int flags);
int Posix_Fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The value as a Unicode string owned by the library: it stays valid until
// the variable has changed twice after it was returned. Never free it.
const char* Posix_Getenv(const char* name);

// Converts a null-terminated list into the current code set (a null list
// gives a null list); false with EINVAL when an entry cannot be converted.
bool PosixConvertToCurrentList(char* const* list, char*** converted);
