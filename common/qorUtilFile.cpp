#include "common/qorUtilFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/qorUtilInternal.h"
#include "fundix/main/stringUtil.h"
#include "idlex/core/types.h"
#include "lib/file/file.h"
#include "lib/misc/mallocOwner.h"
#include "lib/misc/util.h"

using QorUtilInternal::Logger;

namespace {

struct FileCloser {
   void operator()(FILE* file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<FILE, FileCloser>;

void LogReadError(const char* format, const char* path) {
   Fundix::Service::Log1(Logger(), Fundix::Service::Level::Error, format, path);
}

// The size of the open file, found by seeking to its end and back; -1 when
// a seek fails.
long FileSize(FILE* file) {
   if (std::ftell(file) < 0 || std::fseek(file, 0, SEEK_END) != 0) {
      return -1;
   }
   long size = std::ftell(file);
   if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
      return -1;
   }
   return size;
}

bool IsAbsolute(const std::string& path) { return Util_IsAbsolutePath(path.c_str()); }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

char* QorUtil_ReadFile(const char* path) {
   FileOwner file(std::fopen(path, "rb"));
   if (!file) {
      LogReadError("[QorUtil_ReadFile] Failed: cannot open file: %1", path);
      std::perror("");
      return nullptr;
   }
   // A directory opens, but cannot be read, and its end may lie at any
   // offset: it fails as a read would, before any size is believed.
   struct stat status;
   if (fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
      LogReadError("[QorUtil_ReadFile] Failed: error reading file: %1", path);
      errno = EISDIR;
      std::perror("");
      return nullptr;
   }
   const long size = FileSize(file.get());
   MallocOwner<char> buffer;
   if (size == 0) {
      Fundix::Service::Log1(Logger(), Fundix::Service::Level::Error,
                            "[QorUtil_ReadFile] Invalid file size: %1", static_cast<uint64_t>(size));
   } else if (size > 0) {
      const size_t n = static_cast<size_t>(size);
      // calloc: should the file shrink while it is read, the bytes it no
      // longer has read as NULs.
      buffer.reset(static_cast<char*>(std::calloc(n + 1, 1)));
      size_t got = 0;
      while (buffer) {
         size_t read = std::fread(buffer.get() + got, 1, n - got, file.get());
         if (std::ferror(file.get())) {
            // A read error fails the whole read, never a short success.
            LogReadError("[QorUtil_ReadFile] Failed: error reading file: %1", path);
            break;
         }
         if (read == 0) {
            buffer.get()[n] = '\0';
            return buffer.release();
         }
         got += read;
      }
   }
   std::perror("");
   return nullptr;
}

bool QorUtil_IsTemplateConfigPath(const std::string& path) {
   return Fundix::EndsWith(path, ".nuskel");
}

bool QorUtil_IsRootDirectory(const std::string& path) { return path == "/"; }

bool QorUtil_IsTopLevelDirectory(const std::string& path) {
   if (!IsAbsolute(path) || path == "/") {
      return false;
   }
   std::string rest = path.substr(1);
   if (rest.back() == '/') {
      rest.pop_back();
   }
   return rest.find('/') == std::string::npos;
}

namespace {

// The checks both creations start with: false for a path that names no
// directory level (empty, relative, a final "/"); true with result set when
// something exists at the path already.
bool PathSettled(const std::string& path, bool* existed, bool& result) {
   if (existed != nullptr) {
      *existed = false;
   }
   if (path.empty() || !IsAbsolute(path) || (path.size() > 1 && path.back() == '/')) {
      result = false;
      return true;
   }
   if (File_Exists(path.c_str())) {
      if (existed != nullptr) {
         *existed = true;
      }
      result = File_IsDirectory(path.c_str());
      return true;
   }
   return false;
}

}  // namespace

bool QorUtil_CreateDirectory(const std::string& path, bool* existed) {
   bool result = false;
   if (PathSettled(path, existed, result)) {
      return result;
   }
   if (!QorUtil_IsTopLevelDirectory(path)) {
      const std::string parent = path.substr(0, path.rfind('/'));
      if (!File_IsDirectory(parent.c_str())) {
         return false;
      }
   }
   if (File_CreateDirectory(path.c_str())) {
      if (existed != nullptr) {
         *existed = false;
      }
      return true;
   }
   // Someone else may have made it between the test and the creation.
   if (File_IsDirectory(path.c_str())) {
      if (existed != nullptr) {
         *existed = true;
      }
      return true;
   }
   return false;
}

bool QorUtil_CreateDirectoryHierarchy(const std::string& path, bool* existed) {
   bool result = false;
   if (PathSettled(path, existed, result)) {
      return result;
   }
   for (size_t slash = path.find('/', 1); slash != std::string::npos;
        slash = path.find('/', slash + 1)) {
      if (!QorUtil_CreateDirectory(path.substr(0, slash))) {
         return false;
      }
   }
   return QorUtil_CreateDirectory(path, existed);
}

bool QorUtil_IsAbsolutePath(const std::string& path, const std::string& osType) {
   if (path.empty()) {
      return false;
   }
   if (QorUtil_CompareNoCase(osType, "tarux-x86") == 0 ||
       QorUtil_CompareNoCase(osType, "linux-x86") == 0) {
      return path[0] == '/';
   }
   if (QorUtil_CompareNoCase(osType, "win32-x86") == 0) {
      if (path.size() > 2 && IsAsciiLetter(path[0]) && path[1] == ':' &&
          (path[2] == '\\' || path[2] == '/')) {
         return true;
      }
      return path.size() > 1 &&
             ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'));
   }
   Fundix::Service::Log1(Logger(), Fundix::Service::Level::Error,
                         "[QorUtil_IsAbsolutePath] Unknown OsType: %1", osType);
   return false;
}

int32_t QorUtil_CompareNoCase(const std::string& a, const std::string& b) {
   const size_t shorter = std::min(a.size(), b.size());
   for (size_t i = 0; i < shorter; ++i) {
      const int left = std::toupper(static_cast<unsigned char>(a[i]));
      const int right = std::toupper(static_cast<unsigned char>(b[i]));
      if (left != right) {
         return left < right ? -1 : 1;
      }
   }
   if (a.size() == b.size()) {
      return 0;
   }
   return a.size() < b.size() ? -1 : 1;
}

void CheckForRelativeFilePath(const std::string& path) {
   std::vector<std::string> parts;
   Fundix::Tokenize(path, "/", parts);
   int64_t depth = 0;
   for (const std::string& part : parts) {
      if (part == "..") {
         if (depth == 0) {
            Fundix::Service::Log1(Logger(), Fundix::Service::Level::Error,
                                  "[CheckForRelativeFilePath] Invalid use of '..' in path %1",
                                  path);
            throw Morvik::Fault::InvalidArgument::Exception(
                Morvik::Optional<Morvik::PropertyPath>(Morvik::PropertyPath("path")));
         }
         --depth;
      } else if (part != ".") {
         ++depth;
      }
   }
}
