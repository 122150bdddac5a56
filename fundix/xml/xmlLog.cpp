/*
 * Passes error and warning lines through one helper that swallows whatever the logger throws.
 */
#include "fundix/xml/xmlLog.h"

#include "fundix/main/logger.h"

namespace Fundix::Xml::Detail {

namespace {

// The parser's expat callbacks log from inside catch blocks, where an escaping exception would
// unwind through expat's C code.
void WriteLine(uint32_t level, const std::string& text) {
   try {
      Service::LogTextIfEnabled(Service::GetDefaultLogger(), level, text.c_str());
   } catch (...) {
      // Logging never throws into its caller.
   }
}

}  // namespace

void LogError(const std::string& text) { WriteLine(Service::Level::Error, text); }

void LogWarning(const std::string& text) { WriteLine(Service::Level::Warning, text); }

}  // namespace Fundix::Xml::Detail
