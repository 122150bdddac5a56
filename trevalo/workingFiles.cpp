#include "trevalo/workingFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fundix/main/exception.h"
#include "fundix/system/fileIOException.h"
#include "trevalo/lineReader.h"

namespace Trevalo {

namespace {

[[noreturn]] void Refuse(const std::string& what, const std::string& path, const std::string& why) {
   throw Fundix::Exception("Refusing the " + what + " " + path + ": " + why + ".");
}

}  // namespace

bool OpenWorkingFile(const std::string& path, const std::string& what,
                     Fundix::System::ScopedHandle& handle) {
   // O_NONBLOCK: a pipe at the name must not block the run.
   int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   if (fd == -1) {
      int error = errno;
      if (error == ENOENT) {
         return false;
      }
      if (error == ELOOP) {
         Refuse(what, path, "it is a link, not a regular file");
      }
      // A socket at the name.
      if (error == ENXIO) {
         Refuse(what, path, "it is not a regular file");
      }
      Fundix::System::ThrowFileIOExceptionForErrno(path, error);
   }
   Fundix::System::ScopedHandle opened(fd, [](int32_t descriptor) { ::close(descriptor); });
   struct stat st;
   if (::fstat(fd, &st) != 0) {
      Fundix::System::ThrowFileIOExceptionForErrno(path, errno);
   }
   if (!S_ISREG(st.st_mode)) {
      Refuse(what, path, "it is not a regular file");
   }
   handle = std::move(opened);
   return true;
}

bool ReadWorkingFile(const std::string& path, const std::string& what,
                     const WorkingFileLimits& limits,
                     const std::function<void(const std::string&)>& take) {
   Fundix::System::ScopedHandle handle;
   if (!OpenWorkingFile(path, what, handle)) {
      return false;
   }
   LineReader reader(handle.GetHandle(), path, limits.maxLineBytes, limits.maxBytes);
   std::string line;
   bool cut = false;
   while (reader.Next(line, cut)) {
      if (cut) {
         Refuse(what, path,
                "a line of it is longer than " + std::to_string(limits.maxLineBytes) + " bytes");
      }
      take(line);
   }
   if (reader.PassedFileLimit()) {
      Refuse(what, path, "it is longer than " + std::to_string(limits.maxBytes) + " bytes");
   }
   return true;
}

}  // namespace Trevalo
