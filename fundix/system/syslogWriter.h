// Byte writers that turn written text into lines of the system log.
#pragma once

#include <string>

#include "fundix/main/writer.h"

namespace Fundix::System {

// Opens the system log once per process with the ident and the facility
// name ("authpriv", "kernel", "local0".."local6", "mail", "user"); false
// for an unknown facility or when it was opened before.
bool OpenSyslog(const std::string& ident, const std::string& facility);

// A writer that sends each written line to the system log.
void CreateSyslogWriter(Ref<Writer>& out);

}  // namespace Fundix::System
