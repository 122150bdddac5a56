// The per-host worker's order of steps, its warnings and what each failure
// leaves, against a simulated host's authd and Kopi side, with the host's
// API played by a scripted session.
#include "trevalo/hostChecker.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <filesystem>
#include <string>

#include "common/qorPasswordMunge.h"
#include "common/qorPasswordMungeTesting.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "idlex/jex/types.h"
#include "lib/connect/cnxTesting.h"
#include "lib/kopilib/kopi.h"
#include "lib/kopilib/kopiTesting.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "trevalo/scratchFilesTesting.h"
#include "trevalo/simHostTesting.h"

namespace Trevalo {
namespace {

using KopiTesting::ReadFile;
using KopiTesting::WriteFile;

// What the scripted API does and what it was given.
struct Script {
   TrevaloTesting::HostSim* sim = nullptr;
   std::string root;
   bool failPrepare = false;
   bool failUpgrade = false;
   bool noResult = false;
   // What the host answers for the ticket's session id (after "ticket-N")
   // and for the upgrade folder.
   std::string ticketTail;
   std::string upgradeFolder = "/var/tmp/upgrade-1";
   int connects = 0;
   std::string password;
   int ticket = 0;
};
Script* g_script = nullptr;

// The host's agent manager as the script plays it.
class ScriptedAgentManager : public Jex::AgentManager, public Fundix::ObjectImpl {
public:
   Morvik::ManagedObjectType* GetType() const override { FUNDIX_NOT_REACHED(); }
   Morvik::MoRef* GetMoRef() const override { FUNDIX_NOT_REACHED(); }
   std::string PrepareToUpgrade() override {
      if (g_script->failPrepare) {
         throw Fundix::Exception("NoPermission");
      }
      return g_script->upgradeFolder;
   }
   // The agent's run: its result where the host keeps it.
   void Upgrade(const Morvik::Optional<std::string>&,
                const Morvik::Optional<std::string>&) override {
      if (g_script->failUpgrade) {
         throw Fundix::Exception("Operation timed out");
      }
      if (!g_script->noResult) {
         WriteFile(g_script->root + "/tmp/tamsic-sondrel-results.txt", "E5\n");
      }
   }
};

// The session on the host's API as the script plays it: no SOAP
// transport, the scripted agent manager and a ticket that the simulated
// host's authd accepts once.
void ScriptedConnect(const Fundix::Ref<Fundix::Service::Logger>&, const HostInfo&,
                     const std::string& password, Fundix::Ref<Morvik::SoapStubAdapter>&,
                     Fundix::Ref<Jex::AgentManager>& agentManager,
                     Fundix::Ref<Jex::HostServiceTicket>& serviceTicket) {
   ++g_script->connects;
   g_script->password = password;
   std::string ticket = "ticket-" + std::to_string(++g_script->ticket);
   g_script->sim->AddSession("esx-w", ticket);
   ticket += g_script->ticketTail;
   agentManager = new ScriptedAgentManager();
   serviceTicket = new Jex::HostServiceTicket(ticket);
}

class HostCheckerRun : public testing::Test {
protected:
   static void SetUpTestSuite() { CnxTesting::LoadOpenssl(); }
   void SetUp() override {
      ASSERT_TRUE(TrevaloTesting::InitToolKopi());
      ASSERT_TRUE(_sim.Started()) << _sim.StartOutput();
      _host = new HostInfo;
      TrevaloTesting::FillSimHostInfo(_sim.Host("esx-w"), *_host);
      _host->password = Qor_MungePassword("secret");
      _script.sim = &_sim;
      _script.root = _sim.Host("esx-w").root;
      g_script = &_script;
      _cwd = std::filesystem::current_path();
      std::filesystem::create_directories(_dir / "work");
      std::filesystem::create_directories(_dir / "out");
      std::filesystem::current_path(_dir / "work");
      WriteFile("tamsic-sondrel", "agent\n");
      WriteFile("tamsic-sondrel.sig", "signature\n");
      // The tool's lines go to the default logger here, where LogCapture
      // reads them.
      _logger = Fundix::Service::GetDefaultLogger();
   }
   void TearDown() override {
      std::filesystem::current_path(_cwd);
      g_script = nullptr;
   }

   // Runs a check; what it threw, "" when it did not.
   std::string Run(std::string& resultPath) {
      HostChecker checker(_logger, _host, _dir / "out", "esx-w", &ScriptedConnect);
      try {
         checker.Check();
      } catch (const Fundix::Exception& e) {
         return e.what();
      }
      resultPath = checker.GetResultPath();
      return "";
   }

