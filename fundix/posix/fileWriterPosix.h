// Unbuffered byte output to a file: every Write is in the system's hands
// when it returns.
#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/main/writer.h"

namespace Fundix::System {

class FileWriterPosix : public Writer, public ObjectImpl {
public:
   FileWriterPosix() = default;
   ~FileWriterPosix() override;

   // Creates the file when missing with the permissions of mode, an octal
   // text (empty: 0644; the umask applies), and appends to it or empties it.
   // InvalidArgumentException for a mode without octal digits; open
   // failures throw the file exception of the errno. extraFlags are added to
   // the open flags (O_EXCL | O_NOFOLLOW for a file that must be new).
   void Open(const std::string& path, const std::string& mode, bool append, int extraFlags = 0);

   void Write(const char* data, int32_t length) override;
   void Close() override;
   // fsync; descriptors that cannot be synchronised (pipes, read-only file
   // systems) are left as they are.
   void Flush() override;

private:
   std::string _path;
   int32_t _fd = -1;
};

}  // namespace Fundix::System
