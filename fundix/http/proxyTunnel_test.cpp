#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "fundix/asio/socketTesting.h"
#include "fundix/asio/threadControl.h"
#include "fundix/http/httpClientPoolInt.h"
#include "fundix/http/httpException.h"
#include "fundix/main/exception.h"
#include "fundix/system/systemException.h"
#include "public/fundix/scopeGuard.h"
#include "testing/http/connPeer.h"
#include "testing/http/poolTesting.h"
#include "testing/http/scriptedStream.h"

namespace Fundix::Http {
namespace {

using System::Stream;
using TrevaloTesting::ConnPeer;
using TrevaloTesting::ScriptedStream;
using TrevaloTesting::ToHex;

std::string ExpectedRequest(const std::string& target, const std::string& host) {
   return "CONNECT " + target +
          " HTTP/1.1\r\nUser-Agent: Tamsic-client/5.1.0\r\n"
          "Content-Type: text/xml; charset=utf-8\r\nHost: " +
          host + "\r\n\r\n";
}

// Reads the proxy's reply from the script; the error's class and text, or
// "200" when the tunnel is up.
std::string ReadReply(std::deque<std::string> chunks, int* reads = nullptr) {
   Ref<ScriptedStream> stream(new ScriptedStream(std::move(chunks)));
   Ref<HttpConnectionPoolImpl::OKResponseWaiter> waiter(
       new HttpConnectionPoolImpl::OKResponseWaiter);
   try {
      HttpConnectionPoolImpl::ReadConnectResponse(waiter.Get(), stream.Get());
   } catch (const HttpException& e) {
      return std::to_string(e.GetStatusCode()) + " " + e.what();
   } catch (const Exception& e) {
      return e.what();
   }
   if (reads != nullptr) {
      *reads = stream->reads;
   }
   return "200";
}

TEST(ProxyReplyTest, RepliesReadFromAScript) {
   const std::string ok = "HTTP/1.1 200 Connection established\r\nProxy-Agent: p\r\n\r\n";
   std::deque<std::string> byteWise;
   for (char c : ok) {
      byteWise.push_back(std::string(1, c));
   }
   struct Case {
      std::deque<std::string> chunks;
      std::string result;
   } cases[] = {
       {{ok}, "200"},
       {{ok + "bytes after the header"}, "200"},
       {byteWise, "200"},
       // The reply ends at its first empty line, but a bare LF ends no line.
       {{"HTTP/1.1 200 OK\nX: y\n\n", "HTTP/1.1 200 OK\r\n\r\n"}, "status not found"},
       {{"HTTP/1.1 200 OK\r\nX: y\nZ: z\r\n\r\n"}, "200"},
       {{"\r\n\nHTTP/1.1 200 OK\r\n \t\r\n"}, "200"},
       {{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
        "407 HTTP error response: Proxy Authorization Required"},
       {{"HTTP/1.1 503 Service Unavailable\r\nX: y\r\n\r\n"},
        "503 HTTP error response: Service Unavailable"},
       {{"HTTP/1.1 200 OK\r\nX: a"}, "end of header not found"},
       {{}, "end of header not found"},
       {{std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 26)}, "Invalid value 0"},
       {{"HTTP/1.1 200 OK\r\n" + std::string(8200, 'x')}, "header is too large"},
       {{"HTTPS 200 OK\r\n\r\n"}, "invalid protocol version in status line: HTTPS 200 OK"},
       {{"HTTP/1.1 299 OK\r\n\r\n"}, "Object not found: GetResponseCodeInfo: code = 299"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.result, ReadReply(c.chunks)) << ToHex(c.chunks.empty() ? "" : c.chunks[0]);
   }
}

TEST(ProxyReplyTest, OversizedReplyStopsOnceItPassesTheLimit) {
   // 8192 bytes are kept; the read that passes them is the last.
   std::deque<std::string> chunks(40, std::string(256, 'h'));
   int reads = 0;
   EXPECT_EQ("header is too large", ReadReply(chunks, &reads));
   Ref<ScriptedStream> stream(
       new ScriptedStream(std::deque<std::string>(40, std::string(256, 'h'))));
   Ref<HttpConnectionPoolImpl::OKResponseWaiter> waiter(
       new HttpConnectionPoolImpl::OKResponseWaiter);
   EXPECT_THROW(HttpConnectionPoolImpl::ReadConnectResponse(waiter.Get(), stream.Get()),
                MalformedHeaderException);
   EXPECT_EQ(33, stream->reads);
}

TEST(ProxyReplyTest, ConnectRequestBytes) {
   Ref<ScriptedStream> stream(new ScriptedStream({}));
   HttpConnectionPoolImpl::WriteConnectRequest(stream.Get(), "h.example:443", "h.example");
   EXPECT_EQ(ExpectedRequest("h.example:443", "h.example"), stream->written);
}

class ProxyTunnelTest : public TrevaloTesting::PoolThreadTest {
protected:
   Ref<HttpConnectionPoolImpl> NewPool() {
      Ref<HttpConnectionPool> pool;
      CreateHttpConnectionPool(1, -1, 1, pool);
      return Ref<HttpConnectionPoolImpl>(dynamic_cast<HttpConnectionPoolImpl*>(pool.Get()));
   }
};

TEST_F(ProxyTunnelTest, TunnelReachesTheTargetThroughTheProxy) {
   ConnPeer target;
   const std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
   struct Case {
      std::vector<std::string> options;
      std::string host;
      std::string sentHost;
   } cases[] = {
       {{"--proxy", ToHex(reply + "dropped")}, "target.example", "target.example"},
       {{"--proxy", ToHex(reply), "--split", "1"}, "", "localhost"},
       {{"--proxy", ToHex("HTTP/1.1 200 OK\r\nVia: p\nX: q\r\n\r\n"), "--split", "7"}, "t", "t"},
   };
   int number = 0;
   for (const Case& c : cases) {
      ConnPeer proxy(c.options);
      Ref<HttpConnectionPoolImpl> pool = NewPool();
      Ref<ConnectionSpec> tcp, tunnel;
      CreateTCPConnectionSpec("127.0.0.1", proxy.Port(), tcp);
      const std::string targetText = "127.0.0.1:" + std::to_string(target.Port());
      CreateTunneledConnectionSpec(tcp.Get(), c.host, targetText, tunnel);
      Ref<Stream> stream;
      pool->WaitForConnection(tunnel.Get(), stream);
      EXPECT_EQ(ExpectedRequest(targetText, c.sentHost), proxy.ConnectRequest(1));
      const std::string text = "through the tunnel";
      stream->Write(text.data(), static_cast<int32_t>(text.size()));
      EXPECT_EQ(text, TrevaloTesting::ReadExactly(stream.Get(), text.size()));
      number++;
      EXPECT_TRUE(target.WaitFor("ACCEPT " + std::to_string(number) + "\n"));
   }
}

TEST_F(ProxyTunnelTest, RefusedTunnelsFailTheRequest) {
   struct Case {
      std::string reply;
      std::string message;
      int32_t status;
   } cases[] = {
       {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
        "HTTP error response: Proxy Authorization Required", 407},
       {"HTTP/1.1 502 Bad Gateway\r\n" + std::string(9000, 'a'), "header is too large", 0},
       {std::string("HTTP/1.1 407 X\r\n\0\r\n\r\n", 21), "Invalid value 0", 0},
       {"HTTP/1.1 502 Bad Gateway\r\n", "end of header not found", 0},
       {"HTTP/1.1 200 OK\nVia: p\n\n", "status not found", 0},
   };
   for (const Case& c : cases) {
      ConnPeer proxy({"--proxy", ToHex(c.reply)});
      Ref<HttpConnectionPoolImpl> pool = NewPool();
      Ref<ConnectionSpec> tcp, tunnel;
      CreateTCPConnectionSpec("127.0.0.1", proxy.Port(), tcp);
      CreateTunneledConnectionSpec(tcp.Get(), "t", "t:443", tunnel);
      Ref<Stream> stream;
      try {
         pool->WaitForConnection(tunnel.Get(), stream);
         ADD_FAILURE() << c.message;
      } catch (const HttpException& e) {
         EXPECT_EQ(c.status, e.GetStatusCode());
         EXPECT_EQ(c.message, e.what());
      } catch (const MalformedHeaderException& e) {
         EXPECT_EQ(0, c.status);
         EXPECT_EQ(c.message, e.what());
      }
      EXPECT_TRUE(stream.IsNull());
   }
}

}  // namespace
}  // namespace Fundix::Http

