// An open file with positioned, unbuffered byte input and output.
#pragma once

#include <cstdint>

#include "public/fundix/common.h"

namespace Fundix::System {

class FileHandle : public virtual Object {
public:
   // Access bits, combined with OR. Further access bits of the base
   // library's file I/O are passed through unchanged.
   static constexpr int32_t OpenAccessRead = 1;
   static constexpr int32_t OpenAccessWrite = 2;

   // Open actions.
   static constexpr int32_t OpenExisting = 0;
   static constexpr int32_t OpenTruncate = 1;
   static constexpr int32_t OpenOrCreate = 2;
   static constexpr int32_t CreateNew = 3;
   static constexpr int32_t CreateOrTruncate = 4;

   // Seek origins.
   static constexpr int32_t SeekBegin = 0;
   static constexpr int32_t SeekCurrent = 1;
   static constexpr int32_t SeekEnd = 2;

   // Files it creates get mode 0600 (before the umask). Failures throw the
   // file exception of the cause with the handle's path.
   virtual void Open(int32_t action, int32_t access) = 0;
   // 0 when the file closed cleanly, 1 when close failed (errno kept); the
   // handle is closed either way.
   virtual int32_t Close() = 0;
   virtual bool IsValid() = 0;
   // Reads until count bytes are in or the file ends; returns the bytes read
   // (fewer at the end of the file, 0 when none were left). count is at
   // most 2,147,483,647.
   virtual int64_t Read(void* buffer, int64_t count) = 0;
   // Writes all count bytes; they are in the file when the call returns.
   virtual int64_t Write(const void* buffer, int64_t count) = 0;
   virtual bool Sync() = 0;
   // The new position; SystemException on failure.
   virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
   // The size of the open file; SystemException on failure.
   virtual int64_t GetSize() = 0;
   virtual bool Truncate(int64_t length) = 0;
};

}  // namespace Fundix::System
