// Feeds arbitrary bytes into a reading pipe buffer, plain or compressed,
// in chunks the input chooses, and reads every whole message with
// ArdbPipeBuf_ReadStr (destination sizes the input chooses) and
// ArdbPipeBuf_AllocReadStr. Then writes the input's pieces as strings
// through a writing buffer and checks that a reading buffer gives them back.
//   build-fuzz/fuzz/ardbPipeBuf_fuzz -max_total_time=300
//
// Input: byte 0 the mode (bit 0 compressed, bits 1..3 the chunk size
// step, bits 4..7 the destination size step), then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "lib/ardb/ardbHeap.h"
#include "lib/ardb/ardbPipeBuf.h"
#include "lib/ardb/ardbResult.h"

namespace {

void Check(bool condition) {
   if (!condition) {
      abort();
   }
}

// What every buffer keeps true.
void CheckBuffer(const ArdbPipeBuf* buffer) {
   Check(buffer->readPos <= buffer->length);
   Check(buffer->length <= buffer->capacity);
}

// Reads strings of the messages held until the buffer wants more bytes or
// refuses; false once it refused.
bool ReadHeld(ArdbPipeBuf* buffer, ArdbHeap* heap, int32_t size, bool allocate) {
   std::vector<char> destination(static_cast<size_t>(size));
   while (true) {
      int32_t result;
      if (allocate) {
         char* text = nullptr;
         result = ArdbPipeBuf_AllocReadStr(buffer, heap, &text);
         Check(result < 0 ? text == nullptr : true);
         heap->Free(heap, text);
      } else {
         uint64_t before = buffer->readPos;
         result = ArdbPipeBuf_ReadStr(buffer, destination.data(), size);
         if (result >= 0) {
            Check(strlen(destination.data()) < static_cast<size_t>(size));
         } else {
            Check(buffer->readPos == before);  // nothing consumed
         }
         if (result == ARDB_E_BUFFER_TOO_SMALL) {
            // The same string fits a big enough destination.
            allocate = true;
            continue;
         }
      }
      CheckBuffer(buffer);
      if (result < 0) {
         return false;
      }
      if (result == ARDB_FALSE) {
         return true;
      }
      allocate = !allocate;
   }
}

void FeedAndRead(const uint8_t* bytes, size_t size, bool compressed, size_t chunk,
                 int32_t destination) {
   ArdbHeap heap;
   ArdbHeap_InitDefault(&heap);
   ArdbPipeBuf* buffer = ArdbPipeBuf_New(false, compressed);
   Check(buffer != nullptr);
   bool allocate = false;
   for (size_t at = 0; at < size; at += chunk) {
      uint32_t count = static_cast<uint32_t>(std::min(chunk, size - at));
      int32_t fed = ArdbPipeBuf_Feed(buffer, bytes + at, count);
      CheckBuffer(buffer);
      if (fed < 0) {
         break;
      }
      if (fed == ARDB_OK && !ReadHeld(buffer, &heap, destination, allocate)) {
         break;
      }
      allocate = !allocate;
   }
   ArdbPipeBuf_Free(buffer);
}

// The input's pieces (split at '\n') as strings of one message each third
// piece, through a writing and a reading buffer.
void RoundTrip(const uint8_t* bytes, size_t size, bool compressed) {
   std::vector<std::string> pieces;
   std::string input(reinterpret_cast<const char*>(bytes), size);
   size_t start = 0;
   while (start <= input.size()) {
      size_t end = input.find('\n', start);
      if (end == std::string::npos) {
         end = input.size();
      }
      // A string ends at a zero byte on the writing side.
      std::string piece = input.substr(start, end - start);
      pieces.push_back(piece.substr(0, piece.find('\0')));
      start = end + 1;
   }
   ArdbPipeBuf* writer = ArdbPipeBuf_New(true, compressed);
   Check(writer != nullptr);
   for (size_t i = 0; i < pieces.size(); i++) {
      Check(ArdbPipeBuf_WriteStr(writer, pieces[i].c_str()) == ARDB_OK);
      if (i % 3 == 2 || i + 1 == pieces.size()) {
         Check(ArdbPipeBuf_EndMessage(writer) == ARDB_OK);
      }
   }
   ArdbPipeBuf* reader = ArdbPipeBuf_New(false, compressed);
   Check(reader != nullptr);
   Check(ArdbPipeBuf_Feed(reader, ArdbPipeBuf_GetUnread(writer),
                          static_cast<uint32_t>(ArdbPipeBuf_GetUnreadLength(writer))) == ARDB_OK);
   ArdbHeap heap;
   ArdbHeap_InitDefault(&heap);
   for (size_t i = 0; i < pieces.size(); i++) {
      char* text = nullptr;
      int32_t result = ArdbPipeBuf_AllocReadStr(reader, &heap, &text);
      Check(result >= 0);
      Check(pieces[i] == (text == nullptr ? "" : text));
      heap.Free(&heap, text);
      Check(result == ((i + 1 == pieces.size()) ? ARDB_FALSE : ARDB_OK));
   }
   ArdbPipeBuf_Free(reader);
   ArdbPipeBuf_Free(writer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 1) {
      return 0;
   }
   uint8_t mode = data[0];
   bool compressed = (mode & 1) != 0;
   size_t chunk = size_t{1} << (((mode >> 1) & 7) * 2);  // 1 .. 16384
   int32_t destination = 1 + ((mode >> 4) & 15) * 17;    // 1 .. 256
   FeedAndRead(data + 1, size - 1, compressed, chunk, destination);
   RoundTrip(data + 1, size - 1, compressed);
   return 0;
}
