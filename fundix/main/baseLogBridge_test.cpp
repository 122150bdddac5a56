#include "fundix/main/baseLogBridge.h"

#include <gtest/gtest.h>

#include "fundix/main/logger.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/productState/productState.h"
#include "testing/deathTest.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"

namespace Fundix {
namespace {

constexpr uint32_t Error = Service::Level::Error;
constexpr uint32_t Info = Service::Level::Info;
constexpr uint32_t PanicLevel = Service::Level::Panic;
constexpr uint32_t Trivia = Service::Level::Trivia;
constexpr uint32_t Verbose = Service::Level::Verbose;
constexpr uint32_t WarningLevel = Service::Level::Warning;

TEST(BaseLogBridgeTest, RoutingTable) {
   struct Case {
      int level;
      const char* line;
      bool quietDiskLib;
      const char* logger;  // null: dropped
      uint32_t loggerLevel;
      const char* text;
   } cases[] = {
      {100, "boom\n", false, "Libs", PanicLevel, "boom"},
      {105, "e", false, "Libs", Error, "e"},
      {110, "w", false, "Libs", WarningLevel, "w"},
      {115, "a", false, "Libs", Info, "a"},
      {120, "i", false, "Libs", Info, "i"},
      {125, "v", false, "Libs", Verbose, "v"},
      {130, "t", false, "Libs", Trivia, "t"},
      {200, "t", false, "Libs", Trivia, "t"},
      {101, "odd", false, "Libs", Info, "odd"},
      {99, "low", false, "Libs", Info, "low"},
      {129, "odd", false, "Libs", Info, "odd"},
      // Only one line end is dropped.
      {120, "two\n\n", false, "Libs", Info, "two\n"},
      {120, "DISKLIB-LIB : opened\n", false, "DiskLib", Info, "DISKLIB-LIB : opened"},
      {120, "DISKLIB-LIB : opened\n", true, "DiskLib", Trivia, "DISKLIB-LIB : opened"},
      {120, "DISKLIB-LIB : open failed\n", true, "DiskLib", Info, "DISKLIB-LIB : open failed"},
      {110, "DISKLIB-CHAIN : cannot open\n", true, "DiskLib", WarningLevel,
       "DISKLIB-CHAIN : cannot open"},
      {120, "DISKLIB-X : is not there", true, "DiskLib", Info, "DISKLIB-X : is not there"},
      {120, "disklib-lower", true, "Libs", Info, "disklib-lower"},
      {120, "OvhdMem busMem PGAR is 2 level with 3", false, nullptr, 0, ""},
      {120, "OvhdMem busMem PGAR is 1 level with 3", false, nullptr, 0, ""},
      {120, "OvhdMem busMem PGAR is 3 level with 3", false, "Libs", Info,
       "OvhdMem busMem PGAR is 3 level with 3"},
      // A configuration file's path that starts the line names the logger.
      {120, "/data/a/b.CFG: power on\n", false, "vm:/data/a/b.CFG", Info, " power on"},
      {110, "/vm/x.zantor: busy", false, "vm:/vm/x.zantor", WarningLevel, " busy"},
      {120, "/vm/x.zantor", false, "vm:/vm/x.zantor", Info, ""},
      // Anywhere else in the line the extension is only text.
      {120, "Opening /data/a/b.cfg now", false, "Libs", Info, "Opening /data/a/b.cfg now"},
      {120, "/data/b.cfgx: no", false, "Libs", Info, "/data/b.cfgx: no"},
      {120, ".cfg: bare", false, "Libs", Info, ".cfg: bare"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      BaseLogRoute route = RouteBaseLogLine(c.level, c.line, c.quietDiskLib);
      EXPECT_EQ(c.logger == nullptr, route.dropped);
      if (c.logger == nullptr) {
         continue;
      }
      EXPECT_EQ(c.logger, route.loggerName);
      EXPECT_EQ(c.loggerLevel, route.level);
      EXPECT_EQ(c.text, route.text);
   }
}

TEST(BaseLogBridgeTest, LinesReachTheirLoggers) {
   TrevaloTesting::LogCapture capture;
   BaseLogFunc(120, "DISKLIB-LIB : opened\n");
   BaseLogFunc(105, "plain error\n");
   BaseLogFunc(120, "/data/a/b.cfg: power on\n");
   BaseLogFunc(130, "OvhdMem busMem PGAR is 2 level with 1\n");
   std::string text = capture.Text();
   EXPECT_NE(std::string::npos, text.find("info 'DiskLib'] DISKLIB-LIB : opened\n")) << text;
   EXPECT_NE(std::string::npos, text.find("error 'Libs'] plain error\n")) << text;
   EXPECT_NE(std::string::npos, text.find("info 'vm:/data/a/b.cfg']  power on\n")) << text;
   EXPECT_EQ("[info] DISKLIB-LIB : opened\n[error] plain error\n[info]  power on\n",
             capture.Records());
}

TEST(BaseLogBridgeTest, EarlyLinesAreReplayedWithoutTakingTheProductLock) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([] {
         // The product record exists (bit 4 set) before the early lines are
         // replayed under the log's lock, whose rank is above the record's.
         ProductState_Set(4, "product", "1.0", 1, 0);
         Log("early line\n");
         Log("DISKLIB-LIB : quiet\n");
         ::Warning("DISKLIB-LIB : write failed\n");
         TrevaloTesting::LogToStandardError();
         Service::RouteProceduralLog();
         Log("late line\n");
      });
      EXPECT_TRUE(child.Exited(0)) << child.err;
      // The info-level DiskLib line went at trivia, which "DiskLib" (made with
      // the default logger's trivia level) still shows.
      EXPECT_EQ("[info] early line\n"
                "[trivia] DISKLIB-LIB : quiet\n"
                "[warning] DISKLIB-LIB : write failed\n"
                "[info] late line\n",
                TrevaloTesting::LogCapture::StripHeaders(child.err));
   });
}

// The product's bit 4 counts for every line from the moment it is set, also
// when the product is set after the log was routed.
TEST(BaseLogBridgeTest, TheProductBitIsReadForEveryLine) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([] {
         TrevaloTesting::LogToStandardError();
         Service::RouteProceduralLog();
         Log("DISKLIB-LIB : before\n");
         ProductState_Set(4, "product", "1.0", 1, 0);
         Log("DISKLIB-LIB : after\n");
      });
      EXPECT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("[info] DISKLIB-LIB : before\n[trivia] DISKLIB-LIB : after\n",
                TrevaloTesting::LogCapture::StripHeaders(child.err));
   });
}

TEST(BaseLogBridgeDeathTest, AProceduralPanicEndsInTheRuntimesPanic) {
   EXPECT_DEATH(::Panic("disk %s is gone", "sda"),
                TrevaloTesting::Literal("Panic: disk sda is gone\nBacktrace:\n"));
}

}  // namespace
}  // namespace Fundix
