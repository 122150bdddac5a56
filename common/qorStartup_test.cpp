#include "common/qorStartup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fundix/ardb/ardbSvc.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/stackTracer.h"
#include "fundix/ssl/context.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslSettingsTesting.h"
#include "testing/deathTest.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"
#include "testing/tls/tlsPeers.h"

namespace {

using TrevaloTesting::LogCapture;

TEST(QorParseSSLVersion, AcceptedTextsAreSilentOthersWarnAndAllGiveZero) {
   struct Case {
      const char* version;
      const char* fallback;
      const char* warning;
   };
   const Case cases[] = {
       {"tlsv1", "all", ""},
       {"all", "all", ""},
       {"tlsv1", "tlsv1", ""},
       {"TLSv1", "tlsv1",
        "[warning] [SSL] Invalid SSL version TLSv1 specified; Using version: tlsv1.\n"},
       {"", "all", "[warning] [SSL] Invalid SSL version  specified; Using version: all.\n"},
   };
   for (const Case& c : cases) {
      LogCapture capture;
      EXPECT_EQ(Qor_ParseSSLVersion(c.version, c.fallback), 0) << c.version;
      EXPECT_EQ(capture.Records(), c.warning) << c.version;
   }
}

TEST(QorParseSSLVersionDeathTest, FallbackThatIsNoVersionPanics) {
   EXPECT_DEATH(Qor_ParseSSLVersion("sslv3", "sslv3"),
                TrevaloTesting::Literal("NOT_IMPLEMENTED qor/common/qorCommon:115"));
}

// Qor_InitAppConfig makes the process's application, so each case runs in
// a child that prints what was logged and the result.
std::string InitAppConfigInChild(const std::string& path) {
   TrevaloTesting::ChildResult result = TrevaloTesting::RunInChild([&path] {
      LogCapture capture;
      Fundix::Ref<Fundix::Service::Config> defaults = TrevaloTesting::QuietAppConfig();
      Fundix::Ref<Fundix::Service::Config::View> root;
      defaults->GetRootView(root);
      root->Set("log/level", "info");
      bool read = Qor_InitAppConfig(defaults.Get(), path);
      std::printf("%s\n%s", read ? "true" : "false", capture.Records().c_str());
      std::fflush(stdout);
   });
   EXPECT_TRUE(result.Exited(0)) << result.err;
   return result.out;
}

TEST(QorInitAppConfig, ReadFailuresAreLoggedAndTheApplicationRunsOnDefaults) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::TempDir dir;
      std::string good = dir / "good.cfg";
      std::ofstream(good) << "<ConfigRoot><log><directory>/tmp/qorlogs</directory></log>"
                             "</ConfigRoot>\n";
      std::string broken = dir / "broken.cfg";
      std::ofstream(broken) << "<ConfigRoot>\n<log>\n</ConfigRoot>\n";
      // A folder opens but cannot be read as a file.
      std::string unreadable = dir.Path();

      std::string out = InitAppConfigInChild(good);
      EXPECT_EQ(out.rfind("true\n", 0), 0u) << out;
      EXPECT_NE(out.find("[info] Log path: /tmp/qorlogs\n"), std::string::npos) << out;

      out = InitAppConfigInChild(broken);
      EXPECT_EQ(out.rfind("false\n", 0), 0u) << out;
      EXPECT_NE(out.find("[error] Failed reading " + broken + ". Line 3. "), std::string::npos)
          << out;

      out = InitAppConfigInChild(unreadable);
      EXPECT_EQ(out.rfind("false\n", 0), 0u) << out;
      EXPECT_NE(out.find("[error] Failed reading " + unreadable + ": "), std::string::npos) << out;
      EXPECT_EQ(out.find("Log path"), std::string::npos) << out;

      // The runtime reads a missing file as an empty one: the defaults hold.
      out = InitAppConfigInChild(dir / "missing.cfg");
      EXPECT_EQ(out.rfind("true\n", 0), 0u) << out;
   });
}

TEST(QorIsAppRunning, FalseWithoutAnApplicationTrueWithOne) {
   TrevaloTesting::InFreshProcess([] {
      EXPECT_FALSE(Qor_IsAppRunning());
      TrevaloTesting::TestAppRoot();
      EXPECT_TRUE(Qor_IsAppRunning());
   });
}

class QorSsl : public testing::Test {
protected:
   void SetUp() override {
      _root = TrevaloTesting::TestAppRoot();
      std::filesystem::copy_file(TrevaloTesting::TlsCert("leaf.key"), _dir / "rui.key");
      std::filesystem::copy_file(TrevaloTesting::TlsCert("cn.crt"), _dir / "rui.crt");
   }
   void TearDown() override { TrevaloTesting::RemoveTestAppKey("trace/stackTracer"); }

   TrevaloTesting::TempDir _dir;
   Fundix::Ref<Fundix::Service::Config::View> _root;
};

TEST_F(QorSsl, ContextsFromTheGivenDirectoryAndNoneWithoutTheKey) {
   Qor_InitSSL(_dir.Path());
   EXPECT_TRUE(SSL_IsLoaded());
   EXPECT_NE(Qor_GetArdbService(), nullptr);
   EXPECT_NE(Qor_GetArdbCallbackCtx(), nullptr);

   Qor_CreateSSLContexts();
   ASSERT_NE(Qor_GetServerSSLContext(), nullptr);
   ASSERT_NE(Qor_GetClientSSLContext(), nullptr);
   // The server presents the certificate and key; the client has none.
   EXPECT_NE(Qor_GetServerSSLContext()->GetCredentials()->GetCertificate(), nullptr);
   EXPECT_NE(Qor_GetServerSSLContext()->GetCredentials()->GetPrivateKey(), nullptr);
   EXPECT_EQ(Qor_GetClientSSLContext()->GetCredentials()->GetPrivateKey(), nullptr);

   // A missing key file, and one without a key.
   for (bool missing : {true, false}) {
      SCOPED_TRACE(missing);
      std::filesystem::remove(_dir / "rui.key");
      if (!missing) {
         std::ofstream(_dir / "rui.key") << "no key\n";
      }
      LogCapture capture;
      Qor_CreateSSLContexts();
      EXPECT_EQ(Qor_GetServerSSLContext(), nullptr);
      EXPECT_EQ(Qor_GetClientSSLContext(), nullptr);
      std::string records = capture.Records();
      EXPECT_NE(records.find("[error] Failed to initialize the SSL context: Crypto Exception: "),
                std::string::npos)
          << records;
   }
}

TEST(QorSslDeathTest, OpenSSLIsLoadedFromTheConfiguredLibraryPath) {
   EXPECT_DEATH(
       {
          TrevaloTesting::TestAppRoot()->Set("fundix/ssl/libraryPath", "/nonexistent/tamsic-qor");
          SSLTestSeam_SetSystemFallback(false);
          Qor_InitSSL(std::string());
       },
       TrevaloTesting::Literal("Failed to load OpenSSL libraries. libdir is "
                               "/nonexistent/tamsic-qor\n"));
}

TEST_F(QorSsl, StackTracerSettingIsReadCaseInsensitively) {
   _root->Set("trace/stackTracer", "TRUE");
   // The tracer's logger takes the capture's level when it is made.
   LogCapture capture;
   Qor_InitSSL(_dir.Path());
   { Fundix::Service::StackTracer traced("tracedScope"); }
   EXPECT_NE(capture.Records().find("Enter tracedScope"), std::string::npos);
}

}  // namespace
