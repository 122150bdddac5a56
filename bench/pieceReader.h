// A response body for the readers' benchmarks: hands out a text the
// benchmark keeps (no copy, so making one costs nothing in the timed loop),
// at most `piece` bytes a read as a connection would, and -1 at the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fundix/main/object.h"
#include "fundix/main/reader.h"

namespace TrevaloBench {

class PieceReader : public virtual Fundix::Reader, public Fundix::ObjectImpl {
public:
   explicit PieceReader(const std::string& text, size_t piece = SIZE_MAX)
      : _text(text), _piece(piece) {}

   int32_t Read(void* buffer, int32_t length) override {
      if (_offset == _text.size()) {
         return -1;
      }
      size_t count = std::min({_text.size() - _offset, static_cast<size_t>(length), _piece});
      std::memcpy(buffer, _text.data() + _offset, count);
      _offset += count;
      return static_cast<int32_t>(count);
   }
   void Close() override {}

private:
   const std::string& _text;
   const size_t _piece;
   size_t _offset = 0;
};

}  // namespace TrevaloBench
