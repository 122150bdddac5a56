// The user agent against the HTTP peer (httpPeer.py conn --http) over TCP
// and TLS, with curl fetching the same resources as the reference.
#include "fundix/http/userAgent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/http/httpException.h"
#include "fundix/http/userAgentTesting.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/ssl/sslTesting.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/timeoutTicker.h"
#include "public/fundix/scopeGuard.h"
#include "testing/http/connPeer.h"
#include "testing/http/poolTesting.h"
#include "testing/http/scriptedStream.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"

namespace Fundix::Http {
namespace {

using TrevaloTesting::ConnPeer;
using TrevaloTesting::TlsCert;
using TrevaloTesting::ToHex;
using TrevaloTesting::WaitFor;

// What curl fetches from url; empty when curl fails.
std::string Curl(const std::string& url, const std::string& options = "") {
   std::string command = "curl -s --fail " + options + " '" + url + "'";
   std::string out;
   FILE* pipe = popen(command.c_str(), "r");
   if (pipe == nullptr) {
      return out;
   }
   char buffer[65536];
   for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      out.append(buffer, n);
   }
   pclose(pipe);
   return out;
}

struct Fetched {
   int32_t status = 0;
   std::string body;
};

Fetched Fetch(UserAgent* agent, const std::string& path, int32_t method = HTTP_GET,
              const std::string& body = "", const std::string& host = "") {
   Ref<ClientRequest> request;
   CreateClientRequest(method, path, request);
   if (!host.empty()) {
      request->SetHeader("Host", host);
   }
   if (!body.empty()) {
      request->SetHeader("Content-Length", std::to_string(body.size()));
      request->Write(body.data(), static_cast<int32_t>(body.size()));
   }
   Ref<ClientResponse> response;
   agent->SendRequest(request.Get(), response);
   Fetched out;
   out.status = response->GetStatus().code;
   char buffer[16384];
   for (int32_t n; (n = response->Read(buffer, sizeof buffer)) != -1;) {
      out.body.append(buffer, static_cast<size_t>(n));
   }
   // Closed here, not by the last release: the exchange may still hold the
   // response for a moment on the thread that ended it.
   response->Close();
   return out;
}

Ref<ConnectionSpec> TcpSpec(int port) {
   Ref<ConnectionSpec> spec;
   CreateTCPConnectionSpec("127.0.0.1", port, spec);
   return spec;
}

// An agent with a store of its own on a new pool of maxPool idle and
// maxOpen open connections (15-minute idle time-out).
Ref<UserAgent> AgentOnPool(int port, int32_t maxPool, int32_t maxOpen,
                           Ref<HttpConnectionPool>& pool) {
   CreateHttpConnectionPool(maxPool, 900000000, maxOpen, pool);
   Ref<CookieStore> store;
   CreateCookieStore("", store);
   Ref<UserAgent> agent;
   CreateUserAgent(TcpSpec(port).Get(), store.Get(), pool.Get(), agent);
   return agent;
}

int Occurrences(const std::string& text, const std::string& part) {
   int count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      count++;
   }
   return count;
}

bool Accepted(ConnPeer& peer, int number) {
   return peer.Saw("ACCEPT " + std::to_string(number) + "\n");
}

constexpr const char* kReadTimeoutKey = "fundix/http/defaultClientReadTimeoutSeconds";

// While it lives, the next user agent made reads the read time-out from the
// configuration again; afterwards the key is gone and the other tests have
// their 300 s back.
class ReadTimeoutFromConfig {
public:
   ReadTimeoutFromConfig() { SetDefaultClientReadTimeout(-2); }
   ~ReadTimeoutFromConfig() {
      TrevaloTesting::RemoveTestAppKey(kReadTimeoutKey);
      SetDefaultClientReadTimeout(300000000);
   }
   ReadTimeoutFromConfig(const ReadTimeoutFromConfig&) = delete;
   ReadTimeoutFromConfig& operator=(const ReadTimeoutFromConfig&) = delete;

   void Set(int64_t seconds) { TrevaloTesting::TestAppRoot()->Set(kReadTimeoutKey, seconds); }
};

class UserAgentTest : public TrevaloTesting::PoolThreadTest {};

