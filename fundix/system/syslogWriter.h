// Byte writers that turn written text into lines of the system log, and the
// process-wide opening of the system log.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/writer.h"

namespace Fundix {

// Splits what is written into lines: each line feed ends a line, which goes
// out at once; a NUL byte becomes 0x03 and the line goes on. Text after
// the last line feed waits for the next one, Flush or Close. Not locked:
// the log writer that wraps it serialises the calls.
class SyslogWriter : public virtual BufferedWriter {
public:
   // The syslog priority sent with every line; 6 (LOG_INFO) at first.
   virtual int32_t GetPriority() = 0;
   virtual void SetPriority(int32_t priority) = 0;
};

namespace System {

// Opens the system log once per process with the ident (none when empty)
// and the facility name: "authpriv", "kernel", "local0".."local6", "mail"
// or "user". False when the log was opened before (ident and facility stay
// as they were) or for any other facility name; after an unknown name the
// log counts as opened too, until CloseSyslog. Not meant to race CloseSyslog.
bool OpenSyslog(const std::string& ident, const std::string& facility);

// Closes the system log when OpenSyslog opened it.
void CloseSyslog();

// A writer that sends each line to the system log.
void CreateSyslogWriter(Ref<SyslogWriter>& out);

// A writer that prints each line, followed by a line feed, into next
// instead; a flush with nothing buffered prints an empty line. next must
// not be null.
void CreateChainedSyslogWriter(Writer* next, Ref<SyslogWriter>& out);

}  // namespace System

}  // namespace Fundix
