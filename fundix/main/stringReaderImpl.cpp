/*
 * Hands out a private copy of a text piece by piece: Read advances a position and returns -1 once
 * the text is used up, and SetText starts over with a new text.
 */
#include "fundix/main/stringReaderImpl.h"

#include <algorithm>
#include <cstring>

namespace Fundix {

StringReaderImpl::StringReaderImpl(const char* data, int32_t size) {
   FUNDIX_ASSERT(size >= 0);
   _text.assign(data, static_cast<size_t>(size));
   _length = size;
}

int32_t StringReaderImpl::Read(void* buffer, int32_t length) {
   FUNDIX_ASSERT(length >= 0);
   int32_t remaining = _length - _position;
   if (remaining <= 0) {
      return -1;
   }
   // A length of 0 with text left returns 0, not the -1 of the end.
   int32_t count = std::min(remaining, length);
   std::memcpy(buffer, _text.data() + _position, static_cast<size_t>(count));
   _position += count;
   return count;
}

void StringReaderImpl::SetText(const std::string& text) {
   // Copying before the swap keeps the old text if the copy throws.
   std::string copy(text);
   _text.swap(copy);
   _length = static_cast<int32_t>(_text.size());
   _position = 0;
}

void CreateStringReader(const std::string& text, Ref<StringReader>& out) {
   out = new StringReaderImpl(text.data(), static_cast<int32_t>(text.size()));
}

void CreateStringReader(const char* data, int32_t size, Ref<StringReader>& out) {
   out = new StringReaderImpl(data, size);
}

}  // namespace Fundix
