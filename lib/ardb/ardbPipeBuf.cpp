#include "lib/ardb/ardbPipeBuf.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/ardb/ardbResult.h"
#include "lib/log/log.h"
#include "lib/string/hexDigits.h"

namespace {

constexpr uint64_t kMaxMessage = ARDB_PIPE_MAX_MESSAGE;
// Unread bytes a reading buffer may hold: a whole message of the largest
// size, its terminator, and the next message still being received.
constexpr uint64_t kMaxHeld = 2 * kMaxMessage + 2;
constexpr uint64_t kSmallLimit = 1024;
constexpr uint64_t kLargeStep = 65536;
constexpr int kDeflateLevel = 1;
constexpr int kDeflateWindowBits = 9;
constexpr int kDeflateMemLevel = 1;
constexpr int kInflateWindowBits = 11;

bool Reading(const ArdbPipeBuf* buffer) { return buffer->writing == 0; }

int32_t TooLong() {
   Warning("%s: message longer than %u bytes\n", "ArdbPipeBuf_Feed", ARDB_PIPE_MAX_MESSAGE);
   return ARDB_E_PIPE_READ_FAILED;
}

// Checks bytes that are about to be held on the reading side: no message
// may pass the bound. *partial is the count of bytes after the last zero
// byte before them and receives the count after them; *sawZero is set
// when they end a message.
bool WithinMessageBound(const uint8_t* bytes, uint64_t count, uint64_t* partial, bool* sawZero) {
   const uint8_t* at = bytes;
   const uint8_t* end = bytes + count;
   uint64_t running = *partial;
   while (at < end) {
      auto* zero = static_cast<const uint8_t*>(memchr(at, 0, static_cast<size_t>(end - at)));
      uint64_t run = static_cast<uint64_t>((zero == nullptr ? end : zero) - at);
      if (running + run > kMaxMessage) {
         return false;
      }
      if (zero == nullptr) {
         running += run;
         break;
      }
      *sawZero = true;
      running = 0;
      at = zero + 1;
   }
   *partial = running;
   return true;
}

// Grows for an append that needs the given size, by at least doubling so
// that a message costs a logarithmic number of reallocations; a reading
// buffer never grows past what its bounds let it hold. Growing to exactly
// the needed size (64 KiB steps above 64 KiB) is as fast for one buffer,
// which glibc extends in place, but with two areas growing at once a step
// moves the whole message: bench/ardbPipeBuf_bench.cpp shows the quadratic
// copy.
bool GrowFor(ArdbPipeBuf* buffer, uint64_t needed) {
   uint64_t doubled = buffer->capacity * 2;
   if (Reading(buffer)) {
      doubled = std::min(doubled, buffer->readPos + kMaxHeld + 1);
   }
   return ArdbPipeBuf_Grow(buffer, std::max(needed, doubled));
}

int32_t AppendPlain(ArdbPipeBuf* buffer, const uint8_t* bytes, uint32_t count) {
   uint64_t partial = buffer->partial;
   if (Reading(buffer)) {
      bool sawZero = false;
      if (buffer->length - buffer->readPos + count > kMaxHeld ||
          !WithinMessageBound(bytes, count, &partial, &sawZero)) {
         return TooLong();
      }
   }
   if (buffer->capacity - buffer->length < count && !GrowFor(buffer, buffer->length + count)) {
      return ARDB_E_NO_MEMORY;
   }
   memcpy(buffer->data + buffer->length, bytes, count);
   buffer->length += count;
   buffer->fed += count;
   buffer->partial = static_cast<uint32_t>(partial);
   return ARDB_OK;
}

// Runs the bytes through the buffer's zlib stream into the area until the
// input is used up and no output is pending.
int32_t AppendCompressed(ArdbPipeBuf* buffer, const uint8_t* bytes, uint32_t count, bool flush) {
   z_stream* stream = &buffer->zstream;
   bool reading = Reading(buffer);
   buffer->fed += count;
   stream->next_in = const_cast<Bytef*>(bytes);
   stream->avail_in = count;
   while (true) {
      if (buffer->capacity == buffer->length && !GrowFor(buffer, buffer->length + count)) {
         return ARDB_E_NO_MEMORY;
      }
      uint64_t space = std::min<uint64_t>(buffer->capacity - buffer->length, UINT_MAX);
      if (reading) {
         // One call may produce no more than the bounds still allow, so an
         // inflate bomb stops at the bound instead of filling memory.
         uint64_t unread = buffer->length - buffer->readPos;
         if (unread >= kMaxHeld) {
            return TooLong();
         }
         space = std::min(space, kMaxHeld - unread);
         space = std::min(space, kMaxMessage + 1 - buffer->partial);
      }
      stream->next_out = buffer->data + buffer->length;
      stream->avail_out = static_cast<uInt>(space);
      uInt inputBefore = stream->avail_in;
      int status = reading ? inflate(stream, Z_NO_FLUSH)
                           : deflate(stream, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
      uint64_t produced = space - stream->avail_out;
      if (reading) {
         uint64_t partial = buffer->partial;
         bool sawZero = false;
         if (!WithinMessageBound(buffer->data + buffer->length, produced, &partial, &sawZero)) {
            return TooLong();
         }
         buffer->partial = static_cast<uint32_t>(partial);
      }
      buffer->length += produced;
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
         return ARDB_E_PIPE_WRITE_FAILED;
      }
      if (produced == 0 && stream->avail_in == inputBefore) {
         // Nothing more comes out: done once the input is used up; input
         // that the stream no longer takes (after its end) is a failure.
         if (stream->avail_in == 0) {
            return ARDB_OK;
         }
         return ARDB_E_PIPE_WRITE_FAILED;
      }
      if (stream->avail_in == 0 && stream->avail_out != 0) {
         return ARDB_OK;
      }
   }
}

bool IsHexDigit(uint8_t c) { return HexDigits_Value(static_cast<char>(c)) >= 0; }

bool IsSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a string header at the read position as strtol with base 16 reads
// it (leading blanks, a sign and a 0x prefix are accepted), but never past
// the bytes held. The number must be non-negative with at least one digit,
// be followed by a space, and fit in the bytes held after that space
// (with the byte that follows the string). *start receives the position of
// the string's first byte.
int32_t ParseHeader(ArdbPipeBuf* buffer, const char* reader, uint64_t* declared, uint64_t* start) {
   const uint8_t* data = buffer->data;
   uint64_t end = buffer->length;
   uint64_t at = buffer->readPos;
   while (at < end && IsSpace(data[at])) {
      at++;
   }
   bool negative = false;
   if (at < end && (data[at] == '+' || data[at] == '-')) {
      negative = data[at] == '-';
      at++;
   }
   if (at + 2 < end && data[at] == '0' && (data[at + 1] | 0x20) == 'x' && IsHexDigit(data[at + 2])) {
      at += 2;
   }
   uint64_t value = 0;
   uint64_t digits = 0;
   for (int digit; at < end && (digit = HexDigits_Value(static_cast<char>(data[at]))) >= 0;
        at++, digits++) {
      // Saturates: any length past the bytes held is refused below.
      value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<uint64_t>(digit);
   }
   bool parsed = digits > 0 && !(negative && value != 0) && at < end && data[at] == ' ' &&
                 at < buffer->capacity;
   if (parsed && value >= end - (at + 1)) {
      parsed = false;  // the message is shorter than the declared length
   }
   if (!parsed) {
      Warning("%s: Couldn't parse the string\n", reader);
      return ARDB_E_PIPE_READ_FAILED;
   }
   *declared = value;
   *start = at + 1;
   return ARDB_OK;
}

// Takes a string of count bytes at the read position (which the header
// check has placed within the bytes held) into the destination, when there
// is one; at a message end, moves the rest to the front.
int32_t Consume(ArdbPipeBuf* buffer, uint64_t count, char* destination) {
   if (buffer->readPos + count >= buffer->length) {
      return ARDB_E_PIPE_READ_FAILED;
   }
   const uint8_t* source = buffer->data + buffer->readPos;
   if (destination != nullptr) {
      size_t copied = strnlen(reinterpret_cast<const char*>(source), static_cast<size_t>(count));
      memcpy(destination, source, copied);
      destination[copied] = '\0';
   }
   buffer->readPos += count;
   if (buffer->data[buffer->readPos] != 0) {
      return ARDB_OK;
   }
   uint64_t restStart = buffer->readPos + 1;
   uint64_t rest = buffer->length - restStart;
   memmove(buffer->data, buffer->data + restStart, static_cast<size_t>(rest));
   ArdbPipeBuf_Reset(buffer, 0, rest);
   return memchr(buffer->data, 0, static_cast<size_t>(rest)) != nullptr ? ARDB_OK : ARDB_FALSE;
}

}  // namespace

