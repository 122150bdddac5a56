// The TLS streams of both families (over the I/O service, and over a stream
// BIO on a TCP stream) against real peers: openssl s_server, python3's ssl
// module, silent and misbehaving loopback servers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fundix/posix/posixPoolTesting.h"
#include "fundix/posix/tcpClientSocketPosix.h"
#include "fundix/ssl/sslStreamBio.h"
#include "fundix/system/systemFactory.h"
#include "fundix/ssl/sslTesting.h"
#include "fundix/system/clock.h"
#include "fundix/system/heldDataStream.h"
#include "testing/deathTest.h"

namespace Fundix::Ssl {
namespace {

using System::SSLBindingInfo;
using System::Stream;
using TrevaloTesting::OpensslServer;
using TrevaloTesting::ReadResult;
using TrevaloTesting::TlsCert;

class SslStreamTest : public TrevaloTesting::SslFamilyTest {
protected:
   void SetUp() override {
      SslFamilyTest::SetUp();
      _context = TrevaloTesting::TestContext(TrevaloTesting::ClientKeyStore().Get(), UseAsio());
   }

   Ref<SSLStream> Connect(int port) { return TrevaloTesting::TlsOver(_context.Get(), port); }

   // s_server with a leaf certificate (and the intermediate after it).
   static std::vector<std::string> ServerArgs(const std::string& certificate, bool chain) {
      std::vector<std::string> args = {"-cert", TlsCert(certificate), "-key", TlsCert("leaf.key")};
      if (chain) {
         args.insert(args.end(), {"-cert_chain", TlsCert("inter.crt")});
      }
      return args;
   }

   // python3's TLS echo server.
   static std::vector<std::string> EchoPeerArgs() {
      return {"server", "echo", "--cert", TlsCert("cn-chain.pem"), "--key", TlsCert("leaf.key")};
   }

   // Bytes a raw loopback peer reads until the other side closes.
   static size_t BytesUntilClose(int fd) {
      size_t total = 0;
      char buffer[4096];
      for (;;) {
         ssize_t got = recv(fd, buffer, sizeof buffer, 0);
         if (got <= 0) {
            return total;
         }
         total += static_cast<size_t>(got);
      }
   }

   // A client handshake that fails with a TLS error, not a refused peer.
   static void ExpectTlsFailure(SSLStream* stream) {
      try {
         stream->ClientHandshake("cn.trevalo.test", "");
         ADD_FAILURE() << "handshake passed";
      } catch (const SSLVerifyException& e) {
         ADD_FAILURE() << e.what();
      } catch (const SSLException&) {
      }
   }

