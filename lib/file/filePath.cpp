// Path names, file facts, capacity and directory listing.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "lib/err/err.h"
#include "lib/file/file.h"
#include "lib/file/fileIO.h"
#include "lib/log/log.h"
#include "lib/misc/dynbuf.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/msg.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/unicode/unicode.h"

namespace {

// statfs of path, climbing to the nearest existing parent on ENOENT unless
// told not to.
bool StatFsClimbing(const char* path, bool climb, struct statfs* out) {
   char* current = UTIL_SAFE_STRDUP(path);
   for (;;) {
      if (Posix_Statfs(current, out) == 0) {
         free(current);
         return true;
      }
      if (errno != ENOENT || !climb || FileStripLastComponent(&current) != 0) {
         int error = errno;
         free(current);
         errno = error;
         return false;
      }
   }
}

}  // namespace

int FileAttributes(const char* path, FileData* data) {
   struct stat st;
   if (path == nullptr) {
      return EFAULT;
   }
   if (Posix_Stat(path, &st) != 0) {
      return errno;
   }
   if (data != nullptr) {
      data->fileAccessTime = st.st_atime;
      data->fileCreationTime = st.st_ctime;
      data->fileModificationTime = st.st_mtime;
      data->fileSize = st.st_size;
      switch (st.st_mode & S_IFMT) {
      case S_IFREG: data->fileType = FILE_TYPE_REGULAR; break;
      case S_IFDIR: data->fileType = FILE_TYPE_DIRECTORY; break;
      case S_IFBLK: data->fileType = FILE_TYPE_BLOCKDEVICE; break;
      case S_IFCHR: data->fileType = FILE_TYPE_CHARDEVICE; break;
      case S_IFLNK: data->fileType = FILE_TYPE_SYMLINK; break;
      default: data->fileType = FILE_TYPE_UNCERTAIN; break;
      }
      data->fileMode = st.st_mode;
      data->fileOwner = st.st_uid;
      data->fileGroup = st.st_gid;
   }
   return 0;
}

char* File_Cwd(const char* drive) {
   if (drive != nullptr && drive[0] != '\0') {
      Warning("FILE: %s: Drive letter %s on Linux?\n", "File_Cwd", drive);
   }
   char buffer[4096];
   if (getcwd(buffer, sizeof buffer) == nullptr) {
      int error = errno;
      Msg_Append("@&!*@*@(msg.filePosix.getcwd)Unable to retrieve the current working "
                 "directory: %s. Check if the directory has been deleted or unmounted.\n",
                 Err_Errno2String(error));
      Warning("FILE: %s: getcwd() failed: %s\n", "File_Cwd", Err_Errno2String(error));
      errno = error;
      return nullptr;
   }
   return Unicode_AllocWithLength(buffer, -1, STRING_ENCODING_DEFAULT);
}

char* FileCollapseSlashes(const char* path) {
   char* copy = UTIL_SAFE_STRDUP(path);
   char* out = copy;
   for (const char* p = copy; *p != '\0'; p++) {
      if (*p != '/' || out == copy || out[-1] != '/') {
         *out++ = *p;
      }
   }
   *out = '\0';
   return copy;
}

char* File_FullPath(const char* path) {
   char* joined;
   if (path == nullptr || path[0] == '\0') {
      return File_Cwd(nullptr);
   }
   if (File_IsFullPath(path)) {
      joined = UTIL_SAFE_STRDUP(path);
   } else {
      char* cwd = File_Cwd(nullptr);
      if (cwd == nullptr) {
         return nullptr;
      }
      joined = Unicode_Join(cwd, "/", path, nullptr);
      free(cwd);
   }
   char* resolved = Posix_RealPath(joined);
   if (resolved == nullptr) {
      resolved = FileCollapseSlashes(joined);
   }
   free(joined);
   return resolved;
}

bool File_IsFullPath(const char* path) { return path != nullptr && path[0] == '/'; }

void File_SplitName(const char* path, char** volume, char** directory, char** base) {
   const char* slash = strrchr(path, '/');
   const char* baseStart = slash != nullptr ? slash + 1 : path;
   if (volume != nullptr) {
      *volume = UTIL_SAFE_STRDUP("");
   }
   if (directory != nullptr) {
      *directory = UTIL_SAFE_STRNDUP(path, (size_t)(baseStart - path));
   }
   if (base != nullptr) {
      *base = UTIL_SAFE_STRDUP(baseStart);
   }
}

