// The connection pool over TLS, TLS through a proxy tunnel and named pipes,
// against python3 peers on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fundix/http/httpClientPoolInt.h"
#include "fundix/main/exception.h"
#include "fundix/ssl/sslTesting.h"
#include "fundix/system/namedPipe.h"
#include "testing/http/connPeer.h"
#include "testing/http/poolTesting.h"
#include "testing/tempDir.h"

namespace Fundix::Http {
namespace {

using System::Stream;
using TrevaloTesting::ConnPeer;
using TrevaloTesting::TlsCert;
using TrevaloTesting::WaitFor;
const auto Echo = TrevaloTesting::EchoThrough;

Ref<HttpConnectionPool> NewPool(int32_t maxPool, int32_t maxOpen) {
   Ref<HttpConnectionPool> pool;
   CreateHttpConnectionPool(maxPool, -1, maxOpen, pool);
   return pool;
}

std::vector<std::string> TlsPeerOptions(const std::string& version = "") {
   std::vector<std::string> options = {"--tls", TlsCert("cn-chain.pem"), TlsCert("leaf.key")};
   if (!version.empty()) {
      options.insert(options.end(), {"--tls-version", version});
   }
   return options;
}

Ref<ConnectionSpec> TlsSpec(int port, Ssl::SSLContext* context, const std::string& name,
                            const std::string& thumbprint) {
   Ref<ConnectionSpec> tcp, tls;
   CreateTCPConnectionSpec("127.0.0.1", port, tcp);
   CreateSSLConnectionSpec(tcp.Get(), context, name, thumbprint, tls);
   return tls;
}

class TlsConnectionPoolTest : public TrevaloTesting::SslTest {
protected:
   void SetUp() override {
      SslTest::SetUp();
      _context = TrevaloTesting::TestContext(TrevaloTesting::ClientKeyStore().Get(), true);
   }
   Ref<Ssl::SSLContextImpl> _context;
};

TEST_F(TlsConnectionPoolTest, TheServerIsCheckedByNameOrThumbprint) {
   const std::string thumbprint = TrevaloTesting::OpensslSha1Fingerprint(TlsCert("cn.crt"));
   const std::string other = TrevaloTesting::OpensslSha1Fingerprint(TlsCert("self.crt"));
   struct Case {
      const char* what;
      std::string name;
      std::string thumbprint;
      bool accepted;
   } cases[] = {
       {"name", "cn.trevalo.test", "", true},
       {"thumbprint", "", thumbprint, true},
       {"wrong thumbprint", "", other, false},
       {"wrong name", "wrong.trevalo.test", "", false},
   };
   ConnPeer peer(TlsPeerOptions());
   ASSERT_NE(0, peer.Port());
   Ref<HttpConnectionPool> pool = NewPool(1, -1);
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Ref<ConnectionSpec> spec = TlsSpec(peer.Port(), _context.Get(), c.name, c.thumbprint);
      Ref<Stream> stream;
      if (!c.accepted) {
         EXPECT_THROW(pool->WaitForConnection(spec.Get(), stream), Ssl::SSLVerifyException);
         EXPECT_TRUE(stream.IsNull());
         continue;
      }
      pool->WaitForConnection(spec.Get(), stream);
      EXPECT_EQ("over tls", Echo(stream.Get(), "over tls"));
      pool->ReturnConnection(stream.Get());
      stream = nullptr;
      Ref<System::BindingInfo> local, remote;
      pool->GetBindingInfo(spec.Get(), typeid(System::SSLBindingInfo), local, remote);
      auto* server = dynamic_cast<System::SSLBindingInfo*>(remote.Get());
      ASSERT_NE(nullptr, server);
      EXPECT_EQ(thumbprint, server->GetThumbprint());
      pool->GetBindingInfo(spec.Get(), typeid(System::TCPBindingInfo), local, remote);
      EXPECT_FALSE(remote.IsNull());
   }
}

TEST_F(TlsConnectionPoolTest, ASpecWithNothingToCheckIsRefusedBeforeAnyHandshake) {
   ConnPeer peer;  // prints every byte it reads: a hello would show
   Ref<HttpConnectionPool> pool = NewPool(1, -1);
   Ref<ConnectionSpec> spec = TlsSpec(peer.Port(), _context.Get(), "", "");
   Ref<Stream> stream;
   try {
      pool->WaitForConnection(spec.Get(), stream);
      ADD_FAILURE() << "connected";
   } catch (const InvalidArgumentException& e) {
      EXPECT_EQ(std::string("Invalid argument : SSL client handshake: missing peerName or "
                            "thumbprint"),
                e.what());
   }
   EXPECT_TRUE(peer.WaitFor("ACCEPT 1\n"));
   EXPECT_TRUE(peer.WaitFor("EOF 1\n"));
   EXPECT_FALSE(peer.Saw("DATA 1"));
   Ref<ConnectionSpec> tcp, refused;
   CreateTCPConnectionSpec("127.0.0.1", peer.Port(), tcp);
   EXPECT_THROW(CreateSSLConnectionSpec(tcp.Get(), nullptr, "n", "", refused),
                InvalidArgumentException);
   EXPECT_THROW(CreateSSLConnectionSpec(nullptr, _context.Get(), "n", "", refused),
                InvalidArgumentException);
   EXPECT_TRUE(refused.IsNull());
}

TEST_F(TlsConnectionPoolTest, ParkedTls13ConnectionSurvivesSessionTickets) {
   ConnPeer peer(TlsPeerOptions("1.3"));
   Ref<HttpConnectionPool> pool = NewPool(1, 1);
   Ref<ConnectionSpec> spec = TlsSpec(peer.Port(), _context.Get(), "cn.trevalo.test", "");
   for (int round = 0; round < 100; round++) {
      Ref<Stream> stream;
      pool->WaitForConnection(spec.Get(), stream);
      const std::string text = "round " + std::to_string(round);
      ASSERT_EQ(text, Echo(stream.Get(), text));
      pool->ReturnConnection(stream.Get());
   }
   EXPECT_TRUE(TrevaloTesting::NextAcceptIs(peer, 2));
}

TEST_F(TlsConnectionPoolTest, TlsOverATunnelConnectsTunnelsThenShakesHands) {
   ConnPeer target(TlsPeerOptions("1.2"));
   ConnPeer proxy({"--proxy", TrevaloTesting::ToHex("HTTP/1.1 200 OK\r\n\r\n")});
   Ref<HttpConnectionPool> pool = NewPool(1, -1);
   Ref<ConnectionSpec> tcp, tunnel, tls;
   CreateTCPConnectionSpec("127.0.0.1", proxy.Port(), tcp);
   const std::string targetText = "127.0.0.1:" + std::to_string(target.Port());
   CreateTunneledConnectionSpec(tcp.Get(), "", targetText, tunnel);
   CreateSSLConnectionSpec(tunnel.Get(), _context.Get(), "cn.trevalo.test", "", tls);
   Ref<Stream> stream;
   pool->WaitForConnection(tls.Get(), stream);
   EXPECT_EQ("inside", Echo(stream.Get(), "inside"));
   // One TCP connect to the proxy, one CONNECT naming the target, one TLS
   // connection at the target that echoes.
   std::string request = proxy.ConnectRequest(1);
   EXPECT_EQ(0u, request.find("CONNECT " + targetText + " HTTP/1.1\r\n"));
   EXPECT_NE(std::string::npos, request.find("\r\nHost: localhost\r\n"));
   EXPECT_TRUE(target.WaitFor("DATA 1 " + TrevaloTesting::ToHex("inside")));
   EXPECT_FALSE(proxy.Saw("ACCEPT 2\n"));
   EXPECT_FALSE(target.Saw("TLSFAIL"));
}

TEST_F(TlsConnectionPoolTest, CancelDuringTheHandshakeClosesTheSocketOnce) {
   ConnPeer silent({"--proxy", "-"});
   Ref<HttpConnectionPool> pool = NewPool(1, 1);
   Ref<ConnectionSpec> spec = TlsSpec(silent.Port(), _context.Get(), "cn.trevalo.test", "");
   std::mutex mutex;
   std::vector<std::string> errors;
   int calls = 0;
   Ref<PendingRequestItem> pending;
   pool->GetConnection(
       spec.Get(),
       [&](Stream*, Exception* error) {
          std::lock_guard<std::mutex> lock(mutex);
          calls++;
          errors.push_back(error != nullptr ? error->what() : "stream");
       },
       pending);
   ASSERT_TRUE(silent.WaitFor("ACCEPT 1\n"));
   pending->Cancel();
   ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return calls == 1;
   }));
   EXPECT_EQ(CanceledException().what(), errors[0]);
   EXPECT_TRUE(silent.WaitFor("EOF 1\n"));
   // The slot is free again: a second request connects.
   pool->GetConnection(
       spec.Get(), [](Stream*, Exception*) {}, pending);
   EXPECT_TRUE(silent.WaitFor("ACCEPT 2\n"));
   pending->Cancel();
   std::lock_guard<std::mutex> lock(mutex);
   EXPECT_EQ(1, calls);
}

