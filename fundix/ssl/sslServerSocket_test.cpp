// The TLS server socket of both stream families against openssl s_client,
// python3's ssl module as a client with a certificate, silent clients and
// clients that send random bytes.
#include "fundix/ssl/sslServerSocket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "fundix/ssl/sslTesting.h"
#include "testing/tempDir.h"

namespace Fundix::Ssl {
namespace {

using System::SSLBindingInfo;
using System::Stream;
using TrevaloTesting::PeerProcess;
using TrevaloTesting::TlsCert;
using TrevaloTesting::TlsPeer;

class SslServerSocketTest : public TrevaloTesting::SslFamilyTest {
protected:
   // A TLS server socket on a free loopback port; its key store presents
   // a certificate with a three-certificate chain and trusts the test CA.
   void Listen(bool requestClientCertificate) {
      std::string chain = _dir / "three-chain.pem";
      std::ofstream(chain) << ReadFile(TlsCert("cn.crt")) << ReadFile(TlsCert("inter.crt"))
                           << ReadFile(TlsCert("ca.crt"));
      Ref<Crypto::KeyStore> credentials =
          TrevaloTesting::TestKeyStore(chain, "leaf.key", {"ca.crt"});
      _context = TrevaloTesting::TestContext(credentials.Get(), UseAsio(),
                                             requestClientCertificate);
      Ref<System::TCPServerSocket> tcp = TrevaloTesting::NewServerSocket();
      _port = TrevaloTesting::FreePort();
      tcp->Listen("127.0.0.1", _port);
      _context->CreateSSLServerSocket(tcp.Get(), _server);
   }

   static std::string ReadFile(const std::string& path) {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
   }

   // openssl s_client to the server, showing the certificates it was sent.
   std::unique_ptr<PeerProcess> SClient(bool withCertificate) {
      std::vector<std::string> args = {"openssl",    "s_client", "-connect",
                                       "127.0.0.1:" + std::to_string(_port), "-showcerts"};
      if (withCertificate) {
         args.insert(args.end(), {"-cert", TlsCert("san.crt"), "-key", TlsCert("leaf.key"),
                                  "-cert_chain", TlsCert("inter.crt")});
      }
      return std::make_unique<PeerProcess>(args);
   }

