// The byte output that a stats builder writes its counters to.
#pragma once

#if __has_include("fundix/main/writer.h")
#include "fundix/main/writer.h"
#else
#include <cstdint>

#include "public/fundix/common.h"

namespace Fundix {

// PLACEHOLDER(Core runtime: text writers) stands for Fundix::Writer of
// fundix/main/writer.h, with the same operations; the real header takes its
// place as soon as it exists.
class Writer : public virtual Object {
public:
   // Appends length bytes; length must not be negative.
   virtual void Write(const char* data, int32_t length) = 0;
   virtual void Close() = 0;
   virtual void Flush() {}
};

}  // namespace Fundix
#endif