ArdbPipeBuf* ArdbPipeBuf_New(bool writing, bool compressed) {
   auto* buffer = static_cast<ArdbPipeBuf*>(calloc(1, sizeof(ArdbPipeBuf)));
   if (buffer == nullptr) {
      return nullptr;
   }
   buffer->writing = writing ? 1 : 0;
   buffer->data = static_cast<uint8_t*>(malloc(ARDB_PIPE_BUF_INITIAL));
   if (buffer->data == nullptr) {
      free(buffer);
      return nullptr;
   }
   buffer->capacity = ARDB_PIPE_BUF_INITIAL;
   if (compressed) {
      int status = writing ? deflateInit2(&buffer->zstream, kDeflateLevel, Z_DEFLATED,
                                          kDeflateWindowBits, kDeflateMemLevel, Z_DEFAULT_STRATEGY)
                           : inflateInit2(&buffer->zstream, kInflateWindowBits);
      if (status != Z_OK) {
         free(buffer->data);
         free(buffer);
         return nullptr;
      }
      buffer->compressed = 1;
   }
   return buffer;
}

void ArdbPipeBuf_Free(ArdbPipeBuf* buffer) {
   if (buffer == nullptr) {
      return;
   }
   if (buffer->compressed) {
      if (buffer->writing) {
         deflateEnd(&buffer->zstream);
      } else {
         inflateEnd(&buffer->zstream);
      }
   }
   free(buffer->data);
   free(buffer);
}

