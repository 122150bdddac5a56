/*
 * Writes bytes to a file through a single descriptor, where -1 means closed. Open parses the
 * permissions, drops a file opened before and stores the new descriptor; Write, Flush and Close
 * then work on it. The path is kept for error messages.
 */
#include "fundix/posix/fileWriterPosix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/descriptorWrite.h"
#include "fundix/system/fileIOException.h"

namespace Fundix::System {

namespace {

// Leading blanks are skipped and the octal digits up to the first other
// character make the mode; false when there is no digit at all.
bool ParseOctalMode(const std::string& text, mode_t& mode) {
   size_t i = 0;
   while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
   size_t start = i;
   unsigned value = 0;
   for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; i++) {
      // Each digit adds three bits: "640" gives 6, then 52, then 416, which is octal 640.
      value = (value << 3) | static_cast<unsigned>(text[i] - '0');
   }
   if (i == start) {
      return false;
   }
   // Keeps the nine permission bits and the three special bits above them; higher digits are
   // dropped.
   mode = static_cast<mode_t>(value & 07777);
   return true;
}

}  // namespace

FileWriterPosix::~FileWriterPosix() { Close(); }

void FileWriterPosix::Open(const std::string& path, const std::string& mode, bool append,
                           int extraFlags) {
   mode_t permissions = 0644;
   // The mode is checked before Close, so a bad one leaves the file opened earlier in use.
   if (!mode.empty() && !ParseOctalMode(mode, permissions)) {
      throw InvalidArgumentException(
         Format1("Failed to parse log file mode '%1' (must contain only octal digits)", mode));
   }
   Close();
   _path = path;
   int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | extraFlags;
   int fd = ::open(path.c_str(), flags, permissions);
   if (fd == -1) {
      ThrowFileIOExceptionForErrno(_path, errno);
   }
   _fd = fd;
}

void FileWriterPosix::Write(const char* data, int32_t length) {
   WriteAllToDescriptor(_fd, data, length, _path);
}

void FileWriterPosix::Close() {
   if (_fd != -1) {
      ::close(_fd);
      // Makes a second Close, such as the destructor's, do nothing.
      _fd = -1;
   }
}

void FileWriterPosix::Flush() {
   if (_fd == -1) {
      return;
   }
   while (::fsync(_fd) != 0) {
      if (errno == EINVAL || errno == EROFS) {
         return;
      }
      if (errno != EINTR) {
         ThrowFileIOExceptionForErrno(_path, errno);
      }
   }
}

}  // namespace Fundix::System
