#pragma once

#include <string>

#include "fundix/main/object.h"
#include "fundix/system/syslogWriter.h"

namespace Fundix {

class SyslogWriterImpl : public ObjectImpl, public SyslogWriter {
public:
   void Write(const char* data, int32_t length) override;
   // The same as Flush.
   void Close() override;
   // Sends the buffered line to the system log when there is one.
   void Flush() override;
   int32_t GetPriority() override { return _priority; }
   void SetPriority(int32_t priority) override { _priority = priority; }

protected:
   std::string _line;  // the current line so far

private:
   int32_t _priority = 6;  // LOG_INFO
};

class ChainedSyslogWriterImpl : public SyslogWriterImpl {
public:
   explicit ChainedSyslogWriterImpl(Writer* next);

   // Prints the buffered line and a line feed into the next writer, even
   // when the line is empty.
   void Flush() override;

private:
   Ref<Writer> _next;
};

}  // namespace Fundix
