// The runtime's last word: log the reason with a backtrace and abort.
#pragma once

#include <cstdint>
#include <string>

#include "public/fundix/common.h"

namespace Fundix {

class Throwable;

namespace Service {
class LogWriter;
}

// Writes "\n\nPanic: <message>\nBacktrace:\n<frames>" to standard error at
// once, so a dying process always says why. Then the in-memory writer
// "memory" leaves the default logger's output, a forked child logs the
// panic record and the in-memory log through the loggers, and this process
// flushes stdio and aborts without waiting for it. A panic while panicking
// only writes to standard error and aborts.
[[noreturn]] void Panic(const std::string& message);

// The same for an exception nobody caught: standard error and the child's
// log get the exception's own record.
[[noreturn]] void PanicWithException(const Throwable& exception);

// Logs "\n\nPanic: %1\nBacktrace:\n%2" at panic level on the default logger
// with a backtrace of the calling thread, then puts memory back and dumps it.
void LogPanic(const char* message, Service::LogWriter* memory);

// Puts the detached in-memory writer back as "memory" and logs the message
// with the in-memory log dumped into the other writers. Nothing for null.
void ReattachMemoryWriter(Service::LogWriter* memory, uint32_t level, const std::string& message);

}  // namespace Fundix
