#include "fundix/system/baseLibStandIns.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fundix/system/fileIOException.h"

namespace Fundix::System::BaseLib {

namespace {

char* Copy(const std::string& text) {
   char* copy = static_cast<char*>(std::malloc(text.size() + 1));
   if (copy == nullptr) {
      std::abort();  // the base library's allocators never return null
   }
   std::memcpy(copy, text.c_str(), text.size() + 1);
   return copy;
}

std::string CollapseSlashes(const std::string& path) {
   std::string out;
   for (char c : path) {
      if (c != '/' || out.empty() || out.back() != '/') out += c;
   }
   return out;
}

bool CurrentDirectory(std::string& out) {
   char buffer[4096];
   if (::getcwd(buffer, sizeof buffer) == nullptr) {
      return false;
   }
   out = buffer;
   return true;
}

// Deletes path; with throughLink also the target of a symbolic link. 0 or
// an errno value.
int FileDeletion(const char* path, bool throughLink) {
   if (path == nullptr) {
      errno = EFAULT;
      return EFAULT;
   }
   if (throughLink) {
      struct stat st;
      if (::lstat(path, &st) != 0) {
         return errno;
      }
      if (S_ISLNK(st.st_mode)) {
         std::vector<char> target(st.st_size + 1);
         ssize_t length = ::readlink(path, target.data(), target.size());
         if (length != st.st_size) {
            return length < 0 ? errno : EIO;
         }
         std::string resolved(target.data(), length);
         // A relative target names a path beside the link, not below the
         // current directory.
         const char* slash = std::strrchr(path, '/');
         if (!resolved.empty() && resolved[0] != '/' && slash != nullptr) {
            resolved = std::string(path, slash + 1 - path) + resolved;
         }
         if (::unlink(resolved.c_str()) != 0 && errno != ENOENT) {
            return errno;
         }
      }
   }
   return ::unlink(path) == 0 ? 0 : errno;
}

// statfs of path, climbing to the nearest existing parent on ENOENT.
bool StatFs(const char* path, bool climb, struct statfs& out) {
   std::string current = path;
   while (::statfs(current.c_str(), &out) != 0) {
      if (errno != ENOENT || !climb || current == "/" || current.empty()) {
         return false;
      }
      size_t slash = current.rfind('/');
      current = slash == 0 || slash == std::string::npos ? "/" : current.substr(0, slash);
   }
   return true;
}

bool CopyFile(const char* from, const char* to) {
   int in = ::open(from, O_RDONLY);
   if (in < 0) {
      return false;
   }
   int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
   if (out < 0) {
      int saved = errno;
      ::close(in);
      errno = saved;
      return false;
   }
   FileIODescriptor source{in, FIO_READ, nullptr, nullptr};
   FileIODescriptor target{out, FIO_WRITE, nullptr, nullptr};
   char block[8192];
   bool ok = true;
   for (;;) {
      size_t got = 0;
      int result = FileIO_Read(&source, block, sizeof block, &got);
      if (got > 0 && FileIO_Write(&target, block, got, nullptr) != kFileIOSuccess) {
         ok = false;
         break;
      }
      if (result != kFileIOSuccess) {
         ok = result == kFileIOEndOfFile;
         break;
      }
   }
   int saved = errno;
   ::close(in);
   if (::close(out) != 0) {
      ok = false;
      saved = errno;
   }
   if (!ok) {
      ::unlink(to);
   }
   errno = saved;
   return ok;
}

// Writable and searchable by the effective user.
bool IsUsableBase(const std::string& path) {
   struct stat st;
   return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
          ::access(path.c_str(), W_OK | X_OK) == 0;
}

// A directory made now with mode 0700, or an existing one that is no link,
// is owned by the effective user and has exactly the private permissions.
bool IsAcceptablePrivateDir(const std::string& path) {
   if (::mkdir(path.c_str(), 0700) == 0) {
      return true;
   }
   if (errno != EEXIST) {
      return false;
   }
   struct stat st;
   return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
          (st.st_mode & (S_ISUID | S_ISVTX | 0777)) == 0700;
}

std::string EffectiveUserName() {
   long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
   std::vector<char> buffer(size > 0 ? size : 1024);
   struct passwd record;
   struct passwd* found = nullptr;
   if (::getpwuid_r(::geteuid(), &record, buffer.data(), buffer.size(), &found) == 0 &&
       found != nullptr) {
      return found->pw_name;
   }
   return "uid-" + std::to_string(::geteuid());
}

}  // namespace

void FileIO_Invalidate(FileIODescriptor* file) {
   file->fd = -1;
   file->access = 0;
   file->name = nullptr;
   file->lockToken = nullptr;
}

bool FileIO_IsValid(const FileIODescriptor* file) { return file->fd != -1; }

int FileIOErrno2Result(int error) {
   switch (error) {
      case ENOENT:
         return kFileIONotFound;
      case EACCES:
         return kFileIONoPermission;
      case EEXIST:
         return kFileIOAlreadyExists;
      case EFBIG:
         return kFileIOFileTooLarge;
      case ENOSPC:
         return kFileIONoSpace;
      case ENAMETOOLONG:
         return kFileIONameTooLong;
      case EDQUOT:
         return kFileIONoQuota;
      default:
         return kFileIOError;
   }
}

int FileIO_Open(FileIODescriptor* file, const char* path, int access, int action) {
   static const int kActionFlags[] = {0, O_TRUNC, O_CREAT, O_CREAT | O_EXCL, O_CREAT | O_TRUNC};
   FileIO_Invalidate(file);
   if (path == nullptr || action < 0 || action > 4) {
      errno = path == nullptr ? EFAULT : EINVAL;
      return kFileIOError;
   }
   int flags = (access & FIO_READ) && (access & FIO_WRITE) ? O_RDWR
               : (access & FIO_WRITE)                      ? O_WRONLY
                                                           : O_RDONLY;
   if (access & FIO_SYNC) flags |= O_SYNC;
   if (access & FIO_NONBLOCK) flags |= O_NONBLOCK;
   if (access & FIO_APPEND) flags |= O_APPEND;
   if (access & FIO_NOFOLLOW) flags |= O_NOFOLLOW;
   flags |= kActionFlags[action];
   int fd = ::open(path, flags, 0600);
   if (fd < 0) {
      int saved = errno;
      int result = FileIOErrno2Result(saved);
      errno = saved;
      return result;
   }
   file->fd = fd;
   file->access = static_cast<uint32_t>(access);
   file->name = Copy(path);
   return kFileIOSuccess;
}

int FileIO_Close(FileIODescriptor* file) {
   int failed = ::close(file->fd) != 0 ? 1 : 0;
   int saved = errno;
   std::free(file->name);
   FileIO_Invalidate(file);
   errno = saved;
   return failed;
}

int FileIO_Read(FileIODescriptor* file, void* buffer, size_t count, size_t* bytesRead) {
   if (count > INT_MAX) {
      std::abort();  // the base library panics: larger transfers are not supported
   }
   size_t done = 0;
   int result = kFileIOSuccess;
   while (done < count) {
      ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + done, count - done);
      if (n > 0) {
         done += n;
      } else if (n == 0) {
         result = kFileIOEndOfFile;
         break;
      } else if (errno != EINTR) {
         result = FileIOErrno2Result(errno);
         break;
      }
   }
   if (bytesRead != nullptr) *bytesRead = done;
   return result;
}

