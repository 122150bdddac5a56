// Numbered files in one directory, handed out one after the other: D/B-1.log,
// D/B-2.log ... The roller deletes numbered files that fall outside its
// retention window, can gzip every numbered file but the newest, and can keep
// a symbolic link D/B.log pointing at the newest file.
#pragma once

#include <cstdint>

#include "fundix/main/writer.h"
#include "public/fundix/common.h"

namespace Fundix::System {

class FileRoller : public virtual Object {
public:
   // Flag bits.
   static constexpr int32_t RollCompress = 1;       // gzip numbered files but the newest
   static constexpr int32_t RollLink = 2;           // keep the link at the newest file
   static constexpr int32_t RollCleanUpInline = 4;  // tidy up on the calling thread

   // Opens the next numbered file (a new file, never an existing one or a
   // link) and hands back its descriptor, which the caller owns. The
   // directory is tidied on the calling thread first.
   virtual void RollToDescriptor(int32_t& fd) = 0;
   // The same with a writer on the new file; tidying runs on the calling
   // thread, or is handed to the thread pool when the caller is a pool
   // thread and RollCleanUpInline is clear. Then the link is moved.
   virtual void RollToWriter(Ref<Writer>& writer) = 0;
};

// The report of a compression: empty text never, a line saying how long it
// took on success, the reasons otherwise. The source stays unless the
// compressed file was completed and closed cleanly; a half-written
// destination is deleted. Neither file is opened through a symbolic link.
std::string CompressFile(const std::string& source, const std::string& destination,
                         int32_t level);

}  // namespace Fundix::System
