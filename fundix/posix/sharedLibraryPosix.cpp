/*
 * Wraps the dynamic loader for one library file, or for the running program when the path is
 * empty. The constructor only settles the path, Load obtains the handle, and GetEntryPoint and
 * Unload work on that handle.
 */
#include "fundix/posix/sharedLibraryPosix.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "lib/misc/hostinfo.h"

namespace Fundix::System {

namespace {

std::string ReadSelfExePath() {
   char path[PATH_MAX];
   ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
   if (length < 0) {
      throw SystemException(0, "Readlink on /proc/self/exe failed");
   }
   // readlink adds no terminating NUL, so the string is built from the returned length.
   return std::string(path, static_cast<size_t>(length));
}

}  // namespace

SharedLibraryPosix::SharedLibraryPosix(const std::string& path) : _isSelf(path.empty()) {
   // No file object is made in this case, and GetPath answers "exe" instead.
   if (_isSelf && HostType_OSIsPureKelvo()) {
      return;
   }
   GetSystemFactory()->CreateFile(_isSelf ? ReadSelfExePath() : path, _file);
}

std::string SharedLibraryPosix::GetPath() {
   if (_file.IsNull()) {
      return "exe";
   }
   return _file->GetFullPath();
}

void SharedLibraryPosix::Load() {
   // A null name makes dlopen return a handle for the program itself.
   void* handle = ::dlopen(_isSelf ? nullptr : GetPath().c_str(), RTLD_NOW | RTLD_GLOBAL);
   if (handle == nullptr) {
      const char* error = ::dlerror();
      throw SystemException(
         0, Format2("Failed to load %1: %2", GetPath(), error != nullptr ? error : ""));
   }
   // Stored only after success, so a failed Load keeps the earlier handle.
   _handle = handle;
}

void SharedLibraryPosix::Unload() {
   if (_handle == nullptr) {
      throw NotInitializedException("Unload", "uninitialized shared library cannot be unloaded");
   }
   if (::dlclose(_handle) != 0) {
      throw SystemException(0, "dlclose failed");
   }
   _handle = nullptr;
}

void* SharedLibraryPosix::GetEntryPoint(const std::string& name) {
   // Before Load the handle is null, which glibc treats as RTLD_DEFAULT, a search of the whole
   // process.
   void* address = ::dlsym(_handle, name.c_str());
   if (address == nullptr) {
      throw NotFoundException("GetEntryPoint: entryPointName = " + name);
   }
   return address;
}

}  // namespace Fundix::System