TEST_F(UserAgentTest, BodiesEqualWhatCurlFetchesOverOneConnection) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   // Keep-alive framings first: they all share the first connection.
   for (const char* path : {"/sized/100000", "/chunked/70000", "/bytewise/300", "/status/204",
                            "/status/304", "/sized/0", "/chunked/0"}) {
      SCOPED_TRACE(path);
      Fetched got = Fetch(agent.Get(), path);
      EXPECT_EQ(Curl(base + path), got.body);
   }
   EXPECT_FALSE(Accepted(peer, 2));
   // A close-delimited body and a trailer field end the connection.
   for (const char* path : {"/until-close/50000", "/trailer/5"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(Curl(base + path), Fetch(agent.Get(), path).body);
   }
   EXPECT_EQ(std::string(1, '\x03'), Fetch(agent.Get(), "/sized/1").body);
}

TEST_F(UserAgentTest, HundredPostsUseOneConnectionAndHostIsTheConnections) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   for (int i = 0; i < 100; i++) {
      std::string body = "post " + std::to_string(i) + std::string(2048, 'p');
      // Every tenth request brings a Host of its own, which the connection's own host replaces.
      Fetched got =
          Fetch(agent.Get(), "/echo", HTTP_POST, body, i % 10 == 0 ? "caller.example" : "");
      ASSERT_EQ(200, got.status);
      ASSERT_EQ(body, got.body);
   }
   // Once the peer's lines of a last request are read, all of them are.
   EXPECT_EQ(200, Fetch(agent.Get(), "/sized/2", HTTP_GET, "", "caller.example").status);
   ASSERT_TRUE(peer.WaitFor("REQUEST 1 GET /sized/2\nCOOKIE 1 -\nHOST 1 " +
                            ToHex("127.0.0.1:" + std::to_string(peer.Port())) + "\n"));
   EXPECT_TRUE(peer.Saw("REQUEST 1 POST /echo\n"));
   EXPECT_FALSE(Accepted(peer, 2));
   EXPECT_FALSE(peer.Saw(ToHex("caller.example")));

   // A connection without a host (a UNIX socket) sends "localhost".
   // In a folder of its own: the peer leaves its socket file behind, and a
   // later process with the same number would find the name taken.
   TrevaloTesting::TempDir socketDir;
   const std::string path = socketDir / "agent.sock";
   ConnPeer piped({"--http", "--unix", path});
   ASSERT_TRUE(piped.WaitFor("PORT 0\n"));
   Ref<ConnectionSpec> pipeSpec;
   CreateNamedPipeConnectionSpec(path, pipeSpec);
   Ref<UserAgent> pipeAgent;
   CreateDefaultUserAgent(pipeSpec.Get(), pipeAgent);
   EXPECT_EQ(200, Fetch(pipeAgent.Get(), "/sized/1", HTTP_GET, "", "caller.example").status);
   EXPECT_TRUE(piped.WaitFor("HOST 1 " + ToHex("localhost") + "\n"));
}

// The key is read by the first user agent of the process, and only then.
TEST_F(UserAgentTest, TheReadTimeOutKeyIsReadOnceAndItsMicrosecondsSaturate) {
   constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
   struct Case {
      bool present;
      int64_t seconds;
      int64_t micros;
   } cases[] = {
       {false, 0, 300000000},
       {true, 0, -1},
       {true, -7, -1},
       {true, 1, 1000000},
       {true, 9223372036854, 9223372036854000000},
       {true, 9223372036855, kMost},
       // Wrapped, this product would be a time-out of 0.45 s.
       {true, 18446744073710, kMost},
       {true, kMost, kMost},
   };
   Ref<ConnectionSpec> spec = TcpSpec(1);
   for (const Case& c : cases) {
      SCOPED_TRACE(c.present ? std::to_string(c.seconds) : "absent");
      ReadTimeoutFromConfig config;
      if (c.present) {
         config.Set(c.seconds);
      }
      Ref<UserAgent> first;
      CreateDefaultUserAgent(spec.Get(), first);
      EXPECT_EQ(c.micros, UserAgentTestSeam_DefaultClientReadTimeout());
      // A later change of the key leaves the first agent's value in place.
      config.Set(c.seconds == 1 ? 2 : 1);
      Ref<UserAgent> second;
      CreateDefaultUserAgent(spec.Get(), second);
      EXPECT_EQ(c.micros, UserAgentTestSeam_DefaultClientReadTimeout());
   }
}

