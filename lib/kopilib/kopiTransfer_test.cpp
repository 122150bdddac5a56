// Kopi sessions over authd against the simulated hosts: the check tool's
// road (session id, TLS, the host's thumbprint), password logins with the
// thumbprint exchange, and what a host's failures give.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/connect/cnx.h"
#include "lib/connect/cnxTesting.h"
#include "lib/kopilib/kopiHostTesting.h"
#include "lib/kopilib/kopiInternal.h"
#include "lib/kopilib/kopiNetTesting.h"
#include "lib/kopilib/kopiTesting.h"
#include "lib/ssl/sslSettingsTesting.h"
#include "testing/baseLogCapture.h"
#include "testing/forkedChild.h"
#include "testing/tempDir.h"

namespace {

using CnxTesting::Expecting;
using TrevaloTesting::HostSim;
using TrevaloTesting::SimHost;

using KopiTesting::ReadFile;
using KopiTesting::WriteFile;

std::string RandomBytes(size_t size) {
   std::mt19937_64 random(size);
   std::string bytes(size, '\0');
   for (char& byte : bytes) {
      byte = static_cast<char>(random());
   }
   return bytes;
}

using KopiTesting::Opened;

// Ends a session whose transfer broke off: its end sends nothing and waits
// for nothing, on the transport or the socket.
void ExpectAQuietEnd(KopiSession* session) {
   const uint64_t sends = KopiTestSeam_Sends();
   const uint64_t waits = KopiTestSeam_TransportWaits();
   const uint64_t socketWaits = SSLTestSeam_ReadinessWaits();
   Kopi_FreeSession(session);
   EXPECT_EQ(KopiTestSeam_Sends(), sends);
   EXPECT_EQ(KopiTestSeam_TransportWaits(), waits);
   EXPECT_EQ(SSLTestSeam_ReadinessWaits(), socketWaits);
}

class KopiOverAuthd : public ::testing::Test {
protected:
   static void SetUpTestSuite() { CnxTesting::LoadOpenssl(); }
   void SetUp() override {
      const int32_t timeouts[7] = {-1, -1, -1, -1, 0, 0, 0};
      ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, timeouts));
   }

   // As the check tool opens a session: the session id, "kopissl", and a
   // record with the host's name and thumbprint.
   Opened OpenSession(const SimHost& host, const std::string& session,
                      const std::string& thumbprint = "") {
      return KopiTesting::OpenToolSession(host, session, &_cancel, thumbprint);
   }

   // Runs run(case, session) for each case of the table on a session of its
   // own ("s1", "s2" ... of the host "h"), opened once the host has the
   // case's faults, and ends the session after it.
   template <typename Case, size_t N, typename Run>
   void OnFaultedSessions(HostSim& sim, const Case (&cases)[N], const Run& run) {
      const SimHost& host = sim.Host("h");
      int index = 0;
      for (const Case& c : cases) {
         index++;
         sim.SetFaults("h", c.faults);
         Opened opened = OpenSession(host, "s" + std::to_string(index));
         ASSERT_TRUE(opened.ok) << c.name << ": " << opened.errorText;
         run(c, opened.session);
         Kopi_FreeSession(opened.session);
      }
   }

   uint8_t _cancel = 0;
   TrevaloTesting::TempDir _dir;
};

