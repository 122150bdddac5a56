#include "fundix/main/alert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fundix/main/config.h"
#include "fundix/main/logManager.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/deathTest.h"

namespace Fundix {
namespace {

// Alert state is process-wide: every case runs in a process of its own.
using TrevaloTesting::ChildResult;
using TrevaloTesting::RunInChild;

Ref<Service::Config::View> ScratchRoot(Ref<Service::Config>& config) {
   Service::CreateScratchConfig(config);
   Ref<Service::Config::View> root;
   config->GetRootView(root);
   return root;
}

void Initialize(Service::Config::View* root) {
   InitializeAlerts(root, Service::GetDefaultLogManager());
}

std::string Records(const ChildResult& child) {
   return TrevaloTesting::LogCapture::StripHeaders(child.err);
}

TEST(AlertTest, TheHistoryKeepsTheNewestAlertsWithTheirTime) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         Ref<Service::Config> config;
         Initialize(ScratchRoot(config).Get());
         for (int i = 1; i <= 51; ++i) {
            Alert(("alert " + std::to_string(i)).c_str(), "file.cpp", i);
         }
         std::vector<std::string> history;
         GetAlertHistory(history);
         std::printf("%zu\n", history.size());
         const std::regex entry(
            "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] "
            "Alert:alert ([0-9]+)@ file\\.cpp:([0-9]+)\nBacktrace:\n(.|\n)*");
         for (const std::string& text : history) {
            std::smatch match;
            if (!std::regex_match(text, match, entry) || match[1] != match[2]) {
               std::printf("bad: %s\n", text.c_str());
            } else {
               std::printf("%s ", match[1].str().c_str());
            }
         }
         ClearAlertHistory();
         GetAlertHistory(history);
         std::printf("\n%zu\n", history.size());
         std::fflush(stdout);
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      std::string numbers;
      for (int i = 2; i <= 51; ++i) numbers += std::to_string(i) + " ";
      EXPECT_EQ("50\n" + numbers + "\n0\n", child.out);
   });
}

TEST(AlertTest, HistorySizes) {
   TrevaloTesting::InFreshProcess([&] {
      struct Case {
         const char* size;
         const char* records;
      } cases[] = {
         {"0", ""},
         {"-3", "[error] InitializeAlerts: Got bogus history size from config file: -3\n"},
         {"x", "[error] InitializeAlerts: Failed to read from the config file. Exception: "},
      };
      for (const Case& c : cases) {
         SCOPED_TRACE(c.size);
         ChildResult child = RunInChild([&] {
            TrevaloTesting::LogToStandardError();
            Ref<Service::Config> config;
            Ref<Service::Config::View> root = ScratchRoot(config);
            root->Set("alert/history/size", c.size);
            Initialize(root.Get());
            std::vector<std::string> history{"untouched"};
            Alert("kept?", "f", 1);
            GetAlertHistory(history);
            std::printf("%zu %s", history.size(), history[0].substr(0, 1).c_str());
            std::fflush(stdout);
         });
         ASSERT_TRUE(child.Exited(0)) << child.err;
         std::string records = Records(child);
         EXPECT_EQ(0u, records.find(c.records)) << records;
         EXPECT_NE(std::string::npos, records.find("[error] Alert:kept?@ f:1\n")) << records;
         // A disabled history leaves the caller's list alone; a size that
         // cannot be read keeps the history at its default.
         EXPECT_EQ(std::string(c.size) == "x" ? "1 [" : "1 u", child.out);
      }
   });
}

TEST(AlertTest, AnAlertBeforeTheSetUpIsLoggedButNotRemembered) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunInChild([] {
         TrevaloTesting::LogToStandardError();
         Alert("early", "f", 2);
         std::vector<std::string> history;
         GetAlertHistory(history);
         std::printf("%zu", history.size());
         std::fflush(stdout);
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("0", child.out);
      EXPECT_EQ(0u, Records(child).find("[error] Alert:early@ f:2\n--> Backtrace:\n--> backtrace[00]"));
   });
}

TEST(AlertTest, TheAlertLogGoesIntoItsOwnRollingFiles) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::TempDir dir;
      std::string nested = dir / "a/b/c";
      ChildResult child = RunInChild([&] {
         Ref<Service::Config> config;
         Ref<Service::Config::View> root = ScratchRoot(config);
         root->Set("alert/log/enabled", true);
         root->Set("log/name", "app");
         root->Set("log/directory", dir.Path());
         root->Set("alert/log/directory", nested);
         Initialize(root.Get());
         Alert("to the file", "g", 3);
      });
      ASSERT_TRUE(child.Exited(0)) << child.err;
      std::ifstream in(nested + "/app-alert-1.log");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(0u, text.find("Section for ")) << text;
      EXPECT_NE(std::string::npos, text.find("error 'Alert'] Alert:to the file@ g:3\n")) << text;
      EXPECT_TRUE(std::filesystem::is_symlink(nested + "/app-alert.log"));
   });
}

}  // namespace
}  // namespace Fundix
