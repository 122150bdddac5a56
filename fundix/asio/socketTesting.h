// Helpers of the stream and socket tests of the asynchronous family: the
// application's pool for this thread, TCP sockets made by the system
// factory, a resolver over a fixed list of endpoints, and reads of a known
// amount.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/asio/tcp.h"
#include "fundix/system/systemFactory.h"
#include "testing/net/tcpPeers.h"
#include "testing/testApp.h"

namespace TrevaloTesting {

using Fundix::Ref;

// The fixture of the socket and stream tests: the test application, made
// once on a thread of its own, with the test's thread enlisted in its pool
// while the test runs (so between tests the thread is no pool thread); a
// peer that goes away never ends the test with SIGPIPE.
class PoolThreadTest : public ::testing::Test {
protected:
   void SetUp() override {
      signal(SIGPIPE, SIG_IGN);
      static const bool made = [] {
         std::thread([] { TestAppRoot(); }).join();
         return true;
      }();
      (void)made;
      _pool = Fundix::Service::GetApp()->GetThreadPool();
      _pool->EnlistThread();
   }
   void TearDown() override { _pool->DelistThread(); }

private:
   Ref<Fundix::System::ThreadPool> _pool;
};

inline Ref<Fundix::System::TCPClientSocket> NewClientSocket() {
   Ref<Fundix::System::TCPClientSocket> socket;
   Fundix::System::GetSystemFactory()->CreateTCPClientSocket(socket);
   return socket;
}

inline Ref<Fundix::System::TCPClientSocket> ConnectedSocket(int port) {
   Ref<Fundix::System::TCPClientSocket> socket = NewClientSocket();
   socket->Connect("127.0.0.1", port);
   return socket;
}

inline Ref<Fundix::System::TCPServerSocket> NewServerSocket() {
   Ref<Fundix::System::TCPServerSocket> socket;
   Fundix::System::GetSystemFactory()->CreateTCPServerSocket(socket);
   return socket;
}

// A loopback port that was free a moment ago (a server reports the port it
// was asked for, so the tests ask for a real one).
inline int FreePort() {
   RefusingPort probe;
   return probe.Port();
}

// Reads until length bytes have come, or the stream ends.
inline std::string ReadExactly(Fundix::System::Stream* stream, size_t length) {
   std::string data(length, '\0');
   size_t got = 0;
   while (got < length) {
      int32_t n = stream->Read(&data[got], static_cast<int32_t>(length - got));
      if (n == 0) {
         break;
      }
      got += static_cast<size_t>(n);
   }
   data.resize(got);
   return data;
}

// A resolver over a fixed list of TCP endpoints, on the calling thread's
// pool. With manual set, an asynchronous resolution ends only when the test
// calls EndResolution; with failNext set, NextSocket throws ENAMETOOLONG.
class ListResolver : public virtual Fundix::System::SocketAddressResolver,
                     public Fundix::ObjectImpl {
public:
   explicit ListResolver(std::vector<boost::asio::ip::tcp::endpoint> list)
      : endpoints(std::move(list)),
        _service(Fundix::System::ThreadPoolAsio::GetCurrentPool()->GetIoService()) {}

   void Resolve() override { _next = 0; }
   void AsyncResolve(const Fundix::System::ErrorHandler& completion) override {
      _next = 0;
      std::lock_guard<std::mutex> lock(_mutex);
      _pending = completion;
      if (!manual) {
         EndResolutionLocked();
      }
   }
   void EndResolution() {
      std::lock_guard<std::mutex> lock(_mutex);
      EndResolutionLocked();
   }
   bool NextSocket(Fundix::System::BindingInfo* local,
                   Ref<Fundix::System::StreamSocketObject>& out) override {
      if (failNext) {
         throw boost::system::system_error(ENAMETOOLONG, boost::system::system_category());
      }
      if (_next == endpoints.size()) {
         return false;
      }
      boost::asio::ip::tcp::endpoint bind;
      if (local != nullptr) {
         bind = dynamic_cast<Fundix::System::TCPBindingInfoAsio*>(local)->GetEndpoint();
      }
      const boost::asio::ip::tcp::endpoint& remote = endpoints[_next++];
      out = new Fundix::System::TCPSocketObjectAsio(_service, remote.protocol(), bind, remote);
      return true;
   }
   bool NextAcceptor(Ref<Fundix::System::SocketAcceptorObject>&, Fundix::System::SocketFactory&,
                     int&) override {
      return false;
   }
   std::string ToString() const override { return "<list resolver>"; }

   std::vector<boost::asio::ip::tcp::endpoint> endpoints;
   bool manual = false;
   bool failNext = false;

private:
   void EndResolutionLocked() {
      Fundix::System::ErrorHandler completion = _pending;
      Fundix::System::GetThreadPool()->QueueIoCompletion(
          nullptr, 0,
          Fundix::System::ThreadPool::IoCompletionFunctor(
              [completion](Fundix::Exception*, int) { completion(boost::system::error_code()); }));
   }

   boost::asio::io_context& _service;
   std::mutex _mutex;
   Fundix::System::ErrorHandler _pending;
   size_t _next = 0;
};

inline boost::asio::ip::tcp::endpoint Loopback(int port) {
   return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                         static_cast<unsigned short>(port));
}

}  // namespace TrevaloTesting