TEST_F(KopiOverAuthd, PutsAndGetsOnTheCheckToolsRoad) {
   HostSim sim(R"({"hosts": [{"name": "h", "sessions": ["s"], "dirs": ["upgrade", "tmp"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   Opened opened = OpenSession(host, "s");
   ASSERT_TRUE(opened.ok) << opened.errorText;
   EXPECT_STREQ(opened.record.hostName, "127.0.0.1");
   EXPECT_EQ(opened.session->role, KOPI_ROLE_AUTHD);

   for (size_t size : {size_t{0}, size_t{1}, size_t{262143}, size_t{262144}, size_t{262145},
                       size_t{10 * 1024 * 1024}}) {
      std::string content = RandomBytes(size);
      std::string local = _dir / "agent";
      WriteFile(local, content);
      ASSERT_EQ(Kopi_PutFile(opened.session, local.c_str(), "/upgrade/upgrade", 0, 0x10, nullptr,
                             nullptr),
                0)
          << size;
      EXPECT_TRUE(ReadFile(host.root + "/upgrade/upgrade") == content) << size;
   }
   // The last one, 10 MiB, comes back byte for byte.
   std::string back = _dir / "back";
   ASSERT_EQ(Kopi_GetFile(opened.session, "/upgrade/upgrade", back.c_str(), 0, 0x10, nullptr,
                          nullptr, nullptr, nullptr),
             0);
   EXPECT_TRUE(ReadFile(back) == ReadFile(host.root + "/upgrade/upgrade"));

   // A text file goes up as LF lines and comes back with CR LF.
   std::string text = _dir / "notes.txt";
   WriteFile(text, "first\r\nsecond\n");
   ASSERT_EQ(Kopi_PutFile(opened.session, text.c_str(), "/tmp/notes.txt", KOPI_FILE_TEXT, 0x10,
                          nullptr, nullptr),
             0);
   EXPECT_EQ(ReadFile(host.root + "/tmp/notes.txt"), "first\nsecond\n");
   std::string windows = _dir / "windows.txt";
   ASSERT_EQ(Kopi_GetFile(opened.session, "/tmp/notes.txt", windows.c_str(), KOPI_FILE_TEXT,
                          0x10 | KOPI_FLAG_TEXT_WINDOWS, nullptr, nullptr, nullptr, nullptr),
             0);
   EXPECT_EQ(ReadFile(windows), "first\r\nsecond\r\n");

   Kopi_FreeSession(opened.session);
   EXPECT_EQ(sim.WaitCount("h", "kopi:end", 1), 1);
   EXPECT_EQ(sim.Count("h", "kopi:put:stored"), 7);
}

TEST_F(KopiOverAuthd, HostsAreCheckedInParallel) {
   // As the check runner's threads do: each its own session, put and get.
   HostSim sim(R"({"hosts": [{"name": "h", "sessions": ["s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   std::atomic<int> done{0};
   std::vector<std::thread> threads;
   for (int i = 0; i < 8; i++) {
      threads.emplace_back([&, i] {
         Opened opened = OpenSession(host, "s" + std::to_string(i));
         if (!opened.ok) return;
         std::string content = RandomBytes(100000 + i);
         std::string local = _dir / ("up" + std::to_string(i));
         std::string back = _dir / ("back" + std::to_string(i));
         std::string remote = "/tmp/f" + std::to_string(i);
         WriteFile(local, content);
         if (Kopi_PutFile(opened.session, local.c_str(), remote.c_str(), 0, 0x10, nullptr,
                          nullptr) == 0 &&
             Kopi_GetFile(opened.session, remote.c_str(), back.c_str(), 0, 0x10, nullptr, nullptr,
                          nullptr, nullptr) == 0 &&
             ReadFile(back) == content) {
            done++;
         }
         Kopi_FreeSession(opened.session);
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(done.load(), 8);
   EXPECT_EQ(gKopiStreamMemoryInUse.load(), 0u);
}

TEST_F(KopiOverAuthd, SessionsThatCannotBeOpened) {
   HostSim sim(R"({"hosts": [{"name": "h", "sessions": ["s"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   Opened wrong = OpenSession(host, "s", host.wrongThumbprint);
   EXPECT_FALSE(wrong.ok);
   EXPECT_EQ(wrong.session, nullptr);
   EXPECT_NE(wrong.errorText, "");
   EXPECT_EQ(wrong.errorText, std::string(wrong.record.errorText));

   Opened unknown = OpenSession(host, "no-such-session");
   EXPECT_FALSE(unknown.ok);
   EXPECT_EQ(unknown.errorText, "550 Permission denied");
   EXPECT_EQ(sim.Count("h", "kopi:session"), 0);
}

TEST_F(KopiOverAuthd, UserLoginSendsCredentialsAndChecksTheReportedThumbprint) {
   HostSim sim(R"({"hosts": [
      {"name": "h", "kopiCertificate": "own", "dirs": ["tmp"]},
      {"name": "lying", "kopiCertificate": "own"}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   SSLVerifyParam record = Expecting(host.thumbprint);
   KopiSession* session = nullptr;
   char* text = nullptr;
   ASSERT_TRUE(Kopi_NewAuthdConnection(host.address.c_str(), &record, host.user.c_str(),
                                       host.password.c_str(), false, &_cancel, host.authdPort,
                                       true, &session, nullptr, &text))
       << (text != nullptr ? text : "");
   EXPECT_EQ(sim.WaitCount("h", "kopi:credentials:ok", 1), 1);
   std::string local = _dir / "f";
   WriteFile(local, "by login");
   EXPECT_EQ(Kopi_PutFile(session, local.c_str(), "/tmp/f", 0, 0x10, nullptr, nullptr), 0);
   Kopi_FreeSession(session);
   EXPECT_EQ(sim.Count("h", "authd:command:CONNECT_QORA"), 1);

   // authd reports a thumbprint the Kopi server's certificate does not
   // have: the Kopi handshake refuses it and the credentials never go out.
   const SimHost& lying = sim.Host("lying");
   sim.SetFaults("lying", R"({"THUMBPRINT": {"reply": ["200 )" + lying.wrongThumbprint + R"("]}})");
   SSLVerifyParam lyingRecord = Expecting(lying.thumbprint);
   session = nullptr;
   EXPECT_FALSE(Kopi_NewAuthdConnection(lying.address.c_str(), &lyingRecord, lying.user.c_str(),
                                        lying.password.c_str(), false, &_cancel,
                                        lying.authdPort, true, &session, nullptr, nullptr));
   EXPECT_EQ(session, nullptr);
   EXPECT_EQ(sim.Count("lying", "kopi:credentials:ok"), 0);
   free(text);
}

TEST_F(KopiOverAuthd, ATlsSessionWithoutARecordStillChecksThePeer) {
   // authd in the clear, so no record is needed to reach the Kopi server;
   // the Kopi handshake then meets an empty record and refuses the peer.
   HostSim sim(R"({"hosts": [{"name": "h", "ssl": false, "sessions": ["s"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   KopiSession* session = nullptr;
   ASSERT_TRUE(Kopi_NewAuthdConnection(host.address.c_str(), nullptr, nullptr, "s", true,
                                       &_cancel, host.authdPort, true, &session, nullptr,
                                       nullptr));
   std::string local = _dir / "f";
   WriteFile(local, "never sent");
   EXPECT_EQ(Kopi_PutFile(session, local.c_str(), "/tmp/f", 0, 0x10, nullptr, nullptr), 3);
   Kopi_FreeSession(session);
   EXPECT_EQ(sim.WaitCount("h", "kopi:tls:failed", 1), 1);
   EXPECT_EQ(sim.Count("h", "kopi:put"), 0);
}

TEST_F(KopiOverAuthd, WhatAHostsFailuresGive) {
   const int32_t timeouts[7] = {-1, -1, 300, -1, 0, 0, 0};
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, timeouts));
   HostSim sim(R"({"hosts": [{"name": "h", "files": {"tmp/result": "E3\n"},
      "sessions": ["s1", "s2", "s3", "s4", "s5", "s6", "s7"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const struct {
      const char* name;
      const char* faults;
      const char* remote;
      int32_t result;
      const char* logged;
   } cases[] = {
       {"missing file", "{}", "/tmp/none", 16, ""},
       {"outside the root", "{}", "/../etc/passwd", 11, ""},
       {"long error text", R"({"kopi.get": {"error": 9, "textLength": 2000}})", "/tmp/result", 2,
        "exceeds KOPI_ERRMSG_MAX"},
       {"bad magic", R"({"kopi.data": {"magic": 305419896}})", "/tmp/result", 2,
        "File header magic mismatch"},
       {"drop mid-message", R"({"kopi.get": {"dropAfter": 100}})", "/tmp/result", 3,
        "Unexpected EOF"},
       {"silent peer", R"({"kopi.get": "silence"})", "/tmp/result", 3,
        "KopiNet_Recv: requested 264, recevied only 0 bytes"},
       {"kopi tls failure", R"({"kopi.tls": "garbage"})", "/tmp/result", 3, ""},
   };
   ASSERT_NO_FATAL_FAILURE(OnFaultedSessions(sim, cases, [&](const auto& c, KopiSession* session) {
      std::string local = _dir / "result";
      TrevaloTesting::BaseLogCapture log;
      EXPECT_EQ(Kopi_GetFile(session, c.remote, local.c_str(), 0, 0x10, nullptr, nullptr, nullptr,
                             nullptr),
                c.result)
          << c.name;
      EXPECT_NE(access(local.c_str(), F_OK), 0) << c.name;
      // What the session's last error or the log says.
      char said[256];
      KopiGetLastError(session, said, sizeof said);
      EXPECT_TRUE(log.Contains(c.logged) || std::string(said).find(c.logged) != std::string::npos)
          << c.name << ": " << said;
   }));
   // The silent peer heard exactly one ping before the client gave up.
   // Each session ended with its end message but the two whose answer
   // broke off (dropped, silent), which were closed without one.
   EXPECT_EQ(sim.WaitCount("h", "kopi:end", 4), 4);
   EXPECT_EQ(sim.WaitCount("h", "kopi:closed", 2), 2);
   EXPECT_EQ(sim.Count("h", "kopi:ping"), 1);
}

// A Kopi server that closes right after a put's message: the put's writes
// or its wait for the answer fail with their error, and so does the
// session's end message, in a process that leaves SIGPIPE at its default
// action. (A small file, like the agent, is sent before the close is seen;
// a large one meets it in the middle.)
TEST_F(KopiOverAuthd, AKopiServerThatClosesAfterAPutsMessageNeverEndsTheProcess) {
   HostSim sim(R"({"hosts": [{"name": "h", "sessions": ["s1", "s2", "s3", "s4"],
      "faults": {"kopi.put": "closeAfterMessage"}}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   const std::string small = _dir / "agent";
   const std::string large = _dir / "disk";
   WriteFile(small, RandomBytes(2048));
   WriteFile(large, RandomBytes(4 * 1024 * 1024));
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      signal(SIGPIPE, SIG_DFL);
      int index = 0;
      for (const std::string* local : {&small, &small, &small, &large}) {
         Opened opened = OpenSession(host, "s" + std::to_string(++index));
         if (!opened.ok) _exit(2);
         printf("%d ", Kopi_PutFile(opened.session, local->c_str(), "/tmp/agent", 0, 0x10, nullptr,
                                    nullptr));
         Kopi_FreeSession(opened.session);
      }
      printf("alive\n");
      fflush(stdout);
      _exit(0);
   });
   EXPECT_TRUE(child.Exited(0)) << child.status << "\n" << child.err;
   EXPECT_EQ("3 3 3 3 alive\n", child.out);
   EXPECT_EQ(sim.WaitCount("h", "fault:kopi.put", 4), 4);
}

// A get is bounded by what the peer announced for a plain file and by the
// limit of a get for any file; what it refuses leaves no local file.
TEST_F(KopiOverAuthd, AGetTakesNoMoreThanAnnouncedNorThanTheLimit) {
   CnxTesting::Preferences preferences;
   preferences.SetLong("kopi.maxGetBytes", 1024 * 1024);
   HostSim sim(R"({"hosts": [{"name": "h", "files": {"tmp/result": "E3\n"},
      "sessions": ["s1", "s2", "s3", "s4", "s5"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const SimHost& host = sim.Host("h");
   WriteFile(host.root + "/tmp/limit", RandomBytes(1024 * 1024));
   WriteFile(host.root + "/tmp/big", RandomBytes(1024 * 1024 + 1));
   std::string lines;
   for (int i = 0; i < 1100; i++) lines += std::string(999, 'x') + "\n";
   WriteFile(host.root + "/tmp/lines.txt", lines);
   const struct {
      const char* name;
      const char* faults;
      const char* remote;
      uint32_t fileType;
      int32_t result;
      const char* logged;
   } cases[] = {
       {"one byte more", R"({"kopi.get": {"extra": 1}})", "/tmp/result", 0, 2,
        "KopiFile_Receive: the peer sent more than the 3 bytes it announced"},
       {"a hundred million more", R"({"kopi.get": {"extra": 100000000}})", "/tmp/result", 0, 2,
        "KopiFile_Receive: the peer sent more than the 3 bytes it announced"},
       {"announced too big", "{}", "/tmp/big", 0, 2,
        "KopiFile_Receive: the announced 1048577 bytes exceed the limit of 1048576 bytes"},
       {"text past the limit", "{}", "/tmp/lines.txt", KOPI_FILE_TEXT, 2,
        "KopiFile_Receive: the file exceeds the limit of 1048576 bytes"},
       {"at the limit", "{}", "/tmp/limit", 0, 0, ""},
   };
   OnFaultedSessions(sim, cases, [&](const auto& c, KopiSession* session) {
      const std::string local = _dir / "fetched";
      TrevaloTesting::BaseLogCapture log;
      EXPECT_EQ(Kopi_GetFile(session, c.remote, local.c_str(), c.fileType, 0x10, nullptr, nullptr,
                             nullptr, nullptr),
                c.result)
          << c.name;
      EXPECT_EQ(access(local.c_str(), F_OK) == 0, c.result == 0) << c.name;
      EXPECT_TRUE(c.result == 0 || log.Contains(c.logged)) << c.name;
      unlink(local.c_str());
   });
}

// A get whose answer comes a byte at a time ends at the get's deadline
// (Kopi_Init's second time-out) with KOPI_TIMEOUT, however often a byte
// comes.
TEST_F(KopiOverAuthd, ADrippedGetEndsAtItsDeadline) {
   const int32_t timeouts[7] = {-1, 1000, -1, -1, 0, 0, 0};
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, timeouts));
   HostSim sim(R"({"hosts": [{"name": "h", "files": {"tmp/result": "E3\n"}, "sessions": ["s"],
      "faults": {"kopi.get": {"dripMs": 50}}}]})");
   CNX_REQUIRE_STARTED(sim);
   Opened opened = OpenSession(sim.Host("h"), "s");
   ASSERT_TRUE(opened.ok) << opened.errorText;
   const std::string local = _dir / "fetched";
   EXPECT_EQ(Kopi_GetFile(opened.session, "/tmp/result", local.c_str(), 0, 0x10, nullptr, nullptr,
                          nullptr, nullptr),
             KOPI_TIMEOUT);
   EXPECT_NE(access(local.c_str(), F_OK), 0);
   // The answer has 811 bytes; about twenty came before the deadline.
   EXPECT_LT(sim.Count("h", "drip:kopi.get"), 200);
   EXPECT_EQ(sim.Count("h", "kopi:get:sent"), 0);
   Kopi_FreeSession(opened.session);
}

// A put ends at its deadline (KOPI_TIMEOUT_PUT) with KOPI_TIMEOUT however
// the host takes it: reading its bytes slowly or none after the put's
// message (for both a file far larger than the connection holds, both
// ends' buffers set small, so the writes wait), or dripping its answer.
// What the hosts counted shows that the client waited for no more than the
// deadline; the session's end then sends nothing and waits for nothing, so
// the host ends with its put. (Should the end wait on the stopped host
// after all, that host gives up its hold after a minute and the counts
// fail.)
TEST_F(KopiOverAuthd, APutEndsAtItsDeadlineHoweverTheHostTakesIt) {
   int32_t timeouts[KOPI_TIMEOUT_COUNT] = {-1, -1, -1, -1, 0, 0, 0};
   timeouts[KOPI_TIMEOUT_PUT] = 1500;
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, timeouts));
   // Longer than a test may wait: a session's end that waited at all would
   // hold the test until the host gave up.
   CnxTesting::Preferences preferences;
   preferences.SetLong("authd.ioTimeoutMs", 10 * 60 * 1000);
   HostSim sim(
       R"({"hosts": [{"name": "h", "dirs": ["upgrade"], "sessions": ["s1", "s2", "s3"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const struct {
      const char* name;
      const char* faults;
      size_t size;
      const char* event;  // what the host counts while it takes the put
      int most;           // far fewer than taking the whole put needs
      bool sentWhole;     // the deadline came while the client waited for the answer
   } cases[] = {
       // 4 KiB every 20 ms: all 4 MiB take more than a thousand reads (75
       // fit in the deadline).
       {"slow reader", R"({"kopi.put": {"readMs": 20, "readBytes": 4096}})", 4 << 20,
        "read:kopi.put", 500, false},
       // Holding a client that waits on it for at most a minute, as a
       // test's waits on a helper do.
       {"stopped reader", R"({"kopi.put": {"stopAfterMessage": true, "holdMs": 60000}})", 4 << 20,
        "fault:kopi.put", 1, false},
       // The answer has 264 bytes (30 fit in the deadline).
       {"dripped answer", R"({"kopi.done": {"dripMs": 50}})", 4096, "drip:kopi.done", 132, true},
   };
   int index = 0;
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      sim.SetFaults("h", c.faults);
      const std::string local = _dir / "agent";
      WriteFile(local, RandomBytes(c.size));
      Opened opened = OpenSession(sim.Host("h"), "s" + std::to_string(++index));
      ASSERT_TRUE(opened.ok) << opened.errorText;
      // The client's send buffer as small as the slow hosts' receive
      // buffers: what the connection holds is not the machine's tuning.
      const int sendBuffer = 65536;
      ASSERT_EQ(0, setsockopt(KopiNetTcpGetSockFd(opened.session->net), SOL_SOCKET, SO_SNDBUF,
                              &sendBuffer, sizeof sendBuffer));
      const uint64_t before = KopiTestSeam_Sends();
      EXPECT_EQ(Kopi_PutFile(opened.session, local.c_str(), "/upgrade/upgrade", 0, 0x10, nullptr,
                             nullptr),
                KOPI_TIMEOUT);
      // The message, the path, a header and the data of each block, the
      // empty block.
      const uint64_t whole = 3 + 2 * ((c.size + KOPI_BLOCK_SIZE - 1) / KOPI_BLOCK_SIZE);
      EXPECT_EQ(KopiTestSeam_Sends() - before == whole, c.sentWhole)
          << KopiTestSeam_Sends() - before << " of " << whole << " sends";
      int counted = sim.Count("h", c.event);
      EXPECT_GE(counted, 1);
      EXPECT_LE(counted, c.most);
      ExpectAQuietEnd(opened.session);
   }
   // No host heard an end message. The slow reader and the dripping host
   // saw the client close; the stopped one cannot, behind the bytes it
   // never read, and never held the client until it gave up.
   EXPECT_EQ(sim.WaitCount("h", "kopi:closed", 2), 2);
   EXPECT_EQ(sim.Count("h", "kopi:end"), 0);
   EXPECT_EQ(sim.Count("h", "kopi:put:gaveUp"), 0);
   EXPECT_EQ(sim.Count("h", "kopi:put:stored"), 1);
}

