// The Ardb service: configuration, the accept loop with its peer check and
// limit, and two services joined over a loopback stream.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/qorError.h"
#include "fundix/ardb/ardbPeerCheck.h"
#include "fundix/ardb/ardbSvcImpl.h"
#include "fundix/asio/socketTestSupport.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbResult.h"
#include "testing/logCapture.h"

namespace {

using Fundix::Ref;
using Fundix::Ardb::ArdbSvcImpl;

template <class F>
bool WaitUntil(F condition) {
   for (int i = 0; i < 30000; ++i) {
      if (condition()) {
         return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return condition();
}

class ArdbService : public TrevaloTesting::PoolThreadTest {
protected:
   void SetUp() override {
      PoolThreadTest::SetUp();
      Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
   }
   void TearDown() override {
      root->Remove("fundix/ardb/maxConnectionCount");
      root->Remove("fundix/ardb/readTimeoutMs");
      root->Remove("fundix/ardb/writeTimeoutMs");
      Fundix::Ardb::SetArdbPeerCheckForTesting(nullptr);
      PoolThreadTest::TearDown();
   }

   static Ref<ArdbSvcImpl> NewService() {
      return new ArdbSvcImpl(Fundix::Service::GetDefaultLogger(), nullptr, nullptr);
   }

   // A listening socket on a free loopback port, given to the service.
   int Listen(ArdbSvcImpl* service) {
      listener = TrevaloTesting::NewServerSocket();
      int port = TrevaloTesting::FreePort();
      listener->Listen("127.0.0.1", port);
      service->Listen(listener.Get());
      return port;
   }

   Ref<Fundix::Service::Config::View> root;
   Ref<Fundix::System::TCPServerSocket> listener;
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
   EXPECT_TRUE(WaitUntil([&] {
      std::string records = capture.Records();
      size_t first = records.find("Refusing unauthenticated Ardb connection from ");
      return first != std::string::npos &&
             records.find("Refusing unauthenticated Ardb connection from ", first + 1) !=
                std::string::npos;
   }));
   EXPECT_TRUE(service->GetConnections().empty());

   service->WatchLastError();
   service->Shutdown();
   EXPECT_TRUE(WaitUntil([&] {
      return capture.Records().find("Socket closed, not issuing another Accept") != std::string::npos;
   }));
}

TEST_F(ArdbService, TheLimitClosesAStreamOverIt) {
   root->Set("fundix/ardb/maxConnectionCount", 1);
   Fundix::Ardb::SetArdbPeerCheckForTesting([](Fundix::System::Stream*) { return true; });
   Ref<ArdbSvcImpl> service = NewService();
   TrevaloTesting::LogCapture capture;
   int port = Listen(service.Get());
   Ref<Fundix::System::TCPClientSocket> first = TrevaloTesting::ConnectedSocket(port);
   ASSERT_TRUE(WaitUntil([&] { return service->GetConnections().size() == 1; }));
   Ref<Fundix::System::TCPClientSocket> second = TrevaloTesting::ConnectedSocket(port);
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

TEST_F(ArdbService, TwoServicesMountAndNoticeTheBreak) {
   Fundix::Ardb::SetArdbPeerCheckForTesting([](Fundix::System::Stream*) { return true; });
   Ref<ArdbSvcImpl> b = NewService();
   Ref<ArdbSvcImpl> a = NewService();
   a->WatchLastError();
   b->WatchLastError();
   int port = Listen(b.Get());

   Ref<Fundix::System::TCPClientSocket> stream = TrevaloTesting::ConnectedSocket(port);
   std::string aPath = a->AddConnection(stream.Get(), false);
   EXPECT_EQ(aPath.rfind("/db/connection/#", 0), 0u);
   ASSERT_TRUE(WaitUntil([&] { return b->GetConnections().size() == 1; }));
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
   EXPECT_TRUE(WaitUntil([&] { return calls.load() >= 1; }));

   // Without a local path every mount of the connection ends, and doUnset
   // takes the local copies away.
   ArdbCtx* reader = nullptr;
   ASSERT_EQ(Ardb_AllocCtx(a->GetDb(), 0, nullptr, &reader), ARDB_OK);
   EXPECT_EQ(Ardb_IsUnset(reader, "/rmtDb/#1/info/cmdEnabled/"), 0);
   a->Unmount(aPath, "", 1);
   EXPECT_EQ(Ardb_IsUnset(reader, "/rmtDb/#1/info/cmdEnabled/"), 1);
   Ardb_FreeCtx(reader);

   b->RemoveConnection(bPath);
   EXPECT_TRUE(WaitUntil([&] { return a->GetConnections().empty(); }));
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