int FileIO_Write(FileIODescriptor* file, const void* buffer, size_t count,
                 size_t* bytesWritten) {
   if (count > INT_MAX) {
      std::abort();  // the base library panics: larger transfers are not supported
   }
   size_t done = 0;
   int result = kFileIOSuccess;
   while (done < count) {
      ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, count - done);
      if (n > 0) {
         done += n;
      } else if (n == 0) {
         errno = ENOSPC;
         result = kFileIONoSpace;
         break;
      } else if (errno != EINTR) {
         result = FileIOErrno2Result(errno);
         break;
      }
   }
   if (bytesWritten != nullptr) *bytesWritten = done;
   return result;
}

int64_t FileIO_Seek(const FileIODescriptor* file, int64_t distance, int origin) {
   static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
   if (origin < 0 || origin > 2) {
      errno = EINVAL;
      return -1;
   }
   return ::lseek(file->fd, distance, kWhence[origin]);
}

int FileIO_Sync(const FileIODescriptor* file) { return ::fsync(file->fd); }

bool FileIO_Truncate(FileIODescriptor* file, uint64_t length) {
   return ::ftruncate(file->fd, static_cast<off_t>(length)) == 0;
}

int64_t FileIO_GetSize(const FileIODescriptor* file) {
   struct stat st;
   return ::fstat(file->fd, &st) == 0 ? st.st_size : -1;
}

