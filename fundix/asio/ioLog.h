// The trace lines of the asynchronous streams and sockets go to the "IO"
// logger; a line is built only when the logger admits its level.
#pragma once

#include <cstdint>

#include <boost/system/system_error.hpp>

#include "fundix/asio/asioError.h"
#include "fundix/asio/threadPoolAsio.h"
#include "fundix/main/logger.h"
#include "fundix/main/printFormatter.h"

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

// A verbose line about an object on the "IO" logger.
inline void TraceObject(const char* format, const PrintFormatter::FormatValue& object) {
   if (Service::Logger* log = IoLogAt(Service::Level::Verbose)) {
      Service::Log1(log, Service::Level::Verbose, format, object);
   }
}

// An info line about an object's failed step: the object, the error code as
// category and value, and the error's text.
inline void TraceFailure(const char* format, const Object* object,
                         const boost::system::system_error& error) {
   if (Service::Logger* log = IoLogAt(Service::Level::Info)) {
      Service::Log3(log, Service::Level::Info, format, object, AsioErrorCodeText(error.code()),
                    error.what());
   }
}

// Shuts a socket down in both directions before its descriptor is closed:
// pending operations end aborted first (after the shutdown a pending read
// could otherwise complete as an end of stream); a failure of the shutdown
// (not connected, already closed) is only traced.
template <class Socket>
void ShutDownForClose(Socket& socket, const Object* object) {
   boost::system::error_code ignored;
   socket.cancel(ignored);
   TraceObject("shutdown; %1", object);
   boost::system::error_code error;
   socket.shutdown(Socket::shutdown_both, error);
   if (error) {
      TraceFailure("shutdown unsuccessful; %1, e: %2(%3)", object,
                   boost::system::system_error(error, "shutdown"));
   }
}

}  // namespace Fundix::System
