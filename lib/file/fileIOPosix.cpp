// Opening, closing, exact reads and writes, positioning and locking of the
// file layer's descriptors.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/err/err.h"
#include "lib/file/file.h"
#include "lib/file/fileIO.h"
#include "lib/file/fileLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/id.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"

namespace {

const uint32_t lockWaitMs = 2500;

const int actionFlags[] = {
   0,                  // FIO_OPEN_EXISTING
   O_TRUNC,            // FIO_OPEN_TRUNCATE
   O_CREAT,            // FIO_OPEN_OR_CREATE
   O_CREAT | O_EXCL,   // FIO_CREATE_NEW
   O_CREAT | O_TRUNC,  // FIO_CREATE_OR_TRUNCATE
};

// Runs open with root rights when asked; errno of the open survives.
int OpenMaybePrivileged(const char* path, int flags, int mode, bool privileged) {
   if (!privileged || geteuid() == 0) {
      return Posix_Open(path, flags, (mode_t)mode);
   }
   uid_t uid = Id_BeginSuperUser();
   int fd = Posix_Open(path, flags, (mode_t)mode);
   int error = errno;
   Id_EndSuperUser(uid);
   errno = error;
   return fd;
}

void ReleaseName(FileIODescriptor* file) {
   free(file->name);
   file->name = nullptr;
}

}  // namespace

void FileIO_Invalidate(FileIODescriptor* file) {
   file->fd = -1;
   file->access = 0;
   file->name = nullptr;
   file->lockToken = nullptr;
}

bool FileIO_IsValid(const FileIODescriptor* file) { return file->fd != -1; }

const char* FileIO_Filename(const FileIODescriptor* file) { return file->name; }

uint32_t FileIOResolveLockBits(uint32_t access) {
   if ((access & FIO_LOCK_MANDATORY_ALIAS) != 0) {
      access &= ~FIO_LOCK_MANDATORY_ALIAS;
      access |= FIO_LOCK_MANDATORY;
   }
   if ((access & FIO_LOCK_AUTO) != 0) {
      access &= ~FIO_LOCK_AUTO;
      access |= HostType_OSIsKelvo() ? FIO_LOCK_MANDATORY : FIO_LOCK_ADVISORY;
   }
   return access;
}

FileIOResult FileIO_Lock(FileIODescriptor* file, uint32_t access) {
   access = FileIOResolveLockBits(access);
   if ((access & FIO_LOCK_MANDATORY) != 0) {
      return FIO_LOCK_FAILED;  // no mandatory locking on this platform
   }
   if ((access & FIO_LOCK_ADVISORY) == 0) {
      return FIO_SUCCESS;
   }
   int error = 0;
   file->lockToken =
      FileLock_Acquire(file->name, (access & FIO_WRITE) == 0, lockWaitMs, &error, nullptr);
   if (file->lockToken != nullptr) {
      return FIO_SUCCESS;
   }
   Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Lock", file->name,
           error == 0 ? "Lock timed out" : Err_Errno2String(error));
   errno = error;
   switch (error) {
   case 0:
   case EROFS: return FIO_LOCK_FAILED;
   case ENOENT: return FIO_NOT_FOUND;
   case EACCES: return FIO_NO_PERMISSION;
   case ENAMETOOLONG: return FIO_NAME_TOO_LONG;
   default: return FIO_ERROR;
   }
}

FileIOResult FileIO_Unlock(FileIODescriptor* file) {
   if (file->lockToken == nullptr) {
      return FIO_SUCCESS;
   }
   int error = 0;
   bool dropped = FileLock_Drop(file->lockToken, &error, nullptr);
   file->lockToken = nullptr;
   if (!dropped) {
      Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Unlock", file->name,
              Err_Errno2String(error));
      errno = error;
      return FIO_ERROR;
   }
   return FIO_SUCCESS;
}