namespace Fundix::Http {
namespace {

// The CONNECT exchange waits for reads that I/O threads deliver, so it
// must not hold one of them: with two I/O threads, 32 tunnels answered
// byte by byte by four proxies all come up.
TEST(ProxyTunnelStarvationTest, ExchangesDoNotStarveTheIoThreads) {
   signal(SIGPIPE, SIG_IGN);
   TrevaloTesting::PoolScope threads({{"IoMin", "2"}, {"IoMax", "2"}});
   threads->EnlistThread();
   ConnPeer target;
   const std::string reply = "HTTP/1.1 200 Connection established\r\nVia: slow\r\n\r\n";
   std::vector<std::unique_ptr<ConnPeer>> proxies;
   for (int i = 0; i < 4; i++) {
      proxies.push_back(std::make_unique<ConnPeer>(
          std::vector<std::string>{"--proxy", ToHex(reply), "--split", "1"}));
   }
   {
      Ref<HttpConnectionPool> pool;
      CreateHttpConnectionPool(0, -1, -1, pool);
      std::vector<Ref<ConnectionSpec>> specs;
      for (auto& proxy : proxies) {
         Ref<ConnectionSpec> tcp, tunnel;
         CreateTCPConnectionSpec("127.0.0.1", proxy->Port(), tcp);
         CreateTunneledConnectionSpec(tcp.Get(), "t", "127.0.0.1:" + std::to_string(target.Port()),
                                      tunnel);
         specs.push_back(tunnel);
      }
      EXPECT_EQ(32, TrevaloTesting::ConnectAll(pool.Get(), specs, 32));
   }
   threads->DelistThread();
}

// Starts no thread once refuse is set, as a process at its thread limit.
class RefusingThreadControl : public System::ThreadControlPosix {
public:
   void StartThread(const Functor<void>& function, int64_t stackSizeKb,
                    Ref<System::Thread>& thread) override {
      if (refuse) {
         throw SystemException::SystemExceptionFromCode(EAGAIN);
      }
      ThreadControlPosix::StartThread(function, stackSizeKb, thread);
   }
   std::atomic<bool> refuse{false};
};

// The CONNECT step runs on a thread of its own; when that thread cannot be
// started, the connect ends with the failure instead of never.
TEST(LayeredConnectTest, AStepWithoutAThreadFailsTheConnect) {
   signal(SIGPIPE, SIG_IGN);
   Ref<RefusingThreadControl> control(new RefusingThreadControl());
   TrevaloTesting::PoolScope threads(
       {{"IoMin", "2"}, {"IoMax", "2"}, {"TaskMin", "2"}, {"TaskMax", "2"}}, control.Get());
   threads->EnlistThread();
   ScopeGuard delist(Functor<void>([&] { threads->DelistThread(); }));
   ConnPeer proxy({"--proxy", ToHex("HTTP/1.1 200 Connection established\r\n\r\n")});
   Ref<HttpConnectionPool> pool;
   CreateHttpConnectionPool(1, -1, 1, pool);
   Ref<ConnectionSpec> tcp, tunnel;
   CreateTCPConnectionSpec("127.0.0.1", proxy.Port(), tcp);
   CreateTunneledConnectionSpec(tcp.Get(), "t", "t:443", tunnel);
   control->refuse = true;
   ScopeGuard allow(Functor<void>([&] { control->refuse = false; }));
   std::atomic<int> calls{0};
   std::atomic<int> code{0};
   Ref<PendingRequestItem> pending;
   pool->GetConnection(tunnel.Get(),
                       HttpConnectionPool::ConnectionCompletion([&](Stream* stream, Exception* e) {
                          EXPECT_EQ(nullptr, stream);
                          auto* system = dynamic_cast<SystemException*>(e);
                          code = system != nullptr ? system->GetErrorCode() : -1;
                          calls++;
                       }),
                       pending);
   ASSERT_TRUE(TrevaloTesting::WaitFor([&] { return calls.load() > 0; }));
   EXPECT_EQ(EAGAIN, code.load());
   // The proxy's connection was closed, not left open.
   EXPECT_TRUE(proxy.WaitFor("EOF 1\n"));
   EXPECT_EQ(1, calls.load());
}

}  // namespace
}  // namespace Fundix::Http
