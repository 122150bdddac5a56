#include "fundix/asio/tcpResolver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <regex>
#include <set>
#include <thread>

#include "fundix/asio/socketTesting.h"
#include "fundix/main/exception.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::PoolScope;

// The acceptors a passive resolver hands out: host text and preference.
std::vector<std::pair<std::string, int>> Acceptors(TCPAddressResolver* resolver) {
   std::vector<std::pair<std::string, int>> found;
   Ref<SocketAcceptorObject> acceptor;
   SocketFactory factory;
   int preference = 0;
   while (resolver->NextAcceptor(acceptor, factory, preference)) {
      Ref<BindingInfo> local;
      acceptor->GetBindingInfo(local);
      found.emplace_back(dynamic_cast<TCPBindingInfo*>(local.Get())->GetHost(), preference);
      Ref<StreamSocketObject> socket;
      factory(socket);
      EXPECT_FALSE(socket->IsOpen());
   }
   return found;
}

class TcpResolverTest : public TrevaloTesting::PoolThreadTest {};

TEST_F(TcpResolverTest, PassiveResolversHandOutTheirAddressesOnce) {
   Ref<TCPAddressResolver> wildcard(new TCPAddressResolver("", 4443, true));
   wildcard->Resolve();
   for (const auto& [host, preference] : Acceptors(wildcard.Get())) {
      EXPECT_TRUE((host == "0.0.0.0" && preference == 1) || (host == "::" && preference == 10))
          << host << " " << preference;
   }
   // Handed out: nothing more until the next resolution.
   Ref<SocketAcceptorObject> acceptor;
   SocketFactory factory;
   int preference = 0;
   EXPECT_FALSE(wildcard->NextAcceptor(acceptor, factory, preference));
   Ref<StreamSocketObject> socket;
   EXPECT_FALSE(wildcard->NextSocket(nullptr, socket));

   // "localhost" in any letter case: loopback addresses only.
   Ref<TCPAddressResolver> local(new TCPAddressResolver("LocalHost", 4443, true));
   local->Resolve();
   auto found = Acceptors(local.Get());
   EXPECT_FALSE(found.empty());
   for (const auto& [host, pref] : found) {
      EXPECT_TRUE(host == "::1" || host.rfind("127.", 0) == 0) << host;
   }
}

TEST_F(TcpResolverTest, ClientSocketsAreUnopenedAndBindOnlyWhenAsked) {
   Ref<TCPAddressResolver> resolver(new TCPAddressResolver("127.0.0.1", 443, false));
   EXPECT_TRUE(std::regex_match(resolver->ToString(),
                                std::regex("<resolver p:0x[0-9a-f]{16}, '127\\.0\\.0\\.1:443'>")))
       << resolver->ToString();
   Ref<TCPAddressResolver> v6(new TCPAddressResolver("::1", 443, false));
   EXPECT_NE(std::string::npos, v6->ToString().find(", '::1:443'>"));

   resolver->Resolve();
   Ref<StreamSocketObject> socket;
   ASSERT_TRUE(resolver->NextSocket(nullptr, socket));
   EXPECT_FALSE(socket->IsOpen());
   socket->Open();
   sockaddr_storage address{};
   socklen_t length = sizeof address;
   ASSERT_EQ(0, getsockname(socket->GetNativeHandle(), reinterpret_cast<sockaddr*>(&address),
                            &length));
   EXPECT_EQ(0, ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port));  // not bound
   socket->Close();

   // A bind address of another kind is refused before anything changes.
   resolver->Resolve();
   class OtherBinding : public virtual BindingInfo, public ObjectImpl {};
   Ref<BindingInfo> other(new OtherBinding());
   EXPECT_THROW(resolver->NextSocket(other.Get(), socket), TypeMismatchException);
   EXPECT_TRUE(resolver->NextSocket(nullptr, socket));
}

// A resolver has one completion: a second asynchronous resolution while
// one is pending is refused at the call. (No pool thread runs here, so the
// first one stays pending until the test runs the I/O service.)
TEST(TcpResolverPendingTest, SecondResolutionWhilePendingIsRefused) {
   PoolScope pool({{"initSingleThreaded", "true"}});
   // A thread of its own: the test's thread may belong to another pool.
   std::thread([&pool] {
      pool->EnlistThread();
      {
         Ref<TCPAddressResolver> resolver(new TCPAddressResolver("127.0.0.1", 80, false));
         bool resolved = false;
         resolver->AsyncResolve([&](const boost::system::error_code& e) { resolved = !e; });
         EXPECT_THROW(resolver->AsyncResolve([](const boost::system::error_code&) {}),
                      InProgressException);
         while (!resolved) {
            pool->GetIoService().run_one();
         }
         Ref<StreamSocketObject> socket;
         EXPECT_TRUE(resolver->NextSocket(nullptr, socket));
         // Once it has ended, the next one may start.
         resolver->AsyncResolve([&](const boost::system::error_code&) { resolved = false; });
         while (resolved) {
            pool->GetIoService().run_one();
         }
      }
      pool->DelistThread();
   }).join();
}

}  // namespace
}  // namespace Fundix::System
