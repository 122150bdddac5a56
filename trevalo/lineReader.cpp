#include "trevalo/lineReader.h"

#include <unistd.h>

#include <cerrno>

#include "fundix/system/fileIOException.h"

namespace Trevalo {

LineReader::LineReader(int fd, const std::string& path, size_t maxLineBytes, uint64_t maxFileBytes)
    : _fd(fd), _path(path), _maxLineBytes(maxLineBytes), _maxFileBytes(maxFileBytes) {}

bool LineReader::Next(std::string& line, bool& cut) {
   line.clear();
   cut = false;
   bool started = false;
   for (;;) {
      if (_next == _end && !Fill()) {
         return started && !_passedFileLimit;
      }
      char c = _buffer[_next++];
      LineBreaks::Byte kind = _breaks.Take(c);
      if (kind == LineBreaks::Byte::Skipped) {
         continue;
      }
      if (kind == LineBreaks::Byte::LineEnd) {
         return true;
      }
      started = true;
      if (line.size() < _maxLineBytes) {
         line += c;
      } else {
         cut = true;
      }
   }
}

bool LineReader::Fill() {
   if (_passedFileLimit) {
      return false;
   }
   // One byte past the bound tells a file that is too long from one that
   // just fits.
   const uint64_t room = _maxFileBytes - _read;
   const size_t wanted = room < sizeof _buffer ? static_cast<size_t>(room) + 1 : sizeof _buffer;
   for (;;) {
      ssize_t n = ::read(_fd, _buffer, wanted);
      if (n > 0) {
         if (static_cast<uint64_t>(n) > room) {
            _passedFileLimit = true;
            return false;
         }
         _read += static_cast<uint64_t>(n);
         _next = 0;
         _end = static_cast<size_t>(n);
         return true;
      }
      if (n == 0) {
         return false;
      }
      if (errno != EINTR) {
         Fundix::System::ThrowFileIOExceptionForErrno(_path, errno);
      }
   }
}

}  // namespace Trevalo
