// Log levels of the running server from its configuration: one level for
// every logger, then the "level" elements under the configuration root
// ("logName", "logLevel", "prefix" (default true)), and single-logger
// changes that arrive as option values.
#pragma once

#include <string>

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
