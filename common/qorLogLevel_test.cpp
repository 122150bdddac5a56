#include "common/qorLogLevel.h"

#include <gtest/gtest.h>

#include <string>

#include "fundix/main/exception.h"
#include "public/morvik/Primitive.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace {

using Fundix::Ref;
using Fundix::Service::Logger;

// Loggers registered with the application's log manager.
class LogLevels : public ::testing::Test {
protected:
   void SetUp() override {
      _root = TrevaloTesting::TestAppRoot();
      Ref<Logger> app = Fundix::Service::GetApp()->GetLogger();
      for (const char* name : {"Foo", "FooBar", "Other"}) {
         Ref<Logger> logger;
         app->GetLogger(name, logger);
         _loggers[name] = logger;
      }
   }

   std::string Level(const char* name) { return _loggers[name]->GetLevelName(); }

   Ref<Fundix::Service::Config::View> _root;
   std::map<std::string, Ref<Logger>> _loggers;
};

TEST_F(LogLevels, OneLevelForAllThenTheOverrides) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::LogCapture capture;
      SetAppLogLevel("verbose");
      EXPECT_EQ(Level("Foo"), "verbose");
      EXPECT_EQ(Level("Other"), "verbose");

      _root->Set("level[0]/logName", "Foo");
      _root->Set("level[0]/logLevel", "error");
      _root->Set("level[0]/prefix", "FALSE");
      _root->Set("level[1]/logName", "Other");  // no logLevel: skipped
      _root->Set("level[2]/logName", "Oth");
      _root->Set("level[2]/logLevel", "trivia");
      SetAppLogLevel("info");
      EXPECT_EQ(Level("Foo"), "error");
      EXPECT_EQ(Level("FooBar"), "info");
      EXPECT_EQ(Level("Other"), "trivia");  // prefix by default
      // Nothing to complain about (pool threads may log at verbose meanwhile).
      std::string records = capture.Records();
      EXPECT_EQ(std::string::npos, records.find("[SetAppLogLevel]")) << records;
   });
}

TEST_F(LogLevels, ABadPrefixStopsTheRemainingOverrides) {
   TrevaloTesting::InFreshProcess([&] {
      _root->Set("level[0]/logName", "Foo");
      _root->Set("level[0]/logLevel", "error");
      _root->Set("level[1]/logName", "Other");
      _root->Set("level[1]/logLevel", "error");
      _root->Set("level[1]/prefix", "maybe");
      _root->Set("level[2]/logName", "FooBar");
      _root->Set("level[2]/logLevel", "trivia");
      TrevaloTesting::LogCapture capture;
      SetAppLogLevel("warning");
      EXPECT_EQ(Level("Foo"), "error");
      EXPECT_EQ(Level("Other"), "warning");
      EXPECT_EQ(Level("FooBar"), "error");  // from the "Foo" prefix, not level[2]
      EXPECT_EQ(capture.Records(),
                "[error] [SetAppLogLevel] Could not adjust logging levels: Config Value not a "
                "boolean\n");
   });
}

TEST_F(LogLevels, OptionKeysNameOneLogger) {
   TrevaloTesting::InFreshProcess([&] {
      SetAppLogLevel("info");
      SetLoggerLevelFromOptionText("log.level[Foo].logLevel", "trivia");
      EXPECT_EQ(Level("Foo"), "trivia");
      EXPECT_EQ(Level("FooBar"), "info");
      for (const char* key : {"level[Foo].logLevel", "log.level[Foo].other",
                              "log.lvl[Foo].logLevel", "a.log.level[Foo].logLevel"}) {
         SetLoggerLevelFromOptionText(key, "error");
      }
      SetLoggerLevelFromOptionText("log.level[Foo].logLevel", nullptr);
      EXPECT_EQ(Level("Foo"), "trivia");
   });
}

TEST_F(LogLevels, OptionValuesMustBeStringPrimitives) {
   TrevaloTesting::InFreshProcess([&] {
      SetAppLogLevel("info");
      SetLoggerLevelFromOption(
          "log.level[Foo].logLevel",
          Fundix::Ref<Morvik::Any>(new Morvik::Primitive<std::string>("trivia")).Get());
      EXPECT_EQ(Level("Foo"), "trivia");
      EXPECT_EQ(Level("FooBar"), "info");
      // A key of another form changes nothing, whatever the value; so does null.
      Fundix::Ref<Morvik::Any> number = new Morvik::Primitive<int>(3);
      SetLoggerLevelFromOption("level[Foo].logLevel", number.Get());
      SetLoggerLevelFromOption("log.level[Foo].logLevel", nullptr);
      EXPECT_EQ(Level("Foo"), "trivia");
      EXPECT_THROW(SetLoggerLevelFromOption("log.level[Foo].logLevel", number.Get()),
                   Fundix::TypeMismatchException);

      EXPECT_THROW(SetAppLogLevelFromValue("any", number.Get()), Fundix::TypeMismatchException);
      SetAppLogLevelFromValue("any", nullptr);
      EXPECT_EQ(Level("Foo"), "trivia");
      EXPECT_EQ(Level("Other"), "info");
      SetAppLogLevelFromValue(
          "any", Fundix::Ref<Morvik::Any>(new Morvik::Primitive<std::string>("error")).Get());
      EXPECT_EQ(Level("Foo"), "error");
      EXPECT_EQ(Level("Other"), "error");
   });
}

}  // namespace
