// Unbuffered byte input from a file, and from standard input.
#pragma once

#include <string>

#include "fundix/main/lockableImpl.h"
#include "fundix/main/reader.h"

namespace Fundix::System {

// Its object mutex is for callers that share the reader; the reader itself
// never takes it.
class FileReaderPosix : public Reader, public LockableObjectImpl {
public:
   FileReaderPosix() = default;
   ~FileReaderPosix() override;

   // Closes a descriptor that is still open and opens path read-only; open
   // failures throw the file exception of the errno.
   void Open(const std::string& path);

   // One read: the bytes read, -1 at the end of the input, 0 when a signal
   // interrupted it (read again).
   int32_t Read(void* buffer, int32_t length) override;
   void Close() override;

protected:
   FileReaderPosix(int32_t fd, const std::string& path) : _path(path), _fd(fd) {}

   std::string _path;
   int32_t _fd = -1;
};

// Reads standard input as it comes, without touching terminal modes.
class ConsoleReaderPosix : public FileReaderPosix {
public:
   ConsoleReaderPosix() : FileReaderPosix(0, std::string()) {}
   ~ConsoleReaderPosix() override;

   // Detaches from standard input without closing it.
   void Close() override;
};

}  // namespace Fundix::System