// A host that resets the connection in the middle of a put: a write fails
// long before the put's deadline, and the session's end then sends nothing
// and waits for nothing, however long an authd step may take.
TEST_F(KopiOverAuthd, APutCutByAResetEndsTheSessionWithoutItsEndMessage) {
   CnxTesting::Preferences preferences;
   preferences.SetLong("authd.ioTimeoutMs", 10 * 60 * 1000);
   HostSim sim(R"({"hosts": [{"name": "h", "dirs": ["upgrade"], "sessions": ["s"],
      "faults": {"kopi.put": {"resetAfter": 65536}}}]})");
   CNX_REQUIRE_STARTED(sim);
   const size_t size = 4 << 20;
   const std::string local = _dir / "agent";
   WriteFile(local, RandomBytes(size));
   Opened opened = OpenSession(sim.Host("h"), "s");
   ASSERT_TRUE(opened.ok) << opened.errorText;
   // Both ends' buffers small (the host's is): far less than the file is
   // on its way when the reset comes.
   const int sendBuffer = 65536;
   ASSERT_EQ(0, setsockopt(KopiNetTcpGetSockFd(opened.session->net), SOL_SOCKET, SO_SNDBUF,
                           &sendBuffer, sizeof sendBuffer));
   const uint64_t before = KopiTestSeam_Sends();
   EXPECT_EQ(
       Kopi_PutFile(opened.session, local.c_str(), "/upgrade/upgrade", 0, 0x10, nullptr, nullptr),
       KOPI_NETWORK_ERROR);
   // A write failed: the put's last sends never came.
   const uint64_t whole = 3 + 2 * ((size + KOPI_BLOCK_SIZE - 1) / KOPI_BLOCK_SIZE);
   EXPECT_LT(KopiTestSeam_Sends() - before, whole);
   ExpectAQuietEnd(opened.session);
   EXPECT_EQ(sim.WaitCount("h", "kopi:closed", 1), 1);
   EXPECT_EQ(sim.Count("h", "fault:kopi.put"), 1);
   EXPECT_EQ(sim.Count("h", "kopi:end"), 0);
   EXPECT_EQ(sim.Count("h", "kopi:put:stored"), 0);
}