void File_GetPathName(const char* path, char** directory, char** base) {
   char* dir = nullptr;
   File_SplitName(path, nullptr, &dir, base);
   size_t length = strlen(dir);
   while (length > 0 && dir[length - 1] == '/') {
      dir[--length] = '\0';
   }
   if (directory != nullptr) {
      *directory = dir;
   } else {
      free(dir);
   }
}

int FileStripLastComponent(char** path) {
   if (strcmp(*path, "/") == 0) {
      return -1;
   }
   char* directory = nullptr;
   File_GetPathName(*path, &directory, nullptr);
   free(*path);
   if (directory[0] == '\0') {
      free(directory);
      directory = UTIL_SAFE_STRDUP("/");
   }
   *path = directory;
   return 0;
}

bool File_IsDirectory(const char* path) {
   struct stat st;
   return path != nullptr && Posix_Stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool File_IsSymLink(const char* path) {
   struct stat st;
   return path != nullptr && Posix_Lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool File_Exists(const char* path) { return FileIO_Access(path, FIO_ACCESS_EXISTS) == FIO_SUCCESS; }

int64_t File_GetModTime(const char* path) {
   struct stat st;
   return path != nullptr && Posix_Stat(path, &st) == 0 ? (int64_t)st.st_mtime : -1;
}

int64_t File_GetSize(const char* path) {
   struct stat st;
   return path != nullptr && Posix_Stat(path, &st) == 0 ? (int64_t)st.st_size : -1;
}

int64_t File_GetCapacity(const char* path) {
   char* full = File_FullPath(path);
   struct statfs fs;
   bool ok = full != nullptr && StatFsClimbing(full, true, &fs);
   int error = errno;
   free(full);
   if (!ok) {
      Warning("FILE: %s: Couldn't statfs\n", "File_GetCapacity");
      errno = error;
      return -1;
   }
   return (int64_t)fs.f_bsize * (int64_t)fs.f_blocks;
}

int64_t File_GetFreeSpace(const char* path, bool doNotAscend) {
   char* full = File_FullPath(path);
   struct statfs fs;
   bool ok = full != nullptr && StatFsClimbing(full, !doNotAscend, &fs);
   int error = errno;
   free(full);
   if (!ok) {
      Warning("%s: Couldn't statfs %s\n", "File_GetFreeSpace", path != nullptr ? path : "");
      errno = error;
      return -1;
   }
   return (int64_t)fs.f_bsize * (int64_t)fs.f_bavail;
}

int File_ListDirectory(const char* path, char*** names) {
   DIR* dir = path != nullptr ? Posix_OpenDir(path) : nullptr;
   if (dir == nullptr) {
      if (path == nullptr) {
         errno = EFAULT;
      }
      return -1;
   }
   DynBuf list;
   DynBuf_Init(&list);
   int count = 0;
   int error = 0;
   for (;;) {
      errno = 0;
      struct dirent* entry = readdir(dir);
      if (entry == nullptr) {
         error = errno;
         break;
      }
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
         continue;
      }
      count++;
      if (names == nullptr) {
         continue;
      }
      char* name = nullptr;
      if (Unicode_IsBufferValid(entry->d_name, -1, STRING_ENCODING_DEFAULT)) {
         name = Unicode_AllocWithLength(entry->d_name, -1, STRING_ENCODING_DEFAULT);
      }
      if (name == nullptr) {
         char* escaped = Unicode_EscapeBuffer(entry->d_name, -1, STRING_ENCODING_DEFAULT);
         Warning("%s: file '%s' in directory '%s' cannot be converted to UTF8\n",
                 "File_ListDirectory", escaped, path);
         free(escaped);
         name = UTIL_SAFE_STRDUP("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
      }
      DynBuf_Append(&list, &name, sizeof name);
   }
   closedir(dir);
   if (error != 0) {
      char** made = (char**)list.data;
      for (uint64_t i = 0; i < list.size / sizeof(char*); i++) {
         free(made[i]);
      }
      DynBuf_Destroy(&list);
      errno = error;
      return -1;
   }
   if (names != nullptr) {
      char* end = nullptr;
      DynBuf_Append(&list, &end, sizeof end);  // keeps the array non-null when empty
      *names = (char**)DynBuf_Detach(&list);
   } else {
      DynBuf_Destroy(&list);
   }
   return count;
}

bool File_HasMandatoryLocking(const char*) { return HostType_OSIsKelvo(); }