// An exchange takes the idle connection itself: one connect, then hits,
// each counted once, whether the exchange is waited for at once or started
// with a callback, which still runs once, on a pool thread, never inside
// the call that started it.
TEST_F(UserAgentTest, SendRequestReusesTheIdleConnectionCountedOnce) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<HttpConnectionPool> pool;
   Ref<UserAgent> agent = AgentOnPool(peer.Port(), 1, 1, pool);
   auto stat = [&pool](const char* key) {
      return TrevaloTesting::PoolStat(pool.Get(),
                                      std::string("/HttpClientConnectionPool/Other/") + key);
   };
   for (int i = 1; i <= 3; i++) {
      std::string path = "/sized/" + std::to_string(i);
      EXPECT_EQ(static_cast<size_t>(i), Fetch(agent.Get(), path).body.size());
   }
   EXPECT_EQ(1, stat("Misses"));
   EXPECT_EQ(2, stat("Hits"));
   Ref<ClientRequest> request;
   CreateClientRequest(HTTP_GET, "/sized/4", request);
   Ref<PendingRequestItem> pending;
   std::atomic<int> called{0};
   std::atomic<bool> onCaller{false};
   const std::thread::id caller = std::this_thread::get_id();
   agent->AsyncSendRequest(request.Get(),
                           UserAgent::ResponseCallback(
                               [&](Exception*, ClientResponse*, PendingRequestItem*) {
                                  onCaller = std::this_thread::get_id() == caller;
                                  called++;
                               }),
                           pending);
   Ref<ClientResponse> response;
   agent->WaitForResponse(pending.Get(), response);
   char buffer[16];
   EXPECT_EQ(4, response->Read(buffer, sizeof buffer));
   response->Close();
   while (called.load() == 0) {
      std::this_thread::yield();
   }
   EXPECT_EQ(1, called.load());
   EXPECT_FALSE(onCaller.load());
   EXPECT_EQ(1, stat("Misses"));
   EXPECT_EQ(3, stat("Hits"));
   EXPECT_FALSE(Accepted(peer, 2));
}

TEST_F(UserAgentTest, ErrorsAndConnectionCloseMakeTheNextRequestConnectAnew) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   int accepts = 1;
   for (const char* path : {"/server-error", "/close/cLoSe", "/close/close"}) {
      SCOPED_TRACE(path);
      Fetch(agent.Get(), path);
      Fetch(agent.Get(), "/sized/3");
      accepts++;
      EXPECT_TRUE(peer.WaitFor("ACCEPT " + std::to_string(accepts) + "\n"));
   }
   // "keep-alive" keeps it.
   Fetch(agent.Get(), "/close/keep-alive");
   Fetch(agent.Get(), "/sized/3");
   EXPECT_FALSE(Accepted(peer, accepts + 1));
   EXPECT_EQ(500, Fetch(agent.Get(), "/server-error").status);
}

TEST_F(UserAgentTest, SetCookieComesBackInTheNextRequest) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   Fetch(agent.Get(), "/sized/1");
   EXPECT_TRUE(peer.WaitFor("COOKIE 1 -\n"));
   Fetch(agent.Get(), "/cookie/jex_session=abc123");
   Fetch(agent.Get(), "/sized/1");
   Ref<Cookie> cookie;
   ASSERT_TRUE(agent->GetCookieStore()->GetCookie("jex_session", cookie));
   std::string expected = agent->GetCookieStore()->GetCookieHeader();
   EXPECT_NE(std::string::npos, expected.find("abc123"));
   EXPECT_TRUE(peer.WaitFor("COOKIE 1 " + ToHex(expected) + "\n"));
}

TEST_F(UserAgentTest, AServerClosingAnIdleConnectionIsInvisible) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   // The default pool lives as long as the process and may hold other
   // tests' connections: this one's is counted from what was there before.
   auto pooled = [&agent] {
      return TrevaloTesting::PoolStat(agent->GetConnectionPool(),
                                      "/HttpClientConnectionPool/Default/CurrentSize");
   };
   const int64_t before = pooled();
   EXPECT_EQ(5u, Fetch(agent.Get(), "/sized/5").body.size());
   // Parked once the exchange has let it go.
   ASSERT_TRUE(WaitFor([&] { return pooled() == before + 1; }));
   peer.Close(1);
   // The pool's watch on the idle connection sees the close and drops it.
   ASSERT_TRUE(WaitFor([&] { return pooled() == before; }));
   EXPECT_EQ(7u, Fetch(agent.Get(), "/sized/7").body.size());
   EXPECT_TRUE(peer.WaitFor("ACCEPT 2\n"));
}

