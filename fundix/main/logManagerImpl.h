#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fundix/main/lockableImpl.h"
#include "fundix/main/logManager.h"

namespace Fundix::Service {

class LoggerImpl;

class LogManagerImpl : public LogManager, public System::LockableObjectImpl {
public:
   struct LevelRule {
      std::string name;
      std::string level;
      bool isPrefix;
   };
   // Logger name -> (logger, level name). Entries name their logger
   // without a reference: a logger removes its own entries as it dies.
   using Registry = std::unordered_multimap<std::string, std::pair<LoggerImpl*, std::string>>;

   LogManagerImpl();

   void SetLevels(const std::string& name, const std::string& logLevel,
                  const std::string& memoryLevel, bool isPrefix) override;
   void SetLogLevel(const std::string& name, const std::string& level, bool isPrefix) override;
   void SetMemoryLevel(const std::string& name, const std::string& level,
                       bool isPrefix) override;
   void Configure(Config* config) override;
   void GetLogLevels(const std::string& prefix, LogLevelList& out) override;
   void GetMemoryLevels(const std::string& prefix, LogLevelList& out) override;

   // Applies the rules to a new logger and registers it.
   void AddLogger(LoggerImpl* logger);
   // From the logger's destructor; true when it was registered.
   bool RemoveLogger(LoggerImpl* logger);

private:
   void ApplyRule(std::vector<LevelRule>& rules, Registry& registry, const std::string& name,
                  const std::string& level, bool isPrefix, bool memory);
   void ListLevels(const Registry& registry, const std::string& prefix, LogLevelList& out);

   std::vector<LevelRule> _logLevelRules;
   std::vector<LevelRule> _memoryLevelRules;
   Registry _logLevelRegistry;
   Registry _memoryLevelRegistry;
};

}  // namespace Fundix::Service
