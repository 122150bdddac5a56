// Log levels of the running server from its configuration: one level for
// every logger, then the "level" elements under the configuration root
// ("logName", "logLevel", "prefix" (default true)), and single-logger
// changes that arrive as option values.
#pragma once

#include <string>

namespace Morvik {
class Any;
}

// Applies level to every logger, then the configured overrides in document
// order. A runtime exception (a bad "prefix" among them) is logged on
// "commonqorCommon" and skips the overrides after it; it never leaves.
void SetAppLogLevel(const std::string& level);

// The text core of the option handler for one logger's level: an option key
// of exactly four parts when split at ".", "[" and "]", the second "level"
// and the fourth "logLevel" (as in "log.level[SoapAdapter].logLevel"), sets
// the logger named by the third part (that name only) to level. Other keys
// and a null level change nothing.
void SetLoggerLevelFromOptionText(const std::string& key, const char* level);

// Option-change handlers. Each takes the option's key and its new value (a
// string primitive, or null, which changes nothing); a value of another
// class throws TypeMismatchException and changes no level.

// Hands the value's text to SetAppLogLevel; the key is not used.
void SetAppLogLevelFromValue(const std::string& key, Morvik::Any* value);
// SetLoggerLevelFromOptionText with the value's text; a key of another form
// changes nothing whatever the value is.
void SetLoggerLevelFromOption(const std::string& key, Morvik::Any* value);