TEST_F(UserAgentTest, HostileAnswersEndTheExchangeWithTheirError) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   auto Failure = [&](const std::string& path) -> std::string {
      try {
         Fetch(agent.Get(), path);
         return "no failure";
      } catch (const Exception& e) {
         return e.what();
      }
   };
   EXPECT_EQ(0u, Failure("/hang-up").rfind("Server closed connection after 0 response bytes read; ",
                                           0));
   EXPECT_EQ(0u, Failure("/raw/" + ToHex("HTTP/1.1 200 OK\r\nX: 1")).rfind(
                     "Server closed connection after 21 response bytes read; ", 0));
   EXPECT_EQ(0u, Failure("/raw/" + ToHex(std::string("HTTP/1.1 200 OK\r\nX: \0\r\n\r\n", 24)))
                     .rfind("Invalid value '\\0' in response; ", 0));
   std::string big = Failure("/raw/" + ToHex("HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a')));
   EXPECT_EQ(0u, big.rfind("Response header too big; ", 0)) << big;
   EXPECT_NE(std::string::npos, big.find(", buf.size: 8192"));
   EXPECT_EQ(0u, Failure("/cut-sized/1000").rfind("A truncated HTTP response was received", 0));
   EXPECT_EQ(0u, Failure("/cut-chunked/1000")
                     .rfind("While reading chunk, a truncated HTTP response was received", 0));
   // Leading blank lines are no end of the header block.
   EXPECT_EQ("ok", Fetch(agent.Get(), "/raw/" + ToHex("\r\n\r\nHTTP/1.1 200 OK\r\n\r\nok")).body);
   // The block ends at the empty line, but a bare LF ends no line.
   EXPECT_EQ("status not found",
             Failure("/raw/" + ToHex("HTTP/1.1 200 OK\nContent-Length: 2\n\nok")));
}

// A field holding a bare LF stays one field: the text after the LF puts no
// cookie into the store, and none goes out with the next request.
TEST_F(UserAgentTest, ABareLineFeedSmugglesNoSetCookie) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   const std::string wire =
       "HTTP/1.1 200 OK\r\nX-A: a\nSet-Cookie: injected=1\r\nConnection: close\r\n"
       "Content-Length: 2\r\n\r\nok";
   EXPECT_EQ("ok", Fetch(agent.Get(), "/raw/" + ToHex(wire)).body);
   Ref<Cookie> cookie;
   EXPECT_FALSE(agent->GetCookieStore()->GetCookie("injected", cookie));
   EXPECT_EQ("", agent->GetCookieStore()->GetCookieHeader());
   Fetch(agent.Get(), "/sized/1");
   // The peer reports the request's cookie field before its host field.
   ASSERT_TRUE(peer.WaitFor("HOST 2 "));
   EXPECT_TRUE(peer.Saw("COOKIE 2 -\n"));
}

TEST_F(UserAgentTest, ASilentServerTimesOutTheWaitAndTheReadTimeOutEndsSendRequest) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   Ref<ClientRequest> request;
   CreateClientRequest(HTTP_GET, "/silent", request);
   std::atomic<int> calls{0};
   std::atomic<bool> onPoolThread{false};
   std::string error;
   std::mutex mutex;
   Ref<PendingRequestItem> pending;
   agent->AsyncSendRequest(
       request.Get(),
       UserAgent::ResponseCallback([&](Exception* e, ClientResponse* r, PendingRequestItem*) {
          std::lock_guard<std::mutex> hold(mutex);
          error = e != nullptr && r == nullptr ? e->what() : "?";
          onPoolThread = System::IsThreadPoolThread();
          calls++;
       }),
       pending);
   ASSERT_TRUE(peer.WaitFor("REQUEST 1 GET /silent\n"));
   Ref<ClientResponse> response;
   EXPECT_THROW(agent->WaitForResponse(pending.Get(), -5, response), InvalidArgumentException);
   EXPECT_THROW(agent->WaitForResponse(pending.Get(), 1000000, response), TimeoutException);
   ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
   EXPECT_THROW(agent->WaitForResponse(pending.Get(), response), TimeoutException);
   EXPECT_FALSE(pending->Cancel());
   {
      std::lock_guard<std::mutex> hold(mutex);
      EXPECT_EQ("Operation timed out", error);
   }
   EXPECT_TRUE(onPoolThread.load());
   ASSERT_TRUE(peer.WaitFor("EOF 1\n"));
   EXPECT_EQ(1, calls.load());

   // The read time-out (a second, from the configuration) also covers the
   // wait for the first header byte: the stream closes with its line, and
   // SendRequest ends with its error.
   ReadTimeoutFromConfig config;
   config.Set(1);
   Ref<UserAgent> shortAgent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), shortAgent);
   TrevaloTesting::LogCapture log;
   try {
      Fetch(shortAgent.Get(), "/silent");
      ADD_FAILURE() << "no time-out";
   } catch (const TimeoutException& e) {
      EXPECT_STREQ("Operation timed out", e.what());
   }
   EXPECT_NE(std::string::npos,
             log.Records().find("Reading additional bytes from the stream timed out : Read "
                                "timeout after approximately 5000ms."));
}

