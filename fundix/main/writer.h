// Byte and text output of the class layers. Loggers, the print formatter,
// configuration files and the system layer's file and console writers all
// write through Writer; the in-memory and decorating writers live here.
#pragma once

#include <cstdint>
#include <string>

#include "public/fundix/common.h"

namespace Fundix {

class Writer : public virtual Object {
public:
   // Appends length bytes; length must not be negative.
   virtual void Write(const char* data, int32_t length) = 0;
   virtual void Close() = 0;
   // Pushes buffered bytes on. Writers without a buffer have nothing to do.
   virtual void Flush() {}
};

// Collects everything written in one std::string.
class StringWriter : public virtual Writer {
public:
   // Drops the content and gives its memory back.
   virtual void Clear() = 0;
   virtual int32_t GetSize() const = 0;
   // The held string itself; valid until the next change.
   virtual const std::string& GetString() const = 0;
   virtual void Reserve(int32_t capacity) = 0;
};

// Gathers small writes into blocks before handing them to its target.
class BufferedWriter : public virtual Writer {};

// Keeps the latest output in a fixed buffer, newest bytes followed by a
// 13-byte marker ("**********" and three NULs) and then the oldest bytes.
class RingBufferWriter : public virtual Writer {
public:
   // Moves the write position back to the start; the bytes stay.
   virtual void Reset() = 0;
   virtual const char* GetCurrent() const = 0;
   virtual const char* GetBuffer() const = 0;
};

class RingStringWriter;

void CreateStringWriter(Ref<StringWriter>& out);
void CreateBufferedWriter(int32_t bufferSize, Writer* target, Ref<BufferedWriter>& out);
void CreateRingBufferWriter(int32_t capacity, Ref<RingBufferWriter>& out);
void CreateRingStringWriter(int32_t capacity, Ref<RingStringWriter>& out);
// Writes everything to first and then to second.
void CreateDoubleWriter(Writer* first, Writer* second, Ref<Writer>& out);

}  // namespace Fundix
