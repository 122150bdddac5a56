// The server's module loggers: one logger per component, each a direct child
// of the default logger under the bare module name, made once at start-up
// in the table's order and kept for the rest of the process.
#pragma once

#include <cstdint>
#include <string>

#include "common/qordLogModuleTable.h"
#include "fundix/main/logger.h"

enum class QordLogModule : int32_t {
#define QORD_LOG_MODULE_ENUM(name) name,
   QORD_LOG_MODULES(QORD_LOG_MODULE_ENUM)
#undef QORD_LOG_MODULE_ENUM
       Count
};

constexpr int32_t kQordLogModuleCount = static_cast<int32_t>(QordLogModule::Count);

const char* QordLog_GetModuleName(QordLogModule module);

// Applies "log.level" to the default logger, records the server log
// directory ("log.directory", else the default log path of "qor") and makes
// every module logger. A second call after a successful one does nothing
// and answers true; false when the OS layer refused the program name (then
// nothing else was done). Exceptions of the configuration and the runtime
// pass through, and the set-up stays undone.
bool QordLog_Init(const std::string& programName);

// The module's logger, or null before QordLog_Init made it. No reference
// is added: module loggers live as long as the process.
Fundix::Service::Logger* QordLog_GetModuleLogger(QordLogModule module);

// The module's logger, or the default logger while the modules are not set
// up yet, so that lines logged early during start-up are kept.
Fundix::Service::Logger* QordLog_Logger(QordLogModule module);