   Ref<SSLContextImpl> _context;
};

std::string Lower(std::string text) {
   std::transform(text.begin(), text.end(), text.begin(),
                  [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
   return text;
}

// The peer by its thumbprint (either case) or by its name through the test
// CA; every other peer is refused with the verification details.
TEST_P(SslStreamTest, PeerVerification) {
   enum Outcome { kByThumbprint, kVerified, kRefused };
   struct Case {
      const char* what;
      const char* certificate;
      bool chain;
      const char* peerName;
      const char* thumbprintOf;  // the certificate whose thumbprint is expected
      bool lowerCase;
      Outcome outcome;
      bool chainVerified;
   } cases[] = {
       {"self-signed, thumbprint", "self.crt", false, "", "self.crt", false, kByThumbprint, false},
       {"self-signed, lower case", "self.crt", false, "", "self.crt", true, kByThumbprint, false},
       {"expired, thumbprint", "expired.crt", true, "", "expired.crt", false, kByThumbprint,
        false},
       {"wrong name, thumbprint", "cn.crt", true, "", "cn.crt", true, kByThumbprint, true},
       {"CN", "cn.crt", true, "cn.trevalo.test", "", false, kVerified, true},
       {"SAN DNS", "san.crt", true, "san.trevalo.test", "", false, kVerified, true},
       {"SAN IP", "san.crt", true, "127.0.0.1", "", false, kVerified, true},
       {"wrong name", "cn.crt", true, "wrong.trevalo.test", "", false, kRefused, true},
       {"self-signed, name", "self.crt", false, "localhost", "", false, kRefused, false},
       {"another thumbprint", "cn.crt", true, "", "self.crt", false, kRefused, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string peerThumbprint = TrevaloTesting::OpensslSha1Fingerprint(TlsCert(c.certificate));
      ASSERT_EQ(59u, peerThumbprint.size());
      std::string expected;
      if (c.thumbprintOf[0] != '\0') {
         expected = TrevaloTesting::OpensslSha1Fingerprint(TlsCert(c.thumbprintOf));
         if (c.lowerCase) {
            expected = Lower(expected);
         }
      }
      OpensslServer server(ServerArgs(c.certificate, c.chain));
      ASSERT_NE(0, server.Port());
      Ref<SSLStream> stream = Connect(server.Port());
      if (c.outcome == kRefused) {
         try {
            stream->ClientHandshake(c.peerName, expected);
            ADD_FAILURE() << "accepted";
         } catch (const SSLVerifyException& e) {
            EXPECT_EQ(peerThumbprint, e.GetPeerThumbprint());
            EXPECT_EQ(expected, e.GetExpectedThumbprint());
            EXPECT_EQ(c.peerName, e.GetExpectedPeerName());
            std::string listed = "PeerThumbprint: " + peerThumbprint +
                                 "\nExpectedThumbprint: " + expected +
                                 "\nExpectedPeerName: " + c.peerName + "\n";
            EXPECT_NE(std::string::npos, std::string(e.what()).find(listed)) << e.what();
            ASSERT_NE(nullptr, e.GetPeerCertificate());
            EXPECT_EQ(peerThumbprint, e.GetPeerCertificate()->GetThumbprint());
         }
         // No byte passes afterwards.
         char byte;
         EXPECT_ANY_THROW(stream->Read(&byte, 1));
         continue;
      }
      stream->ClientHandshake(c.peerName, expected);
      Ref<SSLBindingInfo> local;
      Ref<SSLBindingInfo> remote;
      TrevaloTesting::TlsEnds(stream.Get(), local, remote);
      ASSERT_FALSE(local.IsNull());
      EXPECT_EQ(nullptr, local->GetCertificate());
      EXPECT_EQ("", local->GetThumbprint());
      EXPECT_FALSE(local->IsChainVerified() || local->IsPeerVerified());
      ASSERT_FALSE(remote.IsNull());
      EXPECT_EQ(peerThumbprint, remote->GetThumbprint());
      EXPECT_EQ(peerThumbprint, remote->GetCertificate()->GetThumbprint());
      EXPECT_EQ(c.outcome == kVerified, remote->IsPeerVerified());
      EXPECT_EQ(c.chainVerified, remote->IsChainVerified());
      EXPECT_NE(std::string::npos, remote->GetSubjectName().find("/CN=")) << remote->GetSubjectName();

      stream->Write("ping\n", 5);
      EXPECT_TRUE(server.Process().WaitFor("ping\n")) << server.Process().Output();
      server.Process().Write("pong\n");
      EXPECT_EQ("pong\n", TrevaloTesting::ReadExactly(stream.Get(), 5));
      stream->Close();
   }
}

// Names and thumbprints up to the record's limits are taken, longer ones and
// neither of them are refused before a byte is sent.
TEST_P(SslStreamTest, ExpectedPeerArguments) {
   struct Case {
      size_t nameLength;
      size_t thumbprintLength;
      bool accepted;
   } cases[] = {{511, 0, true}, {0, 60, true}, {512, 0, false}, {0, 61, false}, {0, 0, false}};
   for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.nameLength) + "/" + std::to_string(c.thumbprintLength));
      TrevaloTesting::LoopbackListener listener;
      Ref<SSLStream> stream = Connect(listener.Port());
      int peer = listener.Accept();
      std::string name(c.nameLength, 'n');
      std::string thumbprint(c.thumbprintLength, 'A');
      if (c.accepted) {
         // The handshake starts; the silent peer is closed under it.
         TrevaloTesting::HandshakeTimeoutScope shortly(50000);
         EXPECT_THROW(stream->ClientHandshake(name, thumbprint), Exception);
         EXPECT_GT(BytesUntilClose(peer), 0u);
      } else {
         EXPECT_THROW(stream->ClientHandshake(name, thumbprint), InvalidArgumentException);
         stream->Close();
         EXPECT_EQ(0u, BytesUntilClose(peer));
      }
      close(peer);
   }
}

TEST_P(SslStreamTest, ATls11OnlyServerIsRefused) {
   std::vector<std::string> args = ServerArgs("cn.crt", true);
   args.insert(args.end(), {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
   OpensslServer server(args);
   ASSERT_NE(0, server.Port());
   ExpectTlsFailure(Connect(server.Port()).Get());
}

// A server that never answers: the handshake gives up after the handshake
// time-out and the connection is closed.
TEST_P(SslStreamTest, SilentServerTimesOut) {
   TrevaloTesting::LoopbackListener listener;
   Ref<SSLStream> stream = Connect(listener.Port());
   int peer = listener.Accept();
   TrevaloTesting::HandshakeTimeoutScope shortly(300000);
   int64_t start = System::GetMonotonicTimeMicros();
   if (UseAsio()) {
      EXPECT_THROW(stream->ClientHandshake("cn.trevalo.test", ""), TimeoutException);
   } else {
      try {
         stream->ClientHandshake("cn.trevalo.test", "");
         ADD_FAILURE() << "no time-out";
      } catch (const SSLHandshakeTimeoutException& e) {
         std::string text = e.what();
         std::string peerText = "peer: <TCP '127.0.0.1:" + std::to_string(listener.Port()) + "'>.";
         EXPECT_EQ(0u, text.find("SSL Exception: The SSL handshake timed out local: <TCP "
                                 "'127.0.0.1:"))
             << text;
         EXPECT_EQ(text.size() - peerText.size(), text.rfind(peerText)) << text;
      }
      EXPECT_EQ("SSL(no stream)", stream->ToString());
   }
   EXPECT_GE(System::GetMonotonicTimeMicros() - start, 300000);
   // The client's hello came, then the close.
   EXPECT_GT(BytesUntilClose(peer), 0u);
   close(peer);
}

// Until a handshake has succeeded no data passes either way.
TEST_P(SslStreamTest, NoDataBeforeTheHandshake) {
   OpensslServer server(ServerArgs("cn.crt", true));
   Ref<SSLStream> stream = Connect(server.Port());
   char buffer[8];
   EXPECT_THROW(stream->Read(buffer, sizeof buffer), InvalidStateException);
   EXPECT_THROW(stream->Write("x", 1), InvalidStateException);
   ReadResult result;
   EXPECT_THROW(stream->AsyncRead(buffer, 0, result.Completion()), InvalidStateException);
   stream->ClientHandshake("cn.trevalo.test", "");
   stream->Write("x\n", 2);
   EXPECT_TRUE(server.Process().WaitFor("x\n"));
}

// A zero-length read completes only for data: TLS 1.3 session tickets that
// come after the handshake leave it pending, and the byte it read ahead is
// the next read's (over the I/O service with the rest of its record).
TEST_P(SslStreamTest, ZeroLengthReadWaitsForDataPastSessionTickets) {
   std::vector<std::string> args = ServerArgs("cn.crt", true);
   args.insert(args.end(), {"-tls1_3", "-msg"});
   OpensslServer server(args);
   Ref<SSLStream> stream = Connect(server.Port());
   stream->ClientHandshake("cn.trevalo.test", "");
   ReadResult probe;
   stream->AsyncRead(nullptr, 0, probe.Completion());
   // The server has sent its tickets once it reports the cipher; the read
   // takes them off the socket without completing.
   ASSERT_TRUE(server.Process().WaitFor("CIPHER is"));
   ASSERT_NE(std::string::npos, server.Process().Output().find("NewSessionTicket"));
   int fd = TrevaloTesting::NativeHandleOf(stream.Get());
   if (fd >= 0) {
      ASSERT_TRUE(TrevaloTesting::WaitFor([fd] { return TrevaloTesting::UnreadBytes(fd) == 0; }));
   }
   EXPECT_FALSE(probe.done);

   server.Process().Write("hello\n");
   ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return probe.done.load(); }));
   EXPECT_EQ(0, probe.bytes);
   EXPECT_EQ("", probe.failure);
   char buffer[16];
   std::string got(buffer, static_cast<size_t>(stream->Read(buffer, sizeof buffer)));
   ASSERT_FALSE(got.empty());
   if (UseAsio()) {
      EXPECT_EQ("hello\n", got);
   }
   EXPECT_EQ("hello\n", got + TrevaloTesting::ReadExactly(stream.Get(), 6 - got.size()));
}

// Over the I/O service the byte a zero-length read took comes with the rest
// of its record, to a blocking and to an asynchronous read alike.
TEST_P(SslStreamTest, TheProbedByteComesWithItsRecord) {
   if (!UseAsio()) {
      GTEST_SKIP() << "the stream over a BIO hands the byte out alone";
   }
   OpensslServer server(ServerArgs("cn.crt", true));
   Ref<SSLStream> stream = Connect(server.Port());
   stream->ClientHandshake("cn.trevalo.test", "");
   // The byte comes with its record whether it is read blocking,
   // asynchronously or as held data (what the connection pool does once
   // its probe completes).
   auto* held = dynamic_cast<System::HeldDataStream*>(stream.Get());
   ASSERT_NE(nullptr, held);
   for (const char* how : {"blocking", "asynchronous", "held"}) {
      SCOPED_TRACE(how);
      const std::string line = std::string(how) + " line\n";
      char buffer[64];
      EXPECT_EQ(-1, held->ReadHeld(buffer, sizeof buffer));
      ReadResult probe;
      stream->AsyncRead(nullptr, 0, probe.Completion());
      server.Process().Write(line);
      ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return probe.done.load(); }));
      ASSERT_EQ("", probe.failure);
      int32_t bytes = 0;
      if (how[0] == 'b') {
         bytes = stream->Read(buffer, sizeof buffer);
      } else if (how[0] == 'a') {
         ReadResult read;
         stream->AsyncRead(buffer, sizeof buffer, read.Completion());
         ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return read.done.load(); }));
         ASSERT_EQ("", read.failure);
         bytes = read.bytes;
      } else {
         bytes = held->ReadHeld(buffer, sizeof buffer);
      }
      EXPECT_EQ(line, std::string(buffer, static_cast<size_t>(std::max(bytes, 0))));
   }
}

