// A writer that drops everything written to it.
#pragma once

#include "fundix/main/object.h"
#include "fundix/main/writer.h"

namespace Fundix {

class NullWriter : public Writer, public ObjectImpl {
public:
   void Write(const char*, int32_t) override {}
   void Close() override {}
};

}  // namespace Fundix
