// The application object: creation, start-up, shutdown and the end of the
// process. The application is made once per process, so each case runs in
// a child process of its own and prints what the test checks.
#include "fundix/main/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fundix/main/exception.h"
#include "fundix/main/refTracker.h"
#include "fundix/system/crashReport.h"
#include "fundix/xml/xmlParser.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"
#include "testing/deathTest.h"

namespace Fundix::Service {
namespace {

using TrevaloTesting::ChildResult;
using TrevaloTesting::RunInChild;

void Say(const std::string& text) {
   std::fputs(text.c_str(), stdout);
   std::fflush(stdout);
}

template <class F>
std::string MessageOf(F&& body) {
   try {
      body();
   } catch (const Exception& e) {
      return e.what();
   }
   return "no exception";
}

Ref<Config> QuietConfig(const std::vector<std::pair<std::string, std::string>>& keys) {
   Ref<Config> config = TrevaloTesting::QuietAppConfig();
   Ref<Config::View> root;
   config->GetRootView(root);
   for (const auto& [key, value] : keys) root->Set(key, value);
   return config;
}

TEST(AppTest, CreatedButNotInitialised) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         Say(MessageOf([] { GetApp(); }) + "\n");
         CreateApp();
         App* app = GetApp();
         App* other = nullptr;
         std::thread([&] { other = GetApp(); }).join();
         Say(std::to_string(app == other) + "\n");
         Say(MessageOf([] { CreateApp(); }) + "\n");
         Say(MessageOf([&] { app->GetThreadPool(); }) + "\n");
         Say(std::to_string(app->GetAppInfo().IsNull()) + "\n");
         app->Shutdown();  // nothing to stop, nothing read
         Say(std::to_string(app->GetExitCode()));
         app->SetExitCode(255);
         Say(" " + std::to_string(app->GetExitCode()));
         app->SetExitCode(0);
         Say(" " + std::to_string(app->GetExitCode()) + "\n");
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("Not initialized: App Fundix global app not created\n1\nAlready initialized\n"
                "Not initialized: App Fundix global app not initialized\n1\n0 255 0\n",
                child.out);
   });
}

TEST(AppTest, InitialisedFromAConfiguration) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         TrevaloTesting::LogToStandardError();
         InitAppFromConfig(QuietConfig({{"fundix/handleSarnLogging", "false"},
                                        {"refTracker/e/className", "N6Fundix7Service7AppInfoE"},
                                        {"log/level", "info"}})
                              .Get());
         App* app = GetApp();
         Say(std::to_string(!app->GetLogger().IsNull() && !app->GetLogManager().IsNull() &&
                            !app->GetThreadPool().IsNull() && !app->GetConfig().IsNull()) +
             "\n");
         Say(app->GetAppInfo()->name + " " + app->GetAppInfo()->version + "\n");
         Say(std::to_string(app->ToString().find("\nChannel Manager:\n[") != std::string::npos) +
             "\n");
         Say(std::to_string(!app->GetSessionPool().IsNull()) + "\n");
         Say(std::to_string(GetRefTracker() != nullptr) + "\n");
         app->ShutdownThreadPool();
         app->Shutdown();
         Say(MessageOf([&] { app->GetConfig(); }) + "\n");
         Say(std::to_string(app->GetAppInfo().IsNull()) + "\n");
         app->Shutdown();
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("1\nTamsic Plenarch 5.5.0\n1\n1\n1\n"
                "Not initialized: App Fundix global app not initialized\n0\n",
                child.out);
      std::string records = TrevaloTesting::LogCapture::StripHeaders(child.err);
      for (const char* line : {"[info] sarn/lib logs will NOT be handled by Fundix\n",
                               "[info] Initialized channel manager\n",
                               "[info] Initialized RefTracker\n",
                               "[info] Current working directory: "}) {
         EXPECT_NE(std::string::npos, records.find(line)) << line << records;
      }
   });
}

TEST(AppTest, TheWorkingDirectoryComesFromTheConfiguration) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::TempDir dir;
      ChildResult child = RunInChild([&] {
         TrevaloTesting::LogToStandardError();
         InitAppFromConfig(QuietConfig({{"workingDir", dir.Path()}, {"log/level", "info"}}).Get());
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      std::string real = std::filesystem::canonical(dir.Path()).string();
      EXPECT_NE(std::string::npos, child.err.find("Current working directory: " + real + "\n"))
         << child.err;
   });
}

