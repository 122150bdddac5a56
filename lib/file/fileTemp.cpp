// The user's private temporary directory, temporary files in a directory,
// and the file layer's simple random source.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/config/preference.h"
#include "lib/err/err.h"
#include "lib/file/file.h"
#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/random.h"
#include "lib/misc/util.h"
#include "lib/public/posix.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"

namespace {

const char productPrefix[] = "tamsic";
const int maxCreateAttempts = 251;

RankLockExclLock* getSafeTmpDirLock = nullptr;
char* cachedSafeTmpDir = nullptr;  // guarded by getSafeTmpDirLock

RankLockExclLock* fileSimpleRandomLock = nullptr;
RandomSimpleState* fileSimpleRandomState = nullptr;  // guarded by fileSimpleRandomLock

bool IsGroupMember(gid_t group) {
   int count = getgroups(0, nullptr);
   if (count < 0) {
      Warning("FILE: %s: Couldn't getgroups\n", "FileIsGroupsMember");
      return false;
   }
   std::vector<gid_t> groups((size_t)count + 1);
   count = getgroups(count + 1, groups.data());
   if (count < 0) {
      Warning("FILE: %s: Couldn't getgroups\n", "FileIsGroupsMember");
      return false;
   }
   for (int i = 0; i < count; i++) {
      if (groups[(size_t)i] == group) {
         return true;
      }
   }
   return getegid() == group;
}

// A directory the effective user may write and search.
bool IsWritableSearchableDir(const char* path) {
   struct stat st;
   if (Posix_Stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
      return false;
   }
   uid_t euid = geteuid();
   if (euid == 0) {
      return true;
   }
   mode_t bits;
   if (st.st_uid == euid) {
      bits = (st.st_mode >> 6) & 07;
   } else if (IsGroupMember(st.st_gid)) {
      bits = (st.st_mode >> 3) & 07;
   } else {
      bits = st.st_mode & 07;
   }
   return (bits & 03) == 03;  // write and execute
}

// The first usable base directory (new), or null.
char* FileGetTmpDir(bool useConfiguration) {
   char* candidates[6] = {};
   int count = 0;
   if (useConfiguration) {
      candidates[count++] = Preference_GetString(nullptr, "tmpDirectory");
   }
   const char* tmpdir = Posix_Getenv("TMPDIR");
   candidates[count++] = tmpdir != nullptr ? UTIL_SAFE_STRDUP(tmpdir) : nullptr;
   candidates[count++] = UTIL_SAFE_STRDUP("/tmp");
   candidates[count++] = UTIL_SAFE_STRDUP("~");
   char* cwd = getcwd(nullptr, 0);
   candidates[count++] = cwd != nullptr ? Unicode_AllocWithLength(cwd, -1, -1) : nullptr;
   free(cwd);
   candidates[count++] = UTIL_SAFE_STRDUP("/");
   char* found = nullptr;
   for (int i = 0; i < count; i++) {
      if (found == nullptr && candidates[i] != nullptr) {
         char* expanded = Util_ExpandString(candidates[i]);
         if (expanded != nullptr && IsWritableSearchableDir(expanded)) {
            found = expanded;
         } else {
            free(expanded);
         }
      }
      free(candidates[i]);
   }
   if (found == nullptr) {
      Warning("%s: Couldn't get a temporary directory\n", "FileGetTmpDir");
   }
   return found;
}

// The effective user's name (new), or null.
char* FileGetUserName(uid_t uid) {
   long size = sysconf(_SC_GETPW_R_SIZE_MAX);
   if (size <= 0) {
      Warning("%s: sysconf(_SC_GETPW_R_SIZE_MAX) failed.\n", "FileGetUserName");
      return nullptr;
   }
   char* buffer = (char*)malloc((size_t)size);
   if (buffer == nullptr) {
      Warning("%s: Not enough memory.\n", "FileGetUserName");
      return nullptr;
   }
   struct passwd record;
   struct passwd* found = nullptr;
   char* name = nullptr;
   if (Posix_Getpwuid_r(uid, &record, buffer, (size_t)size, &found) != 0 || found == nullptr) {
      Warning("%s: Unable to retrieve the username associated with user ID %u.\n",
              "FileGetUserName", (unsigned)uid);
   } else {
      name = UTIL_SAFE_STRDUP(record.pw_name);
   }
   free(buffer);
   return name;
}

// Made now with mode 0700, or an existing directory (no link) of the
// effective user with exactly the private permissions.
bool AcceptableSafeDir(const char* path) {
   if (Posix_Mkdir(path, 0700) == 0) {
      return true;
   }
   if (errno != EEXIST) {
      return false;
   }
   struct stat st;
   return Posix_Lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
          (st.st_mode & (S_ISUID | S_ISVTX | 0777)) == 0700;
}

// An existing private directory in base whose name starts with prefix.
char* FindSafeDir(const char* base, const char* prefix) {
   char** names = nullptr;
   int count = File_ListDirectory(base, &names);
   char* found = nullptr;
   size_t prefixLength = strlen(prefix);
   for (int i = 0; i < count && found == nullptr; i++) {
      if (strncmp(names[i], prefix, prefixLength) != 0) {
         continue;
      }
      char* path = Unicode_Join(base, "/", names[i], nullptr);
      struct stat st;
      if (Posix_Lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && AcceptableSafeDir(path)) {
         found = path;
      } else {
         free(path);
      }
   }
   if (count >= 0) {
      Unicode_FreeList(names, count);
   }
   return found;
}

char* FileCreateSafeTmpDir(const char* base, const char* userName) {
   static const char name[] = "FileCreateSafeTmpDir";
   char* path = nullptr;
   for (int attempt = 0; attempt < maxCreateAttempts; attempt++) {
      uint32_t suffix;
      if (!Random_Crypto(sizeof suffix, &suffix)) {
         Warning("%s: Call to Random_Crypto failed.\n", name);
         free(path);
         return nullptr;
      }
      free(path);
      path = Str_Asprintf(nullptr, "%s/%s-%s-%u", base, productPrefix, userName, suffix);
      if (path == nullptr) {
         Warning("%s: Out of memory error.\n", name);
         return nullptr;
      }
      if (AcceptableSafeDir(path)) {
         return path;
      }
   }
   Warning("%s: Failed to create a safe temporary directory, path \"%s\". The maximum number of "
           "attempts was exceeded.\n",
           name, path);
   free(path);
   return nullptr;
}

char* GetSafeTmpDirLocked(bool useConfiguration) {
   if (cachedSafeTmpDir != nullptr && AcceptableSafeDir(cachedSafeTmpDir)) {
      return UTIL_SAFE_STRDUP(cachedSafeTmpDir);
   }
   char* base = FileGetTmpDir(useConfiguration);
   if (base == nullptr) {
      Warning("%s: FileGetTmpDir failed.\n", "File_GetSafeTmpDir");
      return nullptr;
   }
   uid_t uid = geteuid();
   char* userName = FileGetUserName(uid);
   if (userName == nullptr) {
      Warning("%s: FileGetUserName failed, using numeric ID as username instead.\n",
              "File_GetSafeTmpDir");
      userName = Str_Asprintf(nullptr, "uid-%d", (int)uid);
      if (userName == nullptr) {
         Warning("%s: Str_Asprintf error.\n", "File_GetSafeTmpDir");
         free(base);
         return nullptr;
      }
   }
   char* found = Str_SafeAsprintf(nullptr, "%s/%s-%s", base, productPrefix, userName);
   if (!AcceptableSafeDir(found)) {
      free(found);
      char* prefix = Str_SafeAsprintf(nullptr, "%s-%s-", productPrefix, userName);
      found = FindSafeDir(base, prefix);
      free(prefix);
      if (found == nullptr) {
         found = FileCreateSafeTmpDir(base, userName);
      }
   }
   free(userName);
   free(base);
   if (found != nullptr) {
      free(cachedSafeTmpDir);
      cachedSafeTmpDir = UTIL_SAFE_STRDUP(found);
   }
   return found;
}

char* DecimalName(uint32_t number, void* data) {
   return Str_SafeAsprintf(nullptr, "%s%u", (const char*)data, number);
}

}  // namespace

