#include "trevalo/agentFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/system/fileIOException.h"
#include "fundix/system/scopedHandle.h"

namespace Trevalo {

namespace {

void CheckAgentFile(const char* path) {
   // O_NONBLOCK: a pipe at the name must not block the run.
   int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   if (fd == -1) {
      int error = errno;
      if (error == ENOENT) {
         throw Fundix::Exception(std::string("The check agent file ") + path +
                                 " is missing from the working folder.");
      }
      if (error == ELOOP) {
         throw Fundix::Exception(std::string("Refusing the check agent file ") + path +
                                 ": it is a link, not a regular file.");
      }
      Fundix::System::ThrowFileIOExceptionForErrno(path, error);
   }
   Fundix::System::ScopedHandle handle(fd, [](int32_t descriptor) { ::close(descriptor); });
   struct stat st;
   if (::fstat(fd, &st) != 0) {
      Fundix::System::ThrowFileIOExceptionForErrno(path, errno);
   }
   if (!S_ISREG(st.st_mode)) {
      throw Fundix::Exception(std::string("Refusing the check agent file ") + path +
                              ": it is not a regular file.");
   }
}

}  // namespace

void CheckAgentFiles() {
   CheckAgentFile(kLocalAgent);
   CheckAgentFile(kLocalSignature);
}

}  // namespace Trevalo
