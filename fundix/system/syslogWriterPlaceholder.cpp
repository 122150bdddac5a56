#include "fundix/main/exception.h"
#include "fundix/system/syslogWriter.h"

namespace Fundix::System {

// PLACEHOLDER(System layer: syslog writers) stands for OpenSyslog (openlog
// once per process with the facility of the table) and CreateSyslogWriter
// (a SyslogWriterImpl that sends each line with syslog). Until they land
// the system log is never opened, and asking for its writer throws
// NotSupportedException, so a configuration with "log/outputToSyslog" true
// fails the log set-up instead of dropping the lines silently.
bool OpenSyslog(const std::string&, const std::string&) { return false; }

void CreateSyslogWriter(Ref<Writer>&) { throw NotSupportedException(); }

}  // namespace Fundix::System
