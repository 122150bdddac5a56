#pragma once

#include <memory>
#include <vector>

#include "fundix/main/object.h"
#include "fundix/main/writeReadBuffer.h"

namespace Fundix {

// Grows in 1024-byte chunks and never moves written bytes.
class WriteReadBufferImpl : public WriteReadBuffer, public ObjectImpl {
public:
   static constexpr int32_t kChunkSize = 1024;

   WriteReadBufferImpl();
   // Wipes every chunk: a request body may carry a password.
   ~WriteReadBufferImpl() override;

   // Throws InvalidStateException once reading has begun.
   void Write(const char* data, int32_t length) override;
   void Close() override {}
   void Flush() override {}

   // The first Read ends the writing.
   int32_t Read(void* buffer, int32_t length) override;

   int32_t GetSize() const override { return _total; }
   // Throws InvalidStateException before reading has begun.
   void Rewind() override;

private:
   void AddChunk();

   bool _reading = false;
   int32_t _chunkIndex = 0;
   int32_t _offset = 0;
   int32_t _total = 0;
   std::vector<std::unique_ptr<char[]>> _chunks;
};

}  // namespace Fundix
