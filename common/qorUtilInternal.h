// What the utility unit's source files share: their log module and the
// ASCII character classes their texts are checked with (never the locale's,
// so bytes above 127 are no letters or blanks).
#pragma once

#include <string>

#include "common/qordLog.h"

namespace QorUtilInternal {

inline Fundix::Service::Logger* Logger() { return QordLog_Logger(QordLogModule::commonqorUtil); }

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

inline bool IsAsciiAlnum(char c) {
   return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Blanks, carriage returns, line feeds and tabs: the set host names and
// directory texts are trimmed of.
constexpr char kLineBlanks[] = " \r\n\t";

}  // namespace QorUtilInternal
