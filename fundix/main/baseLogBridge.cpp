#include "fundix/main/baseLogBridge.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "fundix/main/logger.h"
#include "fundix/main/stringUtil.h"
#include "fundix/system/panic.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/productState/productState.h"

namespace Fundix {

namespace {

struct PrefixRule {
   const char* prefix;
   const char* loggerName;  // null: the line is dropped
};

// In matching order; the empty prefix matches every line.
constexpr PrefixRule kRules[] = {
   {"DISKLIB-", "DiskLib"},
   {"OvhdMem busMem PGAR is 2 level with", nullptr},
   {"OvhdMem busMem PGAR is 1 level with", nullptr},
   {"", "Libs"},
};
constexpr size_t kRuleCount = sizeof kRules / sizeof kRules[0];

// The rule loggers, made on first use and kept for the life of the process;
// a thread that loses the race to install one drops its own.
std::atomic<Service::Logger*> g_ruleLoggers[kRuleCount];

Service::Logger* GetRuleLogger(size_t rule) {
   Service::Logger* logger = g_ruleLoggers[rule].load(std::memory_order_acquire);
   if (logger != nullptr) {
      return logger;
   }
   Ref<Service::Logger> made;
   Service::GetDefaultLogger()->GetLogger(kRules[rule].loggerName, made);
   Service::Logger* expected = nullptr;
   if (g_ruleLoggers[rule].compare_exchange_strong(expected, made.Get(),
                                                   std::memory_order_acq_rel)) {
      return made.Detach();  // the process's reference
   }
   return expected;
}

// Position just past the extension when the line starts with a path that
// ends in it ("/data/a/b.cfg: ..."); 0 otherwise. Only the line's first
// word is looked at: an extension further on is part of the message.
size_t FindPathExtensionEnd(const char* line, const char* extension) {
   size_t wordLength = std::strcspn(line, " \t\r\n");
   size_t extensionLength = std::strlen(extension);
   for (size_t i = 0; i + extensionLength <= wordLength; ++i) {
      if (strncasecmp(line + i, extension, extensionLength) != 0) {
         continue;
      }
      size_t end = i + extensionLength;
      unsigned char next = static_cast<unsigned char>(line[end]);
      if (i > 0 && !std::isalnum(next) && next != '_' && next != '.') {
         return end;
      }
   }
   return 0;
}

bool MentionsFailure(const std::string& text) {
   std::string lower = ToLower(text);
   for (const char* word : {"fail", "error", "incorrect ", "cannot ", " not "}) {
      if (lower.find(word) != std::string::npos) {
         return true;
      }
   }
   return false;
}

void ProceduralPanic(const char* message) {
   Fundix::Panic(std::string(message != nullptr ? message : ""));
}

}  // namespace

uint32_t MapBaseLogLevel(int level) {
   switch (level) {
      case LOG_LEVEL_PANIC:
         return Service::Level::Panic;
      case LOG_LEVEL_ERROR:
         return Service::Level::Error;
      case LOG_LEVEL_WARNING:
         return Service::Level::Warning;
      case LOG_LEVEL_ALWAYS:
      case LOG_LEVEL_INFO:
         return Service::Level::Info;
      case LOG_LEVEL_VERBOSE:
         return Service::Level::Verbose;
      default:
         return level >= LOG_LEVEL_TRIVIA ? Service::Level::Trivia : Service::Level::Info;
   }
}

BaseLogRoute RouteBaseLogLine(int level, const char* line, bool quietDiskLib) {
   BaseLogRoute route;
   route.level = MapBaseLogLevel(level);
   size_t pathEnd = FindPathExtensionEnd(line, ".zantor");
   if (pathEnd == 0) {
      pathEnd = FindPathExtensionEnd(line, ".cfg");
   }
   if (pathEnd != 0) {
      route.fileLogger = true;
      route.loggerName = "vm:" + std::string(line, pathEnd);
      // The separator after the path is skipped.
      route.text = line[pathEnd] != '\0' ? line + pathEnd + 1 : "";
   } else {
      for (size_t i = 0; i < kRuleCount; ++i) {
         const PrefixRule& rule = kRules[i];
         if (std::strncmp(line, rule.prefix, std::strlen(rule.prefix)) != 0) {
            continue;
         }
         if (rule.loggerName == nullptr) {
            route.dropped = true;
            return route;
         }
         route.rule = i;
         route.loggerName = rule.loggerName;
         route.text = line;
         break;
      }
   }
   if (quietDiskLib && route.loggerName == "DiskLib" && !MentionsFailure(route.text)) {
      route.level = Service::Level::Trivia;
   }
   if (!route.text.empty() && route.text.back() == '\n') {
      route.text.pop_back();
   }
   return route;
}

void BaseLogFunc(int level, const char* line) {
   if (line == nullptr) {
      return;
   }
   try {
      // The product's bit 4 as it is now: the product may be set after the
      // log was routed here.
      BaseLogRoute route = RouteBaseLogLine(level, line, ProductState_IsProductUnlocked(4));
      if (route.dropped) {
         return;
      }
      Ref<Service::Logger> fileLogger;
      Service::Logger* logger;
      if (route.fileLogger) {
         Service::GetDefaultLogger()->GetLogger(route.loggerName, fileLogger);
         logger = fileLogger.Get();
      } else {
         logger = GetRuleLogger(route.rule);
      }
      if (logger->IsEnabled(route.level)) {
         Service::LogText(logger, route.level, route.text.c_str());
      }
   } catch (...) {
   }
}

namespace Service {

void RouteProceduralLog() { Log_SetOutputFunction(&BaseLogFunc); }

void RouteProceduralPanic() { Panic_SetPanicFunction(&ProceduralPanic); }

}  // namespace Service

}  // namespace Fundix
