// The section line that starts every log file and every dump of a logger's
// history: "Section for <name>, pid=<pid>, version=<version>,
// build=<build>, option=Release\n".
#pragma once

#include "fundix/main/writer.h"

namespace Fundix::Service {

// Nothing for a null writer.
void WriteSectionHeader(Writer* writer);

}  // namespace Fundix::Service
