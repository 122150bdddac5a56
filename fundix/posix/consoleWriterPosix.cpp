/*
 * Sends a whole buffer to standard output or standard error, repeating the system call until no
 * byte is left or an error is thrown.
 */
#include "fundix/posix/consoleWriterPosix.h"

#include <unistd.h>

#include <cerrno>

#include "fundix/system/systemException.h"

namespace Fundix::System {

namespace {

void WriteAll(int fd, const char* data, int32_t length) {
   while (length > 0) {
      ssize_t n = ::write(fd, data, static_cast<size_t>(length));
      if (n == -1) {
         ThrowLastError();
      }
      if (n == 0) {
         ThrowSystemException(EIO);  // no progress: do not spin
      }
      // A pipe may take only part: of 10 bytes, 4 written leave 6 to send.
      data += n;
      length -= static_cast<int32_t>(n);
   }
}

}  // namespace

void ConsoleWriterPosix::Write(const char* data, int32_t length) {
   WriteAll(STDOUT_FILENO, data, length);
}

void ErrorWriterPosix::Write(const char* data, int32_t length) {
   WriteAll(STDERR_FILENO, data, length);
}

}  // namespace Fundix::System