TEST_F(TlsConnectionPoolTest, NamedPipeSpecConnectsToTheUnixSocket) {
   // In a folder of its own: the peer leaves its socket file behind, and a
   // later process with the same number would find the name taken.
   TrevaloTesting::TempDir socketDir;
   const std::string path = socketDir / "pool.sock";
   ConnPeer peer({"--unix", path});
   ASSERT_TRUE(peer.WaitFor("PORT 0\n"));
   Ref<HttpConnectionPool> pool = NewPool(1, 1);
   Ref<ConnectionSpec> spec;
   CreateNamedPipeConnectionSpec(path, spec);
   Ref<Stream> stream;
   pool->WaitForConnection(spec.Get(), stream);
   EXPECT_EQ("piped", Echo(stream.Get(), "piped"));
   Ref<System::BindingInfo> local, remote;
   pool->GetBindingInfo(spec.Get(), typeid(System::NamedPipeBindingInfo), local, remote);
   auto* server = dynamic_cast<System::NamedPipeBindingInfo*>(remote.Get());
   ASSERT_NE(nullptr, server);
   EXPECT_EQ(path, server->GetPipeName());
}

// Handshakes block the thread they run on until reads that I/O threads
// deliver: with two I/O threads, 32 TLS connects to four peers all finish.
TEST(TlsStarvationTest, HandshakesDoNotStarveTheIoThreads) {
   signal(SIGPIPE, SIG_IGN);
   InitSSL(std::string());
   TrevaloTesting::PoolScope threads({{"IoMin", "2"}, {"IoMax", "2"}});
   threads->EnlistThread();
   Ref<Ssl::SSLContextImpl> context =
       TrevaloTesting::TestContext(TrevaloTesting::ClientKeyStore().Get(), true);
   std::vector<std::unique_ptr<ConnPeer>> peers;
   for (int i = 0; i < 4; i++) {
      peers.push_back(std::make_unique<ConnPeer>(TlsPeerOptions()));
   }
   {
      Ref<HttpConnectionPool> pool = NewPool(0, -1);
      std::vector<Ref<ConnectionSpec>> specs;
      for (auto& peer : peers) {
         specs.push_back(TlsSpec(peer->Port(), context.Get(), "cn.trevalo.test", ""));
      }
      EXPECT_EQ(32, TrevaloTesting::ConnectAll(pool.Get(), specs, 32));
   }
   threads->DelistThread();
}

}  // namespace
}  // namespace Fundix::Http