   TrevaloTesting::HostSim _sim{
       R"({"hosts": [{"name": "esx-w", "dirs": ["tmp", "var/tmp/upgrade-1"]}]})"};
   // The fetched files stay registered: no report removes them.
   TrevaloTesting::ScratchFilesForgottenAtEnd _scratch;
   TrevaloTesting::TempDir _dir;
   Fundix::Ref<HostInfo> _host;
   Script _script;
   std::filesystem::path _cwd;
   Fundix::Ref<Fundix::Service::Logger> _logger;
};

TEST_F(HostCheckerRun, EveryStepInOrder) {
   TrevaloTesting::LogCapture capture;
   std::string resultPath;
   EXPECT_EQ("", Run(resultPath));
   EXPECT_EQ(_dir / "out/esx-w-sondrel-results", resultPath);
   EXPECT_EQ("E5\n", ReadFile(resultPath));
   EXPECT_EQ("secret", _script.password);
   EXPECT_EQ("agent\n", ReadFile(_script.root + "/var/tmp/upgrade-1/upgrade"));
   EXPECT_EQ("signature\n", ReadFile(_script.root + "/var/tmp/upgrade-1/upgrade.sig"));
   // The destructor ended the Kopi session with the host.
   EXPECT_EQ(1, _sim.WaitCount("esx-w", "kopi:end", 1));
   EXPECT_EQ(capture.Records().find("secret"), std::string::npos) << capture.Records();
   EXPECT_EQ(capture.Records().find("ticket-1"), std::string::npos) << capture.Records();
}

TEST_F(HostCheckerRun, AFailedStepEndsTheCheckAndLeavesTheLaterOnesUndone) {
   std::string resultPath;
   // No password: nothing is contacted.
   _host->password = "not a stored form";
   EXPECT_EQ("Failed to decrypt password", Run(resultPath));
   EXPECT_EQ(0, _script.connects);
   _host->password = "";

   // Fields the connections cannot take: nothing is sent.
   for (auto field : {&HostInfo::soapPort, &HostInfo::authdPort, &HostInfo::dnsName}) {
      HostInfo saved = *_host;
      (*_host).*field = field == &HostInfo::dnsName ? std::string(512, 'd') : "0";
      EXPECT_NE("", Run(resultPath));
      *_host = saved;
   }
   EXPECT_EQ(0, _script.connects);
   EXPECT_EQ(0, _sim.Count("esx-w", "authd:connection"));

   _script.failPrepare = true;
   {
      TrevaloTesting::LogCapture capture;
      EXPECT_EQ("NoPermission", Run(resultPath));
      EXPECT_NE(capture.Records().find("[warning] PrepareToUpgrade failed on host esx-w"),
                std::string::npos)
          << capture.Records();
   }
   EXPECT_EQ(0, _sim.Count("esx-w", "kopi:session"));
   _script.failPrepare = false;

   _script.failUpgrade = true;
   {
      TrevaloTesting::LogCapture capture;
      EXPECT_EQ("Operation timed out", Run(resultPath));
      EXPECT_NE(capture.Records().find(
                    "[warning] There was an error running the agent on host esx-w"),
                std::string::npos)
          << capture.Records();
   }
   EXPECT_EQ(2, _sim.Count("esx-w", "kopi:put:stored"));
   EXPECT_EQ(0, _sim.Count("esx-w", "kopi:get"));
   EXPECT_FALSE(std::filesystem::exists(_dir / "out/esx-w-sondrel-results"));
   _script.failUpgrade = false;

   // A Kopi failure names the operation, the host and the code.
   _script.noResult = true;
   EXPECT_EQ("Kopi_GetFile failed. Host esx-w, error code 16.", Run(resultPath));
   EXPECT_FALSE(std::filesystem::exists(_dir / "out/esx-w-sondrel-results"));
}

// What the host answers is outside input: a ticket that would add lines to
// the authd dialogue, an upgrade folder that is no absolute path, and a
// stored password whose plain text is no UTF-8 or holds a NUL each fail the
// host before the step they would spoil.
TEST_F(HostCheckerRun, AnswersThatWouldSpoilALaterStepFailTheHostFirst) {
   std::string resultPath;
   const std::string refusedTicket =
       "Host esx-w: the file-service ticket's session id holds control characters.";
   for (const char* tail : {"\r\nPROXY evil\r\nSESSION 52bb", "\n", "\t", "\x7f"}) {
      SCOPED_TRACE(testing::PrintToString(tail));
      _script.ticketTail = tail;
      EXPECT_EQ(refusedTicket, Run(resultPath));
   }
   _script.ticketTail.clear();
   EXPECT_EQ(0, _sim.Count("esx-w", "authd:connection"));

   const std::string refusedFolder =
       "Host esx-w: the upgrade folder it named is not an absolute path.";
   for (const char* folder : {"", "var/tmp/upgrade-1", "./upgrade"}) {
      SCOPED_TRACE(folder);
      _script.upgradeFolder = folder;
      EXPECT_EQ(refusedFolder, Run(resultPath));
   }
   // One longer than any path is refused by its length; the verbose line
   // names it by its start.
   {
      TrevaloTesting::LogCapture capture("verbose");
      _script.upgradeFolder = "/" + std::string(PATH_MAX - 1, 'u');
      EXPECT_EQ("Host esx-w: the upgrade folder it named is 4096 bytes long, longer than any "
                "path (at most 4095 bytes).",
                Run(resultPath));
      EXPECT_NE(std::string::npos,
                capture.Records().find("[verbose] Host esx-w has result in /" +
                                       std::string(255, 'u') + "... (4096 bytes in all)\n"))
          << capture.Records().substr(0, 2000);
   }
   _script.upgradeFolder = "/var/tmp/upgrade-1";
   EXPECT_EQ(0, _sim.Count("esx-w", "authd:connection"));
   EXPECT_EQ(0, _sim.Count("esx-w", "kopi:put"));
   // One a path can hold goes on to the copies (the host's paths are
   // shorter: it ends the connection).
   _script.upgradeFolder = "/" + std::string(PATH_MAX - 2, 'u');
   EXPECT_EQ(0u, Run(resultPath).find("Kopi_PutFile failed. Host esx-w, error code "));
   EXPECT_EQ(1, _sim.Count("esx-w", "kopi:session"));
   _script.upgradeFolder = "/var/tmp/upgrade-1";

   int connects = _script.connects;
   _host->password = Qor_MungePassword("caf\xe9-latin1");
   EXPECT_EQ("The decrypted password is not valid UTF-8", Run(resultPath));
   EXPECT_EQ(connects, _script.connects);

   // A password that holds a NUL would log in with the part before it.
   _host->password = QorTesting::MungedBytes(std::string("secret\0tail", 11));
   EXPECT_EQ("The decrypted password holds a NUL character", Run(resultPath));
   EXPECT_EQ(connects, _script.connects);
}

}  // namespace
}  // namespace Trevalo
