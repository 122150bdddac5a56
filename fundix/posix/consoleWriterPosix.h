// Unbuffered writers of standard output and standard error. They keep no
// state; closing them leaves the descriptors open.
#pragma once

#include "fundix/main/object.h"
#include "fundix/main/writer.h"

namespace Fundix::System {

class ConsoleWriterPosix : public Writer, public ObjectImpl {
public:
   // SystemException with the errno of a failed write; nothing is retried.
   void Write(const char* data, int32_t length) override;
   void Close() override {}
};

class ErrorWriterPosix : public Writer, public ObjectImpl {
public:
   // SystemException with the errno of a failed write; nothing is retried.
   void Write(const char* data, int32_t length) override;
   void Close() override {}
};

}  // namespace Fundix::System
