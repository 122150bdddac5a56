#include <sys/resource.h>

#include <cerrno>

#include "fundix/system/resourceChecker.h"
#include "fundix/system/systemException.h"

namespace Fundix::System {

void HandleChecker::SetSystemLimit(int32_t limit) {
   struct rlimit value;
   value.rlim_cur = static_cast<rlim_t>(limit);
   value.rlim_max = static_cast<rlim_t>(limit);
   if (::setrlimit(RLIMIT_NOFILE, &value) != 0) {
      int error = errno;
      Service::Log2(_logger.Get(), Service::Level::Error,
                    "Failed to set system limit to %1, reason: %2", limit, ErrorText(error));
      return;
   }
   Service::Log1(_logger.Get(), Service::Level::Info, "Set system limit to %1", limit);
}

}  // namespace Fundix::System
