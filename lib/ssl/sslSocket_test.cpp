/*
 * Runs the TLS socket module against real peers: openssl s_server and s_client processes, loopback
 * connections, and socket pairs whose far end is driven by the test or a thread. A typical test
 * wraps a descriptor with SSL_New, does a handshake or leaves it out, moves a few bytes, and
 * checks the return value together with errno, lastError and the captured log. SSL_Shutdown ends
 * the record and closes the descriptor only if SSL_New was told to own it. Certificate paths and
 * the handshake limit belong to the process, so the fixture resets them after each test. The last
 * test stands outside the fixture because it needs a process in which OpenSSL is not loaded yet.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"
#include "lib/ssl/sslSettingsTesting.h"
#include "lib/ssl/sslTesting.h"
#include "lib/ssl/sslVerify.h"
#include "testing/baseLogCapture.h"
#include "testing/forkedChild.h"
#include "testing/tls/tlsPeers.h"

namespace {

using TrevaloTesting::TlsCert;

// Reads up to and with the next newline; what came before the end or an
// error otherwise.
std::string ReadLine(SSLSocket* socket) {
   std::string line;
   char c;
   // Reading one byte at a time leaves what follows the newline unread, so a later SSL_Read or
   // SSL_Pending still sees it. A line that broke off shows by its missing newline.
   while (SSL_Read(socket, &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
   }
   return line;
}

// The zeroed record has an empty hostName, for which SSLVerifyHostName reports no match. Only the
// thumbprint can then let the peer in, so a good connection ends in SSL_VERIFY_RESULT_THUMBPRINT
// and not in VERIFIED.
SSLVerifyParam ExpectingThumbprintOf(const std::string& certificate) {
   SSLVerifyParam param = {};
   std::string thumbprint = TrevaloTesting::OpensslSha1Fingerprint(TlsCert(certificate));
   strcpy(param.expectedThumbprint, thumbprint.c_str());
   return param;
}

// F_GETFD changes nothing and fails with EBADF on a closed descriptor. The answer holds only as
// long as nothing has reused the number since.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class SSLSocketTest : public testing::Test {
protected:
   static void SetUpTestSuite() { SSLTesting::LoadWithCertificates(); }
   void TearDown() override {
      // Without this reset, the 300 ms limit one test sets would also cut short the handshakes of
      // the tests after it.
      SSLTestSeam_SetHandshakeLimitMs(120 * 1000);
      SSLTestSeam_SetFixedPaths(nullptr, nullptr, nullptr, nullptr);
   }

   TrevaloTesting::BaseLogCapture _log;

   // A context serving the self-signed certificate, loaded the way the
   // module loads its server certificate.
   SSL_CTX* ServerContext() {
      SSLTestSeam_SetFixedPaths(TlsCert("self.crt").c_str(), TlsCert("leaf.key").c_str(), nullptr,
                                nullptr);
      SSL_CTX* context = SSL_NewContext();
      // EXPECT and not ASSERT, which works only in functions returning void. After a failed load
      // the test goes on with the context, which the caller has to free.
      EXPECT_TRUE(SSL_LoadServerCertificate(context));
      return context;
   }
};

TEST_F(SSLSocketTest, DataBothWaysWithSServerUntilItEndsTheSession) {
   TrevaloTesting::OpensslServer server(
       {"-cert", TlsCert("self.crt"), "-key", TlsCert("leaf.key")});
   SSLSocket* socket = SSL_New(TrevaloTesting::ConnectLoopback(server.Port()), true);
   SSLVerifyParam param = ExpectingThumbprintOf("self.crt");
   ASSERT_TRUE(SSL_ConnectAndVerify(socket, &param));
   EXPECT_EQ(SSL_VERIFY_RESULT_THUMBPRINT, param.result);
   EXPECT_GE(Ossl::SSL_version(socket->ssl), TLS1_2_VERSION);

   ASSERT_EQ(12, SSL_Write(socket, "from client\n", 12));
   ASSERT_TRUE(server.Process().WaitFor("from client\n"));
   server.Process().Write("from server\n");
   EXPECT_EQ("from server\n", ReadLine(socket));
   // ReadLine took the whole record, so no decrypted bytes may be left waiting inside OpenSSL.
   EXPECT_EQ(0, SSL_Pending(socket));

   // s_server drops the connection without a close_notify: OpenSSL 3
   // reports an unexpected end, which reads as the end of the stream.
   server.Process().Write("Q\n");
   char byte;
   EXPECT_EQ(0, SSL_Read(socket, &byte, 1));
   EXPECT_EQ(SSL_ERROR_SSL, socket->lastError);
   // The read that turned the error into an end of stream must also empty OpenSSL's error queue.
   // SSL_get_error looks at that queue, so a leftover entry could spoil the verdict on a later
   // call of this thread.
   EXPECT_EQ(0UL, Ossl::ERR_peek_error());
   EXPECT_EQ(0, SSL_Shutdown(socket));
}

TEST_F(SSLSocketTest, AcceptsSClientAndReadsItsCloseNotifyAsTheEnd) {
   TrevaloTesting::LoopbackListener listener;
   // The listener exists before the client starts, so the port is known and the connection can
   // queue until Accept takes it.
   TrevaloTesting::PeerProcess client(
       {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.Port())});
   SSL_CTX* context = ServerContext();
   SSLSocket* socket = SSL_New(listener.Accept(), true);
   ASSERT_TRUE(SSL_AcceptWithContext(socket, context));
   EXPECT_EQ(SSL_ERROR_NONE, socket->lastError);
   EXPECT_TRUE(socket->encrypted);
   EXPECT_GE(Ossl::SSL_version(socket->ssl), TLS1_2_VERSION);

   client.Write("from client\n");
   EXPECT_EQ("from client\n", ReadLine(socket));
   ASSERT_EQ(12, SSLWrite(socket, "from server\n", 12, true));
   EXPECT_TRUE(client.WaitFor("from server\n")) << client.Output();

   // At the end of its input s_client closes the session properly. The read again returns 0, but
   // lastError is now SSL_ERROR_ZERO_RETURN, where the dropped connection of the test above leaves
   // SSL_ERROR_SSL.
   client.CloseInput();
   char byte;
   EXPECT_EQ(0, SSL_Read(socket, &byte, 1));
   EXPECT_EQ(SSL_ERROR_ZERO_RETURN, socket->lastError);
   EXPECT_EQ(0, SSL_Shutdown(socket));
   SSL_FreeContext(context);
}

TEST_F(SSLSocketTest, ATls11OnlyServerIsRefusedAndTheSocketFailsAfterwards) {
   // OpenSSL 3 speaks TLS 1.1 only at security level 0. Without the cipher string the server
   // itself would fail, and the test would not show that the client refuses.
   TrevaloTesting::OpensslServer server({"-cert", TlsCert("self.crt"), "-key", TlsCert("leaf.key"),
                                         "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
   SSLSocket* socket = SSL_New(TrevaloTesting::ConnectLoopback(server.Port()), true);
   SSLVerifyParam param = ExpectingThumbprintOf("self.crt");
   EXPECT_FALSE(SSL_ConnectAndVerify(socket, &param));
   EXPECT_TRUE(socket->errorState);
   EXPECT_FALSE(socket->encrypted);
   EXPECT_TRUE(_log.Contains("SSL: connect failed\n"));
   EXPECT_TRUE(_log.Contains("SSL Error: "));

   _log.Clear();
   char byte = 'x';
   // errno is cleared before each call, so that EPERM can only come from the call being checked.
   errno = 0;
   EXPECT_EQ(-1, SSL_Write(socket, &byte, 1));
   EXPECT_EQ(EPERM, errno);
   errno = 0;
   EXPECT_EQ(-1, SSL_Read(socket, &byte, 1));
   EXPECT_EQ(EPERM, errno);
   // In the error state SSL_Write and SSL_Read fail without a log line; the SSLWrite call below
   // adds exactly one.
   EXPECT_TRUE(_log.Lines().empty());
   EXPECT_EQ(-1, SSLWrite(socket, &byte, 1, true));
   EXPECT_EQ(std::vector<std::string>{"SSL: Write failed due to lost connection.\n"}, _log.Lines());
   EXPECT_EQ(0, SSL_Shutdown(socket));
}

TEST_F(SSLSocketTest, BeforeAHandshakeTheDescriptorIsUsedAsItIs) {
   int pair[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
   SSLSocket* socket = SSL_New(pair[0], false);
   EXPECT_EQ(pair[0], SSL_GetFd(socket));
   ASSERT_EQ(5, SSL_Write(socket, "plain", 5));
   char buffer[8] = {};
   ASSERT_EQ(5, read(pair[1], buffer, sizeof buffer));
   EXPECT_STREQ("plain", buffer);
   ASSERT_EQ(4, write(pair[1], "back", 4));
   // Eight bytes are asked for and four are there: the read returns what has arrived and does not
   // wait to fill the buffer.
   ASSERT_EQ(4, SSL_Read(socket, buffer, sizeof buffer));
   EXPECT_EQ(0, SSL_Pending(socket));
   close(pair[1]);
   EXPECT_EQ(0, SSL_Read(socket, buffer, sizeof buffer));

   // A borrowed descriptor stays open; an owned one is closed.
   EXPECT_EQ(0, SSL_Shutdown(socket));
   EXPECT_TRUE(IsOpen(pair[0]));
   // The first record left pair[0] open, so a second record can wrap the same descriptor, this
   // time as its owner.
   EXPECT_EQ(0, SSL_Shutdown(SSL_New(pair[0], true)));
   EXPECT_FALSE(IsOpen(pair[0]));
}

TEST_F(SSLSocketTest, AHandshakeThatNeverFinishesGivesUpAtTheLimit) {
   TrevaloTesting::LoopbackListener listener;
   int fd = TrevaloTesting::ConnectLoopback(listener.Port());
   int silent = listener.Accept();
   // The socket has no deadline, so a read on a blocking descriptor would hang in recv and the
   // limit could not be checked. Non-blocking, it fails with EAGAIN, which the BIO marks for
   // retry; hence SSL_ERROR_WANT_READ below.
   ASSERT_EQ(0, fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK));
   SSLTestSeam_SetHandshakeLimitMs(300);
   SSLSocket* socket = SSL_New(fd, true);
   SSLVerifyParam param = ExpectingThumbprintOf("self.crt");
   EXPECT_FALSE(SSL_ConnectAndVerify(socket, &param));
   EXPECT_EQ(SSL_ERROR_WANT_READ, socket->lastError);
   EXPECT_TRUE(socket->errorState);
   EXPECT_TRUE(_log.Contains("SSL: connect failed\n"));
   SSL_Shutdown(socket);
   close(silent);
}

TEST_F(SSLSocketTest, AFailedAcceptEndsInTheErrorStateAWaitingOneGoesOn) {
   SSL_CTX* context = ServerContext();
   int pair[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
   // The request is no TLS record. It lies in the socket's buffer before the accept starts, so no
   // second thread is needed to send it.
   ASSERT_EQ(18, write(pair[1], "GET / HTTP/1.0\r\n\r\n", 18));
   SSLSocket* socket = SSL_New(pair[0], true);
   EXPECT_FALSE(SSL_AcceptWithContext(socket, context));
   EXPECT_EQ(SSL_ERROR_SSL, socket->lastError);
   EXPECT_TRUE(socket->errorState);
   SSL_Shutdown(socket);
   close(pair[1]);

   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair));
   socket = SSL_New(pair[0], true);
   // No client has spoken yet, and still the accept counts as successful: WANT_READ is not a
   // failure here, and the handshake is left to later calls. The SSL_Read below therefore reports
   // EAGAIN and not a broken socket.
   EXPECT_TRUE(SSL_AcceptWithContext(socket, context));
   EXPECT_EQ(SSL_ERROR_WANT_READ, socket->lastError);
   EXPECT_TRUE(socket->encrypted);
   char byte;
   EXPECT_EQ(-1, SSL_Read(socket, &byte, 1));
   EXPECT_EQ(EAGAIN, errno);
   SSL_Shutdown(socket);
   close(pair[1]);
   SSL_FreeContext(context);
}

TEST_F(SSLSocketTest, TheDefaultContextLoadsItsCertificateUntilOneLoadSucceeds) {
   TrevaloTesting::TempDir missing;
   SSLTestSeam_SetFixedPaths((missing / "rui.crt").c_str(), (missing / "rui.key").c_str(), nullptr,
                             nullptr);
   int pair[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair));
   // The descriptor is only borrowed, so it survives this record's shutdown and can serve the
   // second attempt below.
   SSLSocket* socket = SSL_New(pair[0], false);
   EXPECT_FALSE(SSL_AcceptWithContext(socket, SSL_GetDefaultContext()));
   EXPECT_TRUE(socket->errorState);
   EXPECT_TRUE(_log.Contains("Error loading server certificate\n"));
   SSL_Shutdown(socket);

   SSLTestSeam_SetFixedPaths(TlsCert("self.crt").c_str(), TlsCert("leaf.key").c_str(), nullptr,
                             nullptr);
   socket = SSL_New(pair[0], true);
   EXPECT_TRUE(SSL_AcceptWithContext(socket, SSL_GetDefaultContext()));
   SSL_Shutdown(socket);
   close(pair[1]);
}

TEST_F(SSLSocketTest, DHParameterFilesAreReadOnceAndWeakOnesNotUsed) {
   TrevaloTesting::TempDir dir;
   std::string missing = dir / "dh512.pem";
   SSLTestSeam_SetFixedPaths(nullptr, nullptr, missing.c_str(), TlsCert("dh-strong.pem").c_str());
   // The second round must give the same answers without a second log line, which shows that a
   // failed read is remembered as well as a good one.
   for (int round = 0; round < 2; round++) {
      EXPECT_EQ(nullptr, SSLTmpDHCallback(nullptr, 0, 512));
      DH* strong = SSLTmpDHCallback(nullptr, 0, 1024);
      ASSERT_NE(nullptr, strong);
      EXPECT_EQ(2048, Ossl::DH_bits(strong));
   }
   EXPECT_EQ(std::vector<std::string>{"Error opening DH parameter file \"" + missing + "\".\n"},
             _log.Lines());

   _log.Clear();
   std::string garbage = dir / "dh1024.pem";
   std::ofstream(garbage) << "not parameters\n";
   // Setting the paths again makes the files be read afresh; otherwise the strong parameters from
   // above would still be returned. The weak file parses, so it is turned down without a log line,
   // and only the garbage file is reported.
   SSLTestSeam_SetFixedPaths(nullptr, nullptr, TlsCert("dh-weak.pem").c_str(), garbage.c_str());
   for (int round = 0; round < 2; round++) {
      EXPECT_EQ(nullptr, SSLTmpDHCallback(nullptr, 0, 512));
      EXPECT_EQ(nullptr, SSLTmpDHCallback(nullptr, 0, 2048));
   }
   EXPECT_EQ(std::vector<std::string>{"Error reading DH parameter file \"" + garbage + "\".\n"},
             _log.Lines());
}

TEST_F(SSLSocketTest, VerifyLocationsOfNoContextGoToTheDefaultOne) {
   EXPECT_EQ(0, SSL_SetVerifyLocations(nullptr, "/nonexistent/ca.crt", nullptr));
   // The failed load leaves entries in OpenSSL's error queue, which must not be taken for errors
   // of the calls that follow.
   Ossl::ERR_clear_error();
   EXPECT_EQ(1, SSL_SetVerifyLocations(nullptr, TlsCert("ca.crt").c_str(), nullptr));
   TrevaloTesting::OpensslServer server({"-cert", TlsCert("cn.crt"), "-cert_chain",
                                         TlsCert("inter.crt"), "-key", TlsCert("leaf.key")});
   SSLSocket* socket = SSL_New(TrevaloTesting::ConnectLoopback(server.Port()), true);
   SSLVerifyParam param = {};
   // With no thumbprint given, VERIFIED needs both a chain that leads to ca.crt in the default
   // context and a matching host name.
   strcpy(param.hostName, "cn.trevalo.test");
   EXPECT_TRUE(SSL_ConnectAndVerify(socket, &param));
   EXPECT_EQ(SSL_VERIFY_RESULT_VERIFIED, param.result);
   SSL_Shutdown(socket);
}

// A write to a peer that went away fails with EPIPE, plain and inside TLS,
// in a process that leaves SIGPIPE at its default action.
TEST_F(SSLSocketTest, AWriteToAPeerThatWentAwayFailsInsteadOfRaisingSigpipe) {
   SSL_CTX* context = ServerContext();
   const SSLVerifyParam expected = ExpectingThumbprintOf("self.crt");
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      // The suite's set-up ignores SIGPIPE, and a child inherits that. Unless the default action
      // is restored, the writes would give EPIPE even without the protection under test.
      signal(SIGPIPE, SIG_DFL);
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(2);
      SSLSocket* plain = SSL_New(pair[0], true);
      close(pair[1]);
      errno = 0;
      ssize_t plainResult = SSL_Write(plain, "x", 1);
      bool plainPipe = errno == EPIPE;
      SSL_Shutdown(plain);

      if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(2);
      std::thread server([&, fd = pair[1]] {
         SSLSocket* socket = SSL_New(fd, true);
         char byte;
         if (SSL_AcceptWithContext(socket, context)) SSL_Read(socket, &byte, 1);
         SSL_Shutdown(socket);
      });
      SSLSocket* tls = SSL_New(pair[0], true);
      SSLVerifyParam param = expected;
      bool talked = SSL_ConnectAndVerify(tls, &param) && SSL_Write(tls, "x", 1) == 1;
      // The server thread closes its end before it finishes. Without the join, the next write
      // could still reach an open peer and succeed.
      server.join();
      errno = 0;
      ssize_t tlsResult = SSL_Write(tls, "after", 5);
      bool tlsPipe = errno == EPIPE;
      SSL_Shutdown(tls);
      // Checks made in the child would not reach the parent's test result, so the outcomes travel
      // as one line: -1 1 1 -1 1 means both late writes failed with EPIPE and the TLS pair had
      // talked before.
      printf("%zd %d %d %zd %d\n", plainResult, plainPipe, talked, tlsResult, tlsPipe);
      // _exit does not flush stdio buffers, so without this the line could be lost.
      fflush(stdout);
      _exit(0);
   });
   EXPECT_TRUE(child.Exited(0)) << child.status << "\n" << child.err;
   EXPECT_EQ("-1 1 1 -1 1\n", child.out);
   SSL_FreeContext(context);
}

// A deadline bounds every wait of a socket: a silent peer's read, the reads
// of a peer that drips a byte at a time (they end at the deadline however
// often a byte comes) and a handshake with a peer that never answers.
TEST_F(SSLSocketTest, ADeadlineEndsEveryWaitOfTheSocket) {
   int pair[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
   SSLSocket* socket = SSL_New(pair[0], true);
   EXPECT_EQ(-1, SSL_DeadlineRemainingMs(socket));
   SSL_SetDeadline(socket, 200);
   char byte;
   errno = 0;
   EXPECT_EQ(-1, SSL_Read(socket, &byte, 1));
   EXPECT_EQ(ETIMEDOUT, errno);
   EXPECT_TRUE(socket->timedOut);
   // A deadline that has passed reads as 0, while -1 stands for no deadline at all.
   EXPECT_EQ(0, SSL_DeadlineRemainingMs(socket));

   std::atomic<bool> stop{false};
   std::thread dripper([&, fd = pair[1]] {
      while (!stop && write(fd, "d", 1) == 1) usleep(20 * 1000);
   });
   SSL_SetDeadline(socket, 300);
   int bytes = 0;
   while (SSL_Read(socket, &byte, 1) == 1) bytes++;
   EXPECT_EQ(ETIMEDOUT, errno);
   stop = true;
   dripper.join();
   // One byte about every 20 ms makes some 15 in 300 ms. The bound of 100 leaves room for slow
   // machines and still fails if each byte were to renew the wait.
   EXPECT_LT(bytes, 100);
   SSL_SetDeadline(socket, 0);
   EXPECT_EQ(-1, SSL_DeadlineRemainingMs(socket));
   SSL_Shutdown(socket);
   close(pair[1]);

   // A blocking descriptor: without the deadline this handshake would wait
   // for ever.
   TrevaloTesting::LoopbackListener listener;
   int fd = TrevaloTesting::ConnectLoopback(listener.Port());
   int silent = listener.Accept();
   socket = SSL_New(fd, true);
   SSL_SetDeadline(socket, 300);
   SSLVerifyParam param = ExpectingThumbprintOf("self.crt");
   EXPECT_FALSE(SSL_ConnectAndVerify(socket, &param));
   EXPECT_TRUE(socket->timedOut);
   // ETIMEDOUT is not among the errors the BIO retries, so OpenSSL reports SSL_ERROR_SYSCALL,
   // unlike the WANT_READ of the handshake limit.
   EXPECT_EQ(SSL_ERROR_SYSCALL, socket->lastError);
   EXPECT_TRUE(_log.Contains("SSL: connect failed\n"));
   SSL_Shutdown(socket);
   close(silent);
}

// Sixteen clients and sixteen servers race for the first load, then
// handshake and talk in pairs at the same time.
TEST(SSLConcurrency, SixteenPairsRaceTheLoadThenHandshakeInParallel) {
   if (SSL_IsLoaded()) {
      GTEST_SKIP() << "needs a process where OpenSSL is not loaded";
   }
   signal(SIGPIPE, SIG_IGN);
   ASSERT_FALSE(TrevaloTesting::TlsCertDir().empty());
   SSLTestSeam_SetFixedPaths(TlsCert("self.crt").c_str(), TlsCert("leaf.key").c_str(), nullptr,
                             nullptr);
   SSLVerifyParam expected = ExpectingThumbprintOf("self.crt");
   constexpr int kPairs = 16;
   // All 32 threads must arrive before one goes on, so that their load calls really collide.
   std::latch start(2 * kPairs);
   std::atomic<int> talked{0};
   std::atomic<int> verified{0};
   std::vector<std::thread> threads;
   for (int i = 0; i < kPairs; i++) {
      int pair[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
      // The descriptor is captured by value because pair ends with this pass of the loop, while
      // the thread runs on.
      threads.emplace_back([&, fd = pair[0]] {
         start.arrive_and_wait();
         SSLLoadSharedLibraries(nullptr, nullptr, 0);
         SSL_CTX* context = SSL_NewContext();
         SSLSocket* socket = SSL_New(fd, true);
         if (SSL_LoadServerCertificate(context) && SSL_AcceptWithContext(socket, context) &&
             ReadLine(socket) == "ping\n" && SSL_Write(socket, "pong\n", 5) == 5) {
            talked++;
         }
         SSL_Shutdown(socket);
         SSL_FreeContext(context);
      });
      threads.emplace_back([&, fd = pair[1]] {
         start.arrive_and_wait();
         SSLLoadSharedLibraries(nullptr, nullptr, 0);
         // Each client needs its own copy, since the verification writes its result into the
         // record.
         SSLVerifyParam param = expected;
         SSLSocket* socket = SSL_New(fd, true);
         if (SSL_ConnectAndVerify(socket, &param) && SSL_Write(socket, "ping\n", 5) == 5 &&
             ReadLine(socket) == "pong\n") {
            talked++;
         }
         if (param.result == SSL_VERIFY_RESULT_THUMBPRINT) {
            verified++;
         }
         SSL_Shutdown(socket);
      });
   }
   for (std::thread& thread : threads) thread.join();
   EXPECT_EQ(2 * kPairs, talked.load());
   // Only the clients check a certificate, so 16 are verified while 32 threads have talked.
   EXPECT_EQ(kPairs, verified.load());
}

}  // namespace
