// Where the XML layer's log lines go.
#pragma once

#include <string>

namespace Fundix::Xml::Detail {

// PLACEHOLDER(Core runtime: logger) stands for Fundix::Service::LogText and
// Log1/Log2 on Fundix::Service::GetDefaultLogger() at the error (4) and
// warning (8) levels: until the loggers exist the line goes to standard
// error as "[error] <text>" or "[warning] <text>". Never throws.
void LogError(const std::string& text);
void LogWarning(const std::string& text);

}  // namespace Fundix::Xml::Detail
