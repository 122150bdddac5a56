// The authd dialogue against the simulated hosts: banners, TLS, logins,
// connect commands, tickets, the proxy, the tunnel and the local authd.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "lib/connect/cnxInternal.h"
#include "lib/connect/cnxTesting.h"
#include "testing/baseLogCapture.h"
#include "testing/forkedChild.h"
#include "testing/localErrorText.h"

namespace {

using CnxTesting::Expecting;
using TrevaloTesting::HostSim;
using TrevaloTesting::SimHost;

struct Outcome {
   bool connected = false;
   int32_t code = 0;
   std::string text;
   int fd = -1;
   SSLVerifyParam record = {};
};

// Runs the dialogue; the record (when useRecord) expects the host's authd
// certificate unless a thumbprint is given.
Outcome Connect(CnxAuthParams* params) {
   Outcome outcome;
   CnxConnection* connection = Cnx_NewConnection();
   outcome.connected = Cnx_Connect(params, connection);
   char* text = nullptr;
   outcome.code = Cnx_GetError(connection, &text);
   outcome.text = text != nullptr ? text : "";
   free(text);
   outcome.fd = Cnx_TakeFD(connection, true);
   Cnx_FreeConnection(connection);
   return outcome;
}

Outcome SessionConnect(const SimHost& host, const std::string& session,
                       const std::string& service, SSLVerifyParam* record) {
   CnxAuthParams* params = CnxUtil_NewAuthParams();
   CnxUtil_SetTCP(params, host.address.c_str(), host.authdPort, record, nullptr, nullptr);
   CnxUtil_SetSessionService(params, service.c_str(), session.c_str());
   Outcome outcome = Connect(params);
   CnxUtil_FreeAuthParams(params);
   if (record != nullptr) {
      outcome.record = *record;
   }
   return outcome;
}

Outcome SessionConnect(const SimHost& host, const std::string& session) {
   SSLVerifyParam record = Expecting(host.thumbprint);
   return SessionConnect(host, session, "echo", &record);
}

Outcome LoginConnect(const SimHost& host, const std::string& password, int kind,
                     SSLVerifyParam* record) {
   CnxAuthParams* params = CnxUtil_NewAuthParams();
   CnxUtil_SetTCP(params, host.address.c_str(), host.authdPort, record, host.user.c_str(),
                  password.c_str());
   if (kind == CNX_CONNECT_GLOBAL) {
      CnxUtil_SetGlobalService(params, "echo");
   } else if (kind == CNX_CONNECT_QORA) {
      CnxUtil_SetQoraService(params, "qora-kopissl");
   } else {
      params->connectKind = CNX_CONNECT_VM;
      params->configPath = strdup("/vmfs/vm one/vm.cfg");
      params->service = strdup("mks");
   }
   Outcome outcome = Connect(params);
   CnxUtil_FreeAuthParams(params);
   return outcome;
}

// The echo service on a handed-over descriptor answers a line.
std::string Echo(int fd, const std::string& line) {
   std::string sent = line + "\r\n";
   if (write(fd, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
      return "<write failed>";
   }
   std::string answer;
   char byte;
   while (answer.size() < sent.size() && read(fd, &byte, 1) == 1) {
      answer += byte;
   }
   return answer;
}

class CnxConnect : public ::testing::Test {
protected:
   static void SetUpTestSuite() { CnxTesting::LoadOpenssl(); }
};

TEST_F(CnxConnect, SessionOverTlsHandsOverAfterOneReply) {
   HostSim sim(R"({"hosts": [{"name": "h", "sessions": ["s-1"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   SSLVerifyParam record = Expecting(host.thumbprint, "esx-01.lab.test");
   Outcome outcome = SessionConnect(host, "s-1", "echo", &record);
   ASSERT_TRUE(outcome.connected) << outcome.code << " " << outcome.text;
   // The record now names the address that was dialled, and holds the
   // verdict of the thumbprint.
   EXPECT_STREQ(outcome.record.hostName, "127.0.0.1");
   EXPECT_EQ(outcome.record.result, SSL_VERIFY_RESULT_THUMBPRINT);
   // The service answers on the bare socket: SESSION and PROXY went out
   // back to back and exactly one reply was read.
   EXPECT_EQ(Echo(outcome.fd, "hello"), "hello\r\n");
   close(outcome.fd);
   EXPECT_EQ(sim.Count("h", "authd:command:SESSION"), 1);
   EXPECT_EQ(sim.Count("h", "authd:command:PROXY"), 1);
   EXPECT_EQ(sim.Count("h", "authd:session:accepted"), 1);
}

TEST_F(CnxConnect, RefusalsOfTheSessionDialogue) {
   HostSim sim(R"({"hosts": [
      {"name": "plain", "ssl": false, "sessions": ["s"]},
      {"name": "tls", "sessions": ["s"]},
      {"name": "wrongCert", "sessions": ["s"], "faults": {"tls": "wrongCertificate"}},
      {"name": "refused", "faults": {"accept": "refuse"}}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& tls = sim.Host("tls");

   // authd without TLS, while the caller asked for a verified peer.
   Outcome noTls = SessionConnect(sim.Host("plain"), "s");
   EXPECT_FALSE(noTls.connected);
   EXPECT_EQ(noTls.code, 6);
   EXPECT_EQ(noTls.text, "SSL required");
   EXPECT_EQ(noTls.fd, -1);

   // A session id authd does not know.
   Outcome unknown = SessionConnect(tls, "not-a-session");
   EXPECT_EQ(unknown.code, 11);
   EXPECT_EQ(unknown.text, "550 Permission denied");

   // A session id that would add command lines never goes out.
   for (const char* id : {"s\r\nPROXY evil\r\nSESSION 52bb", "s\n", "s\x01"}) {
      Outcome injected = SessionConnect(tls, id);
      EXPECT_EQ(injected.code, 3);
      EXPECT_EQ(injected.text, "Session id holds control characters");
   }
   EXPECT_EQ(sim.Count("tls", "authd:command:SESSION"), 1);
   EXPECT_EQ(sim.Count("tls", "authd:command:PROXY"), 1);

   // Another certificate than the expected one: the record's problem text.
   SSLVerifyParam record = Expecting(tls.thumbprint);
   Outcome wrong = SessionConnect(sim.Host("wrongCert"), "s", "echo", &record);
   EXPECT_EQ(wrong.code, 2);
   EXPECT_NE(wrong.text, "");
   EXPECT_EQ(wrong.text, std::string(wrong.record.errorText));
   EXPECT_EQ(sim.Count("wrongCert", "authd:command:SESSION"), 0);

   Outcome refused = SessionConnect(sim.Host("refused"), "s");
   EXPECT_EQ(refused.code, 2);
   EXPECT_EQ(refused.text, "Failed to connect to server 127.0.0.1:" +
                               std::to_string(sim.Host("refused").authdPort));
}

TEST_F(CnxConnect, BannersAndReplyLines) {
   HostSim sim(R"({"hosts": [
      {"name": "v110", "sessions": ["s"]},
      {"name": "v111", "version": "1.11"},
      {"name": "v20", "version": "2.0"},
      {"name": "prefix", "faults": {"banner": {"reply": ["220 Tamsic Authentication Daemon version 1.10, SSL"]}}},
      {"name": "bareLf", "faults": {"banner": {"raw": "220 Tamsic Authentication Daemon Version 1.10, SSL\n"}}},
      {"name": "threeLines", "sessions": ["s"], "faults": {"PROXY": {"reply": ["200-Connect", "    echo", "200 Connected"]}}},
      {"name": "mismatch", "sessions": ["s"], "faults": {"PROXY": {"reply": ["200-Connect", "201 Connected"]}}},
      {"name": "reply500", "sessions": ["s"], "faults": {"PROXY": {"reply": ["500 No"]}}},
      {"name": "closed", "faults": {"banner": "close"}}]})");
   CNX_REQUIRE_STARTED(sim);
   const struct {
      const char* host;
      int32_t code;
      std::string text;
   } cases[] = {
       {"v110", 0, ""},
       {"v111", 6, "tamsic-authd version (1.11, SSL) does not match that of client (1.10)"},
       {"v20", 6, "tamsic-authd version (2.0, SSL) does not match that of client (1.10)"},
       {"prefix", 6, "tamsic-authd version () does not match that of client (1.10)"},
       {"bareLf", 12, "Malformed response from server"},
       {"threeLines", 0, ""},
       {"mismatch", 12,
        "Error code mismatch in multi-line tamsic-authd response. First line error code 200, "
        "next line 201."},
       {"reply500", 11, "500 No"},
       {"closed", 10, "Connection terminated by server"},
   };
   for (const auto& c : cases) {
      Outcome outcome = SessionConnect(sim.Host(c.host), "s");
      EXPECT_EQ(outcome.connected, c.code == 0) << c.host;
      EXPECT_EQ(outcome.code, c.code) << c.host;
      EXPECT_EQ(outcome.text, c.text) << c.host;
      if (outcome.fd >= 0) close(outcome.fd);
   }
}

TEST_F(CnxConnect, ASilentAuthdMeetsTheDeadline) {
   CnxTesting::Preferences preferences;
   preferences.SetLong("authd.ioTimeoutMs", 300);
   HostSim sim(R"({"hosts": [
      {"name": "banner", "faults": {"banner": "silence"}},
      {"name": "proxy", "sessions": ["s"], "faults": {"PROXY": "silence"}}]})");
   CNX_REQUIRE_STARTED(sim);
   for (const char* name : {"banner", "proxy"}) {
      Outcome outcome = SessionConnect(sim.Host(name), "s");
      EXPECT_EQ(outcome.code, 10) << name;
      EXPECT_EQ(outcome.text.rfind("Error reading from tamsic-authd socket. Reason: ", 0), 0u)
          << outcome.text;
   }
}