bool ArdbPipeBuf_Grow(ArdbPipeBuf* buffer, uint64_t needed) {
   needed = std::max(needed, buffer->length);
   uint64_t capacity;
   if (needed <= kSmallLimit) {
      capacity = kSmallLimit;
   } else if (needed < kLargeStep) {
      capacity = kSmallLimit;
      while (capacity < needed) {
         capacity *= 2;
      }
   } else {
      if (needed > UINT64_MAX - (kLargeStep - 1)) {
         return false;
      }
      capacity = (needed + kLargeStep - 1) / kLargeStep * kLargeStep;
   }
   if (capacity == buffer->capacity) {
      return true;
   }
   if (capacity > SIZE_MAX) {
      return false;
   }
   auto* area = static_cast<uint8_t*>(realloc(buffer->data, static_cast<size_t>(capacity)));
   if (area == nullptr) {
      return false;
   }
   buffer->data = area;
   buffer->capacity = capacity;
   return true;
}

bool ArdbPipeBuf_Reset(ArdbPipeBuf* buffer, uint64_t readPos, uint64_t length) {
   // A failed shrink still leaves room enough.
   if (!ArdbPipeBuf_Grow(buffer, length + 1) && buffer->capacity < length + 1) {
      return false;
   }
   buffer->length = length;
   buffer->readPos = readPos;
   if (readPos == length) {
      buffer->fed = 0;
      buffer->partial = 0;
   }
   buffer->zstream.next_out = buffer->data + length;
   buffer->zstream.avail_out =
       static_cast<uInt>(std::min<uint64_t>(buffer->capacity - length, UINT_MAX));
   return true;
}