// Over TLS the session's close is quiet (no close_notify): after transfers
// that ran to their end, refused ones included, the host hears the end
// message; after one that broke off (a get the host left unanswered, a put
// whose answer missed its deadline) it hears nothing more: the connection
// ends with neither the end message nor a close_notify.
TEST_F(KopiOverAuthd, ASessionWhoseTransferBrokeOffEndsItsTlsWithoutAWord) {
   int32_t timeouts[KOPI_TIMEOUT_COUNT] = {-1, -1, 300, -1, 0, 0, 0};
   timeouts[KOPI_TIMEOUT_PUT] = 200;
   ASSERT_TRUE(Kopi_Init(3, nullptr, false, nullptr, timeouts));
   HostSim sim(R"({"hosts": [{"name": "h", "files": {"tmp/result": "E3\n"}, "dirs": ["upgrade"],
      "sessions": ["s1", "s2", "s3", "s4"]}]})");
   CNX_REQUIRE_STARTED(sim);
   const std::string local = _dir / "file";
   WriteFile(local, "put");
   const struct {
      const char* name;
      const char* faults;
      bool put;
      int32_t result;
      bool brokeOff;
   } cases[] = {
       {"a get that came whole", "{}", false, 0, false},
       {"a get the host refused", R"({"kopi.get": {"error": 16}})", false, 16, false},
       // One ping, then the receive fails.
       {"a get the host leaves unanswered", R"({"kopi.get": "silence"})", false, 3, true},
       {"a put whose answer misses its deadline", R"({"kopi.done": "silence"})", true, 9, true},
   };
   int ends = 0;
   int quiet = 0;
   int index = 0;
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      sim.SetFaults("h", c.faults);
      Opened opened = OpenSession(sim.Host("h"), "s" + std::to_string(++index));
      ASSERT_TRUE(opened.ok) << opened.errorText;
      EXPECT_EQ(c.put ? Kopi_PutFile(opened.session, local.c_str(), "/upgrade/f", 0, 0x10, nullptr,
                                     nullptr)
                      : Kopi_GetFile(opened.session, "/tmp/result", (_dir / "got").c_str(), 0, 0x10,
                                     nullptr, nullptr, nullptr, nullptr),
                c.result);
      Kopi_FreeSession(opened.session);
      // What the host heard last of the session.
      (c.brokeOff ? quiet : ends)++;
      EXPECT_EQ(sim.WaitCount("h", c.brokeOff ? "kopi:noCloseNotify" : "kopi:end",
                              c.brokeOff ? quiet : ends),
                c.brokeOff ? quiet : ends);
      EXPECT_EQ(sim.Count("h", "kopi:end"), ends);
      EXPECT_EQ(sim.Count("h", "kopi:closed"), quiet);
      EXPECT_EQ(sim.Count("h", "kopi:noCloseNotify"), quiet);
      EXPECT_EQ(sim.Count("h", "kopi:closeNotify"), 0);
   }
}

