#include "fundix/xml/xmlLog.h"

#include <unistd.h>

namespace Fundix::Xml::Detail {

namespace {

void WriteLine(const char* level, const std::string& text) {
   try {
      std::string line = std::string("[") + level + "] " + text + "\n";
      ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
      (void)ignored;
   } catch (...) {
      // Logging never throws into its caller.
   }
}

}  // namespace

void LogError(const std::string& text) { WriteLine("error", text); }

void LogWarning(const std::string& text) { WriteLine("warning", text); }

}  // namespace Fundix::Xml::Detail
