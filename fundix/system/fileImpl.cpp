/*
 * Implements the file object as a full path on which each query goes to the file system afresh.
 * The constructor makes the path absolute, and the methods pass it to the base library or to
 * system calls. Only the directory name and the base name are cached; SplitPath fills both and
 * Rename clears them. Some failures are returned as false or -1, others are thrown.
 */
#include "fundix/system/fileImpl.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "fundix/main/exception.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/systemHelpers.h"
#include "lib/file/file.h"
#include "lib/misc/mallocOwner.h"
#include "lib/misc/util.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::System {

FileImpl::FileImpl(const std::string& path) : _givenPath(path) {
   if (!path.empty() && path[0] == '/') {
      _fullPath = path;
      return;
   }
   // Ties a relative path to the working directory of this moment: "a/b.txt" made in "/w" stays
   // "/w/a/b.txt" after a later chdir. Without a working directory the path is kept as given.
   MallocOwner<char> cwd(File_Cwd(nullptr));
   _fullPath = cwd ? std::string(cwd.get()) + "/" + path : path;
}

bool FileImpl::Exists() { return File_Exists(_fullPath.c_str()); }

bool FileImpl::IsDirectory() { return File_IsDirectory(_fullPath.c_str()); }

bool FileImpl::IsSymLink() { return File_IsSymLink(_fullPath.c_str()); }

int64_t FileImpl::GetSize() { return File_GetSize(_fullPath.c_str()); }

DateTime FileImpl::GetModificationTime() {
   int64_t seconds = File_GetModTime(_fullPath.c_str());
   // A negative time counts as 0, the epoch; seconds become microseconds.
   return DateTime((seconds < 0 ? 0 : seconds) * 1000000, true);
}

std::string FileImpl::GetOwnerName() {
   struct stat st;
   if (::stat(_fullPath.c_str(), &st) != 0) {
      ThrowFileIOExceptionForErrno(_fullPath, errno);
   }
   long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
   // sysconf may give -1 when there is no fixed limit, hence the fallback size.
   std::string buffer(size > 0 ? size : 1024, '\0');
   struct passwd record;
   struct passwd* found = nullptr;
   if (::getpwuid_r(st.st_uid, &record, buffer.data(), buffer.size(), &found) == 0 &&
       found != nullptr) {
      return found->pw_name;
   }
   // A user id without an account record is reported as its decimal number.
   return std::to_string(st.st_uid);
}

bool FileImpl::Delete() {
   if (IsDirectory()) {
      throw InvalidArgumentException();
   }
   return File_Unlink(_fullPath.c_str()) == 0;
}

bool FileImpl::IsAbsolute() { return Util_IsAbsolutePath(_givenPath.c_str()); }

std::string FileImpl::GetCanonicalPath() { return System::GetCanonicalPath(_fullPath); }

void FileImpl::SplitPath() {
   char* directory = nullptr;
   char* base = nullptr;
   File_GetPathName(_fullPath.c_str(), &directory, &base);
   // The owners free both strings on return, after they have been copied into the caches.
   MallocOwner<char> ownedDirectory(directory);
   MallocOwner<char> ownedBase(base);
   _directoryName = directory != nullptr ? directory : "";
   _name = base != nullptr ? base : "";
}

std::string FileImpl::GetName() {
   // Empty means not split yet, so a path with an empty name, such as "/w/d/", is split again on
   // each call.
   if (_name.empty()) {
      SplitPath();
   }
   return _name;
}

std::string FileImpl::GetDirectoryName() {
   if (_directoryName.empty()) {
      SplitPath();
   }
   return _directoryName;
}

std::string FileImpl::GetExtension() {
   if (IsDirectory()) {
      return std::string();
   }
   size_t slash = _fullPath.rfind('/');
   size_t dot = _fullPath.rfind('.');
   // A last dot before the last slash belongs to a directory: "/w/dir.d/file" has no extension.
   if (slash == std::string::npos || dot == std::string::npos || dot < slash) {
      return std::string();
   }
   return _fullPath.substr(dot + 1);
}

