// The trace lines of the asynchronous streams and sockets go to the "IO"
// logger; a line is built only when the logger admits its level.
#pragma once

#include <cstdint>

#include "fundix/asio/threadPoolAsio.h"
#include "fundix/main/logger.h"

namespace Fundix::System {

// The "IO" logger when it admits level, else null.
inline Service::Logger* IoLogAt(uint32_t level) {
   Service::Logger* log = GetIoLog();
   return log != nullptr && log->IsEnabled(level) ? log : nullptr;
}

// The default logger when it admits level, else null.
inline Service::Logger* DefaultLogAt(uint32_t level) {
   Service::Logger* log = Service::GetDefaultLogger();
   return log != nullptr && log->IsEnabled(level) ? log : nullptr;
}

}  // namespace Fundix::System
