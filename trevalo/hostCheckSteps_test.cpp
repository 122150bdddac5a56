// The per-host worker's steps outside the host's API: port texts, the
// authd verification block, the stored password, and the Kopi transfers
// against a simulated host.
#include "trevalo/hostCheckSteps.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <filesystem>
#include <string>
#include <vector>

#include "common/qorPasswordMunge.h"
#include "fundix/main/exception.h"
#include "lib/connect/cnxTesting.h"
#include "lib/kopilib/kopi.h"
#include "lib/kopilib/kopiTesting.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "trevalo/outputFiles.h"
#include "trevalo/scratchFiles.h"
#include "trevalo/scratchFilesTesting.h"
#include "trevalo/simHostTesting.h"
#include "trevalo/toolLogger.h"

namespace Trevalo {
namespace {

using KopiTesting::ReadFile;
using KopiTesting::WriteFile;

std::string Thrown(const std::function<void()>& step) {
   try {
      step();
   } catch (const Fundix::Exception& e) {
      return e.what();
   }
   return "nothing thrown";
}

TEST(HostPort, TextsOfPortColumns) {
   struct Case {
      const char* text;
      int expected;  // 0: refused
   };
   const Case cases[] = {
       {"", 443},       {"443", 443},   {"10443", 10443}, {" +8443", 8443}, {"902abc", 902},
       {"65535", 65535}, {"1", 1},      {"0", 0},         {"-1", 0},        {"65536", 0},
       {"x", 0},         {"  ", 0},     {"4294967297", 0}, {"99999999999999999999", 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      if (c.expected != 0) {
         EXPECT_EQ(c.expected, HostPort(c.text, 443, "SOAP", "h"));
      } else {
         EXPECT_EQ(std::string("Host h: the SOAP port \"") + c.text +
                       "\" is not a port number (1 to 65535).",
                   Thrown([&] { HostPort(c.text, 443, "SOAP", "h"); }));
      }
   }
}

TEST(AuthdVerifyParam, WholeNamesAndThumbprintsOrNone) {
   HostInfo host;
   host.name = "h";
   host.dnsName = std::string(511, 'd');
   host.expectedSslThumbprint = std::string(60, 'T');
   SSLVerifyParam param;
   memset(&param, 0x5a, sizeof param);
   FillAuthdVerifyParam(host, param);
   EXPECT_EQ(host.dnsName, param.hostName);
   EXPECT_EQ(host.expectedSslThumbprint, param.expectedThumbprint);
   // Everything else is left for the verification to fill.
   SSLVerifyParam zero = {};
   memcpy(zero.hostName, param.hostName, sizeof zero.hostName);
   memcpy(zero.expectedThumbprint, param.expectedThumbprint, sizeof zero.expectedThumbprint);
   EXPECT_EQ(0, memcmp(&zero, &param, sizeof param));

   host.dnsName += "d";
   EXPECT_EQ("Host h: the expected DNS name is longer than 511 characters and cannot be verified.",
             Thrown([&] { FillAuthdVerifyParam(host, param); }));
   host.dnsName = "h.lab.test";
   host.expectedSslThumbprint += "T";
   EXPECT_EQ("Host h: the expected thumbprint is longer than 60 characters and cannot be verified.",
             Thrown([&] { FillAuthdVerifyParam(host, param); }));
}

TEST(HostPassword, EmptyAndLegacyFormsAndTheWipe) {
   HostInfo host;
   std::string password = "left over";
   DecryptHostPassword(host, password);
   EXPECT_EQ("", password);
   host.password = Qor_MungePassword("pa55word");
   DecryptHostPassword(host, password);
   EXPECT_EQ("pa55word", password);
   host.password = "not a scrambled form";
   EXPECT_EQ("Failed to decrypt password", Thrown([&] { DecryptHostPassword(host, password); }));

   std::string secret = "secret";
   const char* bytes = secret.data();
   WipeText(secret);
   EXPECT_TRUE(secret.empty());
   EXPECT_EQ(std::string(6, '\0'), std::string(bytes, 6));
}

// The Kopi steps against a simulated host whose authd accepts the ticket's
// session once, as the worker takes them after the API calls.
class KopiSteps : public testing::Test {
protected:
   static void SetUpTestSuite() { CnxTesting::LoadOpenssl(); }
   void SetUp() override {
      ASSERT_TRUE(TrevaloTesting::InitToolKopi());
      ASSERT_TRUE(_sim.Started()) << _sim.StartOutput();
      TrevaloTesting::FillSimHostInfo(_sim.Host("esx-k"), _host);
      _root = _sim.Host("esx-k").root;
      _cwd = std::filesystem::current_path();
      std::filesystem::create_directories(_dir / "work");
      std::filesystem::current_path(_dir / "work");
      WriteFile("tamsic-sondrel", "#!/usr/bin/env python3\nprint('agent')\n");
      WriteFile("tamsic-sondrel.sig", "0123\n");
      std::filesystem::create_directories(_dir / "out");
      // The tool's lines go to the default logger here, where LogCapture
      // reads them.
      _logger = Fundix::Service::GetDefaultLogger();
   }
   void TearDown() override { std::filesystem::current_path(_cwd); }

   void Open(const std::string& id) {
      _sim.AddSession("esx-k", id);
      _session = OpenKopiSession(_host, id, &_cancel);
   }

   TrevaloTesting::HostSim _sim{
       R"({"hosts": [{"name": "esx-k", "dirs": ["tmp", "var/tmp/upgrade-1"],)"
       R"( "files": {"tmp/tamsic-sondrel-results.txt": "E3\nE7\n"}}]})"};
   // The fetched files stay registered: no report removes them.
   TrevaloTesting::ScratchFilesForgottenAtEnd _scratch;
   TrevaloTesting::TempDir _dir;
   HostInfo _host;
   std::string _root;
   std::filesystem::path _cwd;
   Fundix::Ref<Fundix::Service::Logger> _logger;
   // The session keeps the flag's address: the flag outlives it.
   uint8_t _cancel = 0;
   KopiSessionOwner _session;
};

TEST_F(KopiSteps, TheAgentGoesUpAndTheResultComesDown) {
   Open("ticket-1");
   EXPECT_EQ(0, PutAgent(_session.get(), "/var/tmp/upgrade-1"));
   EXPECT_EQ(ReadFile("tamsic-sondrel"), ReadFile(_root + "/var/tmp/upgrade-1/upgrade"));
   EXPECT_EQ("0123\n", ReadFile(_root + "/var/tmp/upgrade-1/upgrade.sig"));

   TrevaloTesting::LogCapture capture;
   std::string path;
   EXPECT_EQ(0, FetchResultFile(_session.get(), _logger, _dir / "out", "esx-k.1", path));
   EXPECT_EQ(_dir / "out/esx-k.1-sondrel-results", path);
   EXPECT_EQ("E3\nE7\n", ReadFile(path));
   EXPECT_NE(capture.Records().find("localFile: " + path), std::string::npos)
       << capture.Records();
   // Until the report has removed it, running out of memory removes it.
   RemoveScratchFiles();
   EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(KopiSteps, AMissingResultAndARefusedPutGiveTheKopiCode) {
   Open("ticket-2");
   std::filesystem::remove(_root + "/tmp/tamsic-sondrel-results.txt");
   std::string path;
   EXPECT_EQ(16, FetchResultFile(_session.get(), _logger, _dir / "out", "esx-k", path));
   EXPECT_FALSE(std::filesystem::exists(_dir / "out/esx-k-sondrel-results"));
   // Nor is the name still registered, where another file may stand later.
   const std::vector<std::string> registered = TrevaloTesting::ScratchFilesTestSeam_Names();
   EXPECT_EQ(registered.end(), std::find(registered.begin(), registered.end(), path));
   _session.reset();

   // A folder the host does not have: the agent's put is refused (any answer
   // but done ends a put as a network error, 3) and the signature's never
   // starts.
   Open("ticket-3");
   EXPECT_EQ(3, PutAgent(_session.get(), "/var/tmp/upgrade-2"));
   EXPECT_EQ(0, _sim.Count("esx-k", "kopi:put:stored"));
   EXPECT_EQ(1, _sim.Count("esx-k", "kopi:put"));
}

// Whatever stands at the result file's name in a shared output folder (a
// link, a hard link to a file elsewhere, a pipe, an old result, a folder)
// fails the host before the get and stays as it was; nothing is written
// through it or into it, and no worker blocks on a pipe.
TEST_F(KopiSteps, AnEntryAtTheResultsNameFailsTheHostAndStaysAsItWas) {
   Open("ticket-4");
   // Larger than a pipe holds.
   const std::string result(100 * 1024, 'E');
   WriteFile(_root + "/tmp/tamsic-sondrel-results.txt", result);
   const std::string victim = _dir / "victim";
   const std::string local = _dir / "out/esx-k-sondrel-results";
   const struct {
      const char* what;
      std::function<void()> plant;
   } plantings[] = {
       {"link", [&] { std::filesystem::create_symlink(victim, local); }},
       {"hard link", [&] { std::filesystem::create_hard_link(victim, local); }},
       {"pipe", [&] { ASSERT_EQ(0, ::mkfifo(local.c_str(), 0600)); }},
       {"old result", [&] { WriteFile(local, "E9\n"); }},
       {"folder", [&] { std::filesystem::create_directory(local); }},
   };
   for (const auto& planting : plantings) {
      SCOPED_TRACE(planting.what);
      WriteFile(victim, "keep\n");
      planting.plant();
      const auto before = std::filesystem::symlink_status(local).type();
      // A reader on the pipe takes whatever would be written into it.
      std::atomic<bool> stop{false};
      std::atomic<size_t> piped{0};
      std::thread reader;
      if (before == std::filesystem::file_type::fifo) {
         reader = std::thread([&] {
            int fd = ::open(local.c_str(), O_RDONLY | O_NONBLOCK);
            char buffer[4096];
            while (!stop) {
               ssize_t n = ::read(fd, buffer, sizeof buffer);
               if (n > 0) piped += static_cast<size_t>(n); else usleep(1000);
            }
            ::close(fd);
         });
      }
      std::string path;
      EXPECT_EQ(std::string(kEntryAlreadyThere) + " : " + local, Thrown([&] {
                   FetchResultFile(_session.get(), _logger, _dir / "out", "esx-k", path);
                }));
      stop = true;
      if (reader.joinable()) reader.join();
      EXPECT_EQ(0u, piped.load());
      EXPECT_EQ("keep\n", ReadFile(victim));
      EXPECT_EQ(before, std::filesystem::symlink_status(local).type());
      if (std::string(planting.what) == "old result") {
         EXPECT_EQ("E9\n", ReadFile(local));
      }
      std::filesystem::remove(local);
   }
   EXPECT_EQ(0, _sim.Count("esx-k", "kopi:get"));
}

TEST_F(KopiSteps, ASessionIsRefusedForAnotherCertificateOrAnUnknownTicket) {
   HostInfo wrong = _host;
   wrong.expectedSslThumbprint = _sim.Host("esx-k").wrongThumbprint;
   _sim.AddSession("esx-k", "ticket-5");
   EXPECT_EQ("Kopi_EstablishAuthdConnectionEx2 failed",
             Thrown([&] { OpenKopiSession(wrong, "ticket-5", &_cancel); }));
   EXPECT_EQ("Kopi_EstablishAuthdConnectionEx2 failed",
             Thrown([&] { OpenKopiSession(_host, "never-issued", &_cancel); }));
   EXPECT_EQ(0, _sim.Count("esx-k", "kopi:session"));

   // A port text outside 1..65535 fails before anything is sent.
   int connections = _sim.Count("esx-k", "authd:connection");
   HostInfo badPort = _host;
   badPort.authdPort = "70000";
   EXPECT_EQ("Host esx-k: the authd port \"70000\" is not a port number (1 to 65535).",
             Thrown([&] { OpenKopiSession(badPort, "ticket-5", &_cancel); }));
   EXPECT_EQ(connections, _sim.Count("esx-k", "authd:connection"));
}

}  // namespace
}  // namespace Trevalo
