/*
 * Checks the log set-up steps at two levels. The fixture tests call single steps against a scratch
 * configuration and a private logger's output, then look at the writers, the files on disk and the
 * collected errors text. The application tests run the entire start-up in a child process, since
 * it changes process-wide state such as the default logger and the fast-path flag. There the child
 * prints its resulting state, and the parent compares that text and the child's log records with
 * what it expects.
 */
#include "fundix/main/logSetup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/ringBufferWriterImpl.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"
#include "testing/deathTest.h"

namespace Fundix::Service {
namespace {

namespace fs = std::filesystem;
using TrevaloTesting::ChildResult;
using TrevaloTesting::TempDir;

// The output pointer is borrowed, as GetOutput adds no reference; the _logger member keeps it
// valid until after TearDown has closed it.
class LogSetupTest : public ::testing::Test {
protected:
   void SetUp() override {
      CreateScratchConfig(_config);
      _config->GetRootView(_root);
      // The writer map is empty and there is no manager, so a writer found on this output later
      // was put there by the test itself or by the step it calls.
      CreateRootLogger(LogWriterMap(), "setup", nullptr, _logger);
      _output = _logger->GetOutput();
   }
   void TearDown() override { _output->Close(); }

   bool HasWriter(const std::string& name) {
      Ref<LogWriter> writer;
      // The probe takes the writer out and adds it again under the same name, so the output ends
      // up with the same writers. The local reference keeps the writer alive in between.
      if (!_output->RemoveWriter(name, writer)) return false;
      _output->AddWriter(name, writer.Get());
      return true;
   }