int32_t ArdbPipeBuf_Append(ArdbPipeBuf* buffer, const void* bytes, uint32_t count, bool flush) {
   if (count == 0) {
      return ARDB_OK;
   }
   auto* source = static_cast<const uint8_t*>(bytes);
   return buffer->compressed ? AppendCompressed(buffer, source, count, flush)
                             : AppendPlain(buffer, source, count);
}

int32_t ArdbPipeBuf_Feed(ArdbPipeBuf* buffer, const void* bytes, uint32_t count) {
   uint64_t before = buffer->length;
   int32_t result = ArdbPipeBuf_Append(buffer, bytes, count, false);
   if (result < 0) {
      return result;
   }
   if (memchr(buffer->data + before, 0, static_cast<size_t>(buffer->length - before)) != nullptr) {
      return ARDB_OK;
   }
   // A terminator always fits behind the bytes held.
   if (buffer->length == buffer->capacity && !ArdbPipeBuf_Grow(buffer, buffer->capacity + 1)) {
      return ARDB_E_NO_MEMORY;
   }
   return ARDB_FALSE;
}

int32_t ArdbPipeBuf_WriteStr(ArdbPipeBuf* buffer, const char* text) {
   size_t length = text == nullptr ? 0 : strlen(text);
   if (length > kMaxMessage) {
      return ARDB_E_PIPE_WRITE_FAILED;  // no peer would take it
   }
   char header[10];
   int headerLength = snprintf(header, sizeof header, "%x ", static_cast<unsigned>(length));
   int32_t result = ArdbPipeBuf_Append(buffer, header, static_cast<uint32_t>(headerLength), false);
   if (result == ARDB_OK) {
      result = ArdbPipeBuf_Append(buffer, text, static_cast<uint32_t>(length), false);
   }
   return result;
}

int32_t ArdbPipeBuf_EndMessage(ArdbPipeBuf* buffer) {
   static const uint8_t kEnd = 0;
   return ArdbPipeBuf_Append(buffer, &kEnd, 1, true);
}

bool ArdbPipeBuf_IsEmpty(const ArdbPipeBuf* buffer) { return buffer->fed == 0; }

const uint8_t* ArdbPipeBuf_GetUnread(const ArdbPipeBuf* buffer) {
   return buffer->data + buffer->readPos;
}

uint64_t ArdbPipeBuf_GetUnreadLength(const ArdbPipeBuf* buffer) {
   return buffer->length - buffer->readPos;
}

int32_t ArdbPipeBuf_ReadStr(ArdbPipeBuf* buffer, char* destination, int32_t size) {
   uint64_t declared;
   uint64_t start;
   int32_t result = ParseHeader(buffer, "ArdbPipeBuf_ReadStr", &declared, &start);
   if (result < 0) {
      return result;
   }
   if (size <= 0 || declared >= static_cast<uint64_t>(size)) {
      return ARDB_E_BUFFER_TOO_SMALL;
   }
   buffer->readPos = start;
   return Consume(buffer, declared, destination);
}

int32_t ArdbPipeBuf_AllocReadStr(ArdbPipeBuf* buffer, ArdbHeap* heap, char** out) {
   *out = nullptr;
   uint64_t declared;
   uint64_t start;
   int32_t result = ParseHeader(buffer, "ArdbPipeBuf_AllocReadStr", &declared, &start);
   if (result < 0) {
      return result;
   }
   char* text = nullptr;
   if (declared > 0) {
      text = static_cast<char*>(heap->Alloc(heap, static_cast<size_t>(declared) + 1));
      if (text == nullptr) {
         return ARDB_E_NO_MEMORY;
      }
   }
   buffer->readPos = start;
   result = Consume(buffer, declared, text);
   if (result < 0) {
      heap->Free(heap, text);
      return result;
   }
   *out = text;
   return result;
}
