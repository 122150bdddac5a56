// Functions of the procedural base library that the system layer's files and
// helpers call and that are not there yet. They carry the base library's
// names, arguments, results and ownership rules (texts returned are the
// caller's, freed with free), so the callers switch over by dropping the
// namespace. Paths are UTF-8.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Fundix::System::BaseLib {

// PLACEHOLDER(Base library: file I/O) stands for the open-file record and
// the FileIO_ functions: the access bits read, write, sync, non-blocking,
// append and no-follow are honoured, the locking bits are ignored (no lock
// directory); created files get mode 0600; results are the FileIOResult
// codes; reads and writes retry EINTR and report the bytes moved.
enum {
   FIO_READ = 0x1,
   FIO_WRITE = 0x2,
   FIO_SYNC = 0x4,
   FIO_NONBLOCK = 0x80,
   FIO_APPEND = 0x20000,
   FIO_NOFOLLOW = 0x40000,
};

struct FileIODescriptor {
   int fd;
   uint32_t access;
   char* name;
   void* lockToken;
};

void FileIO_Invalidate(FileIODescriptor* file);
bool FileIO_IsValid(const FileIODescriptor* file);
// Action 0 open, 1 open and truncate, 2 open or create, 3 create new,
// 4 create or truncate.
int FileIO_Open(FileIODescriptor* file, const char* path, int access, int action);
// 0, or 1 when close failed (errno kept); the record is closed either way.
int FileIO_Close(FileIODescriptor* file);
// Exactly count bytes; 5 at end of file with the bytes read so far.
int FileIO_Read(FileIODescriptor* file, void* buffer, size_t count, size_t* bytesRead);
int FileIO_Write(FileIODescriptor* file, const void* buffer, size_t count,
                 size_t* bytesWritten);
// Origin 0 begin, 1 current, 2 end; the new position or -1.
int64_t FileIO_Seek(const FileIODescriptor* file, int64_t distance, int origin);
int FileIO_Sync(const FileIODescriptor* file);
bool FileIO_Truncate(FileIODescriptor* file, uint64_t length);
int64_t FileIO_GetSize(const FileIODescriptor* file);
int FileIOErrno2Result(int error);

// PLACEHOLDER(Base library: files and temporary directories) stands for the
// File_ functions the file objects use, as the base library defines them,
// minus its user messages and diagnostics. The private temporary directory
// is base/tamsic-<user> under TMPDIR or /tmp, without the search for and
// creation of a randomly named fallback.
char* File_Cwd(const char* drive);
char* File_FullPath(const char* path);
void File_GetPathName(const char* path, char** directory, char** base);
bool File_Exists(const char* path);
bool File_IsDirectory(const char* path);
bool File_IsSymLink(const char* path);
int64_t File_GetModTime(const char* path);
int64_t File_GetSize(const char* path);
int64_t File_GetCapacity(const char* path);
int64_t File_GetFreeSpace(const char* path, bool doNotClimb);
// Entries without "." and ".."; -1 with errno on failure.
int File_ListDirectory(const char* path, char*** names);
// Deletes the path and, for a symbolic link, its target; 0 or -1.
int File_Unlink(const char* path);
bool File_CreateDirectory(const char* path);
bool File_CreateDirectoryHierarchy(const char* path, char** topmost);
bool File_DeleteEmptyDirectory(const char* path);
bool File_DeleteDirectoryTree(const char* path);
// A new file (exclusive, read-write, 0600) named after the tag and a number;
// its descriptor, or -1 with errno.
int File_MakeTemp(const char* tag, char** path);
bool File_Move(const char* from, const char* to, bool* renamed);
char* File_GetSafeTmpDir(bool useConfiguration);
// PLACEHOLDER(Base library: files and temporary directories) stands for
// File_Replace as the configuration's file backend commits with it: when
// oldFile exists, newFile gets its permissions; then newFile is renamed over
// oldFile. True on success, else false with errno set; the user messages of
// the base library are left out.
bool File_Replace(const char* oldFile, const char* newFile);

// PLACEHOLDER(Base library: host information) stands for Hostinfo_HostName:
// uname's node name, without the resolution to a canonical name.
char* Hostinfo_HostName();

// PLACEHOLDER(Base library: UUIDs) stands for UUID_GetRealHostUUID: the
// firmware's system UUID as the kernel publishes it (readable by root only),
// in the base library's spaced form, else null; no scan of the SMBIOS table
// in /dev/mem and no host-id fallback.
char* UUID_GetRealHostUUID();

}  // namespace Fundix::System::BaseLib
