#include "fundix/main/bufferedReaderImpl.h"

#include <algorithm>
#include <cstring>

namespace Fundix {

namespace {
constexpr int32_t kDefaultBufferSize = 1024;
}

BufferedReaderImpl::BufferedReaderImpl(Reader* source, int32_t bufferSize)
    : _source(source), _bufferSize(bufferSize < 1 ? kDefaultBufferSize : bufferSize) {
   _buffer.reset(new char[static_cast<size_t>(_bufferSize)]);
}

bool BufferedReaderImpl::Fill() {
   if (_numBufferedBytes >= 1) {
      return true;
   }
   if (_source.IsNull()) {
      return false;
   }
   int32_t got;
   do {
      got = _source->Read(_buffer.get(), _bufferSize);
   } while (got == 0);
   if (got < 0) {
      return false;
   }
   _numBufferedBytes = got;
   _position = 0;
   return true;
}

void BufferedReaderImpl::Consume(int32_t numBytes) {
   FUNDIX_ASSERT(numBytes <= _numBufferedBytes);
   _position += numBytes;
   _numBufferedBytes -= numBytes;
}

int32_t BufferedReaderImpl::Read(void* buffer, int32_t length) {
   FUNDIX_ASSERT(length >= 0);
   if (!Fill()) {
      return -1;
   }
   char* out = static_cast<char*>(buffer);
   int32_t delivered = 0;
   while (delivered < length && Fill()) {
      int32_t count = std::min(_numBufferedBytes, length - delivered);
      std::memcpy(out + delivered, _buffer.get() + _position, static_cast<size_t>(count));
      Consume(count);
      delivered += count;
   }
   return delivered;
}

bool BufferedReaderImpl::ReadLine(std::string& line) {
   line.clear();
   if (!Fill()) {
      return false;
   }
   while (Fill()) {
      const char* start = _buffer.get() + _position;
      const char* end = start + _numBufferedBytes;
      const char* stop = std::find_if(start, end, [](char c) { return c == '\n' || c == '\r'; });
      int32_t count = static_cast<int32_t>(stop - start);
      line.append(start, static_cast<size_t>(count));
      Consume(count);
      if (stop == end) {
         continue;
      }
      char terminator = *stop;
      Consume(1);
      // "\r\n" is one terminator even when the source delivers the two
      // bytes in separate reads.
      if (terminator == '\r' && Fill() && _buffer[_position] == '\n') {
         Consume(1);
      }
      return true;
   }
   // The input ended in the middle of a line.
   return true;
}

void BufferedReaderImpl::Close() {
   Ref<Reader> source;
   source.Swap(_source);
   _numBufferedBytes = 0;
   _position = 0;
   if (source) {
      source->Close();
   }
}

void CreateBufferedReader(Reader* source, int32_t bufferSize, Ref<BufferedReader>& out) {
   out = new BufferedReaderImpl(source, bufferSize);
}

}  // namespace Fundix
