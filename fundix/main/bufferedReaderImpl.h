#pragma once

#include <memory>
#include <string>

#include "fundix/main/lockableImpl.h"
#include "fundix/main/reader.h"

namespace Fundix {

// Users that share one reader between threads serialise their calls with its
// lock (a Locker on the reader); the reader itself takes none.
class BufferedReaderImpl : public BufferedReader, public System::LockableObjectImpl {
public:
   BufferedReaderImpl(Reader* source, int32_t bufferSize);

   int32_t Read(void* buffer, int32_t length) override;
   // Closes and lets go of the source; later reads find the end.
   void Close() override;
   bool ReadLine(std::string& line) override;

private:
   // True when buffered bytes are waiting, reading the source if needed.
   bool Fill();
   void Consume(int32_t numBytes);

   Ref<Reader> _source;
   std::unique_ptr<char[]> _buffer;
   int32_t _bufferSize;
   int32_t _numBufferedBytes = 0;
   int32_t _position = 0;
};

}  // namespace Fundix
