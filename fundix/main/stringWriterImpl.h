/*
 * Gathers written bytes in one string that can be read back at any time until closing discards it.
 */
#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/main/writer.h"

namespace Fundix {

class StringWriterImpl : public StringWriter, public ObjectImpl {
public:
   std::string ToString() const override { return _text; }

   void Write(const char* data, int32_t length) override;
   void Close() override { Clear(); }
   void Flush() override {}

   void Clear() override;
   int32_t GetSize() const override { return static_cast<int32_t>(_text.size()); }
   // Refers to the live string, so a later Write or Clear changes what the caller sees.
   const std::string& GetString() const override { return _text; }
   void Reserve(int32_t capacity) override;

private:
   std::string _text;
};

}  // namespace Fundix
