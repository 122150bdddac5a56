/*
 * Keeps two parallel sets of rules and registries, one for log levels and one for memory levels,
 * under the manager's single lock. A new rule is stored for future loggers and applied at once to
 * the registered ones; a new logger is matched against the stored rules as it joins. The lock is
 * not recursive, so public methods that only delegate, such as SetLevels and Configure, must not
 * hold it, and logger methods called under it must not call back into a method that takes it.
 */
#include "fundix/main/logManagerImpl.h"

#include <algorithm>

#include "fundix/main/config.h"
#include "fundix/main/loggerImpl.h"
#include "fundix/main/stringUtil.h"

namespace Fundix::Service {

namespace {

// The level of the last rule that matches the name; empty when none does.
std::string FindLevel(const std::vector<LogManagerImpl::LevelRule>& rules,
                      const std::string& name) {
   std::string level;
   // Does not stop at the first match: later rules overwrite earlier ones, so the order of the
   // list decides. With prefix "net" followed by exact "net.http", the logger "net.http" gets the
   // exact rule's level.
   for (const auto& rule : rules) {
      if (rule.isPrefix ? StartsWith(name, rule.name) : name == rule.name) {
         level = rule.level;
      }
   }
   return level;
}

}  // namespace

LogManagerImpl::LogManagerImpl() {
   _logLevelRegistry.max_load_factor(1.0f);
   _memoryLevelRegistry.max_load_factor(1.0f);
}

void LogManagerImpl::SetLevels(const std::string& name, const std::string& logLevel,
                               const std::string& memoryLevel, bool isPrefix) {
   // Each call takes the lock by itself, so another thread can see the log level changed before
   // the memory level.
   SetLogLevel(name, logLevel, isPrefix);
   SetMemoryLevel(name, memoryLevel, isPrefix);
}

void LogManagerImpl::SetLogLevel(const std::string& name, const std::string& level,
                                 bool isPrefix) {
   ApplyRule(_logLevelRules, _logLevelRegistry, name, level, isPrefix, false);
}

void LogManagerImpl::SetMemoryLevel(const std::string& name, const std::string& level,
                                    bool isPrefix) {
   ApplyRule(_memoryLevelRules, _memoryLevelRegistry, name, level, isPrefix, true);
}

void LogManagerImpl::ApplyRule(std::vector<LevelRule>& rules, Registry& registry,
                               const std::string& name, const std::string& level,
                               bool isPrefix, bool memory) {
   // Callers rely on this: Configure passes an empty string for a level the configuration leaves
   // out.
   if (level.empty()) {
      return;
   }
   System::Locker lock(this);
   if (isPrefix) {
      // A prefix rule covers every rule whose name it begins.
      std::erase_if(rules, [&](const LevelRule& rule) { return StartsWith(rule.name, name); });
   } else {
      // Only an exact rule of the same name is replaced. A prefix rule with that name stays, since
      // it also covers other loggers.
      auto it = std::find_if(rules.begin(), rules.end(), [&](const LevelRule& rule) {
         return !rule.isPrefix && rule.name == name;
      });
      if (it != rules.end()) {
         rules.erase(it);
      }
   }
   // Added at the end, after the old rules are removed, so that the newest rule wins in FindLevel.
   rules.push_back(LevelRule{name, level, isPrefix});

   std::vector<LoggerImpl*> affected;
   if (isPrefix) {
      for (auto& entry : registry) {
         if (StartsWith(entry.first, name)) {
            entry.second.second = level;
            affected.push_back(entry.second.first);
         }
      }
   } else {
      auto range = registry.equal_range(name);
      for (auto it = range.first; it != range.second; ++it) {
         it->second.second = level;
         affected.push_back(it->second.first);
      }
   }
   // The lock is still held, and RemoveLogger needs it too, so no entry can leave the registry
   // while these pointers are in use.
   for (LoggerImpl* logger : affected) {
      uint32_t mask = logger->GetLevelMask();
      // The memory mask is the upper 16 bits. The log case joins both halves, so a logger with log
      // mask 1 but memory mask 31 gives 31 and is not taken as quiet.
      uint32_t x = memory ? mask >> 16 : (mask & 0xFFFF) | (mask >> 16);
      // For a cumulative mask this difference is its highest bit: 31 - 15 = 16, but 1 - 0 = 1.
      // Mask 0 gives 0 and goes on to be set.
      if (x - (x >> 1) == 1) {
         continue;  // a logger at "quiet" keeps its mask
      }
      if (memory) {
         logger->SetMemoryLevelByName(level);
      } else {
         logger->SetLevelByName(level);
      }
   }
}

void LogManagerImpl::Configure(Config* config) {
   if (config == nullptr) {
      return;
   }
   Ref<Config::View> root;
   config->GetRootView(root);
   std::vector<std::string> paths;
   root->GetChildNames("", "level", paths);
   for (const std::string& path : paths) {
      std::string logName;
      if (!root->Get(path + "/logName", logName)) {
         continue;
      }
      std::string logLevel;
      std::string memoryLevel;
      bool hasLog = root->Get(path + "/logLevel", logLevel);
      bool hasMemory = root->Get(path + "/memoryLevel", memoryLevel);
      // An element needs a name and at least one of the two levels; otherwise it is skipped and
      // the rest are still read.
      if (!hasLog && !hasMemory) {
         continue;
      }
      // Set beforehand because the result of Get is ignored: a rule is exact by default.
      bool prefix = false;
      root->Get(path + "/prefix", prefix);
      SetLevels(logName, logLevel, memoryLevel, prefix);
   }
}

void LogManagerImpl::ListLevels(const Registry& registry, const std::string& prefix,
                                LogLevelList& out) {
   System::Locker lock(this);
   out.clear();
   for (const auto& entry : registry) {
      if (StartsWith(entry.first, prefix)) {
         out.emplace_back(entry.first, entry.second.second);
      }
   }
   // The registry is unordered, so sorting gives a stable listing. Loggers sharing a name each
   // keep a line, ordered by level name.
   std::sort(out.begin(), out.end());
}

void LogManagerImpl::GetLogLevels(const std::string& prefix, LogLevelList& out) {
   ListLevels(_logLevelRegistry, prefix, out);
}

void LogManagerImpl::GetMemoryLevels(const std::string& prefix, LogLevelList& out) {
   ListLevels(_memoryLevelRegistry, prefix, out);
}

void LogManagerImpl::AddLogger(LoggerImpl* logger) {
   System::Locker lock(this);
   const std::string& name = logger->GetName();
   // Both rules are looked up under the same lock that covers registration, so a rule set by
   // another thread is either found here or applied through the registry afterwards.
   std::string logLevel = FindLevel(_logLevelRules, name);
   std::string memoryLevel = FindLevel(_memoryLevelRules, name);
   if (!logLevel.empty()) {
      logger->SetLevelByName(logLevel);
   } else {
      // With no matching rule the logger keeps its own level, and that name is recorded for the
      // listings.
      logLevel = logger->GetLevelName();
   }
   if (!memoryLevel.empty()) {
      logger->SetMemoryLevelByName(memoryLevel);
   } else {
      memoryLevel = logger->GetMemoryLevelName();
   }
   // A multimap accepts repeated names, so loggers with equal names are registered side by side.
   _logLevelRegistry.emplace(name, std::make_pair(logger, logLevel));
   _memoryLevelRegistry.emplace(name, std::make_pair(logger, memoryLevel));
   logger->SetManager(this);
}

bool LogManagerImpl::RemoveLogger(LoggerImpl* logger) {
   System::Locker lock(this);
   bool found = false;
   for (Registry* registry : {&_logLevelRegistry, &_memoryLevelRegistry}) {
      auto range = registry->equal_range(logger->GetName());
      for (auto it = range.first; it != range.second; ++it) {
         // Compares the pointer, since the name alone may match several loggers.
         if (it->second.first == logger) {
            registry->erase(it);
            found = true;
            // The erase invalidated the iterator, so the loop must not advance it.
            break;
         }
      }
   }
   if (found) {
      logger->CheckManagerRemoval();
   }
   return found;
}

}  // namespace Fundix::Service
