#include "fundix/http/httpClientPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fundix/asio/socketTesting.h"
#include "fundix/http/httpClientPoolInt.h"
#include "fundix/http/httpException.h"
#include "fundix/main/exception.h"
#include "fundix/main/scoreboard.h"
#include "fundix/system/tcpSocket.h"
#include "fundix/system/timeoutTicker.h"
#include "testing/http/connPeer.h"
#include "testing/http/poolTesting.h"
#include "testing/logCapture.h"
#include "testing/deathTest.h"
#include "testing/testApp.h"

namespace Fundix::Http {
namespace {

using System::Stream;
using TrevaloTesting::ConnPeer;
using TrevaloTesting::LiveObjects;
using TrevaloTesting::NextAcceptIs;
using TrevaloTesting::PoolStat;
using TrevaloTesting::WaitFor;
const auto Echo = TrevaloTesting::EchoThrough;

// What the completions of GetConnection delivered; shared with the
// completions, which may run after the test's locals are gone.
struct Deliveries {
   std::mutex mutex;
   std::vector<Ref<Stream>> streams;
   std::vector<std::string> errors;
   std::vector<std::string> errorTypes;
   int calls = 0;

   HttpConnectionPool::ConnectionCompletion Completion(const std::shared_ptr<Deliveries>& self) {
      return [self](Stream* stream, Exception* error) {
         std::lock_guard<std::mutex> lock(self->mutex);
         self->calls++;
         if (stream != nullptr) {
            self->streams.push_back(stream);
         }
         if (error != nullptr) {
            self->errors.push_back(error->what());
            self->errorTypes.push_back(typeid(*error).name());
         }
      };
   }
   int Calls() {
      std::lock_guard<std::mutex> lock(mutex);
      return calls;
   }
   Ref<Stream> StreamAt(size_t i) {
      std::lock_guard<std::mutex> lock(mutex);
      return i < streams.size() ? streams[i] : Ref<Stream>();
   }
   std::string ErrorAt(size_t i) {
      std::lock_guard<std::mutex> lock(mutex);
      return i < errors.size() ? errors[i] : std::string();
   }
};

Ref<ConnectionSpec> LoopbackSpec(int port) {
   Ref<ConnectionSpec> spec;
   CreateTCPConnectionSpec("127.0.0.1", port, spec);
   return spec;
}

Ref<HttpConnectionPoolImpl> NewPool(int32_t maxPool, int64_t idleTimeout, int32_t maxOpen) {
   Ref<HttpConnectionPool> pool;
   CreateHttpConnectionPool(maxPool, idleTimeout, maxOpen, pool);
   return Ref<HttpConnectionPoolImpl>(dynamic_cast<HttpConnectionPoolImpl*>(pool.Get()));
}

size_t Count(const std::string& text, const std::string& part) {
   size_t count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      count++;
   }
   return count;
}

class ConnectionPoolTest : public TrevaloTesting::PoolThreadTest {
protected:
   // The settings that tests change go with them: later pools would read
   // them (a connection age of 1 µs makes every idle connection too old).
   void TearDown() override {
      TrevaloTesting::RemoveTestAppKey("fundix/http/maxPooledConnectionAgeMicros");
      TrevaloTesting::RemoveTestAppKey("fundix/http/defaultClientPoolConnectionsPerServer");
      PoolThreadTest::TearDown();
   }
};

TEST_F(ConnectionPoolTest, LimitQueuesTheThirdRequestUntilAReturn) {
   ConnPeer peer;
   ASSERT_NE(0, peer.Port());
   TrevaloTesting::LogCapture log("verbose");
   Ref<HttpConnectionPoolImpl> pool = NewPool(5, -1, 2);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   auto got = std::make_shared<Deliveries>();
   Ref<PendingRequestItem> pending[3];
   for (auto& p : pending) {
      pool->GetConnection(spec.Get(), got->Completion(got), p);
   }
   ASSERT_TRUE(WaitFor([&] { return got->Calls() == 2; }));
   ASSERT_TRUE(peer.WaitFor("ACCEPT 2\n"));
   EXPECT_EQ(1u, Count(log.Records(),
                       "[IncConnectionCount] Cannot increment number of "
                       "connections to " +
                           spec->ToString() + " as max connections (2) already in use"));
   Ref<Stream> first = got->StreamAt(0);
   EXPECT_EQ("ping", Echo(first.Get(), "ping"));
   pool->ReturnConnection(first.Get());
   ASSERT_TRUE(WaitFor([&] { return got->Calls() == 3; }));
   EXPECT_EQ(first.Get(), got->StreamAt(2).Get());
   EXPECT_EQ(1u, Count(log.Records(), "[ReturnConnection] Reusing stream"));
   EXPECT_EQ("pong", Echo(first.Get(), "pong"));
   EXPECT_TRUE(NextAcceptIs(peer, 3));
   EXPECT_EQ(0, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/CurrentSize"));
}

TEST_F(ConnectionPoolTest, IdleConnectionsAreTakenNewestFirstAndTrimmedOldestFirst) {
   ConnPeer peer;
   Ref<HttpConnectionPoolImpl> pool = NewPool(2, -1, -1);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<Stream> c[3];
   for (auto& s : c) {
      pool->WaitForConnection(spec.Get(), s);
   }
   ASSERT_TRUE(peer.WaitFor("ACCEPT 3\n"));
   // c[0] was made first; the oldest goes when the set overflows, even
   // when it is the one just returned.
   pool->ReturnConnection(c[2].Get());
   pool->ReturnConnection(c[1].Get());
   pool->ReturnConnection(c[0].Get());
   EXPECT_TRUE(peer.WaitFor("EOF 1\n"));
   EXPECT_EQ(2, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/CurrentSize"));
   Ref<Stream> again;
   pool->WaitForConnection(spec.Get(), again);
   EXPECT_EQ(c[2].Get(), again.Get());
   EXPECT_EQ("x", Echo(again.Get(), "x"));
   EXPECT_EQ(1, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/Hits"));
   EXPECT_EQ(3, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/Misses"));
   EXPECT_TRUE(NextAcceptIs(peer, 4));
}

TEST_F(ConnectionPoolTest, NoIdleConnectionIsKeptWithPoolSizeZero) {
   ConnPeer peer;
   Ref<HttpConnectionPoolImpl> pool = NewPool(0, -1, 0);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<Stream> stream;
   pool->WaitForConnection(spec.Get(), stream);
   pool->ReturnConnection(stream.Get());
   EXPECT_TRUE(peer.WaitFor("EOF 1\n"));
   EXPECT_EQ(0, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/CurrentSize"));
}

TEST_F(ConnectionPoolTest, ServerClosingAnIdleConnectionRemovesIt) {
   ConnPeer peer;
   TrevaloTesting::LogCapture log("verbose");
   Ref<HttpConnectionPoolImpl> pool = NewPool(5, -1, 1);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<Stream> stream;
   pool->WaitForConnection(spec.Get(), stream);
   EXPECT_EQ("a", Echo(stream.Get(), "a"));
   pool->ReturnConnection(stream.Get());
   stream = nullptr;
   peer.Close(1);
   ASSERT_TRUE(WaitFor([&] { return Count(log.Records(), "[RemoveConnection]") == 1; }));
   EXPECT_NE(std::string::npos, log.Records().find("[RemoveConnection] Connection removed; cnx: "));
   EXPECT_NE(std::string::npos, log.Records().find("; pooled: 0"));
   // The limit of one is free again once the removed connection is gone.
   pool->WaitForConnection(spec.Get(), stream);
   EXPECT_TRUE(peer.WaitFor("ACCEPT 2\n"));
   EXPECT_EQ("b", Echo(stream.Get(), "b"));
}

TEST_F(ConnectionPoolTest, APoolItsUsersDropClosesItsIdleConnections) {
   // What lives already (the process's default pool, once a test made it)
   // stays.
   const int64_t poolsBefore = LiveObjects("HttpConnectionPoolImpl");
   ConnPeer peer;
   Ref<HttpConnectionPoolImpl> pool = NewPool(5, -1, -1);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<Stream> first, second;
   pool->WaitForConnection(spec.Get(), first);
   pool->WaitForConnection(spec.Get(), second);
   pool->ReturnConnection(first.Get());
   first = nullptr;
   // Idle connections do not keep their pool (without an idle time-out
   // they would hold it, and it them, for the life of the process); the
   // connection in use does, until it goes.
   pool = nullptr;
   EXPECT_EQ("a", Echo(second.Get(), "a"));
   EXPECT_EQ(2, LiveObjects("HttpConnectionPoolImpl::Cnx"));
   second = nullptr;
   EXPECT_TRUE(peer.WaitFor("EOF 1\n"));
   EXPECT_TRUE(peer.WaitFor("EOF 2\n"));
   EXPECT_TRUE(WaitFor([&] { return LiveObjects("HttpConnectionPoolImpl") == poolsBefore; }));
}

TEST_F(ConnectionPoolTest, IdleTimeoutClosesAndRemovesTheConnection) {
   System::TimeoutTicker::SetTickPeriodForTesting(20000);
   ConnPeer peer;
   TrevaloTesting::LogCapture log("verbose");
   Ref<HttpConnectionPoolImpl> pool = NewPool(5, 5000000, 1);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<Stream> stream;
   pool->WaitForConnection(spec.Get(), stream);
   pool->ReturnConnection(stream.Get());
   stream = nullptr;
   ASSERT_TRUE(WaitFor([&] { return Count(log.Records(), "[RemoveConnection]") == 1; }));
   EXPECT_TRUE(peer.WaitFor("EOF 1\n"));
   pool->WaitForConnection(spec.Get(), stream);
   EXPECT_TRUE(peer.WaitFor("ACCEPT 2\n"));
   System::TimeoutTicker::SetTickPeriodForTesting(System::TimeoutTicker::kTickMicros);
}

TEST_F(ConnectionPoolTest, ReusedConnectionDefersTheCallersReadBehindTheProbe) {
   ConnPeer peer;
   Ref<HttpConnectionPoolImpl> pool = NewPool(5, -1, 1);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<Stream> stream;
   pool->WaitForConnection(spec.Get(), stream);
   Stream* first = stream.Get();
   pool->ReturnConnection(stream.Get());
   stream = nullptr;
   for (int round = 0; round < 20; round++) {
      pool->WaitForConnection(spec.Get(), stream);
      EXPECT_EQ(first, stream.Get());
      EXPECT_EQ("round" + std::to_string(round),
                Echo(stream.Get(), "round" + std::to_string(round)));
      pool->ReturnConnection(stream.Get());
      stream = nullptr;
   }
   EXPECT_TRUE(NextAcceptIs(peer, 2));
}

TEST_F(ConnectionPoolTest, CloseIdleConnectionsSparesConnectionsInUse) {
   ConnPeer peer;
   Ref<HttpConnectionPoolImpl> pool = NewPool(5, -1, -1);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<ConnectionSpec> other = LoopbackSpec(peer.Port());
   Ref<Stream> idle, busy, otherIdle;
   pool->WaitForConnection(spec.Get(), idle);
   pool->WaitForConnection(spec.Get(), busy);
   pool->WaitForConnection(other.Get(), otherIdle);
   ASSERT_TRUE(peer.WaitFor("ACCEPT 3\n"));
   pool->ReturnConnection(idle.Get());
   pool->ReturnConnection(otherIdle.Get());
   pool->CloseIdleConnections(spec.Get());
   EXPECT_TRUE(peer.WaitFor("EOF 1\n"));
   EXPECT_EQ(1, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/CurrentSize"));
   pool->CloseIdleConnections(nullptr);
   EXPECT_TRUE(peer.WaitFor("EOF 3\n"));
   EXPECT_EQ(0, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/CurrentSize"));
   EXPECT_EQ("still", Echo(busy.Get(), "still"));
}

TEST_F(ConnectionPoolTest, ConnectionsPastTheMaximumAgeAreNotReused) {
   TrevaloTesting::TestAppRoot()->Set("fundix/http/maxPooledConnectionAgeMicros",
                                      static_cast<int64_t>(1));
   ConnPeer peer;
   Ref<HttpConnectionPoolImpl> pool = NewPool(5, -1, -1);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<Stream> stream;
   pool->WaitForConnection(spec.Get(), stream);
   Stream* old = stream.Get();
   pool->ReturnConnection(stream.Get());
   stream = nullptr;
   // Bounded by the clock, not by a sleep: the connection ages past 1 µs.
   pool->WaitForConnection(spec.Get(), stream);
   EXPECT_NE(old, stream.Get());
   EXPECT_TRUE(peer.WaitFor("EOF 1\n"));
   EXPECT_EQ(2, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/Misses"));
   EXPECT_EQ(0, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/Hits"));
}

TEST_F(ConnectionPoolTest, ConnectionsPerServerComeFromTheSettingOrTwenty) {
   TrevaloTesting::LogCapture log("verbose");
   Ref<HttpConnectionPoolImpl> a = NewPool(1, 7, 0);
   TrevaloTesting::TestAppRoot()->Set("fundix/http/defaultClientPoolConnectionsPerServer",
                                      static_cast<int32_t>(3));
   Ref<HttpConnectionPoolImpl> b = NewPool(1, 7, 0);
   Ref<HttpConnectionPoolImpl> c = NewPool(1, 7, -4);
   std::string records = log.Records();
   EXPECT_NE(std::string::npos,
             records.find("HttpConnectionPoolImpl created. maxPoolConnections = 1; idleTimeout = "
                          "7; maxOpenConnections = 20; maxConnectionAge = 0"));
   EXPECT_NE(std::string::npos, records.find("maxOpenConnections = 3;"));
   EXPECT_NE(std::string::npos, records.find("maxOpenConnections = -4;"));
}

TEST_F(ConnectionPoolTest, LoggerNamesCountPoolsAndStatisticsNameTheDefault) {
   TrevaloTesting::InFreshProcess([&] {
      // A process of its own: these are its first pools.
      Ref<HttpConnectionPoolImpl> first = NewPool(1, -1, 1);
      Ref<HttpConnectionPoolImpl> second = NewPool(1, -1, 1);
      EXPECT_EQ("HttpConnectionPool-000000", first->GetLog()->GetName());
      EXPECT_EQ("HttpConnectionPool-000001", second->GetLog()->GetName());
      HttpConnectionPool* pool = GetDefaultConnectionPool();
      EXPECT_EQ(pool, GetDefaultConnectionPool());
      EXPECT_EQ(0, PoolStat(pool, "/HttpClientConnectionPool/Default/CurrentSize"));
      EXPECT_EQ(0, PoolStat(first.Get(), "/HttpClientConnectionPool/Other/Hits"));
      EXPECT_EQ(-1, PoolStat(first.Get(), "/HttpClientConnectionPool/Default/Hits"));
   });
}

TEST_F(ConnectionPoolTest, ReturnRefusesNullAndForeignStreams) {
   Ref<HttpConnectionPoolImpl> pool = NewPool(1, -1, 1);
   EXPECT_THROW(pool->ReturnConnection(nullptr), InvalidArgumentException);
   Ref<System::TCPClientSocket> socket = TrevaloTesting::NewClientSocket();
   EXPECT_THROW(pool->ReturnConnection(socket.Get()), TypeMismatchException);
}

TEST_F(ConnectionPoolTest, WaitForConnectionThrowsTheConnectError) {
   TrevaloTesting::RefusingPort refusing;
   TrevaloTesting::LogCapture log("error");
   Ref<HttpConnectionPoolImpl> pool = NewPool(1, -1, 1);
   Ref<ConnectionSpec> spec = LoopbackSpec(refusing.Port());
   Ref<Stream> stream;
   EXPECT_THROW(pool->WaitForConnection(spec.Get(), stream), Exception);
   EXPECT_TRUE(stream.IsNull());
   EXPECT_NE(std::string::npos,
             log.Records().find("[ConnectComplete] Connect failed to " + spec->ToString()));
   // The failed connection gave its place back: the next try connects again.
   EXPECT_THROW(pool->WaitForConnection(spec.Get(), stream), Exception);
}

TEST_F(ConnectionPoolTest, CancelledQueuedRequestIsCompletedOnceAndLeavesTheQueue) {
   ConnPeer peer;
   Ref<HttpConnectionPoolImpl> pool = NewPool(5, -1, 1);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<Stream> held;
   pool->WaitForConnection(spec.Get(), held);
   auto plainGot = std::make_shared<Deliveries>();
   auto reasonedGot = std::make_shared<Deliveries>();
   Ref<PendingRequestItem> plain, reasoned;
   pool->GetConnection(spec.Get(), plainGot->Completion(plainGot), plain);
   pool->GetConnection(spec.Get(), reasonedGot->Completion(reasonedGot), reasoned);
   EXPECT_TRUE(plain->Cancel());
   TimeoutException reason;
   EXPECT_TRUE(reasoned->CancelWithError(&reason));
   EXPECT_FALSE(plain->Cancel());
   ASSERT_TRUE(WaitFor([&] { return plainGot->Calls() == 1 && reasonedGot->Calls() == 1; }));
   EXPECT_EQ(CanceledException().what(), plainGot->ErrorAt(0));
   EXPECT_EQ(std::string(reason.what()), reasonedGot->ErrorAt(0));
   EXPECT_EQ(typeid(TimeoutException).name(), reasonedGot->errorTypes[0]);
   // Nobody waits any more: the returned connection is parked, not handed on.
   pool->ReturnConnection(held.Get());
   EXPECT_EQ(1, PoolStat(pool.Get(), "/HttpClientConnectionPool/Other/CurrentSize"));
   EXPECT_EQ(1, plainGot->Calls());
   EXPECT_EQ(1, reasonedGot->Calls());
}

TEST_F(ConnectionPoolTest, BindingInformationOutlivesTheConnection) {
   ConnPeer peer;
   Ref<HttpConnectionPoolImpl> pool = NewPool(0, -1, 1);
   Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
   Ref<Stream> stream;
   pool->WaitForConnection(spec.Get(), stream);
   pool->ReturnConnection(stream.Get());
   stream = nullptr;
   Ref<System::BindingInfo> local, remote;
   pool->GetBindingInfo(spec.Get(), typeid(System::TCPBindingInfo), local, remote);
   ASSERT_FALSE(remote.IsNull());
   ASSERT_FALSE(local.IsNull());
   EXPECT_EQ(peer.Port(), dynamic_cast<System::TCPBindingInfo*>(remote.Get())->GetPort());
   pool->GetBindingInfo(spec.Get(), typeid(System::AnonPipeBindingInfo), local, remote);
   EXPECT_TRUE(local.IsNull());
   EXPECT_TRUE(remote.IsNull());
   Ref<ConnectionSpec> never = LoopbackSpec(peer.Port());
   pool->GetBindingInfo(never.Get(), typeid(System::TCPBindingInfo), local, remote);
   EXPECT_TRUE(remote.IsNull());
}

TEST_F(ConnectionPoolTest, EntriesOfDestroyedSpecsAnswerNothingAndAreSwept) {
   // Specifications and bindings that live already (another user agent's,
   // the process's default pool's idle connections) stay.
   const int64_t specsBefore = LiveObjects("TCPConnectionSpecImpl");
   const int64_t bindingsBefore = LiveObjects("TCPBindingInfo");
   ConnPeer peer;
   Ref<HttpConnectionPoolImpl> pool = NewPool(0, -1, -1);
   std::vector<const void*> gone;
   for (int i = 0; i < 4; i++) {
      Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
      Ref<Stream> stream;
      pool->WaitForConnection(spec.Get(), stream);
      pool->ReturnConnection(stream.Get());
      gone.push_back(spec.Get());
   }
   // Only the key addresses are left; the specifications are gone.
   ASSERT_TRUE(WaitFor([&] { return LiveObjects("TCPConnectionSpecImpl") == specsBefore; }));
   Ref<ConnectionSpec> live = LoopbackSpec(peer.Port());
   for (int i = 0; i < 3; i++) {
      Ref<Stream> stream;
      pool->WaitForConnection(live.Get(), stream);
      pool->ReturnConnection(stream.Get());
   }
   for (const void* address : gone) {
      Ref<System::BindingInfo> local, remote;
      // A key whose specification died (or whose address a new one took
      // before connecting) answers nothing.
      auto* key = static_cast<ConnectionSpec*>(const_cast<void*>(address));
      if (key == live.Get()) {
         continue;
      }
      pool->GetBindingInfo(key, typeid(System::TCPBindingInfo), local, remote);
      EXPECT_TRUE(remote.IsNull());
   }
   // Their binding objects were released by the sweeps and the lookups.
   EXPECT_TRUE(WaitFor([&] { return LiveObjects("TCPBindingInfo") <= bindingsBefore + 2 + 2; }));
}

TEST_F(ConnectionPoolTest, CancelWhileTheTunnelWaitsClosesTheSocket) {
   // Connections of other pools (the process's default one) stay.
   const int64_t cnxBefore = LiveObjects("HttpConnectionPoolImpl::Cnx");
   ConnPeer proxy({"--proxy", "-"});
   Ref<HttpConnectionPoolImpl> pool = NewPool(1, -1, 1);
   Ref<ConnectionSpec> tcp = LoopbackSpec(proxy.Port());
   Ref<ConnectionSpec> tunnel;
   CreateTunneledConnectionSpec(tcp.Get(), "target", "127.0.0.1:9", tunnel);
   auto got = std::make_shared<Deliveries>();
   Ref<PendingRequestItem> pending;
   pool->GetConnection(tunnel.Get(), got->Completion(got), pending);
   ASSERT_FALSE(proxy.ConnectRequest(1).empty());
   EXPECT_FALSE(pending->Cancel());  // already served: its connect is cancelled
   ASSERT_TRUE(WaitFor([&] { return got->Calls() == 1; }));
   EXPECT_EQ(CanceledException().what(), got->ErrorAt(0));
   EXPECT_TRUE(proxy.WaitFor("EOF 1\n"));
   EXPECT_FALSE(pending->Cancel());
   // The slot of the cancelled connect is free again.
   ASSERT_TRUE(WaitFor([&] { return LiveObjects("HttpConnectionPoolImpl::Cnx") == cnxBefore; }));
   EXPECT_EQ(1, got->Calls());
}

TEST_F(ConnectionPoolTest, ManyThreadsGetReturnAndCancel) {
   // What lives already (the process's default pool, once a test made it)
   // stays.
   const int64_t cnxBefore = LiveObjects("HttpConnectionPoolImpl::Cnx");
   const int64_t requestsBefore = LiveObjects("PendingConnectionRequest");
   const int64_t poolsBefore = LiveObjects("HttpConnectionPoolImpl'");
   ConnPeer peer;
   std::atomic<int64_t> completions{0};
   std::atomic<int64_t> requests{0};
   {
      Ref<HttpConnectionPoolImpl> pool = NewPool(4, -1, 3);
      Ref<ConnectionSpec> spec = LoopbackSpec(peer.Port());
      Ref<System::ThreadPool> threadPool = Service::GetApp()->GetThreadPool();
      std::vector<std::thread> threads;
      for (int t = 0; t < 16; t++) {
         threads.emplace_back([&, t] {
            threadPool->EnlistThread();
            for (int i = 0; i < 500; i++) {
               if ((i + t) % 5 == 0) {
                  // A request that is cancelled at once: it either never got
                  // a connection, or its completion ignores and drops it.
                  auto once = std::make_shared<std::atomic<int>>(0);
                  Ref<PendingRequestItem> pending;
                  requests++;
                  pool->GetConnection(
                      spec.Get(),
                      [&completions, once](Stream*, Exception*) {
                         EXPECT_EQ(0, once->fetch_add(1));
                         completions++;
                      },
                      pending);
                  pending->Cancel();
                  continue;
               }
               Ref<Stream> stream;
               requests++;
               try {
                  pool->WaitForConnection(spec.Get(), stream);
               } catch (const CanceledException&) {
                  continue;
               }
               completions++;
               pool->ReturnConnection(stream.Get());
            }
            threadPool->DelistThread();
         });
      }
      for (auto& thread : threads) {
         thread.join();
      }
      ASSERT_TRUE(WaitFor([&] { return completions.load() == requests.load(); }));
      pool->CloseIdleConnections(nullptr);
   }
   EXPECT_TRUE(WaitFor([&] {
      return LiveObjects("HttpConnectionPoolImpl::Cnx") == cnxBefore &&
             LiveObjects("PendingConnectionRequest") == requestsBefore &&
             LiveObjects("HttpConnectionPoolImpl'") == poolsBefore;
   }));
}

}  // namespace
}  // namespace Fundix::Http