// Every task thread of the pool waits on an answer of a silent server: the
// read time-out (one tick) still closes each stream, so every wait ends with
// it, long before the wait's own time-out (two minutes).
TEST_F(UserAgentTest, TheReadTimeOutEndsTheWaitsOfEveryTaskThread) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   System::TimeoutTicker::SetTickPeriodForTesting(20000);
   SetDefaultClientReadTimeout(0);
   ScopeGuard restore(Functor<void>([] {
      System::TimeoutTicker::SetTickPeriodForTesting(0);
      SetDefaultClientReadTimeout(300000000);
   }));
   Ref<System::ThreadPool> pool = Service::GetApp()->GetThreadPool();
   System::ThreadPool::ThreadInfo limits;
   pool->GetConfig(limits);
   const int waiters = limits.taskMax;
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   TrevaloTesting::LogCapture log;

   // Each item holds its task thread until every task thread is held, then
   // sends and waits.
   struct Waits {
      std::mutex mutex;
      std::condition_variable changed;
      int started = 0;
      std::vector<std::string> errors;
   };
   auto waits = std::make_shared<Waits>();
   for (int i = 0; i < waiters; i++) {
      pool->QueueWork(Functor<void>([agent, waits, waiters] {
         {
            std::unique_lock<std::mutex> lock(waits->mutex);
            waits->started++;
            waits->changed.notify_all();
            waits->changed.wait(lock, [&] { return waits->started == waiters; });
         }
         std::string error = "answered";
         try {
            Ref<ClientRequest> request;
            CreateClientRequest(HTTP_GET, "/silent", request);
            Ref<PendingRequestItem> pending;
            agent->AsyncSendRequest(request.Get(), UserAgent::ResponseCallback(), pending);
            Ref<ClientResponse> response;
            agent->WaitForResponse(pending.Get(), 120000000, response);
         } catch (const Exception& e) {
            error = e.what();
         }
         std::lock_guard<std::mutex> lock(waits->mutex);
         waits->errors.push_back(error);
         waits->changed.notify_all();
      }));
   }
   {
      // Bounded by the waits' own time-out.
      std::unique_lock<std::mutex> lock(waits->mutex);
      waits->changed.wait(lock, [&] { return static_cast<int>(waits->errors.size()) == waiters; });
      EXPECT_EQ(std::vector<std::string>(waiters, "Operation timed out"), waits->errors);
   }
   // Each ended by the ticker's close, not by its wait's time-out.
   EXPECT_EQ(waiters,
             Occurrences(log.Records(), "Read timeout after approximately 5000ms. Closing stream"));
}

TEST_F(UserAgentTest, CancelEndsTheExchangeOnce) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(TcpSpec(peer.Port()).Get(), agent);
   Ref<ClientRequest> request;
   CreateClientRequest(HTTP_GET, "/silent", request);
   std::atomic<int> calls{0};
   Ref<PendingRequestItem> pending;
   agent->AsyncSendRequest(request.Get(),
                           UserAgent::ResponseCallback([&](Exception* e, ClientResponse*,
                                                           PendingRequestItem*) {
                              if (dynamic_cast<CanceledException*>(e) != nullptr) {
                                 calls++;
                              }
                           }),
                           pending);
   ASSERT_TRUE(peer.WaitFor("REQUEST 1 GET /silent\n"));
   EXPECT_TRUE(pending->Cancel());
   EXPECT_FALSE(pending->Cancel());
   Ref<ClientResponse> response;
   EXPECT_THROW(agent->WaitForResponse(pending.Get(), response), CanceledException);
   ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
   ASSERT_TRUE(peer.WaitFor("EOF 1\n"));
   EXPECT_THROW(agent->WaitForResponse(nullptr, response), InvalidArgumentException);
}