FileIOResult FileIOCreateRetry(FileIODescriptor* file, const char* path, uint32_t access,
                               FileIOOpenAction action, int mode, uint32_t) {
   FileIO_Invalidate(file);
   if (path == nullptr) {
      errno = EFAULT;
      return FIO_ERROR;
   }
   if ((int)action < 0 || action > FIO_CREATE_OR_TRUNCATE) {
      errno = EINVAL;
      return FIO_ERROR;
   }
   access = FileIOResolveLockBits(access);
   int flags = 0;
   if (HostType_OSIsKelvo()) {
      if ((access & FIO_MULTIWRITER) != 0) {
         flags |= 0x8000000;
      } else if ((access & FIO_LOCK_MANDATORY) != 0) {
         flags |= 0x10000000;
      }
   }
   file->name = UTIL_SAFE_STRDUP(path);

   if ((access & FIO_LOCK_ADVISORY) != 0) {
      FileIOResult locked = FileIO_Lock(file, access);
      if (locked != FIO_SUCCESS) {
         int error = errno;
         ReleaseName(file);
         FileIO_Invalidate(file);
         errno = error;
         return locked;
      }
   }

   if ((access & FIO_READ) != 0 && (access & FIO_WRITE) != 0) {
      flags |= O_RDWR;
   } else if ((access & FIO_WRITE) != 0) {
      flags |= O_WRONLY;
   } else {
      flags |= O_RDONLY;
   }
   if ((access & FIO_SYNC) != 0) flags |= O_SYNC;
   if ((access & FIO_UNBUFFERED) != 0) flags |= O_DIRECT;
   if ((access & FIO_NONBLOCK) != 0) flags |= O_NONBLOCK;
   if ((access & FIO_APPEND) != 0) flags |= O_APPEND;
   if ((access & FIO_NOFOLLOW) != 0) flags |= O_NOFOLLOW;
   if ((access & (FIO_DENY_READ | FIO_DENY_WRITE)) == (FIO_DENY_READ | FIO_DENY_WRITE)) {
      flags |= O_EXCL;
   }
   file->access = access;
   flags |= actionFlags[action];

   int fd = OpenMaybePrivileged(path, flags, mode, (access & FIO_PRIVILEGED) != 0);
   if (fd < 0) {
      int error = errno;
      FileIOResult result = FileIOErrno2Result(error);
      FileIO_Unlock(file);
      ReleaseName(file);
      FileIO_Invalidate(file);
      errno = error;
      return result;
   }
   if ((access & FIO_UNLINK_AFTER_OPEN) != 0 && Posix_Unlink(path) != 0) {
      int error = errno;
      FileIOResult result = FileIOErrno2Result(error);
      close(fd);
      FileIO_Unlock(file);
      ReleaseName(file);
      FileIO_Invalidate(file);
      errno = error;
      return result;
   }
   file->fd = fd;
   return FIO_SUCCESS;
}

FileIOResult FileIO_OpenRetry(FileIODescriptor* file, const char* path, uint32_t access,
                              FileIOOpenAction action, uint32_t wait) {
   return FileIOCreateRetry(file, path, access, action, 0600, wait);
}

FileIOResult FileIO_Open(FileIODescriptor* file, const char* path, uint32_t access,
                         FileIOOpenAction action) {
   return FileIO_OpenRetry(file, path, access, action, 0);
}

FileIOResult FileIO_Create(FileIODescriptor* file, const char* path, uint32_t access,
                           FileIOOpenAction action, int mode) {
   return FileIOCreateRetry(file, path, access, action, mode, 0);
}

int FileIO_PrivilegedOpen(const char* path, int openFlags) {
   if (path == nullptr) {
      errno = EFAULT;
      return -1;
   }
   return OpenMaybePrivileged(path, openFlags, 0, true);
}

int FileIO_Close(FileIODescriptor* file) {
   int failed = close(file->fd) != 0 ? 1 : 0;
   int error = errno;
   // A lock that stays behind blocks every later locker: that is a failure
   // of the close as well.
   if (FileIO_Unlock(file) != FIO_SUCCESS && !failed) {
      failed = 1;
      error = errno;
   }
   ReleaseName(file);
   FileIO_Invalidate(file);
   errno = error;
   return failed;
}

bool FileIO_CloseAndUnlink(FileIODescriptor* file) {
   char* path = file->name != nullptr ? UTIL_SAFE_STRDUP(file->name) : nullptr;
   bool failed = FileIO_Close(file) != 0;
   if (!failed) {
      failed = File_Unlink(path) != 0;
   }
   int error = errno;
   free(path);
   errno = error;
   return failed;
}

FileIOResult FileIO_Read(FileIODescriptor* file, void* buffer, size_t n, size_t* bytesRead) {
   if (n > INT_MAX) {
      BASE_NOT_IMPLEMENTED();
   }
   size_t done = 0;
   FileIOResult result = FIO_SUCCESS;
   while (done < n) {
      ssize_t got = read(file->fd, (char*)buffer + done, n - done);
      if (got > 0) {
         done += (size_t)got;
      } else if (got == 0) {
         result = FIO_EOF;
         break;
      } else if (errno != EINTR) {
         int error = errno;
         result = FileIOErrno2Result(error);
         if (result == FIO_ERROR) {
            Log("read failed, errno=%d, %s\n", error, Err_Errno2String(error));
         }
         errno = error;
         break;
      }
   }
   if (bytesRead != nullptr) {
      *bytesRead = done;
   }
   return result;
}

