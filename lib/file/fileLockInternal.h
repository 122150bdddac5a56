// Internals of the lock-directory locks, shared by their files and tests.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "lib/file/fileIO.h"

enum : uint32_t { FILELOCK_SIGNATURE = 0x4b434c46 };  // "FLCK"
enum { FILELOCK_DATA_SIZE = 512 };

struct FileLockToken {
   uint32_t signature;
   bool portable;  // lock directory; false: the hypervisor kernel's lock file
   char* pathName;
   union {
      char* lockFilePath;  // the member file; FileLockImplicitMember() for an implicit lock
      FileIODescriptor lockFd;
   } u;
};

// One locker: this process, or another as read from its member file.
struct FileLockMemberInfo {
   char* machineID;
   char* executionID;
   char* lockType;          // "X" or "S"
   char* locationChecksum;  // may be null (older member files)
   char* memberName;
   uint32_t lamportNumber;
   bool exclusive;
   uint32_t waitTime;  // ms waited so far
   uint32_t msecMaxWaitTime;
};

// The marker of an implicit shared lock (no member file).
char* FileLockImplicitMember(void);

// This machine's identity (16 base64 characters, "/" as "-"), cached.
const char* FileLockGetMachineID(void);
// "pid-start(name)" of a process (new), "pid-0" when /proc cannot tell, or
// null when the process does not exist.
char* FileLockProcessStamp(pid_t pid);
bool FileLockValidExecutionID(const char* executionID);
bool OldMachineIDMatch(const char* first, const char* second);
// djb2 of the lock directory's path, as text (new).
char* FileLockLocationChecksum(const char* path);

// path: the locked file's normalised path; the token or null with *error
// (EAGAIN inside means a time-out and reaches the caller as 0).
FileLockToken* FileLockAcquireInternal(const char* path, bool exclusive, uint32_t msecMaxWaitTime,
                                       int* error);
int FileLockDropInternal(FileLockToken* token);
