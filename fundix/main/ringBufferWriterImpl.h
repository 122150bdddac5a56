#pragma once

#include <memory>
#include <string>

#include "fundix/main/lockableImpl.h"
#include "fundix/main/writer.h"

namespace Fundix {

// The buffer holds capacity + 13 bytes so that the marker always fits after
// the write position. Writing never allocates. Users that share the writer
// between threads serialise their calls with its lock (a Locker on the
// writer).
class RingBufferWriterImpl : public RingBufferWriter, public System::LockableObjectImpl {
public:
   static constexpr int32_t kMarkerSize = 13;

   explicit RingBufferWriterImpl(int32_t capacity);

   // Throws NotSupportedException, writing nothing, when length exceeds the
   // capacity.
   void Write(const char* data, int32_t length) override;
   void Close() override { Reset(); }
   void Flush() override {}

   void Reset() override { _position = 0; }
   const char* GetCurrent() const override { return _buffer.get() + _position; }
   const char* GetBuffer() const override { return _buffer.get(); }

protected:
   std::unique_ptr<char[]> _buffer;
   int32_t _position = 0;
   int32_t _capacity;
};

// A ring-buffer writer whose text form is the buffered text in order, oldest
// bytes first and without the marker.
class RingStringWriter : public RingBufferWriterImpl {
public:
   explicit RingStringWriter(int32_t capacity);

   std::string ToString() const override;

private:
   int32_t _stringCapacity;
};

}  // namespace Fundix
