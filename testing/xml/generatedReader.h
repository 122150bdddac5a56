// A document too large to keep, made as it is read: a head, then one piece
// repeated up to `limit` bytes, then a tail. Counts the reads and the bytes
// handed out, so a test shows how soon a parse stopped and in how many
// reads; a bound that fails to stop a parse shows as a successful one. It
// samples the heap at each read for a test that watches it. Free of gtest.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "fundix/main/object.h"
#include "fundix/main/reader.h"
#include "testing/heapPeak.h"

namespace XmlTesting {

class GeneratedReader : public virtual Fundix::Reader, public Fundix::ObjectImpl {
public:
   GeneratedReader(std::string head, std::string piece, std::string tail, size_t limit)
       : _head(std::move(head)), _piece(std::move(piece)), _tail(std::move(tail)), _limit(limit) {}

   int32_t Read(void* buffer, int32_t length) override {
      if (heap != nullptr) {
         heap->Sample();
      }
      char* out = static_cast<char*>(buffer);
      int32_t n = 0;
      for (; n < length && bytes < _limit + _tail.size(); ++n, ++bytes) {
         if (bytes < _head.size()) {
            out[n] = _head[bytes];
         } else if (bytes < _limit) {
            out[n] = _piece[(bytes - _head.size()) % _piece.size()];
         } else {
            out[n] = _tail[bytes - _limit];
         }
      }
      reads++;
      return n == 0 ? -1 : n;
   }
   void Close() override {}

   size_t bytes = 0;
   int reads = 0;
   TrevaloTesting::HeapPeak* heap = nullptr;

private:
   std::string _head, _piece, _tail;
   size_t _limit;
};

}  // namespace XmlTesting