char* File_Cwd(const char*) {
   std::string cwd;
   return CurrentDirectory(cwd) ? Copy(cwd) : nullptr;
}

char* File_FullPath(const char* path) {
   std::string full;
   if (path == nullptr || path[0] != '/') {
      if (!CurrentDirectory(full)) {
         return nullptr;
      }
      if (path == nullptr || path[0] == '\0') {
         return Copy(full);
      }
      full = full + "/" + path;
   } else {
      full = path;
   }
   char* resolved = ::realpath(full.c_str(), nullptr);
   return resolved != nullptr ? resolved : Copy(CollapseSlashes(full));
}

void File_GetPathName(const char* path, char** directory, char** base) {
   std::string text = path != nullptr ? path : "";
   size_t slash = text.rfind('/');
   std::string dir = slash == std::string::npos ? "" : text.substr(0, slash + 1);
   std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
   while (!dir.empty() && dir.back() == '/') dir.pop_back();
   if (directory != nullptr) *directory = Copy(dir);
   if (base != nullptr) *base = Copy(name);
}

bool File_Exists(const char* path) { return path != nullptr && ::access(path, F_OK) == 0; }

bool File_IsDirectory(const char* path) {
   struct stat st;
   return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool File_IsSymLink(const char* path) {
   struct stat st;
   return path != nullptr && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int64_t File_GetModTime(const char* path) {
   struct stat st;
   return path != nullptr && ::stat(path, &st) == 0 ? st.st_mtime : -1;
}

int64_t File_GetSize(const char* path) {
   struct stat st;
   return path != nullptr && ::stat(path, &st) == 0 ? st.st_size : -1;
}

int64_t File_GetCapacity(const char* path) {
   char* full = File_FullPath(path);
   if (full == nullptr) {
      return -1;
   }
   struct statfs fs;
   bool ok = StatFs(full, true, fs);
   int saved = errno;
   std::free(full);
   errno = saved;
   return ok ? static_cast<int64_t>(fs.f_bsize) * static_cast<int64_t>(fs.f_blocks) : -1;
}

int64_t File_GetFreeSpace(const char* path, bool doNotClimb) {
   char* full = File_FullPath(path);
   if (full == nullptr) {
      return -1;
   }
   struct statfs fs;
   bool ok = StatFs(full, !doNotClimb, fs);
   int saved = errno;
   std::free(full);
   errno = saved;
   return ok ? static_cast<int64_t>(fs.f_bsize) * static_cast<int64_t>(fs.f_bavail) : -1;
}

int File_ListDirectory(const char* path, char*** names) {
   DIR* dir = path != nullptr ? ::opendir(path) : nullptr;
   if (dir == nullptr) {
      return -1;
   }
   std::vector<std::string> found;
   for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
         break;
      }
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
         found.emplace_back(entry->d_name);
      }
   }
   int saved = errno;
   ::closedir(dir);
   if (saved != 0) {
      errno = saved;
      return -1;
   }
   if (names != nullptr) {
      *names = static_cast<char**>(std::malloc(sizeof(char*) * (found.size() + 1)));
      for (size_t i = 0; i < found.size(); i++) {
         (*names)[i] = Copy(found[i]);
      }
   }
   return static_cast<int>(found.size());
}

int File_Unlink(const char* path) {
   int error = FileDeletion(path, true);
   if (error != 0) {
      errno = error;
      return -1;
   }
   return 0;
}

bool File_Replace(const char* oldFile, const char* newFile) {
   if (oldFile == nullptr || newFile == nullptr) {
      errno = EFAULT;
      return false;
   }
   struct stat st;
   if (::stat(oldFile, &st) == 0 && ::chmod(newFile, st.st_mode & 07777) != 0) {
      return false;
   }
   if (::rename(newFile, oldFile) != 0) {
      return false;
   }
   errno = 0;
   return true;
}

bool File_CreateDirectory(const char* path) { return path != nullptr && ::mkdir(path, 0777) == 0; }

