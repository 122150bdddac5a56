/*
 * Checks how level rules given to a LogManagerImpl reach the loggers registered with it, whether a
 * logger registers before a rule or after it. The tests make loggers through NewLogger, then
 * compare level names or whole masks, whose low half is the log level and high half the memory
 * level. The manager's own lists are checked beside the loggers, because the two can differ when a
 * level is set without a rule.
 */
#include "fundix/main/logManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/config.h"
#include "fundix/main/logManagerImpl.h"
#include "fundix/main/logger.h"
#include "fundix/main/stringWriterImpl.h"

namespace Fundix::Service {
namespace {

struct Rule {
   const char* name;
   const char* level;
   bool isPrefix;
};

Ref<Logger> NewLogger(LogManager* manager, const std::string& name) {
   Ref<StringWriter> sink;
   CreateStringWriter(sink);
   Ref<Logger> logger;
   CreateLogger(sink.Get(), "s", name, manager, logger);
   return logger;
}

// Each rule list is given in order; the logger exists before the rules
// ("existing") or registers after them ("later"): both end at one level.
TEST(LogManagerTest, ExactAndPrefixRulesLastMatchWins) {
   struct Case {
      std::vector<Rule> rules;
      const char* logger;
      const char* level;
   } cases[] = {
      {{{"Default", "verbose", false}}, "Default", "verbose"},
      {{{"Default", "verbose", false}}, "DefaultX", "info"},
      {{{"Default", "verbose", false}, {"Default", "info", false}}, "Default", "info"},
      {{{"Pool", "trivia", true}, {"PoolMain", "error", false}}, "PoolMain", "error"},
      {{{"Pool", "trivia", true}, {"PoolMain", "error", false}}, "PoolOther", "trivia"},
      {{{"PoolMain", "error", false}, {"Pool", "trivia", true}}, "PoolMain", "trivia"},
      {{{"Pool", "trivia", true}, {"Pool", "error", false}}, "Pool", "error"},
      {{{"Pool", "trivia", true}, {"Pool", "error", false}}, "Pool2", "trivia"},
      {{{"A", "verbose", true}, {"AB", "error", true}}, "ABC", "error"},
      {{{"A", "verbose", true}, {"AB", "error", true}}, "AC", "verbose"},
      {{{"AB", "error", true}, {"A", "verbose", true}}, "ABC", "verbose"},
      {{{"", "warning", true}}, "Anything", "warning"},
      {{{"X", "", false}}, "X", "info"},
   };
   // Rules apply in the order given and the last match decides, not the longest name: AB=error
   // then A=verbose, both prefixes, gives ABC verbose, while the reverse order gives error. A
   // fresh manager for each run keeps the rules of one case out of the next.
   for (const Case& c : cases) {
      for (bool existing : {true, false}) {
         Ref<LogManager> manager = new LogManagerImpl();
         Ref<Logger> logger;
         if (existing) logger = NewLogger(manager.Get(), c.logger);
         for (const Rule& r : c.rules) manager->SetLogLevel(r.name, r.level, r.isPrefix);
         if (!existing) logger = NewLogger(manager.Get(), c.logger);
         EXPECT_EQ(c.level, logger->GetLevelName())
            << c.logger << (existing ? " existing" : " later");
         EXPECT_EQ("verbose", logger->GetMemoryLevelName());
         LogLevelList levels;
         manager->GetLogLevels(c.logger, levels);
         ASSERT_EQ(1u, levels.size());
         EXPECT_EQ(c.level, levels[0].second);
      }
   }
}

TEST(LogManagerTest, MemoryRulesSetTheHighHalf) {
   Ref<LogManager> manager = new LogManagerImpl();
   Ref<Logger> early = NewLogger(manager.Get(), "Net.IO");
   manager->SetLevels("Net", "error", "trivia", true);
   Ref<Logger> late = NewLogger(manager.Get(), "Net.TCP");
   for (Logger* logger : {early.Get(), late.Get()}) {
      // Trivia is 0x7F and goes to the memory half, error is 0x07 and goes to the log half: 0x7F
      // << 16 | 0x07 = 0x7F0007.
      EXPECT_EQ(0x7F0007u, logger->GetLevelMask()) << logger->GetName();
   }
   LogLevelList memory;
   manager->GetMemoryLevels("", memory);
   EXPECT_EQ((LogLevelList{{"Net.IO", "trivia"}, {"Net.TCP", "trivia"}}), memory);
}

TEST(LogManagerTest, AQuietLoggerKeepsItsMaskUnlessItKeepsMoreInMemory) {
   Ref<LogManager> manager = new LogManagerImpl();
   Ref<Logger> quiet = NewLogger(manager.Get(), "Q");
   quiet->SetLevelMask(1);  // log "quiet", memory "none"
   Ref<Logger> remembering = NewLogger(manager.Get(), "Q");
   remembering->SetLevelMask(0x3F0001);  // log "quiet", memory "verbose"
   // The rule matches two loggers whose log half is 1. The first has nothing in its memory half
   // and stays at 1; the second has 0x3F there, so its low half becomes info, 0x1F, and the high
   // half is kept.
   manager->SetLogLevel("Q", "info", false);
   EXPECT_EQ(1u, quiet->GetLevelMask());
   EXPECT_EQ(0x3F001Fu, remembering->GetLevelMask());
   // A name that is no level changes no mask but is recorded.
   manager->SetLogLevel("Q", "loud", false);
   EXPECT_EQ(0x3F001Fu, remembering->GetLevelMask());
   LogLevelList levels;
   manager->GetLogLevels("Q", levels);
   EXPECT_EQ((LogLevelList{{"Q", "loud"}, {"Q", "loud"}}), levels);
}

TEST(LogManagerTest, ListsAreSortedAndDeadLoggersLeave) {
   Ref<LogManager> manager = new LogManagerImpl();
   Ref<Logger> b = NewLogger(manager.Get(), "B");
   Ref<Logger> a1 = NewLogger(manager.Get(), "A");
   Ref<Logger> a2 = NewLogger(manager.Get(), "A");
   a2->SetLevelByName("error");  // not through a rule: the registry keeps "info"
   Ref<Logger> child;
   // The child takes its mask, 127, from this call and appears in the manager's list as trivia: a
   // logger made from a registered one is registered too.
   b->GetLogger("B.child", 127, child);
   LogLevelList levels;
   manager->GetLogLevels("", levels);
   EXPECT_EQ((LogLevelList{{"A", "info"}, {"A", "info"}, {"B", "info"}, {"B.child", "trivia"}}),
             levels);
   // The name B selects B.child as well. Two entries after a call that gave four also show that
   // the list is replaced, not appended to.
   manager->GetLogLevels("B", levels);
   EXPECT_EQ(2u, levels.size());
   // Dropping the last reference takes a logger out of the list. The A that remains is a2, still
   // listed as info although its own level is error.
   a1 = nullptr;
   child = nullptr;
   manager->GetLogLevels("", levels);
   EXPECT_EQ((LogLevelList{{"A", "info"}, {"B", "info"}}), levels);
}

TEST(LogManagerTest, ConfigureReadsTheLevelElements) {
   Ref<Config> config;
   CreateScratchConfig(config);
   Ref<Config::View> root;
   config->GetRootView(root);
   root->Set("level[0000]/logName", "Mem");
   root->Set("level[0000]/memoryLevel", "trivia");
   root->Set("level[0001]/logName", "Pre");
   root->Set("level[0001]/logLevel", "verbose");
   root->Set("level[0001]/prefix", "true");
   root->Set("level[0002]/logLevel", "error");     // no logName: skipped
   root->Set("level[0003]/logName", "Nothing");    // no level: skipped
   root->Set("other/logName", "Mem");

   Ref<LogManager> manager = new LogManagerImpl();
   manager->Configure(nullptr);
   manager->Configure(config.Get());
   Ref<Logger> mem = NewLogger(manager.Get(), "Mem");
   Ref<Logger> pre = NewLogger(manager.Get(), "Prefixed");
   Ref<Logger> nothing = NewLogger(manager.Get(), "Nothing");
   // Mem was given a memory level only, so its log half keeps info, 0x1F. Prefixed was given a log
   // level only and keeps verbose, 0x3F, in its memory half.
   EXPECT_EQ(0x7F001Fu, mem->GetLevelMask());
   EXPECT_EQ(0x3F003Fu, pre->GetLevelMask());
   EXPECT_EQ(Logger::kRootMask, nothing->GetLevelMask());
}

}  // namespace
}  // namespace Fundix::Service
