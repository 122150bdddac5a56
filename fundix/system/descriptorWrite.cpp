/*
 * Loops over write until the whole buffer is out, turning failures into file exceptions that name
 * the path.
 */
#include "fundix/system/descriptorWrite.h"

#include <unistd.h>

#include <cerrno>

#include "fundix/system/fileIOException.h"

namespace Fundix::System {

void WriteAllToDescriptor(int fd, const char* data, int32_t length, const std::string& path) {
   int32_t done = 0;
   while (done < length) {
      ssize_t n = ::write(fd, data + done, length - done);
      if (n > 0) {
         done += static_cast<int32_t>(n);
      } else if (n == 0) {
         // A write that returns 0 sets no errno, so the code is given here; trying again might
         // never end.
         ThrowFileIOExceptionForErrno(path, ENOSPC);
      } else if (errno != EINTR) {
         ThrowFileIOExceptionForErrno(path, errno);
      }
   }
}

}  // namespace Fundix::System
