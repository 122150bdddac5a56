#include "fundix/main/bufferedWriterImpl.h"

#include <cstring>

namespace Fundix {

BufferedWriterImpl::BufferedWriterImpl(int32_t bufferSize, Writer* target)
    : _bufferSize(bufferSize), _target(target) {
   FUNDIX_ASSERT(bufferSize >= 0);
   FUNDIX_ASSERT(target != __null);
   _buffer.reset(new char[static_cast<size_t>(bufferSize)]);
}

void BufferedWriterImpl::Write(const char* data, int32_t length) {
   FUNDIX_ASSERT(length >= 0);
   if (length == 0) {
      return;
   }
   if (length > _bufferSize) {
      // Large blocks go straight through without a copy.
      Flush();
      _target->Write(data, length);
      return;
   }
   if (_used + length > _bufferSize) {
      Flush();
   }
   std::memcpy(_buffer.get() + _used, data, static_cast<size_t>(length));
   _used += length;
}

void BufferedWriterImpl::Flush() {
   if (_used >= 1) {
      _target->Write(_buffer.get(), _used);
      _used = 0;
   }
}

void BufferedWriterImpl::Close() {
   Flush();
   _target->Flush();
   _target->Close();
}

void CreateBufferedWriter(int32_t bufferSize, Writer* target, Ref<BufferedWriter>& out) {
   out = new BufferedWriterImpl(bufferSize, target);
}

}  // namespace Fundix
