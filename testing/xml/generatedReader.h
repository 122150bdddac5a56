// A document too large to keep, made as it is read: a head, then one piece
// repeated up to `limit` bytes, then a tail, at most `most` bytes a read.
// Counts the reads and the bytes handed out, so a test shows how soon a
// parse stopped and in how many reads; a bound that fails to stop a parse
// shows as a successful one. It samples the heap at each read for a test
// that watches it. Numbered, each run of '#' in the piece reads as the
// piece's number in hex (the first piece is 0): pieces of one length that
// differ, for distinct names. Free of gtest.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fundix/main/object.h"
#include "fundix/main/reader.h"
#include "testing/heapPeak.h"

namespace XmlTesting {

class GeneratedReader : public virtual Fundix::Reader, public Fundix::ObjectImpl {
public:
   GeneratedReader(std::string head, std::string piece, std::string tail, size_t limit)
       : _head(std::move(head)),
         _piece(std::move(piece)),
         _tail(std::move(tail)),
         _limit(limit),
         _digit(_piece.size(), -1) {
      int digit = 0;
      for (size_t at = _piece.size(); at-- > 0;) {
         digit = _piece[at] == '#' ? digit + 1 : 0;
         _digit[at] = digit - 1;
      }
   }

   int32_t Read(void* buffer, int32_t length) override {
      if (heap != nullptr) {
         heap->Sample();
      }
      char* out = static_cast<char*>(buffer);
      length = std::min(length, most);
      int32_t n = 0;
      for (; n < length && bytes < _limit + _tail.size(); ++n, ++bytes) {
         if (bytes < _head.size()) {
            out[n] = _head[bytes];
         } else if (bytes < _limit) {
            const size_t at = bytes - _head.size();
            out[n] = PieceByte(at / _piece.size(), at % _piece.size());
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
   // The most bytes one read hands out, as a peer's tiny chunks would.
   int32_t most = INT32_MAX;
   TrevaloTesting::HeapPeak* heap = nullptr;
   bool numbered = false;

private:
   char PieceByte(size_t number, size_t at) const {
      if (!numbered || _digit[at] < 0) {
         return _piece[at];
      }
      const int shift = 4 * _digit[at];
      return shift < 64 ? "0123456789abcdef"[(number >> shift) & 15] : '0';
   }

   std::string _head, _piece, _tail;
   size_t _limit;
   std::vector<int> _digit;  // which hex digit each '#' of the piece stands for, else -1
};

}  // namespace XmlTesting