void FileImpl::List(std::deque<Ref<File>>& out) {
   if (!IsDirectory()) {
      return;
   }
   // The base library's array and its names, freed on every way out.
   char** names = nullptr;
   int count = File_ListDirectory(_fullPath.c_str(), &names);
   // Captures by reference, so it frees what the listing returned. With a count of -1 the loop
   // does not run.
   ScopeGuard freeNames([&names, &count] {
      for (int i = 0; i < count; i++) std::free(names[i]);
      std::free(names);
   });
   if (count <= 0) {
      return;
   }
   std::string prefix = _fullPath;
   // Avoids a doubled slash below the root: "/" and "bin" give "/bin".
   if (prefix.empty() || prefix.back() != '/') {
      prefix += '/';
   }
   // Builds the objects in a local queue first, so an exception while creating them leaves the
   // caller's queue unchanged.
   std::deque<Ref<File>> entries;
   for (int i = 0; i < count; i++) {
      entries.push_back(new FileImpl(prefix + names[i]));
   }
   for (Ref<File>& entry : entries) {
      out.push_back(std::move(entry));
   }
}

bool FileImpl::CreateDirectory(bool recursive) {
   if (recursive) {
      return File_CreateDirectoryHierarchy(_fullPath.c_str(), nullptr);
   }
   return File_CreateDirectory(_fullPath.c_str());
}

bool FileImpl::CreatePrivateDirectory() { return ::mkdir(_fullPath.c_str(), 0700) == 0; }

bool FileImpl::DeleteEmptyDirectory() {
   if (!IsDirectory()) {
      throw InvalidArgumentException();
   }
   return File_DeleteEmptyDirectory(_fullPath.c_str());
}

bool FileImpl::DeleteDirectoryTree() {
   if (!IsDirectory()) {
      throw InvalidArgumentException();
   }
   return File_DeleteDirectoryTree(_fullPath.c_str());
}

void FileImpl::GetChild(const std::string& name, Ref<File>& out) {
   out = new FileImpl(_fullPath + "/" + name);
}

void FileImpl::CreateTempFile(Ref<File>& out) {
   char* path = nullptr;
   // The full path serves as the beginning of the new file's name. The file stays on disk; its
   // descriptor is closed because only the path is handed on.
   int fd = File_MakeTemp(_fullPath.c_str(), &path);
   if (fd == -1) {
      ThrowLastError();
   }
   MallocOwner<char> owned(path);
   ::close(fd);
   GetSystemFactory()->CreateFile(path, out);
}

bool FileImpl::Rename(const std::string& newPath) {
   if (!File_Move(_fullPath.c_str(), newPath.c_str(), nullptr)) {
      return false;
   }
   // Once the move succeeded the object follows the file. The name caches are cleared because they
   // still describe the old path.
   MallocOwner<char> full(File_FullPath(newPath.c_str()));
   _fullPath = full ? full.get() : newPath;
   _directoryName.clear();
   _name.clear();
   return true;
}

bool FileImpl::CreateSymLink(const std::string& linkPath, bool replace) {
   if (::symlink(_fullPath.c_str(), linkPath.c_str()) == 0) {
      return true;
   }
   // Only an occupied link path leads to a second attempt, and only with replace set; otherwise
   // what is there stays.
   if (errno != EEXIST || !replace) {
      return false;
   }
   ::unlink(linkPath.c_str());
   return ::symlink(_fullPath.c_str(), linkPath.c_str()) == 0;
}

int64_t FileImpl::GetCapacity() {
   int64_t bytes = File_GetCapacity(_fullPath.c_str());
   if (bytes == -1) {
      ThrowLastError();
   }
   return bytes;
}

int64_t FileImpl::GetFreeSpace() {
   int64_t bytes = File_GetFreeSpace(_fullPath.c_str(), false);
   if (bytes == -1) {
      ThrowLastError();
   }
   return bytes;
}

}  // namespace Fundix::System
