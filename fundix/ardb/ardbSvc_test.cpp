// The Ardb service: configuration, the accept loop with its peer check and
// limit against UNIX-domain, TCP and TLS peers, and two services joined over
// a UNIX-domain stream.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/qorError.h"
#include "fundix/ardb/ardbSvcImpl.h"
#include "fundix/posix/namedPipeTesting.h"
#include "fundix/ssl/sslTesting.h"
#include "fundix/system/timeoutTicker.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbResult.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

namespace {

using Fundix::Ref;
using Fundix::Ardb::ArdbSvcImpl;

using TrevaloTesting::WaitFor;

class ArdbService : public TrevaloTesting::PoolThreadTest {
protected:
   void SetUp() override {
      PoolThreadTest::SetUp();
      Fundix::InitSSL(std::string());
      Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
   }
   void TearDown() override {
      root->Remove("fundix/ardb/maxConnectionCount");
      root->Remove("fundix/ardb/readTimeoutMs");
      root->Remove("fundix/ardb/writeTimeoutMs");
      PoolThreadTest::TearDown();
   }

   static Ref<ArdbSvcImpl> NewService() {
      return new ArdbSvcImpl(Fundix::Service::GetDefaultLogger(), nullptr, nullptr);
   }

   // A listening TCP socket on a free loopback port, given to the service.
   int Listen(ArdbSvcImpl* service) {
      Ref<Fundix::System::TCPServerSocket> tcp = TrevaloTesting::NewServerSocket();
      int port = TrevaloTesting::FreePort();
      tcp->Listen("127.0.0.1", port);
      service->Listen(tcp.Get());
      return port;
   }

   // A listening UNIX-domain socket, given to the service; its path.
   std::string ListenLocal(ArdbSvcImpl* service) {
      std::string path = dir / "ardb";
      service->Listen(TrevaloTesting::NewPipeServer(path).Get());
      return path;
   }

   static Ref<Fundix::System::Stream> ConnectLocal(const std::string& path) {
      Ref<Fundix::System::NamedPipeClientStream> client = TrevaloTesting::NewPipeClient(path);
      client->Connect();
      return client.Get();
   }

