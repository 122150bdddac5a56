// The file handle over the base library's open-file record.
#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/system/fileHandle.h"
#include "lib/file/fileIO.h"

namespace Fundix::System {

class FileHandleImpl : public FileHandle, public ObjectImpl {
public:
   explicit FileHandleImpl(const std::string& path);
   // Closes a file that is still open: callers may drop the handle without
   // Close once their bytes are written.
   ~FileHandleImpl() override;

   void Open(int32_t action, int32_t access) override;
   int32_t Close() override;
   bool IsValid() override;
   int64_t Read(void* buffer, int64_t count) override;
   int64_t Write(const void* buffer, int64_t count) override;
   bool Sync() override;
   int64_t Seek(int64_t offset, int32_t origin) override;
   int64_t GetSize() override;
   bool Truncate(int64_t length) override;

private:
   FileIODescriptor _descriptor;
   std::string _path;
};

}  // namespace Fundix::System
