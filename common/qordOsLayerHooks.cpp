// The platform hooks of the OS layer. Linux has no event log and needs no
// logging or configuration set-up of its own.
#include "common/qordOsLayer.h"

namespace QordOsLayer {

bool InitLogging(const std::string& /*programName*/) { return true; }

void ReportEvent(int32_t /*eventType*/, const char* /*message*/) {}

void OnAppConfigInit() {}

}  // namespace QordOsLayer
