// Deleting, renaming and replacing files, and creating and removing
// directories.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/err/err.h"
#include "lib/file/file.h"
#include "lib/log/log.h"
#include "lib/misc/msg.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/unicode/unicode.h"

namespace {

// Deletes the target of the symbolic link at nativePath (current encoding).
// A relative target is relative to the link's own directory. 0, or an
// errno value; a target that is already gone counts as deleted.
int DeleteLinkTarget(const char* nativePath, off_t linkSize) {
   char* target = (char*)UTIL_SAFE_MALLOC((size_t)linkSize + 1);
   ssize_t length = readlink(nativePath, target, (size_t)linkSize + 1);
   if (length != linkSize) {
      int error = length < 0 ? errno : EIO;
      free(target);
      return error;
   }
   target[length] = '\0';
   char* resolved = target;
   const char* slash = strrchr(nativePath, '/');
   if (target[0] != '/' && slash != nullptr) {
      size_t directoryLength = (size_t)(slash + 1 - nativePath);
      resolved = (char*)UTIL_SAFE_MALLOC(directoryLength + (size_t)length + 1);
      memcpy(resolved, nativePath, directoryLength);
      memcpy(resolved + directoryLength, target, (size_t)length + 1);
      free(target);
   }
   int error = unlink(resolved) != 0 && errno != ENOENT ? errno : 0;
   free(resolved);
   return error;
}

}  // namespace

int FileDeletion(const char* path, bool handleLink) {
   if (path == nullptr) {
      errno = EFAULT;
      return EFAULT;
   }
   char* native = (char*)Unicode_GetAllocBytes(path, STRING_ENCODING_DEFAULT);
   if (native == nullptr) {
      Log("FILE: %s: failed to convert \"%s\" to current encoding\n", "FileDeletion", path);
      errno = EINVAL;
      return EINVAL;
   }
   int error = 0;
   if (handleLink) {
      struct stat st;
      if (lstat(native, &st) != 0) {
         error = errno;
      } else if (S_ISLNK(st.st_mode)) {
         error = DeleteLinkTarget(native, st.st_size);
      }
   }
   if (error == 0 && unlink(native) != 0) {
      error = errno;
   }
   free(native);
   errno = error;
   return error;
}

int File_Unlink(const char* path) { return FileDeletion(path, true) == 0 ? 0 : -1; }

int File_UnlinkIfExists(const char* path) {
   int error = FileDeletion(path, true);
   if (error == ENOENT) {
      errno = 0;
      return 0;
   }
   return error == 0 ? 0 : -1;
}

int File_CreateDirectoryEx(const char* path, int mode) {
   if (path == nullptr) {
      errno = EFAULT;
      return EFAULT;
   }
   return Posix_Mkdir(path, (mode_t)mode) == 0 ? 0 : errno;
}

bool File_CreateDirectory(const char* path) { return File_CreateDirectoryEx(path, 0777) == 0; }

bool File_CreateDirectoryHierarchy(const char* path, char** topmost) {
   if (topmost != nullptr) {
      *topmost = nullptr;
   }
   if (path == nullptr || path[0] == '\0') {
      return true;
   }
   size_t length = strlen(path);
   for (size_t end = 1; end <= length; end++) {
      if (end < length && path[end] != '/') {
         continue;
      }
      char* prefix = UTIL_SAFE_STRNDUP(path, end);
      bool ok = true;
      if (!File_IsDirectory(prefix)) {
         ok = File_CreateDirectory(prefix);
         if (ok && topmost != nullptr && *topmost == nullptr) {
            *topmost = prefix;
            prefix = nullptr;
         }
      }
      free(prefix);
      if (!ok) {
         return false;
      }
   }
   return true;
}

int FileRemoveDirectory(const char* path) {
   if (path == nullptr) {
      errno = EFAULT;
      return EFAULT;
   }
   return Posix_Rmdir(path) == 0 ? 0 : errno;
}

bool File_DeleteEmptyDirectory(const char* path) { return FileRemoveDirectory(path) == 0; }

bool File_DeleteDirectoryTree(const char* path) {
   if (path == nullptr) {
      errno = EFAULT;
      return false;
   }
   if (Posix_Access(path, F_OK) != 0) {
      int error = errno;
      if (error == ENOSYS) {
         struct stat st;
         error = Posix_Stat(path, &st) == 0 ? 0 : errno;
      }
      if (error == ENOENT || error == ENOTDIR) {
         return true;
      }
   }
   char** names = nullptr;
   int count = File_ListDirectory(path, &names);
   if (count < 0) {
      return false;
   }
   bool complete = true;
   for (int i = 0; i < count; i++) {
      char* child = Unicode_Join(path, "/", names[i], nullptr);
      struct stat st;
      if (Posix_Lstat(child, &st) != 0) {
         complete = false;
      } else if (S_ISDIR(st.st_mode)) {
         complete = File_DeleteDirectoryTree(child) && complete;
      } else if (FileDeletion(child, false) != 0) {
         complete = false;
      }
      free(child);
   }
   Unicode_FreeList(names, count);
   return FileRemoveDirectory(path) == 0 && complete;
}

int FileRename(const char* fromPath, const char* toPath) {
   if (fromPath == nullptr || toPath == nullptr) {
      errno = EFAULT;
      return EFAULT;
   }
   return Posix_Rename(fromPath, toPath) == 0 ? 0 : errno;
}

int FileRenameRetry(const char* fromPath, const char* toPath, uint32_t) {
   return FileRename(fromPath, toPath);
}

bool File_Replace(const char* oldFile, const char* newFile) {
   if (oldFile == nullptr || newFile == nullptr) {
      errno = EFAULT;
      return false;
   }
   for (const char* path : {newFile, oldFile}) {
      if (!Unicode_CanGetBytes(path, STRING_ENCODING_DEFAULT)) {
         Msg_Append("@&!*@*@(msg.filePosix.replaceConversionFailed)Failed to convert file path "
                    "\"%s\" to current encoding\n",
                    path);
         errno = EINVAL;
         return false;
      }
   }
   // A replacement that is more open than the file it replaces could expose
   // what the old one kept private: stop when its permissions cannot be
   // copied. An old file that is not there has none to copy.
   struct stat st;
   bool copied = Posix_Stat(oldFile, &st) == 0 ? Posix_Chmod(newFile, st.st_mode & 07777) == 0
                                               : errno == ENOENT;
   if (!copied) {
      int error = errno;
      Msg_Append("@&!*@*@(msg.filePosix.replaceChmodFailed)Failed to duplicate file "
                 "permissions from \"%s\" to \"%s\": %s\n",
                 oldFile, newFile, Err_Errno2String(error));
      errno = error;
      return false;
   }
   if (Posix_Rename(newFile, oldFile) != 0) {
      int error = errno;
      Msg_Append("@&!*@*@(msg.filePosix.replaceRenameFailed)Failed to rename \"%s\" to \"%s\": "
                 "%s\n",
                 newFile, oldFile, Err_Errno2String(error));
      errno = error;
      return false;
   }
   errno = 0;
   return true;
}