// An authd that closes its side right after the TLS handshake: the
// dialogue's writes fail with their error, in a process that leaves SIGPIPE
// at its default action, every time.
TEST_F(CnxConnect, AnAuthdThatClosesAfterItsHandshakeNeverEndsTheProcess) {
   HostSim sim(R"({"hosts": [{"name": "h", "faults": {"tls": "closeAfterHandshake"}}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      signal(SIGPIPE, SIG_DFL);
      for (int i = 0; i < 10; i++) {
         Outcome outcome = SessionConnect(host, "s");
         printf("%d ", outcome.code);
      }
      printf("alive\n");
      fflush(stdout);
      _exit(0);
   });
   EXPECT_TRUE(child.Exited(0)) << child.status << "\n" << child.err;
   EXPECT_EQ("10 10 10 10 10 10 10 10 10 10 alive\n", child.out);
   EXPECT_EQ(sim.Count("h", "authd:tls"), 10);
}

// A banner dripped a byte at a time ends at the step's deadline, however
// often a byte comes; a reply whose lines never end is cut at the line
// bound, and the lines it discarded are logged a few and then one count.
TEST_F(CnxConnect, ADrippedBannerAndAnEndlessReplyEndEarly) {
   CnxTesting::Preferences preferences;
   preferences.SetLong("authd.ioTimeoutMs", 1000);
   preferences.SetLong("authd.maxReplyLines", 50);
   const std::string line = "220-" + std::string(100, 'x');
   HostSim sim(R"({"hosts": [
      {"name": "drip", "faults": {"banner": {"dripMs": 100}}},
      {"name": "endless", "faults": {"banner": {"repeat": ")" + line + R"(", "lines": 5000}}}]})");
   CNX_REQUIRE_STARTED(sim);

   Outcome dripped = SessionConnect(sim.Host("drip"), "s");
   EXPECT_EQ(dripped.code, 10);
   EXPECT_EQ(dripped.text, "Error reading from tamsic-authd socket. Reason: " +
                               TrevaloTesting::LocalErrorText(ETIMEDOUT));
   // Of the banner's 52 bytes, about ten came before the deadline.
   EXPECT_LT(sim.Count("drip", "drip:banner"), 40);

   TrevaloTesting::BaseLogCapture log;
   Outcome endless = SessionConnect(sim.Host("endless"), "s");
   EXPECT_EQ(endless.code, 12);
   EXPECT_EQ(endless.text, "Too many lines in response from tamsic-authd (more than 50)");
   int discarded = 0;
   int counts = 0;
   for (const std::string& logged : log.Lines()) {
      if (logged.rfind("discarded: " + line, 0) == 0) discarded++;
      if (logged.find(" more lines") != std::string::npos) counts++;
   }
   // Nine lines fill the reply; 41 are discarded, 8 of them logged.
   EXPECT_EQ(discarded, 8);
   EXPECT_EQ(counts, 1);
   EXPECT_TRUE(log.Contains("discarded: 33 more lines\n"));
}