TEST_F(UserAgentTest, OneSingleConnectionPoolSharedByEightThreads) {
   ConnPeer peer({"--http"});
   ASSERT_NE(0, peer.Port());
   Ref<HttpConnectionPool> pool;
   Ref<UserAgent> agent = AgentOnPool(peer.Port(), 1, 1, pool);
   EXPECT_EQ(pool.Get(), agent->GetConnectionPool());
   std::atomic<int> done{0};
   std::atomic<int> wrong{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([&, t] {
         Ref<System::ThreadPool> threadPool = Service::GetApp()->GetThreadPool();
         threadPool->EnlistThread();
         for (int i = 0; i < 20; i++) {
            std::string body = std::to_string(t) + "/" + std::to_string(i);
            Ref<ClientRequest> request;
            CreateClientRequest(HTTP_POST, "/echo", request);
            request->SetHeader("Content-Length", std::to_string(body.size()));
            request->Write(body.data(), static_cast<int32_t>(body.size()));
            std::atomic<int> calls{0};
            Ref<PendingRequestItem> pending;
            agent->AsyncSendRequest(request.Get(),
                                    UserAgent::ResponseCallback(
                                        [&](Exception*, ClientResponse*, PendingRequestItem*) {
                                           calls++;
                                        }),
                                    pending);
            Ref<ClientResponse> response;
            agent->WaitForResponse(pending.Get(), 60000000, response);
            char buffer[64];
            std::string got;
            for (int32_t n; (n = response->Read(buffer, sizeof buffer)) != -1;) {
               got.append(buffer, static_cast<size_t>(n));
            }
            response = nullptr;
            WaitFor([&] { return calls.load() == 1; });
            if (got != body || calls.load() != 1) {
               wrong++;
            }
            done++;
         }
         threadPool->DelistThread();
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(160, done.load());
   EXPECT_EQ(0, wrong.load());
   EXPECT_FALSE(Accepted(peer, 2));
}

TEST_F(UserAgentTest, ManyThreadsWithCancelsAndTimeOutsCompleteEveryExchangeOnce) {
   ConnPeer peer({"--http", "--quiet"});
   ASSERT_NE(0, peer.Port());
   // Pools of earlier tests in this process (the default one) stay.
   const int64_t poolsBefore = TrevaloTesting::LiveObjects("HttpConnectionPoolImpl");
   Ref<HttpConnectionPool> pool;
   Ref<UserAgent> agent = AgentOnPool(peer.Port(), 20, 20, pool);
   constexpr int kThreads = 16;
#if defined(TREVALO_TSAN_BUILD)
   // ThreadSanitizer runs the exchange many times slower; a quarter of the
   // rounds still mixes every kind of ending on every thread many times.
   constexpr int kRounds = 250;
#else
   constexpr int kRounds = 1000;
#endif
   std::atomic<int> callbacks{0};
   std::atomic<int> twice{0};
   std::atomic<int> bodies{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
         Ref<System::ThreadPool> threadPool = Service::GetApp()->GetThreadPool();
         threadPool->EnlistThread();
         for (int i = 0; i < kRounds; i++) {
            // Most exchanges read a body; every tenth is cancelled at once and
            // every hundredth waits on a silent server until its time-out.
            const bool cancel = i % 10 == 3;
            const bool silent = i % 100 == 7;
            Ref<ClientRequest> request;
            CreateClientRequest(HTTP_GET, silent ? "/silent" : "/sized/64", request);
            auto once = std::make_shared<std::atomic<int>>(0);
            Ref<PendingRequestItem> pending;
            agent->AsyncSendRequest(request.Get(),
                                    UserAgent::ResponseCallback(
                                        [&callbacks, &twice, once](Exception*, ClientResponse*,
                                                                   PendingRequestItem*) {
                                           if (once->fetch_add(1) != 0) {
                                              twice++;
                                           }
                                           callbacks++;
                                        }),
                                    pending);
            if (cancel) {
               pending->Cancel();
            }
            Ref<ClientResponse> response;
            try {
               agent->WaitForResponse(pending.Get(), silent ? 1000 : 60000000, response);
               char buffer[128];
               int32_t total = 0;
               for (int32_t n; (n = response->Read(buffer, sizeof buffer)) != -1;) {
                  total += n;
               }
               if (total == 64) {
                  bodies++;
               }
               response->Close();
            } catch (const Exception&) {
            }
            (void)t;
         }
         threadPool->DelistThread();
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   ASSERT_TRUE(WaitFor([&] { return callbacks.load() == kThreads * kRounds; }));
   EXPECT_EQ(0, twice.load());
   EXPECT_LE(kThreads * kRounds * 8 / 10, bodies.load());
   agent = nullptr;
   pool = nullptr;
   EXPECT_TRUE(WaitFor([poolsBefore] {
      return TrevaloTesting::LiveObjects("AsyncSendRequestHelper") == 0 &&
             TrevaloTesting::LiveObjects("ClientResponse") == 0 &&
             TrevaloTesting::LiveObjects("HttpConnectionPoolImpl") == poolsBefore;
   })) << TrevaloTesting::LiveObjects("AsyncSendRequestHelper") << " exchanges, "
       << TrevaloTesting::LiveObjects("ClientResponse") << " responses, "
       << TrevaloTesting::LiveObjects("Cnx") << " connections";
}

// A pool that hands out the streams it was given, in order, through
// completions queued on the thread pool, and counts what it is asked.
class ScriptedPool : public virtual HttpConnectionPool, public System::LockableObjectImpl {
public:
   explicit ScriptedPool(std::vector<Ref<TrevaloTesting::QueuedScriptedStream>> streams)
       : _streams(streams.begin(), streams.end()) {}

   int gets = 0;
   int closeIdle = 0;

   void GetConnection(ConnectionSpec*, const ConnectionCompletion& completion,
                      Ref<PendingRequestItem>& pending) override {
      System::Locker lock(this);
      gets++;
      pending = nullptr;
      Ref<System::Stream> stream = _streams.front().Get();
      _streams.pop_front();
      Service::GetApp()->GetThreadPool()->QueueIoCompletion(
          nullptr, 0, System::ThreadPool::IoCompletionFunctor([completion, stream](Exception*, int) {
             completion.Invoke(stream.Get(), nullptr);
          }));
   }
   void CloseIdleConnections(ConnectionSpec*) override {
      System::Locker lock(this);
      closeIdle++;
   }
   void ReturnConnection(System::Stream*) override {}
   void WaitForConnection(ConnectionSpec*, Ref<System::Stream>&) override { FUNDIX_NOT_REACHED(); }
   void GetBindingInfo(ConnectionSpec*, const std::type_info&, Ref<System::BindingInfo>&,
                       Ref<System::BindingInfo>&) override {
      FUNDIX_NOT_REACHED();
   }
   void SetIdleTimeout(int64_t) override { FUNDIX_NOT_REACHED(); }
   void CollectStats(PerfCounter::LwStatsBuilder&) override { FUNDIX_NOT_REACHED(); }

private:
   std::deque<Ref<TrevaloTesting::QueuedScriptedStream>> _streams;
};

// Only an error of the first write on the first connection (or of starting
// it) sends the request again, once, from its first byte on a new
// connection; every later error ends the exchange.
TEST_F(UserAgentTest, OnlyAFailedFirstWriteIsResentOnceOnANewConnection) {
   using TrevaloTesting::QueuedScriptedStream;
   const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
   const SystemException first(EPIPE, "first write failed");
   const SystemException second(EPIPE, "second write failed");
   struct Case {
      const char* name;
      int32_t method;
      size_t bodySize;
      int failFirst;   // the write of the first stream that fails; -1 none
      int failSecond;  // the same for the second stream
      std::deque<std::string> firstAnswer;
      const char* error;  // the exchange's error; null: answered "ok"
      int gets;
   };
   const Case cases[] = {
       {"first write fails", HTTP_POST, 10000, 0, -1, {}, nullptr, 2},
       {"the resent request fails too", HTTP_GET, 0, 0, 0, {}, "second write failed", 2},
       {"a later write fails", HTTP_POST, 10000, 1, -1, {answer}, "first write failed", 1},
       {"closed after the request", HTTP_GET, 0, -1, -1, {}, "Server closed connection after 0", 1},
       {"a refused method", 99, 0, -1, -1, {answer}, "Not Supported", 2},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TrevaloTesting::LogCapture log("info");
      Ref<QueuedScriptedStream> one = new QueuedScriptedStream(c.firstAnswer, c.failFirst, first);
      Ref<QueuedScriptedStream> two = new QueuedScriptedStream({answer}, c.failSecond, second);
      Ref<ScriptedPool> pool = new ScriptedPool({one, two});
      Ref<CookieStore> store;
      CreateCookieStore("", store);
      Ref<UserAgent> agent;
      CreateUserAgent(TcpSpec(1).Get(), store.Get(), pool.Get(), agent);
      Ref<ClientRequest> request;
      CreateClientRequest(c.method, "/resend", request);
      const std::string body(c.bodySize, 'b');
      if (!body.empty()) {
         request->SetHeader("Content-Length", std::to_string(body.size()));
         request->Write(body.data(), static_cast<int32_t>(body.size()));
      }
      std::string error = "(none)";
      std::string got;
      try {
         Ref<ClientResponse> response;
         agent->SendRequest(request.Get(), response);
         char buffer[16];
         for (int32_t n; (n = response->Read(buffer, sizeof buffer)) != -1;) {
            got.append(buffer, static_cast<size_t>(n));
         }
      } catch (const Exception& e) {
         error = e.what();
      }
      if (c.error == nullptr) {
         EXPECT_EQ("ok", got);
      } else {
         EXPECT_EQ(0u, error.find(c.error)) << error;
      }
      const bool resent = c.gets == 2;
      EXPECT_EQ(c.gets, pool->gets);
      EXPECT_EQ(resent ? 1 : 0, pool->closeIdle);
      // One line at info level, with the first error.
      const std::string records = log.Records();
      const std::string retry = "Failed to send request. Retrying. Error: ";
      const size_t at = records.find(retry);
      EXPECT_EQ(resent, at != std::string::npos) << records;
      EXPECT_EQ(at, records.rfind(retry));
      if (resent) {
         EXPECT_EQ(at - 7, records.find("[info] " + retry)) << records;
         EXPECT_EQ(at, records.find(retry + (c.failFirst == 0 ? "first write" : "Not Supported")));
      }
      // The failed connection was closed; the resent request starts again
      // from its first byte.
      EXPECT_TRUE(one->closed);
      if (resent && c.bodySize > 0) {
         EXPECT_EQ(0u, two->written.find(one->written));
         EXPECT_EQ(0u, two->written.find("POST /resend HTTP/1.1\r\n"));
         EXPECT_EQ(body, two->written.substr(two->written.size() - body.size()));
      }
   }
}

class TlsUserAgentTest : public TrevaloTesting::SslTest,
                         public ::testing::WithParamInterface<const char*> {
protected:
   void SetUp() override {
      SslTest::SetUp();
      _context = TrevaloTesting::TestContext(TrevaloTesting::ClientKeyStore().Get(), true);
   }
   Ref<Ssl::SSLContextImpl> _context;
};

TEST_P(TlsUserAgentTest, BodiesEqualCurlsAndACutBodyIsTruncated) {
   ConnPeer peer({"--http", "--tls", TlsCert("cn-chain.pem"), TlsCert("leaf.key"),
                  "--tls-version", GetParam()});
   ASSERT_NE(0, peer.Port());
   Ref<ConnectionSpec> tcp, tls;
   CreateTCPConnectionSpec("127.0.0.1", peer.Port(), tcp);
   CreateSSLConnectionSpec(tcp.Get(), _context.Get(), "cn.trevalo.test", "", tls);
   Ref<UserAgent> agent;
   CreateDefaultUserAgent(tls.Get(), agent);
   const std::string base = "https://cn.trevalo.test:" + std::to_string(peer.Port());
   const std::string curlOptions = "--cacert " + TlsCert("ca.crt") + " --resolve cn.trevalo.test:" +
                                   std::to_string(peer.Port()) + ":127.0.0.1";
   for (const char* path : {"/sized/100000", "/chunked/70000", "/status/204"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(Curl(base + path, curlOptions), Fetch(agent.Get(), path).body);
   }
   EXPECT_FALSE(Accepted(peer, 2));
   EXPECT_EQ(Curl(base + "/until-close/30000", curlOptions),
             Fetch(agent.Get(), "/until-close/30000").body);
   for (const char* path : {"/cut-sized/20000", "/cut-chunked/20000"}) {
      SCOPED_TRACE(path);
      EXPECT_THROW(Fetch(agent.Get(), path), TruncatedResponseException);
   }
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsUserAgentTest, ::testing::Values("1.2", "1.3"));

}  // namespace
}  // namespace Fundix::Http
