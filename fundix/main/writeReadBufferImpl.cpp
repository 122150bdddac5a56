/*
 * Stores written bytes in a list of equally sized chunks and copies them out again in order.
 * Writing and reading share one position, a chunk index and an offset, so the first Read resets it
 * and ends writing for good. The total fixed by the last Write tells Read where the data stops.
 */
#include "fundix/main/writeReadBufferImpl.h"

#include <algorithm>
#include <cstring>

#include "fundix/main/exception.h"
#include "lib/misc/wipe.h"

namespace Fundix {

WriteReadBufferImpl::WriteReadBufferImpl() {
   _chunks.reserve(10);
   AddChunk();
}

WriteReadBufferImpl::~WriteReadBufferImpl() {
   for (std::unique_ptr<char[]>& chunk : _chunks) {
      // Wipes whole chunks, whatever part of them was filled.
      Wipe_Bytes(chunk.get(), kChunkSize);
   }
}

void WriteReadBufferImpl::AddChunk() { _chunks.emplace_back(new char[kChunkSize]); }

void WriteReadBufferImpl::Write(const char* data, int32_t length) {
   FUNDIX_ASSERT(length >= 0);
   if (_reading) {
      throw InvalidStateException();
   }
   while (length > 0) {
      int32_t count = std::min(length, kChunkSize - _offset);
      std::memcpy(_chunks[static_cast<size_t>(_chunkIndex)].get() + _offset, data,
                  static_cast<size_t>(count));
      _offset += count;
      data += count;
      length -= count;
      // A full chunk gets a successor at once, so the offset stays below kChunkSize and each pass
      // has room to copy. Exactly kChunkSize bytes leave index 1, offset 0.
      if (_offset == kChunkSize) {
         AddChunk();
         ++_chunkIndex;
         _offset = 0;
      }
   }
   _total = _chunkIndex * kChunkSize + _offset;
}

int32_t WriteReadBufferImpl::Read(void* buffer, int32_t length) {
   FUNDIX_ASSERT(length >= 0);
   if (!_reading) {
      _reading = true;
      _chunkIndex = 0;
      _offset = 0;
   }
   int32_t remaining = _total - _chunkIndex * kChunkSize - _offset;
   // The end gives -1 even for a length of 0; before the end, a length of 0 gives 0.
   if (remaining == 0) {
      return -1;
   }
   char* out = static_cast<char*>(buffer);
   int32_t wanted = std::min(remaining, length);
   int32_t delivered = 0;
   while (delivered < wanted) {
      int32_t count = std::min(wanted - delivered, kChunkSize - _offset);
      std::memcpy(out + delivered, _chunks[static_cast<size_t>(_chunkIndex)].get() + _offset,
                  static_cast<size_t>(count));
      delivered += count;
      _offset += count;
      if (_offset == kChunkSize) {
         ++_chunkIndex;
         _offset = 0;
      }
   }
   return delivered;
}

void WriteReadBufferImpl::Rewind() {
   if (!_reading) {
      throw InvalidStateException();
   }
   _chunkIndex = 0;
   _offset = 0;
}

void CreateWriteReadBuffer(Ref<WriteReadBuffer>& out) { out = new WriteReadBufferImpl(); }

}  // namespace Fundix