// Small blocking reads, most of them served from bytes decrypted already,
// while another thread writes: the echo comes back whole and in order.
TEST_P(SslStreamTest, SmallBlockingReadsWhileAnotherThreadWrites) {
   TrevaloTesting::TlsPeer peer(EchoPeerArgs());
   ASSERT_NE(0, peer.Port());
   Ref<SSLStream> stream = Connect(peer.Port());
   stream->ClientHandshake("cn.trevalo.test", "");

   const std::string sent = TrevaloTesting::TestPayload(1 << 19, "0123456789abcdef");
   std::string writeFailure;
   std::thread writer([&] {
      try {
         for (size_t at = 0; at < sent.size(); at += 7000) {
            size_t length = std::min<size_t>(7000, sent.size() - at);
            stream->Write(sent.data() + at, static_cast<int32_t>(length));
         }
      } catch (const Exception& e) {
         writeFailure = e.what();
      }
   });
   std::string received;
   char buffer[97];
   while (received.size() < sent.size()) {
      int32_t bytes = stream->Read(buffer, sizeof buffer);
      if (bytes <= 0) {
         break;
      }
      received.append(buffer, static_cast<size_t>(bytes));
   }
   writer.join();
   EXPECT_EQ("", writeFailure);
   EXPECT_TRUE(received == sent);
   stream->Close();
   EXPECT_TRUE(peer.WaitFor("DONE"));
}