FileIOResult FileIO_Write(FileIODescriptor* file, const void* buffer, size_t n,
                          size_t* bytesWritten) {
   if (n > INT_MAX) {
      BASE_NOT_IMPLEMENTED();
   }
   size_t done = 0;
   FileIOResult result = FIO_SUCCESS;
   while (done < n) {
      ssize_t put = write(file->fd, (const char*)buffer + done, n - done);
      if (put > 0) {
         done += (size_t)put;
      } else if (put == 0) {
         // Nothing moved for a non-empty request: retrying would spin.
         errno = ENOSPC;
         result = FIO_NO_SPACE;
         break;
      } else if (errno != EINTR) {
         int error = errno;
         result = FileIOErrno2Result(error);
         errno = error;
         break;
      }
   }
   if (bytesWritten != nullptr) {
      *bytesWritten = done;
   }
   return result;
}

int64_t FileIO_Seek(const FileIODescriptor* file, int64_t distance, FileIOSeekOrigin origin) {
   static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
   if ((int)origin < 0 || origin > FIO_SEEK_END) {
      errno = EINVAL;
      return -1;
   }
   return lseek(file->fd, distance, whence[origin]);
}

int FileIO_Sync(const FileIODescriptor* file) { return fsync(file->fd) == 0 ? 0 : -1; }

bool FileIO_Truncate(FileIODescriptor* file, uint64_t length) {
   return ftruncate(file->fd, (off_t)length) == 0;
}

int64_t FileIO_GetSize(const FileIODescriptor* file) {
   struct stat st;
   return fstat(file->fd, &st) == 0 ? (int64_t)st.st_size : -1;
}

int64_t FileIO_GetSizeByPath(const char* path) {
   struct stat st;
   return path != nullptr && Posix_Stat(path, &st) == 0 ? (int64_t)st.st_size : -1;
}

namespace {

FileIOResult AllocSizeOf(int statResult, const struct stat& st, uint64_t* logicalBytes,
                         uint64_t* allocedBytes) {
   if (statResult != 0) {
      return FileIOErrno2Result(errno);
   }
   if (logicalBytes != nullptr) {
      *logicalBytes = (uint64_t)st.st_size;
   }
   if (allocedBytes != nullptr) {
      *allocedBytes = (uint64_t)st.st_blocks * 512;
   }
   return FIO_SUCCESS;
}

}  // namespace

FileIOResult FileIO_GetAllocSize(const FileIODescriptor* file, uint64_t* logicalBytes,
                                 uint64_t* allocedBytes) {
   struct stat st;
   int result = fstat(file->fd, &st);
   return AllocSizeOf(result, st, logicalBytes, allocedBytes);
}

FileIOResult FileIO_GetAllocSizeByPath(const char* path, uint64_t* logicalBytes,
                                       uint64_t* allocedBytes) {
   if (path == nullptr) {
      errno = EFAULT;
      return FIO_ERROR;
   }
   struct stat st;
   int result = Posix_Stat(path, &st);
   return AllocSizeOf(result, st, logicalBytes, allocedBytes);
}

FileIOResult FileIO_Access(const char* path, int accessMode) {
   if (path == nullptr) {
      errno = EFAULT;
      return FIO_ERROR;
   }
   int mode = 0;
   if ((accessMode & FIO_ACCESS_READ) != 0) mode |= R_OK;
   if ((accessMode & FIO_ACCESS_WRITE) != 0) mode |= W_OK;
   if ((accessMode & FIO_ACCESS_EXECUTE) != 0) mode |= X_OK;
   if ((accessMode & FIO_ACCESS_EXISTS) != 0) mode |= F_OK;
   return Posix_Access(path, mode) == 0 ? FIO_SUCCESS : FIO_ERROR;
}

FILE* FileIO_ToStdioStream(FileIODescriptor* file) {
   int copy = dup(file->fd);
   if (copy < 0) {
      return nullptr;
   }
   const char* mode;
   if ((file->access & FIO_READ) != 0 && (file->access & FIO_WRITE) != 0) {
      mode = "r+";
   } else if ((file->access & FIO_WRITE) != 0) {
      mode = "w";
   } else {
      mode = "r";
   }
   FILE* stream = fdopen(copy, mode);
   if (stream == nullptr) {
      int error = errno;
      close(copy);
      errno = error;
   }
   return stream;
}
