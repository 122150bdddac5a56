/*
 * Reads bytes straight from a descriptor, with -1 in _fd meaning that none is held. Open replaces
 * the current descriptor, Read passes on what a single system call gives, and the console variant
 * only forgets its descriptor, so standard input stays open for the rest of the process.
 */
#include "fundix/posix/fileReaderPosix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fundix/system/fileIOException.h"

namespace Fundix::System {

FileReaderPosix::~FileReaderPosix() { FileReaderPosix::Close(); }

void FileReaderPosix::Open(const std::string& path) {
   Close();
   // Kept for the exceptions that Open and later reads throw.
   _path = path;
   int fd = ::open(path.c_str(), O_RDONLY);
   if (fd == -1) {
      ThrowFileIOExceptionForErrno(_path, errno);
   }
   _fd = fd;
}

int32_t FileReaderPosix::Read(void* buffer, int32_t length) {
   if (length <= 0) {
      return 0;  // nothing asked for is not the end of the input
   }
   ssize_t n = ::read(_fd, buffer, static_cast<size_t>(length));
   if (n > 0) {
      return static_cast<int32_t>(n);
   }
   if (n == 0) {
      return -1;
   }
   if (errno == EINTR) {
      return 0;
   }
   ThrowFileIOExceptionForErrno(_path, errno);
}

void FileReaderPosix::Close() {
   if (_fd != -1) {
      ::close(_fd);
      _fd = -1;
   }
}

// The base destructor then finds nothing to close.
ConsoleReaderPosix::~ConsoleReaderPosix() { ConsoleReaderPosix::Close(); }

void ConsoleReaderPosix::Close() { _fd = -1; }

}  // namespace Fundix::System