// A blocking read that waits for a peer that sends nothing more (past its
// session tickets) ends with the read time-out, or with a cancellation when
// another thread closes the stream; whatever the peer sent before is read.
TEST_P(SslStreamTest, BlockingReadThatWaitsEndsWithTimeOutOrClose) {
   if (!UseAsio()) {
      GTEST_SKIP() << "the stream over a BIO waits for its reads through the pool";
   }
   for (bool closed : {false, true}) {
      SCOPED_TRACE(closed ? "closed" : "timed out");
      std::vector<std::string> args = ServerArgs("cn.crt", true);
      args.push_back("-tls1_3");
      OpensslServer server(args);
      Ref<SSLStream> stream = Connect(server.Port());
      stream->ClientHandshake("cn.trevalo.test", "");
      server.Process().Write("first\n");
      EXPECT_EQ("first\n", TrevaloTesting::ReadExactly(stream.Get(), 6));
      if (!closed) {
         stream->SetReadTimeout(300000, 4, "read timed out");
      }
      std::thread closer;
      if (closed) {
         closer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stream->Close();
         });
      }
      char buffer[64];
      try {
         int32_t bytes = stream->Read(buffer, sizeof buffer);
         ADD_FAILURE() << "the read returned " << bytes;
      } catch (const TimeoutException&) {
         EXPECT_FALSE(closed);
      } catch (const CanceledException&) {
         EXPECT_TRUE(closed);
      }
      if (closer.joinable()) {
         closer.join();
      }
   }
}