   Ref<Config> _config;
   Ref<Config::View> _root;
   Ref<Logger> _logger;
   LogOutput* _output = nullptr;
};

TEST_F(LogSetupTest, TheRollingWriterMakesItsDirectoryWithItsParents) {
   TempDir dir;
   std::string errors;
   Ref<LogWriter> writer;
   // An empty directory and an empty name each give neither a writer nor an error, so both calls
   // can share the checks that follow.
   CreateRollingLogWriter(_root.Get(), "", "app", 1000, 3, "info", "", errors, writer);
   CreateRollingLogWriter(_root.Get(), dir.Path(), "", 1000, 3, "info", "", errors, writer);
   EXPECT_TRUE(writer.IsNull());
   EXPECT_EQ("", errors);
   CreateRollingLogWriter(_root.Get(), dir / "x/y", "app", 1000, 3, "info", "", errors, writer);
   ASSERT_FALSE(writer.IsNull());
   EXPECT_EQ("", errors);
   // The first file is there although no record has been written yet, and its numbering starts at
   // 1.
   EXPECT_TRUE(fs::exists(dir / "x/y/app-1.log"));
   writer->Close();
}

TEST_F(LogSetupTest, RollingWriterFailures) {
   TempDir dir;
   // A regular file stands where a parent directory is needed, so making "file/sub" has to fail
   // whatever rights the test runs with.
   std::ofstream(dir / "file") << "x";
   std::string errors;
   Ref<LogWriter> writer;
   // A directory that cannot be made, and a roller that refuses: reported.
   CreateRollingLogWriter(_root.Get(), dir / "file/sub", "app", 1000, 3, "info", "", errors,
                          writer);
   CreateRollingLogWriter(_root.Get(), dir.Path(), "app", 1000, 1, "info", "", errors, writer);
   EXPECT_TRUE(writer.IsNull());
   // Both failures are appended to the same text, in call order. In the encoded type names each
   // identifier follows its own length, as 6 before Fundix and 24 before InvalidArgumentException.
   EXPECT_EQ("\nException: N6Fundix9ExceptionEFailed to create safe logging directory"
             "\nException: N6Fundix24InvalidArgumentExceptionEInvalid argument : At least two "
             "log files required. 1 specified",
             errors);
   // A bad level or failure action is the caller's problem.
   EXPECT_THROW(CreateRollingLogWriter(_root.Get(), dir.Path(), "a", 1000, 3, "loud", "", errors,
                                       writer),
                InvalidArgumentException);
   // The failure action is not a parameter; it is read through the root view, so the bad value has
   // to be planted there. The level "info" is valid, which leaves the action as the cause of the
   // exception.
   _root->Set("log/rolloverFailureAction", "retry");
   try {
      CreateRollingLogWriter(_root.Get(), dir.Path(), "b", 1000, 3, "info", "", errors, writer);
      ADD_FAILURE() << "no exception";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : Bad failure action string", e.what());
   }
}

TEST_F(LogSetupTest, AlternateLogsAreNamedAfterTheMainLog) {
   TempDir dir;
   // Entry 0 has no name and is called after its level, "verbose". Entry 2 repeats the name of
   // entry 1, and entry 3 has an unknown level.
   _root->Set("alternateLog[0]/fileLevel", "verbose");
   _root->Set("alternateLog[1]/name", "audit");
   _root->Set("alternateLog[2]/name", "audit");
   _root->Set("alternateLog[3]/name", "bad");
   _root->Set("alternateLog[3]/fileLevel", "loud");
   std::string errors;
   AddAlternateLogs(_root.Get(), dir.Path(), "app", errors, _output);
   EXPECT_TRUE(HasWriter("verbose"));
   EXPECT_TRUE(HasWriter("audit"));
   EXPECT_FALSE(HasWriter("bad"));
   EXPECT_TRUE(fs::exists(dir / "app-verbose-1.log"));
   EXPECT_TRUE(fs::is_symlink(dir / "app-audit.log"));
   // The two messages belong to entries 2 and 3, so a failing entry does not stop the ones after
   // it. The unknown level, which CreateRollingLogWriter throws, ends up here as text.
   EXPECT_EQ("\nException: N6Fundix22AlreadyExistsExceptionEAlready Exists"
             "\nException: N6Fundix24InvalidArgumentExceptionEInvalid argument : Bad log level "
             "in configuration.",
             errors);
}

TEST_F(LogSetupTest, TheInMemoryLogIsReplacedWithWhatItHeld) {
   Ref<RingStringWriter> ring;
   CreateRingStringWriter(4096, ring);
   Ref<LogWriter> memory;
   CreateMemoryLogWriter("trivia", ring.Get(), "continue", memory);
   _output->AddWriter("memory", memory.Get());
   const char kept[] = "kept line\n";
   // Written straight to the ring, past the level check of the wrapping writer. The size is 10
   // bytes, because sizeof also counts the terminating null.
   ring->Write(kept, sizeof kept - 1);
   std::string errors;
   _root->Set("log/outputToMemory", false);
   EXPECT_TRUE(AddMemoryLogOutput(_root.Get(), errors, _output));
   Ref<LogWriter> current;
   ASSERT_TRUE(_output->RemoveWriter("memory", current));
   // With memory output switched off, the writer already present is kept and the step still
   // reports success.
   EXPECT_EQ(memory.Get(), current.Get());
   // Put back so that the next call finds an old writer whose text it can carry over.
   _output->AddWriter("memory", current.Get());
   _root->Set("log/outputToMemory", true);
   _root->Set("log/memoryLogSizeK", 1);
   EXPECT_TRUE(AddMemoryLogOutput(_root.Get(), errors, _output));
   ASSERT_TRUE(_output->RemoveWriter("memory", current));
   // The test still holds a reference to the old writer, so its address cannot be reused and
   // different pointers do mean a new object.
   EXPECT_NE(memory.Get(), current.Get());
   EXPECT_EQ("kept line\n", current->ToString());
   EXPECT_EQ("", errors);
}

// The whole set-up runs in the application's start-up, in a process of
// its own.
ChildResult StartWith(const std::vector<std::pair<std::string, std::string>>& keys) {
   return TrevaloTesting::RunInChild([&] {
      TrevaloTesting::LogToStandardError();
      Ref<Config> config;
      CreateScratchConfig(config);
      Ref<Config::View> root;
      config->GetRootView(root);
      root->Set("fundix/sysCommand/enable", false);
      // The case's keys are set last and can therefore override the line above.
      for (const auto& [key, value] : keys) root->Set(key, value);
      try {
         InitAppFromConfig(config.Get());
      } catch (const Exception& e) {
         // A failed start-up is printed and not passed on, so the child still reports its state
         // below and exits with 0.
         std::printf("%s\n", e.what());
      }
      Logger* logger = GetDefaultLogger();
      // The printed state is log level, memory level and fast path, for example "info verbose 1".
      std::printf("%s %s %d\n", logger->GetLevelName().c_str(),
                  logger->GetMemoryLevelName().c_str(), GetLogFastPath());
      std::fflush(stdout);
   });
}

TEST(AppLogSetupTest, LevelsAndTheFastPath) {
   TrevaloTesting::InFreshProcess([&] {
      struct Case {
         std::vector<std::pair<std::string, std::string>> keys;
         std::string out;
         std::string warning;
      } cases[] = {
         {{}, "info verbose 1\n", ""},
         {{{"log/level", "verbose"}}, "verbose verbose 0\n", ""},
         {{{"log/level", "verbose"}, {"log/useFastPath", "true"}}, "verbose verbose 1\n", ""},
         {{{"log/level", "bogus"}}, "info verbose 1\n", "Unrecognized log/level 'bogus' using 'info'"},
         {{{"log/memoryLevel", "bogus"}}, "info verbose 1\n",
          "Unrecognized log/memoryLevel 'bogus' using 'verbose'"},
         {{{"log/outputToMemory", "false"}, {"log/memoryLevel", "trivia"}}, "info trivia 1\n", ""},
         {{{"log/maxFileNum", "many"}}, "info verbose 1\n",
          "Encountered errors while reading log parameters: \n--> Exception: "
          "N6Fundix21NumberFormatExceptionEConfig Value not an integer"},
      };
      for (const Case& c : cases) {
         ChildResult child = StartWith(c.keys);
         ASSERT_TRUE(child.Exited(0)) << child.err;
         EXPECT_NE(std::string::npos, child.out.rfind(c.out)) << child.out;
         // With the headers removed, the level tag stands directly before the message, so one
         // search checks both.
         std::string records = TrevaloTesting::LogCapture::StripHeaders(child.err);
         if (c.warning.empty()) {
            EXPECT_EQ(std::string::npos, records.find("[warning]")) << records;
         } else {
            EXPECT_NE(std::string::npos, records.find("[warning] " + c.warning)) << records;
         }
      }
   });
}

TEST(AppLogSetupTest, ABadLevelOfTheMainFileStopsTheStartUp) {
   TrevaloTesting::InFreshProcess([&] {
      TempDir dir;
      ChildResult child = StartWith({{"log/directory", dir.Path()},
                                     {"log/name", "app"},
                                     {"log/fileLevel", "loud"},
                                     {"log/outputToConsole", "false"}});
      ASSERT_TRUE(child.Exited(0)) << child.err;
      // Position 0 means the exception text is the first thing printed. Unlike log/level, an
      // unknown log/fileLevel has no fallback and ends the start-up.
      EXPECT_EQ(0u, child.out.find("Invalid argument : Bad log level in configuration.\n"))
         << child.out;
   });
}

// A step that fails after the file writer was added (the console step, over
// an unknown level) undoes the start-up: no writer stays on the shared
// output, nothing is published, and a second start-up over other settings
// works.
TEST(AppLogSetupTest, AFailedStartUpIsUndone) {
   TrevaloTesting::InFreshProcess([&] {
      TempDir dir;
      ChildResult child = TrevaloTesting::RunInChild([&] {
         Ref<Config> config;
         CreateScratchConfig(config);
         Ref<Config::View> root;
         config->GetRootView(root);
         root->Set("fundix/sysCommand/enable", false);
         root->Set("log/directory", dir.Path());
         root->Set("log/name", "app");
         root->Set("log/outputToConsole", true);
         root->Set("log/consoleLevel", "loud");
         bool failed = false;
         try {
            InitAppFromConfig(config.Get());
         } catch (const Exception&) {
            failed = true;
         }
         App* app = GetApp();
         bool unpublished = false;
         try {
            app->GetLogger();
         } catch (const NotInitializedException&) {
            unpublished = true;
         }
         Ref<LogWriter> writer;
         // RemoveWriter returns false when the name is absent, which is the wanted answer: the
         // file step's writer must be gone from the default logger's output.
         bool fileWriterLeft = GetDefaultLogger()->GetOutput()->RemoveWriter("file", writer);
         root->Set("log/outputToConsole", false);
         // The same App object is started again with the console step switched off; directory and
         // name are unchanged, so the file step runs once more.
         app->Init(config.Get());
         std::printf("%d %d %d %d\n", failed, unpublished, fileWriterLeft,
                     app->GetLogger().Get() != nullptr);
         std::fflush(stdout);
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      // In order: the first start failed, no logger was published, no file writer was left, and
      // the second start produced a logger.
      EXPECT_EQ("1 1 0 1\n", child.out);
   });
}

}  // namespace
}  // namespace Fundix::Service
