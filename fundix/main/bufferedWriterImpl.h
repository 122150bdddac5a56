#pragma once

#include <memory>

#include "fundix/main/object.h"
#include "fundix/main/writer.h"

namespace Fundix {

class BufferedWriterImpl : public BufferedWriter, public ObjectImpl {
public:
   BufferedWriterImpl(int32_t bufferSize, Writer* target);

   void Write(const char* data, int32_t length) override;
   // Flushes this writer and the target, then closes the target.
   void Close() override;
   // Hands the buffered bytes to the target; does not flush the target.
   void Flush() override;

private:
   std::unique_ptr<char[]> _buffer;
   int32_t _bufferSize;
   int32_t _used = 0;
   Ref<Writer> _target;
};

}  // namespace Fundix