// A TLS handshake that never gets an answer, or one that comes a byte at a
// time, ends at the step's deadline, long before the handshake's own retry
// limit.
TEST_F(CnxConnect, SilentAndDrippedHandshakesEndAtTheStepsDeadline) {
   CnxTesting::Preferences preferences;
   preferences.SetLong("authd.ioTimeoutMs", 1000);
   SSLTestSeam_SetHandshakeLimitMs(120 * 1000);
   HostSim sim(R"({"hosts": [
      {"name": "silent", "faults": {"tls": "silence"}},
      {"name": "drip", "faults": {"tls": {"dripMs": 100}}}]})");
   CNX_REQUIRE_STARTED(sim);
   for (const char* name : {"silent", "drip"}) {
      Outcome outcome = SessionConnect(sim.Host(name), "s");
      EXPECT_EQ(outcome.code, 2) << name;
      EXPECT_EQ(outcome.text, "TLS handshake with tamsic-authd timed out") << name;
   }
   // The server's flight has about a thousand bytes.
   EXPECT_LT(sim.Count("drip", "drip:tls"), 100);
   SSLTestSeam_SetHandshakeLimitMs(5000);
}

TEST_F(CnxConnect, PasswordLogins) {
   HostSim sim(R"({"hosts": [
      {"name": "h", "user": "admin", "password": "p@ss word"},
      {"name": "plain", "ssl": false, "user": "admin", "password": "x"}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   SSLVerifyParam record = Expecting(host.thumbprint);
   Outcome global = LoginConnect(host, host.password, CNX_CONNECT_GLOBAL, &record);
   ASSERT_TRUE(global.connected) << global.text;
   EXPECT_EQ(Echo(global.fd, "after login"), "after login\r\n");
   close(global.fd);
   // The password travelled scrambled.
   EXPECT_EQ(sim.Count("h", "authd:command:XPAS"), 1);
   EXPECT_EQ(sim.Count("h", "authd:command:PASS"), 0);

   Outcome refused = LoginConnect(host, "wrong", CNX_CONNECT_GLOBAL, &record);
   EXPECT_EQ(refused.code, 4);
   EXPECT_EQ(refused.text, "Login (username/password) incorrect");

   // No password crosses unencrypted TCP, even without a verify record.
   Outcome plain = LoginConnect(sim.Host("plain"), "x", CNX_CONNECT_GLOBAL, nullptr);
   EXPECT_EQ(plain.code, 6);
   EXPECT_EQ(plain.text, "SSL required");
   EXPECT_EQ(sim.Count("plain", "authd:command:USER"), 0);
}

TEST_F(CnxConnect, SecureExchangeGivesTheKopiServersThumbprint) {
   HostSim sim(R"({"hosts": [{"name": "h", "kopiCertificate": "own"}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   SSLVerifyParam record = Expecting(host.thumbprint);
   CnxAuthParams* params = CnxUtil_NewAuthParams();
   CnxUtil_SetTCP(params, host.address.c_str(), host.authdPort, &record, host.user.c_str(),
                  host.password.c_str());
   CnxUtil_SetQoraService(params, "qora-kopissl");
   CnxConnection* connection = Cnx_NewConnection();
   ASSERT_TRUE(Cnx_Connect(params, connection)) << Cnx_GetErrorText(connection);
   SSLVerifyParam reported = {};
   ASSERT_TRUE(Cnx_CopyVerifyParam(connection, &reported));
   EXPECT_EQ(std::string(reported.expectedThumbprint), host.kopiThumbprint);
   EXPECT_TRUE(connection->capabilities.kopiSsl);
   // A 16-character token from 12 random bytes.
   ASSERT_NE(CnxUtil_GetClientToken(params), nullptr);
   EXPECT_EQ(strlen(CnxUtil_GetClientToken(params)), 16u);
   EXPECT_EQ(sim.Count("h", "authd:command:BANNER"), 1);
   EXPECT_EQ(sim.Count("h", "authd:command:THUMBPRINT"), 1);
   EXPECT_EQ(sim.Count("h", "authd:command:CONNECT_QORA"), 1);
   Cnx_FreeConnection(connection);
   CnxUtil_FreeAuthParams(params);
}

TEST_F(CnxConnect, TicketsReconnectAndLogInWithTheTicket) {
   HostSim sim(R"({"hosts": [
      {"name": "one", "faults": {"ticket": {"count": 1}}},
      {"name": "endless", "faults": {"ticket": {"count": 1000}}}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& one = sim.Host("one");
   SSLVerifyParam record = Expecting(one.thumbprint);
   TrevaloTesting::BaseLogCapture log;
   Outcome outcome = LoginConnect(one, one.password, CNX_CONNECT_VM, &record);
   ASSERT_TRUE(outcome.connected) << outcome.text;
   close(outcome.fd);
   EXPECT_TRUE(log.Contains("Connection has ticket.  Reconnecting"));
   EXPECT_EQ(sim.Count("one", "authd:ticket"), 1);
   EXPECT_EQ(sim.Count("one", "authd:connection"), 2);
   // The second login is the ticket, scrambled.
   EXPECT_EQ(sim.Count("one", "authd:login:ok"), 2);
   EXPECT_EQ(sim.Count("one", "authd:command:XPAS"), 2);
   EXPECT_EQ(sim.Count("one", "authd:connect"), 1);

   // The ninth ticket in a row ends the dialogue.
   const SimHost& endless = sim.Host("endless");
   SSLVerifyParam endlessRecord = Expecting(endless.thumbprint);
   Outcome gaveUp = LoginConnect(endless, endless.password, CNX_CONNECT_VM, &endlessRecord);
   EXPECT_EQ(gaveUp.code, 11);
   EXPECT_EQ(gaveUp.text, "630 Ticket <ticket hidden>");
   EXPECT_EQ(sim.Count("endless", "authd:ticket"), 9);
   for (const std::string& line : log.Lines()) {
      EXPECT_FALSE(line.find("630 Ticket ") != std::string::npos &&
                   line.find("<ticket hidden>") == std::string::npos)
          << line;
   }
}

TEST_F(CnxConnect, ProxyFromTheEnvironmentAndNoProxyList) {
   HostSim sim(R"({"hosts": [{"name": "h", "sessions": ["s1", "s2", "s3"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   // TAMSIC_HTTPSPROXY is read once per process: a child reads it afresh.
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      setenv("TAMSIC_HTTPSPROXY", ("127.0.0.1:" + std::to_string(sim.ProxyPort())).c_str(), 1);
      CnxTestSeam_ForgetProcessState();
      SSLVerifyParam record = Expecting(host.thumbprint);
      CnxAuthParams* params = CnxUtil_NewAuthParams();
      CnxUtil_SetTCP(params, "localhost", host.authdPort, &record, nullptr, nullptr);
      CnxUtil_SetSessionService(params, "echo", "s1");
      Outcome outcome = Connect(params);
      CnxUtil_FreeAuthParams(params);
      // Through the proxy the record names authd's host, not the proxy.
      printf("%d %d %s\n", outcome.connected, outcome.code, record.hostName);
      fflush(stdout);
      _exit(0);
   });
   EXPECT_EQ(child.out, "1 0 localhost\n") << child.err;
   EXPECT_EQ(sim.Count("@proxy", "proxy:tunnel"), 1);

   // A no-proxy entry with blanks in lower case matches the upper-case host.
   SSLVerifyParam record = Expecting(host.thumbprint);
   CnxAuthParams* params = CnxUtil_NewAuthParams();
   CnxUtil_SetTCP(params, "LOCALHOST", host.authdPort, &record, nullptr, nullptr);
   CnxUtil_SetProxy(params, "127.0.0.1", sim.ProxyPort(), "other.test,  localhost ");
   CnxUtil_SetSessionService(params, "echo", "s2");
   Outcome direct = Connect(params);
   EXPECT_TRUE(direct.connected) << direct.text;
   close(direct.fd);
   EXPECT_EQ(sim.Count("@proxy", "proxy:request"), 1);

   // A proxy that refuses the tunnel.
   sim.Ask(R"({"op": "setFaults", "host": "@proxy", "faults": {"proxy": {"reply": ["HTTP/1.1 407 Proxy Authentication Required", ""]}}})");
   free(params->noProxyList);
   params->noProxyList = nullptr;
   Outcome refused = Connect(params);
   EXPECT_EQ(refused.code, 14);
   EXPECT_EQ(refused.text, "Failed to connect to proxy 127.0.0.1:" +
                               std::to_string(sim.ProxyPort()) +
                               ".  Error 407: Proxy Authentication Required.");
   params->proxyPort = 0;
   EXPECT_EQ(Connect(params).text, "Proxy port not specified.");
   CnxUtil_FreeAuthParams(params);
}

TEST_F(CnxConnect, HttpsTunnelOnPort443) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "port 443 needs root";
   }
   // A loopback address of this test's own, so port 443 is free.
   std::random_device random;
   std::string address = "127.77." + std::to_string(random() % 250 + 1) + "." +
                         std::to_string(random() % 250 + 1);
   HostSim sim(R"({"hosts": [{"name": "h", "address": ")" + address +
               R"(", "tunnelPort": 443, "sessions": ["s"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   ASSERT_EQ(host.tunnelPort, 443);
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      setenv("TAMSIC_HTTPSTUNNEL_MKS", "1", 1);
      CnxTestSeam_ForgetProcessState();
      Outcome outcome = SessionConnect(host, "s");
      printf("%d %d %s %s\n", outcome.connected, outcome.code, outcome.text.c_str(),
             outcome.connected ? Echo(outcome.fd, "through").c_str() : "");
      fflush(stdout);
      _exit(0);
   });
   EXPECT_EQ(child.out, "1 0  through\r\n\n") << child.err;
   EXPECT_EQ(sim.Count("h", "authd:tunnel"), 1);

   // The tunnel's own handshake is verified too: another thumbprint
   // refuses it before any request goes through.
   TrevaloTesting::ChildResult refused = TrevaloTesting::RunInChild([&] {
      setenv("TAMSIC_HTTPSTUNNEL_MKS", "1", 1);
      CnxTestSeam_ForgetProcessState();
      SSLVerifyParam record = Expecting(host.wrongThumbprint);
      Outcome outcome = SessionConnect(host, "s", "echo", &record);
      printf("%d %d\n", outcome.connected, outcome.code);
      fflush(stdout);
      _exit(0);
   });
   EXPECT_EQ(refused.out, "0 2\n") << refused.err;
   EXPECT_EQ(sim.Count("h", "authd:tunnel"), 1);
}