TEST(AppTest, ThePanicDirectoryTakesCrashReportsWithoutLogFiles) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::TempDir dir;
      chmod(dir.Path().c_str(), 0700);
      ChildResult child = RunInChild([&] {
         InitAppFromConfig(
            QuietConfig({{"panic/directory", dir.Path()}, {"panic/name", "crashy"}}).Get());
         System::InstallCrashHandlers();
         raise(SIGSEGV);
      });
      EXPECT_TRUE(child.KilledBy(SIGABRT)) << child.status << child.err;
      bool found = false;
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
         found |= entry.path().filename().string().rfind("crashy-", 0) == 0;
      }
      EXPECT_TRUE(found);
   });
}

TEST(AppTest, ASecondApplicationIsRefused) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::TempDir dir;
      std::ofstream(dir / "qord.cfg") << "<ConfigRoot><log><outputToConsole>false</outputToConsole>"
                                         "</log></ConfigRoot>\n";
      ChildResult child = RunInChild([&] {
         Ref<Config> defaults = TrevaloTesting::QuietAppConfig();
         LoadConfigFile(defaults.Get(), dir / "qord.cfg");
         App* first = GetApp();
         Say(MessageOf([&] { LoadConfigFile(defaults.Get(), dir / "qord.cfg"); }) + "\n");
         Say(std::to_string(first == GetApp()) + "\n");
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("Already initialized\n1\n", child.out);
   });
}

TEST(AppTest, AMalformedFileLeavesAnApplicationOnTheDefaults) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::TempDir dir;
      std::ofstream(dir / "qord.cfg") << "<ConfigRoot>\n<log><name>x</name>\n</ConfigRoot>\n";
      ChildResult child = RunInChild([&] {
         Ref<Config> defaults = QuietConfig({{"log/name", "fromDefaults"}});
         try {
            LoadConfigFile(defaults.Get(), dir / "qord.cfg");
            Say("read\n");
         } catch (const Xml::XMLParseException& e) {
            Say("line " + std::to_string(e.GetLineNumber()) + "\n");
         }
         Ref<Config::View> root;
         GetApp()->GetConfig()->GetRootView(root);
         std::string name;
         root->Get("log/name", name);
         Say(name + " " + std::to_string(!GetApp()->GetThreadPool().IsNull()) + "\n");
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("line 3\nfromDefaults 1\n", child.out);
   });
}

TEST(AppTest, TheDefaultApplicationTakesEveryDefault) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         InitDefaultApp();
         Ref<Config::View> root;
         GetApp()->GetConfig()->GetRootView(root);
         std::vector<std::string> names;
         Say(std::to_string(root->GetChildNames("", names)) + " " +
             std::to_string(GetDefaultLogger()->GetLevelName() == "info") + "\n");
         std::exit(0);  // no quick exit: the default alert follows
      });
      EXPECT_TRUE(child.Exited(0)) << child.status;
      // The console writer is on: log lines follow.
      EXPECT_NE(std::string::npos, child.out.find("\n0 1\n")) << child.out;
   });
}

TEST(AppTest, LeavingWithoutTheQuickExitKeepsTheStatus) {
   TrevaloTesting::InFreshProcess([&] {
      for (const char* alert : {"true", "false"}) {
         for (int status : {0, 3}) {
            SCOPED_TRACE(std::string(alert) + " " + std::to_string(status));
            ChildResult child = RunInChild([&] {
               TrevaloTesting::LogToStandardError();
               InitAppFromConfig(QuietConfig({{"fundix/alertOnMissingQuickExit", alert}}).Get());
               std::exit(status);
            });
            EXPECT_TRUE(child.Exited(status)) << child.status;
            bool alerted = child.err.find("error 'Default'] Alert:WARNING: This application is not "
                                          "using QuickExit().") != std::string::npos;
            EXPECT_EQ(std::string(alert) == "true", alerted) << child.err;
            if (alerted) {
               EXPECT_NE(std::string::npos,
                         child.err.find(status == 0 ? "The exit code will be set to 0.@ "
                                                    : "The exit code 3 is kept.@ "))
                  << child.err;
            }
         }
      }
   });
}

}  // namespace
}  // namespace Fundix::Service