// The Kopi server's own handshake, silent or dripped a byte at a time, ends
// at the deadline of an authd step; the session's first transfer fails.
TEST_F(KopiOverAuthd, SilentAndDrippedKopiHandshakesEndAtTheDeadline) {
   CnxTesting::Preferences preferences;
   preferences.SetLong("authd.ioTimeoutMs", 1500);
   SSLTestSeam_SetHandshakeLimitMs(120 * 1000);
   HostSim sim(R"({"hosts": [
      {"name": "silent", "sessions": ["s"], "files": {"tmp/result": "E3\n"},
       "faults": {"kopi.tls": "silence"}},
      {"name": "drip", "sessions": ["s"], "files": {"tmp/result": "E3\n"},
       "faults": {"kopi.tls": {"dripMs": 100}}}]})");
   CNX_REQUIRE_STARTED(sim);
   for (const char* name : {"silent", "drip"}) {
      Opened opened = OpenSession(sim.Host(name), "s");
      ASSERT_TRUE(opened.ok) << name << ": " << opened.errorText;
      EXPECT_TRUE(static_cast<KopiNetHandle*>(opened.session->net)->ssl->timedOut) << name;
      const std::string local = _dir / "fetched";
      EXPECT_EQ(Kopi_GetFile(opened.session, "/tmp/result", local.c_str(), 0, 0x10, nullptr,
                             nullptr, nullptr, nullptr),
                KOPI_NETWORK_ERROR)
          << name;
      Kopi_FreeSession(opened.session);
   }
   EXPECT_LT(sim.Count("drip", "drip:kopi.tls"), 100);
   SSLTestSeam_SetHandshakeLimitMs(5000);
}

}  // namespace
