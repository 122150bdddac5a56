// Where the XML layer's log lines go: the default logger, at the error (4)
// and warning (8) levels, written only when the logger has the level.
#pragma once

#include <string>

namespace Fundix::Xml::Detail {

// Never throw.
void LogError(const std::string& text);
void LogWarning(const std::string& text);

}  // namespace Fundix::Xml::Detail