char* File_GetSafeTmpDir(bool useConfiguration) {
   RankLockExclLock* lock =
      RankLock_CreateSingletonExclLock(&getSafeTmpDirLock, "getSafeTmpDirLock", 0xf0007020);
   if (lock == nullptr) {
      BASE_NOT_IMPLEMENTED();
   }
   RankLock_AcquireExclLock(lock);
   char* directory = GetSafeTmpDirLocked(useConfiguration);
   RankLock_ReleaseExclLock(lock);
   return directory;
}

uint32_t FileSimpleRandom(void) {
   RankLockExclLock* lock = RankLock_CreateSingletonExclLock(&fileSimpleRandomLock,
                                                             "fileSimpleRandomLock", 0xff000000);
   if (lock == nullptr) {
      BASE_NOT_IMPLEMENTED();
   }
   RankLock_AcquireExclLock(lock);
   if (fileSimpleRandomState == nullptr) {
      fileSimpleRandomState = Random_SimpleInit((uint32_t)getpid());
   }
   uint32_t value = Random_Simple(fileSimpleRandomState);
   RankLock_ReleaseExclLock(lock);
   return value;
}

uint32_t FileSleeper(uint32_t minSleepTimeMsec, uint32_t maxSleepTimeMsec) {
   uint32_t msec = minSleepTimeMsec;
   if (maxSleepTimeMsec > minSleepTimeMsec) {
      double fraction = (double)FileSimpleRandom() / 4294967296.0;
      msec += (uint32_t)((double)(maxSleepTimeMsec - minSleepTimeMsec) * fraction);
   }
   Util_Usleep((int64_t)msec * 1000);
   return msec;
}

