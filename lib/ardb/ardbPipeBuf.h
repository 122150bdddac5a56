// Pipe buffers: the bytes of Ardb messages on one side of a pipe.
//
// A message is a sequence of strings followed by one zero byte; each string
// travels as its length in lower-case hexadecimal ("%x"), one space and
// exactly that many bytes (a null string and the empty string are both
// "0 "). The writing side composes an outgoing message string by string and
// ends it; the reading side accumulates received bytes until a whole
// message is held and hands its strings out one by one. A compressed buffer
// passes everything through one zlib stream for its whole life (deflate
// with a 512-byte window on the writing side, a sync flush after every
// message end; inflate with window bits 11 on the reading side).
//
// What a reading buffer receives comes from a peer, so it is bounded: one
// message holds at most ARDB_PIPE_MAX_MESSAGE bytes (as received, or after
// inflating for a compressed buffer), the unread bytes held at most two such
// messages, and a string's declared length never exceeds the bytes held
// after its header. Each bound is checked before memory is spent on it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "lib/ardb/ardbHeap.h"

enum : uint32_t {
   ARDB_PIPE_BUF_INITIAL = 1024,
   ARDB_PIPE_MAX_MESSAGE = 64u << 20,
};

// One buffer, in process memory, zeroed at creation.
struct ArdbPipeBuf {
   uint8_t* data;
   uint64_t capacity;
   uint64_t length;   // bytes held (after inflating on the reading side)
   uint64_t fed;      // bytes appended since the last reset to an empty buffer
   uint64_t readPos;  // position of the next string to read
   z_stream zstream;
   uint8_t writing;     // 1 deflating, 0 inflating
   uint8_t compressed;  // zlib is used
   // Reading side, in the record's padding: bytes held after the last zero
   // byte, that is, of the message still being received.
   uint32_t partial;
};
static_assert(sizeof(z_stream) == 112 && sizeof(ArdbPipeBuf) == 160 &&
              offsetof(ArdbPipeBuf, zstream) == 40 && offsetof(ArdbPipeBuf, writing) == 152);

extern "C" {

// A new buffer with an area of ARDB_PIPE_BUF_INITIAL bytes, or null when
// memory or the zlib initialisation fails.
ArdbPipeBuf* ArdbPipeBuf_New(bool writing, bool compressed);
// Ends the zlib stream, frees the area and the buffer; null is ignored.
void ArdbPipeBuf_Free(ArdbPipeBuf* buffer);

// Gives the area the capacity for the needed size: up to 1024 bytes 1024,
// up to 65535 the smallest power of two, above that the next multiple of
// 65536 (never less than the bytes held). False when the reallocation
// fails; the old area then stays in use.
bool ArdbPipeBuf_Grow(ArdbPipeBuf* buffer, uint64_t needed);
// Makes room for length + 1 bytes and sets length and the read position;
// a buffer read to its end counts as empty again. False when no room can
// be made.
bool ArdbPipeBuf_Reset(ArdbPipeBuf* buffer, uint64_t readPos, uint64_t length);

// Appends bytes (deflated or inflated when compressed; flush ends a
// compressed writer's output with a sync flush): 0, ARDB_E_NO_MEMORY,
// ARDB_E_PIPE_WRITE_FAILED (zlib), or ARDB_E_PIPE_READ_FAILED when a reading
// buffer would pass its bounds.
int32_t ArdbPipeBuf_Append(ArdbPipeBuf* buffer, const void* bytes, uint32_t count, bool flush);
// Appends received bytes: 0 when they complete a message, 1 when more are
// needed, or the append's negative code.
int32_t ArdbPipeBuf_Feed(ArdbPipeBuf* buffer, const void* bytes, uint32_t count);

// Appends one string (null is written as the empty string): 0 or the
// append's code; ARDB_E_PIPE_WRITE_FAILED for a string longer than a
// message may be.
int32_t ArdbPipeBuf_WriteStr(ArdbPipeBuf* buffer, const char* text);
// Appends the zero byte that ends a message, with flush.
int32_t ArdbPipeBuf_EndMessage(ArdbPipeBuf* buffer);
// Nothing was appended since the last reset.
bool ArdbPipeBuf_IsEmpty(const ArdbPipeBuf* buffer);
// The bytes from the read position on, and their number.
const uint8_t* ArdbPipeBuf_GetUnread(const ArdbPipeBuf* buffer);
uint64_t ArdbPipeBuf_GetUnreadLength(const ArdbPipeBuf* buffer);

// Read the next string: into the destination of size bytes (NUL-terminated),
// or into storage from the heap's Alloc (null for the empty string). 0 when
// the message continues or another whole message is already held; 1 when
// the string was the last of its message and no whole message is left;
// ARDB_E_BUFFER_TOO_SMALL (ReadStr only, nothing consumed); ARDB_E_NO_MEMORY;
// ARDB_E_PIPE_READ_FAILED when the header does not parse or the message is
// shorter than the declared length (logged, nothing consumed).
int32_t ArdbPipeBuf_ReadStr(ArdbPipeBuf* buffer, char* destination, int32_t size);
int32_t ArdbPipeBuf_AllocReadStr(ArdbPipeBuf* buffer, ArdbHeap* heap, char** out);

}  // extern "C"