// A peer that goes away without a close alert ends the stream: the read
// returns 0, and so does every later one.
TEST_P(SslStreamTest, PeerCloseWithoutCloseAlertIsEndOfStream) {
   OpensslServer server(ServerArgs("cn.crt", true));
   Ref<SSLStream> stream = Connect(server.Port());
   stream->ClientHandshake("cn.trevalo.test", "");
   stream->Write("data\n", 5);
   ASSERT_TRUE(server.Process().WaitFor("data\n"));
   server.Process().Write("back\n");
   EXPECT_EQ("back\n", TrevaloTesting::ReadExactly(stream.Get(), 5));
   kill(server.Process().Pid(), SIGKILL);
   // A zero-length read that the close ends (a pooled connection's idle
   // watch) leaves the stream at its end for the reads after it.
   ReadResult watch;
   stream->AsyncRead(nullptr, 0, watch.Completion());
   ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return watch.done.load(); }));
   EXPECT_EQ("", watch.failure);
   char buffer[16];
   EXPECT_EQ(0, stream->Read(buffer, sizeof buffer));
   EXPECT_EQ(0, stream->Read(buffer, sizeof buffer));
   ReadResult probe;
   stream->AsyncRead(nullptr, 0, probe.Completion());
   ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return probe.done.load(); }));
   EXPECT_EQ("", probe.failure);
}

// Garbage for a ServerHello and a handshake record cut short: TLS errors,
// never a crash.
TEST_P(SslStreamTest, MisbehavingServersGiveTlsErrors) {
   for (const char* mode : {"garbage", "cut"}) {
      SCOPED_TRACE(mode);
      TrevaloTesting::TlsPeer peer({"server", mode});
      ASSERT_NE(0, peer.Port());
      ExpectTlsFailure(Connect(peer.Port()).Get());
      EXPECT_TRUE(peer.WaitFor("DONE"));
   }
}

// A megabyte each way, the reads and writes overlapping, against python3's
// TLS echo server.
TEST_P(SslStreamTest, MegabyteEachWayWithOverlappingReadsAndWrites) {
   TrevaloTesting::TlsPeer peer(EchoPeerArgs());
   ASSERT_NE(0, peer.Port());
   Ref<SSLStream> stream = Connect(peer.Port());
   stream->ClientHandshake("cn.trevalo.test", "");

   const std::string sent = TrevaloTesting::TestPayload(1 << 20, "0123456789abcdef");
   EXPECT_TRUE(TrevaloTesting::ExchangeOverlapping(stream.Get(), sent, sent.size()) == sent);
   stream->Close();
   EXPECT_TRUE(peer.WaitFor("DONE"));
}

INSTANTIATE_TEST_SUITE_P(Families, SslStreamTest, ::testing::Bool(), TrevaloTesting::FamilyName);

// "useAsio" false end to end: the factory's TCP client is the POSIX one, and
// the context made for the application wraps it in the TLS stream over a
// BIO; the thumbprint handshake with openssl s_server passes and a megabyte
// goes each way (s_server sends what its input gets and prints what
// arrives).
// The application on the POSIX family is made in a process of its own.
TEST(SslOverPosixTcpTest, ThumbprintHandshakeAndAMegabyteEachWay) {
   TrevaloTesting::InFreshProcess([&] {
      TrevaloTesting::PosixAppPool();
      ASSERT_FALSE(System::IsAsioEnabled());
      InitSSL(std::string());
      OpensslServer server({"-cert", TlsCert("cn.crt"), "-key", TlsCert("leaf.key"), "-cert_chain",
                            TlsCert("inter.crt")});
      ASSERT_NE(0, server.Port());

      Ref<System::TCPClientSocket> socket;
      System::GetSystemFactory()->CreateTCPClientSocket(socket);
      ASSERT_NE(nullptr, dynamic_cast<System::TCPClientSocketPosix*>(socket.Get()));
      socket->Connect("127.0.0.1", server.Port());
      Ref<SSLContext> context;
      CreateSSLContext(TrevaloTesting::ClientKeyStore().Get(), 0, context);
      Ref<SSLStream> stream;
      context->CreateSSLStream(socket.Get(), stream);
      ASSERT_NE(nullptr, dynamic_cast<SSLStreamImpl*>(stream.Get()));
      const std::string thumbprint = TrevaloTesting::OpensslSha1Fingerprint(TlsCert("cn.crt"));
      stream->ClientHandshake("", thumbprint);
      Ref<SSLBindingInfo> local;
      Ref<SSLBindingInfo> remote;
      TrevaloTesting::TlsEnds(stream.Get(), local, remote);
      ASSERT_FALSE(remote.IsNull());
      EXPECT_EQ(thumbprint, remote->GetThumbprint());

      // Digits only: s_server takes some letters at the start of its input as
      // commands.
      const std::string toServer = TrevaloTesting::TestPayload(1 << 20, "0123456789") + "|end|";
      const std::string toClient = TrevaloTesting::TestPayload(1 << 20, "9876543210");
      TrevaloTesting::PeerProcess& peer = server.Process();
      // s_server blocks on its output while the test writes its input, so
      // both pipes are served on threads of their own.
      std::thread feed([&] { peer.Write(toClient); });
      bool printed = false;
      std::thread drain([&] { printed = peer.WaitFor("|end|"); });
      const std::string received = TrevaloTesting::ExchangeOverlapping(stream.Get(), toServer,
                                                                       toClient.size());
      EXPECT_EQ(toClient.size(), received.size());
      EXPECT_TRUE(received == toClient);
      drain.join();
      EXPECT_TRUE(printed);
      EXPECT_NE(std::string::npos, peer.Output().find(toServer));
      // The close ends s_server, which unblocks a feed that did not finish.
      stream->Close();
      feed.join();
   });
}

