/*
 * Checks QordLog_Init and the module loggers it makes. The set-up is kept in process-wide state
 * and runs once, so each scenario needs a process of its own: the first test uses a fresh one, the
 * second a child for each table row. Settings must be in place before QordLog_Init, because later
 * changes are not read.
 */
#include "common/qordLog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/qordLogEvent.h"
#include "fundix/main/exception.h"
#include "fundix/system/processExit.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace {

Fundix::Service::Logger* Root() { return Fundix::Service::GetDefaultLogger(); }

// The module loggers are made once per process.
TEST(QordLog, ModulesAreChildrenOfTheDefaultLoggerInTableOrder) {
   TrevaloTesting::InFreshProcess([] {
      auto root = TrevaloTesting::TestAppRoot();
      root->Set("log/level", "verbose");
      // Before the set-up the two getters differ: one shows the empty slot as null, the other
      // falls back to the default logger.
      EXPECT_EQ(QordLog_GetModuleLogger(QordLogModule::commonqorCommon), nullptr);
      EXPECT_EQ(QordLog_Logger(QordLogModule::commonqorCommon), Root());

      ASSERT_TRUE(QordLog_Init("Trevalo"));
      EXPECT_EQ(Root()->GetLevelMask() & 0xffff, 63u);

      // Stops the test here on a mismatch, since the fixed indexes further down depend on the size
      // of the table.
      ASSERT_EQ(kQordLogModuleCount, 348);
      std::set<std::string> names;
      std::set<Fundix::Service::Logger*> loggers;
      for (int32_t i = 0; i < kQordLogModuleCount; ++i) {
         auto module = static_cast<QordLogModule>(i);
         Fundix::Service::Logger* logger = QordLog_GetModuleLogger(module);
         ASSERT_NE(logger, nullptr) << i;
         EXPECT_EQ(logger->GetName(), QordLog_GetModuleName(module));
         EXPECT_EQ(logger->GetOutput(), Root()->GetOutput());  // a child shares the output
         EXPECT_EQ(logger->GetLevelMask(), Root()->GetLevelMask());
         EXPECT_EQ(QordLog_Logger(module), logger);
         // Sets drop duplicates, so 348 entries in each prove that no two modules share a name or
         // a logger.
         names.insert(logger->GetName());
         loggers.insert(logger);
      }
      EXPECT_EQ(names.size(), 348u);
      EXPECT_EQ(loggers.size(), 348u);
      // Spot checks at the start, inside and at the end of the table. A module inserted or removed
      // before one of these positions shifts the names and fails here.
      EXPECT_STREQ(QordLog_GetModuleName(static_cast<QordLogModule>(0)), "featureiorm");
      EXPECT_STREQ(QordLog_GetModuleName(static_cast<QordLogModule>(30)), "commonqorCommon");
      EXPECT_STREQ(QordLog_GetModuleName(static_cast<QordLogModule>(327)),
                   "linuxqordOsLayer_linux");
      EXPECT_STREQ(QordLog_GetModuleName(static_cast<QordLogModule>(347)),
                   "qordqordMoKyrnAgentConfigManagerLogger");

      // A line shows the bare module name.
      TrevaloTesting::LogCapture capture;
      Fundix::Service::LogText(QordLog_GetModuleLogger(QordLogModule::commonqorUtil),
                               Fundix::Service::Level::Error, "hello");
      EXPECT_NE(capture.Text().find("'commonqorUtil'"), std::string::npos) << capture.Text();

      // A second call does nothing: no setting is read, no logger made.
      Fundix::Service::Logger* first = QordLog_GetModuleLogger(QordLogModule::featureiorm);
      root->Set("log/level", "error");
      root->Set("log/directory", "/elsewhere");
      // Returns true before any setting is read. Had the directory been read again, the last check
      // would see "/elsewhere" in place of the default path.
      EXPECT_TRUE(QordLog_Init(""));
      EXPECT_EQ(QordLog_GetModuleLogger(QordLogModule::featureiorm), first);
      EXPECT_EQ(QordLog_GetLogDirectory(), "/var/log/tamsic/qor");
   });
}

TEST(QordLog, LevelAndDirectoryFromTheSettings) {
   // A null directory or defaultLogPath leaves that setting unset. In the "debug" row the level is
   // no known name, so the mask stays 15, and with no directory given the default path "/srv/logs"
   // gains "qor".
   const struct {
      const char* level;
      const char* directory;
      const char* defaultLogPath;
      uint32_t lowMask;
      const char* resolved;
   } cases[] = {
       {"Info", nullptr, nullptr, 15, "/var/log/tamsic/qor"},  // not a level name: unchanged
       {"debug", nullptr, "/srv/logs", 15, "/srv/logs/qor"},
       {"trivia", "/my/log/dir", nullptr, 127, "/my/log/dir"},
       {"error", "relative", nullptr, 7, "relative"},
   };
   // The set-up runs once per process; each case runs in a child.
   for (const auto& c : cases) {
      // Expectations that fail inside the child would not reach the parent's results, so the
      // outcome travels as the exit code: 0 when all three conditions hold, else 1.
      EXPECT_EXIT(
          {
             auto root = TrevaloTesting::TestAppRoot();  // level "warning": 15
             root->Set("log/level", c.level);
             if (c.directory != nullptr) root->Set("log/directory", c.directory);
             if (c.defaultLogPath != nullptr) root->Set("defaultLogPath", c.defaultLogPath);
             bool ok = QordLog_Init(std::string());
             bool good = ok && (Root()->GetLevelMask() & 0xffff) == c.lowMask &&
                         QordLog_GetLogDirectory() == c.resolved;
             Fundix::System::ExitProcess(good ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "")
          << c.level;
   }
}

}  // namespace
