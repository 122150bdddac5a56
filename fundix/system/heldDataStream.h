// A stream that may already hold bytes of its read direction (a TLS stream
// keeps the byte a zero-length read took to learn that data came). Whoever
// waited for that data reads them at once, without a trip through the pool.
#pragma once

#include <cstdint>

#include "public/fundix/common.h"

namespace Fundix::System {

class HeldDataStream : public virtual Object {
public:
   // The held bytes, and what came in with them, into buffer: the count,
   // or -1 when nothing is held (a read would have to wait) or length < 1.
   // Throws what Read throws when the stream cannot read.
   virtual int32_t ReadHeld(void* buffer, int32_t length) = 0;
};

}  // namespace Fundix::System