TEST_F(CnxConnect, LocalAuthdOnASocketPair) {
   HostSim sim(R"({"hosts": [{"name": "h", "sessions": ["s"]}]})");
   CNX_REQUIRE_STARTED(sim);
   CnxTesting::Preferences preferences;
   preferences.SetString("authd.fullpath", sim.Host("h").authdProgram);
   CnxTestSeam_ForgetProcessState();
   CnxAuthParams* params = CnxUtil_NewAuthParams();
   params->transport = CNX_TRANSPORT_LOCAL;
   CnxUtil_SetSessionService(params, "echo", "s");
   Outcome outcome = Connect(params);
   ASSERT_TRUE(outcome.connected) << outcome.text;
   EXPECT_EQ(Echo(outcome.fd, "local"), "local\r\n");
   close(outcome.fd);
   EXPECT_EQ(sim.Count("h", "authd:local"), 1);
   EXPECT_EQ(sim.Count("h", "authd:session:accepted"), 1);

   // A local connection takes no port.
   params->port = 902;
   EXPECT_EQ(Connect(params).code, 8);
   CnxUtil_FreeAuthParams(params);
}

TEST_F(CnxConnect, APasswordLoginOnTheLocalSocketPairNeedsNoTls) {
   HostSim sim(R"({"hosts": [{"name": "plain", "ssl": false, "user": "admin", "password": "pw"}]})");
   CNX_REQUIRE_STARTED(sim);
   CnxTesting::Preferences preferences;
   preferences.SetString("authd.fullpath", sim.Host("plain").authdProgram);
   CnxTestSeam_ForgetProcessState();
   CnxAuthParams* params = CnxUtil_NewAuthParams();
   params->transport = CNX_TRANSPORT_LOCAL;
   params->authKind = CNX_AUTH_USER;
   params->userName = strdup("admin");
   params->password = strdup("pw");
   CnxUtil_SetGlobalService(params, "echo");
   Outcome outcome = Connect(params);
   ASSERT_TRUE(outcome.connected) << outcome.text;
   EXPECT_EQ(Echo(outcome.fd, "plain local"), "plain local\r\n");
   close(outcome.fd);
   EXPECT_EQ(sim.Count("plain", "authd:login:ok"), 1);
   CnxUtil_FreeAuthParams(params);
}

}  // namespace