class SslBioStreamTest : public TrevaloTesting::SslTest {};

// A failed write leaves the stream over a BIO in error state: every later
// read and write completes with "In error state".
TEST_F(SslBioStreamTest, AReadAfterAFailedWriteIsInErrorState) {
   TrevaloTesting::TlsPeer peer(
       {"server", "reset", "--cert", TlsCert("cn-chain.pem"), "--key", TlsCert("leaf.key")});
   ASSERT_NE(0, peer.Port());
   Ref<SSLContextImpl> context =
       TrevaloTesting::TestContext(TrevaloTesting::ClientKeyStore().Get(), false);
   Ref<SSLStream> stream = TrevaloTesting::TlsOver(context.Get(), peer.Port());
   stream->ClientHandshake("cn.trevalo.test", "");
   stream->Write("x", 1);
   // "\nDONE": the peer also prints "HANDSHAKE DONE", before it resets.
   ASSERT_TRUE(peer.WaitFor("\nDONE"));
   // The peer has reset the connection; a write notices it at the latest
   // once the reset has arrived.
   std::string chunk(16384, 'y');
   bool failed = false;
   for (int i = 0; i < 100 && !failed; i++) {
      try {
         stream->Write(chunk.data(), static_cast<int32_t>(chunk.size()));
      } catch (const Exception&) {
         failed = true;
      }
   }
   ASSERT_TRUE(failed);
   ReadResult read;
   char buffer[16];
   stream->AsyncRead(buffer, sizeof buffer, read.Completion());
   ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return read.done.load(); }));
   EXPECT_EQ("In error state", read.failure);
   EXPECT_THROW(stream->Write("z", 1), InErrorStateException);
}

// A handshake wait that refuses its time-out (a negative
// "handshakeTimeoutMs") ends the raw read it started before the handshake
// fails: the connection is closed and dropped at once, so bytes the peer
// sends late reach no buffer of the freed stream (the sanitizer build would
// see the write into freed memory).
TEST_F(SslBioStreamTest, ARefusedHandshakeWaitEndsItsReadBeforeTheStreamGoes) {
   TrevaloTesting::LoopbackListener listener;
   Ref<SSLContextImpl> context =
       TrevaloTesting::TestContext(TrevaloTesting::ClientKeyStore().Get(), false);
   Ref<SSLStream> stream = TrevaloTesting::TlsOver(context.Get(), listener.Port());
   int peer = listener.Accept();
   ASSERT_GE(peer, 0);
   {
      TrevaloTesting::HandshakeTimeoutScope negative(-1000);
      EXPECT_THROW(stream->ClientHandshake("cn.trevalo.test", ""), Exception);
   }
   EXPECT_EQ("SSL(no stream)", stream->ToString());
   stream = nullptr;
   const std::string late(512, 'x');
   (void)!send(peer, late.data(), late.size(), MSG_NOSIGNAL);
   // The client's hello came, then the close.
   size_t received = 0;
   char buffer[4096];
   for (ssize_t got; (got = recv(peer, buffer, sizeof buffer, 0)) > 0;) {
      received += static_cast<size_t>(got);
   }
   EXPECT_GT(received, 0u);
   close(peer);
}

}  // namespace
}  // namespace Fundix::Ssl