bool File_CreateDirectoryHierarchy(const char* path, char** topmost) {
   if (topmost != nullptr) *topmost = nullptr;
   if (path == nullptr || path[0] == '\0') {
      return true;
   }
   std::string text = path;
   size_t position = 0;
   for (;;) {
      size_t slash = text.find('/', position);
      std::string prefix = slash == std::string::npos ? text : text.substr(0, slash);
      if (!prefix.empty() && !File_IsDirectory(prefix.c_str())) {
         if (!File_CreateDirectory(prefix.c_str())) {
            return false;
         }
         if (topmost != nullptr && *topmost == nullptr) *topmost = Copy(prefix);
      }
      if (slash == std::string::npos) {
         return true;
      }
      position = slash + 1;
   }
}

bool File_DeleteEmptyDirectory(const char* path) { return path != nullptr && ::rmdir(path) == 0; }

bool File_DeleteDirectoryTree(const char* path) {
   if (::access(path, F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      return true;
   }
   char** names = nullptr;
   int count = File_ListDirectory(path, &names);
   if (count < 0) {
      return false;
   }
   bool complete = true;
   for (int i = 0; i < count; i++) {
      std::string child = std::string(path) + "/" + names[i];
      std::free(names[i]);
      struct stat st;
      if (::lstat(child.c_str(), &st) != 0) {
         complete = false;
      } else if (S_ISDIR(st.st_mode)) {
         complete = File_DeleteDirectoryTree(child.c_str()) && complete;
      } else if (FileDeletion(child.c_str(), false) != 0) {
         complete = false;
      }
   }
   std::free(names);
   return ::rmdir(path) == 0 && complete;
}

int File_MakeTemp(const char* tag, char** path) {
   static std::atomic<uint32_t> counter{static_cast<uint32_t>(::getpid()) * 2654435761u};
   std::string directory;
   std::string prefix;
   if (tag != nullptr && tag[0] == '/') {
      const char* slash = std::strrchr(tag, '/');
      directory.assign(tag, slash - tag);
      prefix = slash + 1;
   } else {
      char* tmp = File_GetSafeTmpDir(true);
      if (tmp == nullptr) {
         errno = ENOENT;
         return -1;
      }
      directory = tmp;
      std::free(tmp);
      prefix = tag != nullptr ? tag : "tamsic";
   }
   for (;;) {
      uint32_t number = (counter.fetch_add(0x9e3779b9u) >> 8) | 1;  // file numbers are odd
      std::string candidate = directory + "/" + prefix + std::to_string(number);
      int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
      if (fd >= 0) {
         *path = Copy(candidate);
         return fd;
      }
      if (errno != EEXIST) {
         return -1;
      }
   }
}

bool File_Move(const char* from, const char* to, bool* renamed) {
   if (renamed != nullptr) *renamed = false;
   if (::rename(from, to) == 0) {
      if (renamed != nullptr) *renamed = true;
      errno = 0;
      return true;
   }
   if (!CopyFile(from, to)) {
      return false;
   }
   if (FileDeletion(from, false) != 0) {
      return false;
   }
   errno = 0;
   return true;
}

char* File_GetSafeTmpDir(bool) {
   std::string base;
   const char* tmpdir = std::getenv("TMPDIR");
   if (tmpdir != nullptr && IsUsableBase(tmpdir)) {
      base = tmpdir;
   } else if (IsUsableBase("/tmp")) {
      base = "/tmp";
   } else {
      return nullptr;
   }
   std::string candidate = base + "/tamsic-" + EffectiveUserName();
   return IsAcceptablePrivateDir(candidate) ? Copy(candidate) : nullptr;
}

char* Hostinfo_HostName() {
   struct utsname name;
   if (::uname(&name) != 0 || name.nodename[0] == '\0') {
      return nullptr;
   }
   return Copy(name.nodename);
}

char* UUID_GetRealHostUUID() {
   FILE* file = std::fopen("/sys/class/dmi/id/product_uuid", "r");
   if (file != nullptr) {
      char text[64] = {};
      bool read = std::fgets(text, sizeof text, file) != nullptr;
      std::fclose(file);
      std::string hex;
      for (const char* p = text; read && *p != '\0'; p++) {
         if (std::isxdigit(static_cast<unsigned char>(*p))) {
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
         }
      }
      if (hex.size() == 32 && hex.find_first_not_of(hex[0]) != std::string::npos) {
         std::string spaced;
         for (int i = 0; i < 16; i++) {
            if (i > 0) spaced += i == 8 ? '-' : ' ';
            spaced += hex.substr(i * 2, 2);
         }
         return Copy(spaced);
      }
   }
   return nullptr;
}

}  // namespace Fundix::System::BaseLib
