#include "fundix/perfCounter/perfLog.h"

#include <unistd.h>

namespace Fundix::PerfCounter {

namespace {

// PLACEHOLDER(Core runtime: logger) writes each record as one line to
// standard error; the records go to the default logger and to the child
// logger "PerfCounter::Registry" of the application's logger, at the given
// level and only when it is enabled, once the loggers exist.
void WriteRecord(const char* logger, LogLevel level, const std::string& text) {
   try {
      std::string line = std::string(logger) +
                         (level == LogLevel::Error ? " [error] " : " [warning] ") + text + "\n";
      ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
      (void)ignored;
   } catch (...) {
      // Logging never throws into its caller.
   }
}

}  // namespace

void LogDefault(LogLevel level, const std::string& text) { WriteRecord("Default", level, text); }

void LogRegistry(LogLevel level, const std::string& text) {
   WriteRecord("PerfCounter::Registry", level, text);
}

}  // namespace Fundix::PerfCounter
