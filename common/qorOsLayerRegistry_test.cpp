#include "common/qorOsLayerRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"

namespace {

using Fundix::Ref;
using Fundix::Service::Config;

// The process's application over an XML configuration file, as the server
// reads "qord.cfg": each test makes it in a process of its own.
class RegistryFile : public ::testing::Test {
protected:
   void StartApp() {
      ASSERT_FALSE(_dir.Path().empty());
      _path = _dir / "qord.cfg";
      std::ofstream(_path) << "<ConfigRoot><registry><DB><key_1>dsn-from-file</key_1></DB>"
                              "</registry></ConfigRoot>\n";
      Ref<Config> config;
      Fundix::Service::CreateXmlConfig(_path, -1, 0, config);
      config->Load();
      Ref<Config::View> root;
      config->GetRootView(root);
      TrevaloTesting::SetQuietAppSettings(root.Get());
      Fundix::Service::InitAppFromConfig(config.Get());
   }

   // What a restart would read: the saved file, loaded afresh. The view
   // needs its configuration alive.
   Ref<Config::View> Reread() {
      Fundix::Service::CreateXmlConfig(_path, -1, 0, _reread);
      _reread->Load();
      Ref<Config::View> root;
      _reread->GetRootView(root);
      return root;
   }

   Ref<Config> _reread;

   TrevaloTesting::TempDir _dir;
   std::string _path;
};

TEST(RegistryKey, SectionAndNameMakeTheKey) {
   EXPECT_EQ(QorOsLayer::MakeRegistryKey("DB", "5"), "registry.DB.key_5");
   EXPECT_EQ(QorOsLayer::MakeRegistryKey("", "x"), "registry.key_x");
   EXPECT_EQ(QorOsLayer::MakeRegistryKey("a.b", "c"), "registry.a.b.key_c");
}

TEST_F(RegistryFile, ValuesWrittenAreSavedAndReadBack) {
   TrevaloTesting::InFreshProcess([&] {
      StartApp();
      TrevaloTesting::LogCapture capture;
      EXPECT_EQ(QorOsLayer::ReadRegistryValue("", "DB", "1"), "dsn-from-file");
      EXPECT_EQ(QorOsLayer::ReadRegistryValue("", "DB", "2"), "");
      EXPECT_EQ(QorOsLayer::ReadRegistryValue("dflt", "DB", "2"), "dflt");

      EXPECT_TRUE(QorOsLayer::WriteRegistryValue("abc", "DB", "2"));
      EXPECT_TRUE(QorOsLayer::WriteRegistryInt(-17, "DB", "5"));
      EXPECT_TRUE(QorOsLayer::WriteRegistryValue("top", "", "x"));
      EXPECT_EQ(QorOsLayer::ReadRegistryValue("other", "DB", "2"), "abc");
      EXPECT_EQ(QorOsLayer::ReadRegistryInt(0, "DB", "5"), -17);
      EXPECT_EQ(capture.Records(), "");

      auto saved = Reread();
      std::string text;
      EXPECT_TRUE(saved->Get("registry/DB/key_2", text));
      EXPECT_EQ(text, "abc");
      EXPECT_TRUE(saved->Get("registry/DB/key_5", text));
      EXPECT_EQ(text, "-17");
      EXPECT_TRUE(saved->Get("registry/key_x", text));
      EXPECT_EQ(text, "top");
      EXPECT_TRUE(saved->Get("registry/DB/key_1", text));
      EXPECT_EQ(text, "dsn-from-file");
   });
}

TEST_F(RegistryFile, BadNumbersGiveTheDefault) {
   TrevaloTesting::InFreshProcess([&] {
      StartApp();
      ASSERT_TRUE(QorOsLayer::WriteRegistryValue("twelve", "DB", "5"));
      EXPECT_EQ(QorOsLayer::ReadRegistryInt(9, "DB", "5"), 9);
      ASSERT_TRUE(QorOsLayer::WriteRegistryValue("4294967296", "DB", "5"));
      EXPECT_EQ(QorOsLayer::ReadRegistryInt(9, "DB", "5"), 9);
      ASSERT_TRUE(QorOsLayer::WriteRegistryValue("-2147483648", "DB", "5"));
      EXPECT_EQ(QorOsLayer::ReadRegistryInt(9, "DB", "5"), INT32_MIN);
   });
}

TEST(RegistryScratch, AFailedSaveAnswersFalseAndKeepsTheValueInMemory) {
   TrevaloTesting::TestAppRoot();
   TrevaloTesting::LogCapture capture;
   EXPECT_FALSE(QorOsLayer::WriteRegistryValue("s3cret-form", "DB", "3"));
   EXPECT_FALSE(QorOsLayer::WriteRegistryInt(4, "DB", "5"));
   std::string records = capture.Records();
   EXPECT_EQ(records,
             "[error] [QorOsLayer] Failed to write to config: Not Supported\n"
             "[error] [QorOsLayer] Failed to write to config: Not Supported\n");
   EXPECT_EQ(records.find("s3cret"), std::string::npos);
   EXPECT_EQ(QorOsLayer::ReadRegistryValue("", "DB", "3"), "s3cret-form");
   EXPECT_EQ(QorOsLayer::ReadRegistryInt(0, "DB", "5"), 4);
}

TEST(RegistryWithoutApp, FailuresAreLoggedNotThrown) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::LogCapture capture;
      EXPECT_EQ(QorOsLayer::ReadRegistryValue("d", "DB", "1"), "d");
      EXPECT_EQ(QorOsLayer::ReadRegistryInt(3, "DB", "5"), 3);
      EXPECT_FALSE(QorOsLayer::WriteRegistryValue("v", "DB", "2"));
      std::string records = capture.Records();
      EXPECT_NE(records.find("[error] [QorOsLayer] Failed to read from config: "),
                std::string::npos)
          << records;
      EXPECT_NE(records.find("[error] [QorOsLayer] Failed to write to config: "), std::string::npos)
          << records;
   });
}

}  // namespace
