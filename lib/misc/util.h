// Safe allocation and the small general services of the misc module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Allocation that never returns null for a real request: exhaustion ends the
// process with a panic naming the call site (and bugNr unless it is -1).
void* Util_SafeMalloc(int32_t bugNr, size_t size, const char* file, uint32_t line);
void* Util_SafeCalloc(int32_t bugNr, size_t count, size_t size, const char* file, uint32_t line);
char* Util_SafeStrdup(int32_t bugNr, const char* text, const char* file, uint32_t line);
char* Util_SafeStrndup(int32_t bugNr, const char* buffer, size_t maximum, const char* file,
                       uint32_t line);

// Call-site forms used throughout the procedural libraries.
#define UTIL_SAFE_MALLOC(size) Util_SafeMalloc(-1, (size), __FILE__, __LINE__)
#define UTIL_SAFE_CALLOC(count, size) Util_SafeCalloc(-1, (count), (size), __FILE__, __LINE__)
#define UTIL_SAFE_STRDUP(text) Util_SafeStrdup(-1, (text), __FILE__, __LINE__)
#define UTIL_SAFE_STRNDUP(text, maximum) Util_SafeStrndup(-1, (text), (maximum), __FILE__, __LINE__)

// A file name with a leading ~ or ~user and its $NAME references expanded;
// null on failure. The caller frees the result.
char* Util_ExpandString(const char* fileName);

// The kernel thread id, or the process id once the kernel refused gettid.
pid_t Util_GetCurrentThreadId(void);

// The absolute resolved path (new string) or null.
char* Util_GetCanonicalPath(const char* path);
bool Util_IsAbsolutePath(const char* path);

// Copies non-overlapping bytes, in whole words when all three are aligned.
void* Util_Memcpy(void* destination, const void* source, size_t length);

// Sleeps at least the given time of the monotonic clock, signals or not.
void Util_Usleep(int64_t microseconds);

bool StrUtil_StartsWith(const char* text, const char* prefix);

// Frees a block handed out by the virtual-disk wrapper.
void SectorChunkMap_Free(void* block);

// Descriptor helpers (time-outs in milliseconds of the monotonic clock).
bool Util_SetFdNonBlocking(int fd);
bool Util_WaitForFd(int fd, int timeoutMs, bool write);
bool Util_WaitForFdWritable(int fd, int timeoutMs);
bool Util_WaitForFdReadable(int fd, int timeoutMs);
bool Util_WriteFd(int fd, const void* data, size_t length, size_t* written, int timeoutMs);
bool Util_ReadFd(int fd, void* buffer, size_t size, size_t* read, int timeoutMs);
bool Util_WriteFdAll(int fd, const void* data, size_t length, size_t* total, int timeoutMs);
bool Util_ReadFdAll(int fd, void* buffer, size_t size, size_t* total, int timeoutMs);
