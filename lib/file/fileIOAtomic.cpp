// Atomic replacement of a file through a temporary file beside it.
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/file/file.h"
#include "lib/file/fileIO.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/unicode/unicode.h"

char* FileIO_AtomicTempPath(const char* path) {
   char* full = File_FullPath(path);
   if (full == nullptr) {
      Log("%s: File_FullPath of '%s' failed.\n", "FileIO_AtomicTempPath", path);
      return nullptr;
   }
   char* temp = Unicode_Join(full, "~", nullptr);
   free(full);
   return temp;
}

FileIOResult FileIO_AtomicTempFile(FileIODescriptor* current, FileIODescriptor* temp) {
   static const char name[] = "FileIO_AtomicTempFile";
   FileIO_Invalidate(temp);
   char* tempPath = FileIO_AtomicTempPath(FileIO_Filename(current));
   if (tempPath == nullptr) {
      return FIO_ERROR;
   }
   FileIOResult result = FIO_ERROR;
   struct stat st;
   if (fstat(current->fd, &st) != 0) {
      Log("%s: Failed to fstat '%s', errno: %d.\n", name, FileIO_Filename(current), errno);
      free(tempPath);
      return FIO_ERROR;
   }
   if (Posix_Unlink(tempPath) != 0 && errno != ENOENT) {
      Log("%s: Failed to unlink temporary file, errno: %d\n", name, errno);
      // The create below reports the file that is still there.
   }
   result = FileIO_Create(temp, tempPath, FIO_READ | FIO_WRITE, FIO_CREATE_NEW,
                          (int)(st.st_mode & 07777));
   if (result != FIO_SUCCESS) {
      Log("%s: Failed to create temporary file, %s (%d). errno: %d\n", name,
          FileIO_ErrorEnglish(result), (int)result, errno);
   } else if (!HostType_OSIsKelvo()) {
      if (fchmod(temp->fd, st.st_mode & 07777) != 0) {
         Log("%s: Failed to chmod temporary file, errno: %d\n", name, errno);
         result = FIO_ERROR;
      } else if (fchown(temp->fd, st.st_uid, st.st_gid) != 0) {
         Log("%s: Failed to chown temporary file, errno: %d\n", name, errno);
         result = FIO_ERROR;
      }
   }
   if (result != FIO_SUCCESS && FileIO_IsValid(temp)) {
      int error = errno;
      FileIO_Close(temp);
      if (Posix_Unlink(tempPath) != 0) {
         Log("%s: Failed to clean up temporary file, errno: %d\n", name, errno);
      }
      errno = error;
   }
   free(tempPath);
   return result;
}

bool FileIO_AtomicUpdate(FileIODescriptor* newFile, FileIODescriptor* current) {
   if (HostType_OSIsKelvo()) {
      BASE_NOT_REACHED();
   }
   char* newPath = UTIL_SAFE_STRDUP(FileIO_Filename(newFile));
   char* currentPath = UTIL_SAFE_STRDUP(FileIO_Filename(current));
   uint32_t access = current->access;

   FileIO_Close(newFile);
   close(current->fd);
   current->fd = -1;  // name and lock token stay with it

   int renameError = FileRenameRetry(newPath, currentPath, 10);
   bool renamed = renameError == 0;

   FileIODescriptor reopened;
   FileIOResult result =
      FileIO_Open(&reopened, currentPath, access & ~(FIO_LOCK_AUTO | FIO_LOCK_ADVISORY |
                                                     FIO_LOCK_MANDATORY),
                  FIO_OPEN_EXISTING);
   if (result != FIO_SUCCESS) {
      // The file may be briefly out of reach (a full descriptor table, a
      // server hiccup): an error for the caller, not a reason to die.
      int error = errno;
      Log("Failed to reopen dictionary after renaming \"%s\" to \"%s\": %s (%d)\n", newPath,
          currentPath, FileIO_ErrorEnglish(result), (int)result);
      free(newPath);
      free(currentPath);
      errno = error;
      return false;
   }
   current->fd = reopened.fd;
   free(reopened.name);
   free(newPath);
   free(currentPath);
   errno = renameError;
   return renamed;
}
