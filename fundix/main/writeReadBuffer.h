// An in-memory buffer that is first written and then read, possibly several
// times. Writing is over once reading has begun. Its bytes are overwritten
// when it is released, so what it carried (a request body with a password)
// is not left in freed memory.
#pragma once

#include <cstdint>

#include "fundix/main/reader.h"
#include "fundix/main/writer.h"

namespace Fundix {

class WriteReadBuffer : public virtual Writer, public virtual Reader {
public:
   // One Close serves both sides.
   using Writer::Close;
   // Number of bytes written.
   virtual int32_t GetSize() const = 0;
   // Starts reading again at the first byte; only once reading has begun.
   virtual void Rewind() = 0;
};

void CreateWriteReadBuffer(Ref<WriteReadBuffer>& out);

}  // namespace Fundix
