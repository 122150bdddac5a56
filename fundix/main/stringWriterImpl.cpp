#include "fundix/main/stringWriterImpl.h"

namespace Fundix {

void StringWriterImpl::Write(const char* data, int32_t length) {
   FUNDIX_ASSERT(length >= 0);
   _text.append(data, static_cast<size_t>(length));
}

void StringWriterImpl::Clear() {
   // Swapping with an empty string gives the memory back; clear() would not.
   std::string().swap(_text);
}

void StringWriterImpl::Reserve(int32_t capacity) {
   if (capacity > 0) {
      _text.reserve(static_cast<size_t>(capacity));
   }
}

void CreateStringWriter(Ref<StringWriter>& out) { out = new StringWriterImpl(); }

}  // namespace Fundix