   Ref<Fundix::Service::Config::View> root;
   TrevaloTesting::TempDir dir;
};

TEST_F(ArdbService, TimeOutsAndTheLimitComeFromTheConfiguration) {
   {
      TrevaloTesting::LogCapture capture;
      Ref<ArdbSvcImpl> service = NewService();
      EXPECT_EQ(service->GetMaxConnectionCount(), 100);
      EXPECT_EQ(service->GetReadTimeoutUs(), -1);
      EXPECT_EQ(service->GetWriteTimeoutUs(), -1);
      EXPECT_EQ(capture.Records().find("timeout"), std::string::npos);
   }
   root->Set("fundix/ardb/maxConnectionCount", 7);
   root->Set("fundix/ardb/readTimeoutMs", 250);
   root->Set("fundix/ardb/writeTimeoutMs", 3000000);
   TrevaloTesting::LogCapture capture;
   Ref<ArdbSvcImpl> service = NewService();
   EXPECT_EQ(service->GetMaxConnectionCount(), 7);
   EXPECT_EQ(service->GetReadTimeoutUs(), 250000);
   EXPECT_EQ(service->GetWriteTimeoutUs(), int64_t{3000000} * 1000);
   std::string records = capture.Records();
   EXPECT_NE(records.find("Setting read-timeout to 250 ms"), std::string::npos);
   EXPECT_NE(records.find("Setting write-timeout to 3000000 ms"), std::string::npos);

   root->Set("fundix/ardb/readTimeoutMs", "soon");
   EXPECT_THROW(NewService(), Fundix::NumberFormatException);
}

TEST_F(ArdbService, UnauthenticatedPeersAreRefusedAndTheLoopGoesOn) {
   Ref<ArdbSvcImpl> service = NewService();
   TrevaloTesting::LogCapture capture;
   int port = Listen(service.Get());
   for (int i = 0; i < 2; ++i) {
      Ref<Fundix::System::TCPClientSocket> peer = TrevaloTesting::ConnectedSocket(port);
      char byte;
      EXPECT_EQ(peer->Read(&byte, 1), 0);  // closed at once
   }
   EXPECT_TRUE(WaitFor([&] {
      std::string records = capture.Records();
      size_t first = records.find("Refusing unauthenticated Ardb connection from ");
      return first != std::string::npos &&
             records.find("Refusing unauthenticated Ardb connection from ", first + 1) !=
                std::string::npos;
   }));
   EXPECT_TRUE(service->GetConnections().empty());

   service->WatchLastError();
   service->Shutdown();
   EXPECT_TRUE(WaitFor([&] {
      return capture.Records().find("Socket closed, not issuing another Accept") != std::string::npos;
   }));
}

TEST_F(ArdbService, OnlyATlsPeerWithAVerifiedCertificateIsAccepted) {
   Ref<ArdbSvcImpl> service = NewService();
   service->WatchLastError();
   Ref<Fundix::Crypto::KeyStore> credentials =
      TrevaloTesting::TestKeyStore("cn.crt", "leaf.key", {"ca.crt"});
   Ref<Fundix::Ssl::SSLContextImpl> context =
      TrevaloTesting::TestContext(credentials.Get(), true, true);
   Ref<Fundix::System::TCPServerSocket> tcp = TrevaloTesting::NewServerSocket();
   int port = TrevaloTesting::FreePort();
   tcp->Listen("127.0.0.1", port);
   Ref<Fundix::System::ServerSocket> tls;
   context->CreateSSLServerSocket(tcp.Get(), tls);
   TrevaloTesting::LogCapture capture;
   service->Listen(tls.Get());
   const std::vector<std::string> sClient = {"openssl", "s_client", "-connect",
                                             "127.0.0.1:" + std::to_string(port)};

   {
      TrevaloTesting::PeerProcess anonymous(sClient);
      EXPECT_TRUE(WaitFor([&] {
         return capture.Records().find("Refusing unauthenticated Ardb connection from ") !=
                std::string::npos;
      }));
      EXPECT_TRUE(service->GetConnections().empty());
   }

   std::vector<std::string> withCertificate = sClient;
   withCertificate.insert(withCertificate.end(), {"-cert", TrevaloTesting::TlsCert("san.crt"),
                                                  "-key", TrevaloTesting::TlsCert("leaf.key"),
                                                  "-cert_chain",
                                                  TrevaloTesting::TlsCert("inter.crt")});
   {
      TrevaloTesting::PeerProcess verified(withCertificate);
      EXPECT_TRUE(WaitFor([&] { return service->GetConnections().size() == 1; }));
   }
   // The peer went away: its connection breaks and leaves the map.
   EXPECT_TRUE(WaitFor([&] { return service->GetConnections().empty(); }));
   service->Shutdown();
}

TEST_F(ArdbService, TheLimitClosesAStreamOverIt) {
   root->Set("fundix/ardb/maxConnectionCount", 1);
   Ref<ArdbSvcImpl> service = NewService();
   TrevaloTesting::LogCapture capture;
   std::string path = ListenLocal(service.Get());
   Ref<Fundix::System::Stream> first = ConnectLocal(path);
   ASSERT_TRUE(WaitFor([&] { return service->GetConnections().size() == 1; }));
   Ref<Fundix::System::Stream> second = ConnectLocal(path);
   char byte;
   EXPECT_EQ(second->Read(&byte, 1), 0);
   EXPECT_NE(capture.Records().find("Max connections reached (1), closing connection"),
             std::string::npos);
   EXPECT_EQ(service->GetConnections().size(), 1u);
   service->WatchLastError();
   service->Shutdown();
   first->Close();
   service->RemoveConnection(service->GetConnections().begin()->first);
}

// The read time-out reaches the accepted stream: a silent peer is closed by
// the time-out ticker.
TEST_F(ArdbService, AcceptedStreamsGetTheConfiguredReadTimeOut) {
   root->Set("fundix/ardb/readTimeoutMs", 1);
   Fundix::System::TimeoutTicker::SetTickPeriodForTesting(20000);
   Ref<ArdbSvcImpl> service = NewService();
   service->WatchLastError();
   Ref<Fundix::System::Stream> peer = ConnectLocal(ListenLocal(service.Get()));
   // Shared with the completion, which may outlive a failed wait.
   auto byte = std::make_shared<char>();
   auto ended = std::make_shared<std::atomic<bool>>(false);
   peer->AsyncRead(byte.get(), 1,
                   Fundix::System::Stream::ReadCompletion(
                      [byte, ended](Fundix::System::Stream*, Fundix::Exception*, int32_t bytes) {
                         EXPECT_EQ(bytes, 0);
                         *ended = true;
                      }));
   EXPECT_TRUE(WaitFor([&] { return ended->load(); }));
   EXPECT_TRUE(WaitFor([&] { return service->GetConnections().empty(); }));
   Fundix::System::TimeoutTicker::SetTickPeriodForTesting(0);
   service->Shutdown();
   peer->Close();
}

TEST_F(ArdbService, TwoServicesMountAndNoticeTheBreak) {
   Ref<ArdbSvcImpl> b = NewService();
   Ref<ArdbSvcImpl> a = NewService();
   a->WatchLastError();
   b->WatchLastError();
   std::string path = ListenLocal(b.Get());

   // A peer of the same user on a UNIX-domain socket is accepted.
   Ref<Fundix::System::Stream> stream = ConnectLocal(path);
   std::string aPath = a->AddConnection(stream.Get(), false);
   EXPECT_EQ(aPath.rfind("/db/connection/#", 0), 0u);
   ASSERT_TRUE(WaitFor([&] { return b->GetConnections().size() == 1; }));
   std::string bPath = b->GetConnections().begin()->first;
   a->CheckConnection(aPath);

   a->Mount(aPath, "/db/info/", "/rmtDb/#1/info/");
   std::atomic<int> calls{0};
   Ref<Fundix::Ardb::CallbackCtx> ctx;
   a->CreateCallbackCtx(ctx);
   ctx->Register("/rmtDb/#1/info/cmdEnabled", 2,
                 Fundix::Ardb::CallbackCtx::UpdateFunctor([&](ArdbUpdateInfo* update) {
                    if (update != nullptr) {
                       calls++;
                    }
                 }));
   ArdbCtx* writer = nullptr;
   ASSERT_EQ(Ardb_AllocCtx(b->GetDb(), 0, nullptr, &writer), ARDB_OK);
   EXPECT_EQ(Ardb_Set(writer, "/db/info/cmdEnabled/", "1"), ARDB_OK);
   Ardb_FreeCtx(writer);
   EXPECT_TRUE(WaitFor([&] { return calls.load() >= 1; }));

   // Without a local path every mount of the connection ends, and doUnset
   // takes the local copies away.
   ArdbCtx* reader = nullptr;
   ASSERT_EQ(Ardb_AllocCtx(a->GetDb(), 0, nullptr, &reader), ARDB_OK);
   EXPECT_EQ(Ardb_IsUnset(reader, "/rmtDb/#1/info/cmdEnabled/"), 0);
   a->Unmount(aPath, "", 1);
   EXPECT_EQ(Ardb_IsUnset(reader, "/rmtDb/#1/info/cmdEnabled/"), 1);
   Ardb_FreeCtx(reader);

   b->RemoveConnection(bPath);
   EXPECT_TRUE(WaitFor([&] { return a->GetConnections().empty(); }));
   try {
      a->CheckConnection(aPath);
      FAIL();
   } catch (const ArdbError& e) {
      EXPECT_LT(e.GetCode(), 0);
   }
   ctx = nullptr;
   a->Shutdown();
   b->Shutdown();
}

}  // namespace
