// The registry of the process's loggers by name, and the level rules (exact
// names or prefixes) that set their levels, now and when they register.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "public/fundix/common.h"

namespace Fundix::Service {

class Config;

using LogLevelList = std::vector<std::pair<std::string, std::string>>;

class LogManager : public virtual Object {
public:
   virtual void SetLevels(const std::string& name, const std::string& logLevel,
                          const std::string& memoryLevel, bool isPrefix) = 0;
   // An empty level does nothing. A rule replaces the rules it covers and
   // applies to the registered loggers it names; the last matching rule
   // wins for loggers registered later.
   virtual void SetLogLevel(const std::string& name, const std::string& level,
                            bool isPrefix) = 0;
   virtual void SetMemoryLevel(const std::string& name, const std::string& level,
                               bool isPrefix) = 0;
   // Rules from the "level" elements of the configuration's root: "logName",
   // "logLevel", "memoryLevel", "prefix".
   virtual void Configure(Config* config) = 0;
   // (logger name, level name) of every registered logger whose name begins
   // with prefix, sorted.
   virtual void GetLogLevels(const std::string& prefix, LogLevelList& out) = 0;
   virtual void GetMemoryLevels(const std::string& prefix, LogLevelList& out) = 0;
};

// Made on first use and kept for the life of the process.
LogManager* GetDefaultLogManager();

}  // namespace Fundix::Service
