/*
 * Declares a reader over text in memory.
 */
#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/main/reader.h"

namespace Fundix {

class StringReaderImpl : public StringReader, public ObjectImpl {
public:
   StringReaderImpl(const char* data, int32_t size);

   int32_t Read(void* buffer, int32_t length) override;
   // Changes nothing, so reading can go on afterwards.
   void Close() override {}
   void SetText(const std::string& text) override;

private:
   std::string _text;  // our own copy
   int32_t _length = 0;
   // Stays between 0 and _length; SetText resets it.
   int32_t _position = 0;
};

}  // namespace Fundix
