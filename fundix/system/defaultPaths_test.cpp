/*
 * Tests the default directories with and without an application, and the calls that act on
 * process-wide state: the working directory and standard output. Tests that need an application
 * create it in child processes and compare what the child prints. The others change the state of
 * the test process itself and put it back before they end.
 */
#include "fundix/system/defaultPaths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "fundix/system/systemException.h"
#include "testing/deathTest.h"
#include "testing/forkedChild.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"

namespace Fundix::System {
namespace {

// Holds only while this process has no application, since GetConfiguredPath would otherwise ask
// its configuration. An empty name gives the directory itself, with its "/".
TEST(DefaultPathsTest, BuiltInDirectoriesWithoutAnApplication) {
   EXPECT_EQ("/var/log/tamsic/qor", GetDefaultLogPath("qor"));
   EXPECT_EQ("/etc/tamsic/", GetDefaultConfigPath(""));
   EXPECT_EQ("/var/lib/tamsic/x", GetDefaultDataPath("x"));
   EXPECT_EQ("/usr/lib/tamsic/x", GetDefaultInstallPath("x"));
   EXPECT_EQ("/etc/tamsic/x", GetFixedConfigPath("x"));
}

// Each case in a child of its own: the application is made once per
// process.
void ConfiguredDirectories() {
   // With or without the final "/", the setting must give the same path.
   for (const char* configured : {"/data/logs", "/data/logs/"}) {
      SCOPED_TRACE(configured);
      TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([configured] {
         Ref<Service::Config> config = TrevaloTesting::QuietAppConfig();
         Ref<Service::Config::View> root;
         config->GetRootView(root);
         root->Set("defaultLogPath", configured);
         Service::InitAppFromConfig(config.Get());
         // A key that is absent keeps the built-in directory; the fixed path
         // never asks.
         std::printf("%s\n%s\n%s\n", GetDefaultLogPath("qor").c_str(),
                     GetDefaultConfigPath("a").c_str(), GetFixedConfigPath("a").c_str());
         // Pushes the text out of stdio's buffer, so that it does not depend on how the child
         // ends.
         std::fflush(stdout);
      });
      EXPECT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("/data/logs/qor\n/etc/tamsic/a\n/etc/tamsic/a\n", child.out);
   }
}

TEST(DefaultPathsTest, ConfigurationMovesTheDirectories) {
   // No application yet, and no thread to fork beside, whatever ran before.
   TrevaloTesting::InFreshProcess([] { ConfiguredDirectories(); });
}

TEST(WorkingDirectoryTest, SetAndGet) {
   TrevaloTesting::TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   // Kept to go back to at the end, because later tests share the working directory.
   std::string start = GetCurrentDirectory();
   try {
      SetCurrentDirectory(temp / "missing");
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(ENOENT, e.GetErrorCode());
   }
   EXPECT_EQ(start, GetCurrentDirectory());
   SetCurrentDirectory(temp.Path());
   char real[4096];
   // The temporary path may lead through a symbolic link, while the system reports the working
   // directory with links resolved, so the resolved path is the one to compare.
   ASSERT_NE(nullptr, realpath(temp.Path().c_str(), real));
   EXPECT_EQ(real, GetCurrentDirectory());
   SetCurrentDirectory(start);
   EXPECT_EQ(start, GetCurrentDirectory());
}

TEST(WorkingDirectoryTest, StdoutDevNull) {
   TrevaloTesting::TempDir temp;
   ASSERT_FALSE(temp.Path().empty());
   int pipeFds[2];
   ASSERT_EQ(0, pipe(pipeFds));
   int devNull = open("/dev/null", O_WRONLY);
   int regular = open((temp / "out").c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(devNull, 0);
   ASSERT_GE(regular, 0);
   struct Case {
      int fd;
      bool expected;
   } cases[] = {{devNull, true}, {pipeFds[1], false}, {regular, false}, {-1, false}};
   int saved = dup(STDOUT_FILENO);
   // Answers are collected first and checked after the loop, because a failure message printed
   // while descriptor 1 is redirected would go to the case's target.
   std::vector<bool> answers;
   for (const Case& c : cases) {
      // Text still buffered belongs to the real output and must leave before descriptor 1 changes.
      fflush(stdout);
      if (c.fd >= 0) {
         dup2(c.fd, STDOUT_FILENO);
      } else {
         // The case with -1 runs with standard output closed, so it cannot be examined and the
         // answer must be false.
         close(STDOUT_FILENO);
      }
      answers.push_back(IsStdoutDevNull());
      dup2(saved, STDOUT_FILENO);
   }
   close(saved);
   for (size_t i = 0; i < answers.size(); i++) {
      EXPECT_EQ(cases[i].expected, answers[i]) << i;
   }
   for (int fd : {pipeFds[0], pipeFds[1], devNull, regular}) close(fd);
}

}  // namespace
}  // namespace Fundix::System
