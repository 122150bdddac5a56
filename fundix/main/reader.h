// Byte and text input of the class layers: configuration files, console and
// file readers and in-memory texts are all read through Reader.
#pragma once

#include <cstdint>
#include <string>

#include "public/fundix/common.h"

namespace Fundix {

class Reader : public virtual Object {
public:
   // Stores at most length bytes and returns their number, or -1 at the end
   // of the input. May block until input arrives.
   virtual int32_t Read(void* buffer, int32_t length) = 0;
   virtual void Close() = 0;
};

// Reads from its own copy of a text.
class StringReader : public virtual Reader {
public:
   // Replaces the text with a copy of text and starts again at its first byte.
   virtual void SetText(const std::string& text) = 0;
};

// Reads its source in blocks and splits the input into lines.
class BufferedReader : public virtual Reader {
public:
   // The next line without its terminator ("\n", "\r" or "\r\n"); false at
   // the end of the input. A last line without terminator is still a line.
   virtual bool ReadLine(std::string& line) = 0;
};

void CreateStringReader(const std::string& text, Ref<StringReader>& out);
void CreateStringReader(const char* data, int32_t size, Ref<StringReader>& out);
// A bufferSize below 1 means 1024 bytes.
void CreateBufferedReader(Reader* source, int32_t bufferSize, Ref<BufferedReader>& out);

}  // namespace Fundix
