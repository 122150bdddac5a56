#pragma once

#include "fundix/main/object.h"
#include "fundix/main/writer.h"

namespace Fundix {

class DoubleWriterImpl : public Writer, public ObjectImpl {
public:
   DoubleWriterImpl(Writer* first, Writer* second);

   // The second writer gets the bytes even when the first one throws; the
   // first writer's exception is then thrown on.
   void Write(const char* data, int32_t length) override;
   void Close() override;

private:
   Ref<Writer> _first;
   Ref<Writer> _second;
};

}  // namespace Fundix
