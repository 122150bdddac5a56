// The procedural file layer: open files are small FileIODescriptor records,
// every operation reports a FileIOResult with a catalogue message. On top of
// plain POSIX I/O it translates its own access flags, optionally locks files
// through lock directories (see fileLock.h), reads and writes exact lengths
// retrying interruptions, moves scattered buffers through one contiguous
// buffer for positional vectored I/O, and replaces files atomically through
// a temporary file beside them. Paths are Unicode strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <sys/uio.h>

struct FileLockToken;

enum FileIOResult {
   FIO_SUCCESS = 0,
   FIO_CANCELLED = 1,
   FIO_ERROR = 2,
   FIO_EXISTS = 3,
   FIO_LOCK_FAILED = 4,
   FIO_EOF = 5,
   FIO_NOT_FOUND = 6,
   FIO_NO_PERMISSION = 7,
   FIO_NAME_TOO_LONG = 8,
   FIO_FILE_TOO_LARGE = 9,
   FIO_NO_SPACE = 10,
   FIO_QUOTA = 11,
   FIO_RESULT_LIMIT = 12,  // end marker of the set
};

// Access flags (FileIOAccess), combined by the caller.
enum : uint32_t {
   FIO_READ = 0x1,
   FIO_WRITE = 0x2,
   FIO_SYNC = 0x4,
   FIO_UNLINK_AFTER_OPEN = 0x8,
   FIO_UNBUFFERED = 0x10,
   FIO_LOCK_AUTO = 0x20,  // advisory here, mandatory on the hypervisor kernel
   FIO_NONBLOCK = 0x80,
   FIO_PRIVILEGED = 0x100,
   FIO_DENY_READ = 0x200,   // with FIO_DENY_WRITE: O_EXCL
   FIO_DENY_WRITE = 0x400,  // with FIO_DENY_READ: O_EXCL
   FIO_LOCK_MANDATORY_ALIAS = 0x2000,
   FIO_MULTIWRITER = 0x4000,
   FIO_APPEND = 0x20000,
   FIO_NOFOLLOW = 0x40000,
   FIO_LOCK_ADVISORY = 0x100000,
   FIO_LOCK_MANDATORY = 0x200000,
};

enum FileIOOpenAction {
   FIO_OPEN_EXISTING = 0,
   FIO_OPEN_TRUNCATE = 1,
   FIO_OPEN_OR_CREATE = 2,
   FIO_CREATE_NEW = 3,
   FIO_CREATE_OR_TRUNCATE = 4,
};

enum FileIOSeekOrigin {
   FIO_SEEK_BEGIN = 0,
   FIO_SEEK_CURRENT = 1,
   FIO_SEEK_END = 2,
};

enum {
   FIO_ACCESS_READ = 1,
   FIO_ACCESS_WRITE = 2,
   FIO_ACCESS_EXECUTE = 4,
   FIO_ACCESS_EXISTS = 8,
};

// Owned by its caller; closed exactly when fd is -1.
struct FileIODescriptor {
   int fd;
   uint32_t access;  // as resolved at open
   char* name;       // the path it was opened with
   FileLockToken* lockToken;
};

void FileIO_Invalidate(FileIODescriptor* file);
bool FileIO_IsValid(const FileIODescriptor* file);
const char* FileIO_Filename(const FileIODescriptor* file);

// The one open routine; wait is not used (lock waits are 2.5 s).
FileIOResult FileIOCreateRetry(FileIODescriptor* file, const char* path, uint32_t access,
                               FileIOOpenAction action, int mode, uint32_t wait);
FileIOResult FileIO_OpenRetry(FileIODescriptor* file, const char* path, uint32_t access,
                              FileIOOpenAction action, uint32_t wait);
FileIOResult FileIO_Open(FileIODescriptor* file, const char* path, uint32_t access,
                         FileIOOpenAction action);
FileIOResult FileIO_Create(FileIODescriptor* file, const char* path, uint32_t access,
                           FileIOOpenAction action, int mode);
// Plain POSIX flags with root rights; the raw descriptor or -1 with errno.
int FileIO_PrivilegedOpen(const char* path, int openFlags);

// 0, or 1 when the file or its lock could not be released cleanly (errno
// tells why); the descriptor is closed and invalidated either way.
int FileIO_Close(FileIODescriptor* file);
// Closes, then deletes the file when the close succeeded; true when either
// step failed.
bool FileIO_CloseAndUnlink(FileIODescriptor* file);

// Exactly n bytes at the current position; the count moved is stored also
// on failure (FIO_EOF after a short read).
FileIOResult FileIO_Read(FileIODescriptor* file, void* buffer, size_t n, size_t* bytesRead);
FileIOResult FileIO_Write(FileIODescriptor* file, const void* buffer, size_t n,
                          size_t* bytesWritten);
FileIOResult FileIO_Pread(FileIODescriptor* file, void* buffer, size_t n, uint64_t offset);
FileIOResult FileIO_Pwrite(FileIODescriptor* file, const void* buffer, size_t n,
                           uint64_t offset);
// totalSize bytes (the sum of the vector lengths) at offset; the file
// position is not used. Two or more vectors go through one buffer.
FileIOResult FileIO_Preadv(FileIODescriptor* file, const struct iovec* vectors, int count,
                           uint64_t offset, uint64_t totalSize);
FileIOResult FileIO_Pwritev(FileIODescriptor* file, const struct iovec* vectors, int count,
                            uint64_t offset, uint64_t totalSize);

// The new position or -1.
int64_t FileIO_Seek(const FileIODescriptor* file, int64_t distance, FileIOSeekOrigin origin);
// 0 or -1.
int FileIO_Sync(const FileIODescriptor* file);
bool FileIO_Truncate(FileIODescriptor* file, uint64_t length);
// -1 on error.
int64_t FileIO_GetSize(const FileIODescriptor* file);
int64_t FileIO_GetSizeByPath(const char* path);
// Size and allocated size (512-byte blocks); either out may be null.
FileIOResult FileIO_GetAllocSize(const FileIODescriptor* file, uint64_t* logicalBytes,
                                 uint64_t* allocedBytes);
FileIOResult FileIO_GetAllocSizeByPath(const char* path, uint64_t* logicalBytes,
                                       uint64_t* allocedBytes);
// access(2) with the FIO_ACCESS_ bits; FIO_SUCCESS or FIO_ERROR.
FileIOResult FileIO_Access(const char* path, int accessMode);

FileIOResult FileIO_Lock(FileIODescriptor* file, uint32_t access);
FileIOResult FileIO_Unlock(FileIODescriptor* file);

// A C stream on a duplicate of the descriptor, or null.
FILE* FileIO_ToStdioStream(FileIODescriptor* file);

// The full path with "~" appended (new), or null.
char* FileIO_AtomicTempPath(const char* path);
// Creates the temporary file beside current with its mode and owner.
FileIOResult FileIO_AtomicTempFile(FileIODescriptor* current, FileIODescriptor* temp);
// Renames the written temporary file newFile over current and reopens
// current on it; true when the rename succeeded (errno from the rename
// otherwise, or from a failed reopen, which leaves current closed).
bool FileIO_AtomicUpdate(FileIODescriptor* newFile, FileIODescriptor* current);

// The catalogue message of a result, and the same without its id.
const char* FileIO_MsgError(FileIOResult code);
const char* FileIO_ErrorEnglish(FileIOResult code);
FileIOResult FileIOErrno2Result(int error);
// Replaces the alias and automatic lock bits by what they mean here.
uint32_t FileIOResolveLockBits(uint32_t access);
