// What becomes of an exception that leaves a pool thread's function: the
// thread start routine has no handler, so the pool's threads end the process
// here, with the exception in the log and a backtrace of the panic.
#pragma once

#include <exception>

namespace Fundix::System {

// Logs the exception at panic level on the default logger, with where it
// escaped ("Worker", "Dedicated thread", "Poller"), and panics.
[[noreturn]] void EndOnEscapedException(const char* where, std::exception_ptr error);

}  // namespace Fundix::System