   TrevaloTesting::TempDir _dir;
   Ref<SSLContextImpl> _context;
   Ref<System::ServerSocket> _server;
   int _port = 0;
};

// s_client sees the whole chain; the peer's binding is its certificate when
// one was asked for and sent, null otherwise.
TEST_P(SslServerSocketTest, AcceptsSClientWithAndWithoutACertificate) {
   for (bool withCertificate : {false, true}) {
      SCOPED_TRACE(withCertificate ? "client certificate" : "none");
      Listen(withCertificate);
      std::unique_ptr<PeerProcess> client = SClient(withCertificate);
      Ref<Stream> stream;
      _server->Accept(stream);
      ASSERT_FALSE(stream.IsNull());

      client->Write("hello\n");
      EXPECT_EQ("hello\n", TrevaloTesting::ReadExactly(stream.Get(), 6));
      ASSERT_TRUE(client->WaitFor("Verify return code"));
      const std::string& shown = client->Output();
      EXPECT_NE(std::string::npos, shown.find(" 0 s:CN = cn.trevalo.test")) << shown;
      EXPECT_NE(std::string::npos, shown.find(" 1 s:CN = Trevalo Test Intermediate CA"))
          << shown;
      EXPECT_NE(std::string::npos, shown.find(" 2 s:CN = Trevalo Test Root CA")) << shown;

      Ref<SSLBindingInfo> local;
      Ref<SSLBindingInfo> remote;
      TrevaloTesting::TlsEnds(stream.Get(), local, remote);
      ASSERT_FALSE(local.IsNull());
      EXPECT_EQ(nullptr, local->GetCertificate());
      if (withCertificate) {
         ASSERT_FALSE(remote.IsNull());
         EXPECT_EQ(TrevaloTesting::OpensslSha1Fingerprint(TlsCert("san.crt")),
                   remote->GetThumbprint());
         EXPECT_NE(nullptr, remote->GetCertificate());
         EXPECT_NE(std::string::npos, remote->GetSubjectName().find("other.trevalo.test"));
         EXPECT_TRUE(remote->IsChainVerified());
         // No name was expected of a client.
         EXPECT_FALSE(remote->IsPeerVerified());
      } else {
         EXPECT_TRUE(remote.IsNull());
      }
      stream->Close();
      _server->Close();
   }
}

// A client that never says hello and one that sends random bytes fail
// their Accept; the socket keeps listening and the next client is served.
TEST_P(SslServerSocketTest, BadClientsFailTheirAcceptOnly) {
   Listen(false);
   Ref<Stream> stream;
   {
      // Short for the silent client only: the peers below are processes
      // of their own, which a loaded machine may start slowly.
      TrevaloTesting::HandshakeTimeoutScope shortly(300000);
      int silent = TrevaloTesting::ConnectLoopback(_port);
      ASSERT_GE(silent, 0);
      if (UseAsio()) {
         EXPECT_THROW(_server->Accept(stream), TimeoutException);
      } else {
         EXPECT_THROW(_server->Accept(stream), SSLHandshakeTimeoutException);
      }
      close(silent);
   }

   TlsPeer random({"random", std::to_string(_port), "3000"});
   try {
      _server->Accept(stream);
      ADD_FAILURE() << "random bytes accepted";
   } catch (const SSLException&) {
   }
   EXPECT_TRUE(random.WaitFor("DONE"));
   EXPECT_TRUE(stream.IsNull());

   TlsPeer good({"client", std::to_string(_port), "--send", "after\n"});
   _server->Accept(stream);
   EXPECT_EQ("after\n", TrevaloTesting::ReadExactly(stream.Get(), 6));
   stream->Close();
   EXPECT_TRUE(good.WaitFor("DONE"));
}

// What an asynchronous accept's completion receives.
struct AcceptResult {
   std::atomic<bool> done{false};
   std::string failure;  // written before done
   Ref<Stream> stream;
   System::ServerSocket* socket = nullptr;
   System::ServerSocket::AcceptCompletion Completion() {
      return [this](System::ServerSocket* from, Exception* e, Stream* accepted) {
         socket = from;
         if (e != nullptr) {
            failure = e->what();
         }
         stream = accepted;
         done = true;
      };
   }
};

// Each asynchronous accept completes once: with the failure and no stream
// for a rejected client, with the stream after the handshake, and with the
// cancellation when the socket closes under it.
TEST_P(SslServerSocketTest, AsyncAcceptCompletesOnceForEachOutcome) {
   Listen(true);
   {
      AcceptResult rejected;
      _server->AsyncAccept(rejected.Completion());
      TlsPeer random({"random", std::to_string(_port), "3000"});
      ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return rejected.done.load(); }));
      EXPECT_NE("", rejected.failure);
      EXPECT_TRUE(rejected.stream.IsNull());
      EXPECT_EQ(_server.Get(), rejected.socket);
   }
   {
      AcceptResult accepted;
      _server->AsyncAccept(accepted.Completion());
      TlsPeer good({"client", std::to_string(_port), "--cert", TlsCert("cn-chain.pem"), "--key",
                    TlsCert("leaf.key")});
      ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return accepted.done.load(); }));
      ASSERT_EQ("", accepted.failure);
      ASSERT_FALSE(accepted.stream.IsNull());
      EXPECT_EQ("hello from python\n", TrevaloTesting::ReadExactly(accepted.stream.Get(), 18));
      Ref<SSLBindingInfo> local;
      Ref<SSLBindingInfo> remote;
      TrevaloTesting::TlsEnds(accepted.stream.Get(), local, remote);
      ASSERT_FALSE(remote.IsNull());
      EXPECT_EQ(TrevaloTesting::OpensslSha1Fingerprint(TlsCert("cn.crt")),
                remote->GetThumbprint());
      accepted.stream->Close();
      EXPECT_TRUE(good.WaitFor("DONE"));
   }
   {
      AcceptResult canceled;
      _server->AsyncAccept(canceled.Completion());
      _server->Close();
      ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return canceled.done.load(); }));
      EXPECT_NE("", canceled.failure);
      EXPECT_TRUE(canceled.stream.IsNull());
   }
}

INSTANTIATE_TEST_SUITE_P(Families, SslServerSocketTest, ::testing::Bool(),
                         TrevaloTesting::FamilyName);

}  // namespace
}  // namespace Fundix::Ssl
