#include "fundix/main/ringBufferWriterImpl.h"

#include <cstring>

#include "fundix/main/exception.h"

namespace Fundix {

namespace {
// Ten stars and three NULs.
constexpr char kMarker[RingBufferWriterImpl::kMarkerSize] = {'*', '*', '*', '*', '*', '*', '*',
                                                             '*', '*', '*', 0,   0,   0};
}  // namespace

RingBufferWriterImpl::RingBufferWriterImpl(int32_t capacity) : _capacity(capacity) {
   FUNDIX_ASSERT(capacity >= 0);
   _buffer.reset(new char[static_cast<size_t>(capacity) + kMarkerSize]());
}

void RingBufferWriterImpl::Write(const char* data, int32_t length) {
   FUNDIX_ASSERT(length >= 0);
   if (length > _capacity) {
      throw NotSupportedException();
   }
   char* buffer = _buffer.get();
   if (_position + length > _capacity) {
      int32_t head = _capacity - _position;
      std::memcpy(buffer + _position, data, static_cast<size_t>(head));
      // The zeroed tail ends the oldest part for readers of the buffer.
      std::memset(buffer + _capacity, 0, kMarkerSize);
      _position = 0;
      data += head;
      length -= head;
   }
   if (length > 0) {
      std::memcpy(buffer + _position, data, static_cast<size_t>(length));
      _position += length;
   }
   // The marker separates the newest bytes (before it) from the oldest ones.
   std::memcpy(buffer + _position, kMarker, kMarkerSize);
}

void CreateRingBufferWriter(int32_t capacity, Ref<RingBufferWriter>& out) {
   out = new RingBufferWriterImpl(capacity);
}

RingStringWriter::RingStringWriter(int32_t capacity)
    : RingBufferWriterImpl(capacity), _stringCapacity(capacity) {}

std::string RingStringWriter::ToString() const {
   const char* buffer = _buffer.get();
   std::string text;
   if (_position < _stringCapacity) {
      // The oldest part runs from behind the marker to the first NUL; the
      // buffer's zeroed tail guarantees one before its end.
      const char* oldest = buffer + _position + kMarkerSize;
      const char* limit = buffer + _stringCapacity + kMarkerSize;
      const void* nul = std::memchr(oldest, 0, static_cast<size_t>(limit - oldest));
      const char* oldestEnd = nul != nullptr ? static_cast<const char*>(nul) : limit;
      text.reserve(static_cast<size_t>(oldestEnd - oldest) + static_cast<size_t>(_position));
      text.append(oldest, static_cast<size_t>(oldestEnd - oldest));
   }
   text.append(buffer, static_cast<size_t>(_position));
   return text;
}

void CreateRingStringWriter(int32_t capacity, Ref<RingStringWriter>& out) {
   out = new RingStringWriter(capacity);
}

}  // namespace Fundix
