// The process's working directory and the null-device test of standard
// output.
#include <sys/stat.h>
#include <unistd.h>

#include "fundix/system/defaultPaths.h"
#include "fundix/system/systemException.h"

namespace Fundix::System {

std::string GetCurrentDirectory() {
   char buffer[4096];
   if (::getcwd(buffer, sizeof buffer) == nullptr) {
      ThrowLastError();
   }
   return buffer;
}

void SetCurrentDirectory(const std::string& path) {
   if (::chdir(path.c_str()) != 0) {
      ThrowLastError();
   }
}

bool IsStdoutDevNull() {
   struct stat devNull;
   struct stat output;
   if (::stat("/dev/null", &devNull) != 0 || ::fstat(STDOUT_FILENO, &output) != 0) {
      return false;
   }
   // The device counts too: an inode number alone may also be a pipe's or a
   // file's on another file system.
   return devNull.st_dev == output.st_dev && devNull.st_ino == output.st_ino;
}

}  // namespace Fundix::System
