// Log records of the performance counters: the runtime's default logger and
// its child logger "PerfCounter::Registry". Records are written only when
// the logger has their level.
#pragma once

#include <string>

namespace Fundix::PerfCounter {

enum class LogLevel { Error, Warning };

// One record on the default logger ("Default").
void LogDefault(LogLevel level, const std::string& text);
// One record on the registry's logger.
void LogRegistry(LogLevel level, const std::string& text);

}  // namespace Fundix::PerfCounter