int FileMakeTempEx2(const char* directory, bool createTempFile, FileMakeTempNameFunc* nameFunc,
                    void* data, char** presult) {
   if (directory == nullptr || nameFunc == nullptr) {
      errno = EFAULT;
      return -1;
   }
   const char* kind = createTempFile ? "file" : "directory";
   uint32_t number = 0;
   char* path = nullptr;
   for (uint32_t attempt = 0; attempt < 0x3fffffff; attempt++) {
      number += (FileSimpleRandom() >> 8) & 0xff;
      number = (number & ~1u) | (createTempFile ? 1u : 0u);
      char* name = nameFunc(number, data);
      free(path);
      path = Unicode_Join(directory, "/", name, nullptr);
      free(name);
      int fd;
      if (createTempFile) {
         fd = Posix_Open(path, O_CREAT | O_EXCL | O_RDWR, 0600);
      } else {
         fd = Posix_Mkdir(path, 0700);
      }
      if (fd >= 0) {
         *presult = path;
         return fd;
      }
      if (errno != EEXIST) {
         int error = errno;
         Log("FILE: Failed to create temporary %s \"%s\": %s.\n", kind, path,
             Err_Errno2String(error));
         free(path);
         errno = error;
         return -1;
      }
   }
   Warning("FILE: Failed to create temporary %s \"%s\": The name space is full.\n", kind, path);
   free(path);
   errno = EAGAIN;
   return -1;
}

int File_MakeTempEx(const char* directory, const char* prefix, char** presult) {
   return FileMakeTempEx2(directory, true, DecimalName, (void*)prefix, presult);
}

int File_MakeTemp(const char* tag, char** presult) {
   char* directory = nullptr;
   char* prefix = nullptr;
   if (tag != nullptr && File_IsFullPath(tag)) {
      File_GetPathName(tag, &directory, &prefix);
   } else {
      directory = File_GetSafeTmpDir(true);
      if (directory == nullptr) {
         errno = ENOENT;
         return -1;
      }
      prefix = UTIL_SAFE_STRDUP(tag != nullptr ? tag : productPrefix);
   }
   int fd = File_MakeTempEx(directory, prefix, presult);
   int error = errno;
   free(directory);
   free(prefix);
   errno = error;
   return fd;
}
