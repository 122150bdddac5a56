// The reactor under Boost.Asio's I/O service, on both back ends: epoll as
// chosen by default, and poll as forced by configuration.
#include "fundix/asio/dynamicPollReactor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/asio/threadPoolWorkBinder.h"

namespace Fundix::System {
namespace {

namespace asio = boost::asio;
using asio::detail::dynamic_poll_reactor;
using asio::ip::tcp;
using boost::system::error_code;
using TrevaloTesting::PoolScope;
using TrevaloTesting::WaitFor;

// The lookup itself can make the choice: use_service creates the reactor with its default choice
// if the service has none yet. A service meant for poll must get its reactor before this is
// called.
bool UsesEpoll(asio::io_context& service) {
   return asio::use_service<dynamic_poll_reactor>(service).uses_epoll();
}

TEST(DynamicPollReactorTest, EachServiceKeepsItsOwnChoice) {
   asio::io_context chosen;
   asio::io_context forced;
   // make_service throws if the context already holds this reactor, so it has to run before a
   // socket, timer or lookup creates one.
   asio::make_service<dynamic_poll_reactor>(forced, dynamic_poll_reactor::poll_backend);
   EXPECT_TRUE(UsesEpoll(chosen));  // this host's epoll passes the probe
   EXPECT_FALSE(UsesEpoll(forced));
}

// With too few free descriptors for the epoll reactor (2: its pipe but no
// epoll instance) or for its probe (3 or 4: the probe's TCP socket fails),
// the service gets the poll back end, whose pipe still fits.
TEST(DynamicPollReactorDeathTest, PollIsTheFallBackWhenEpollCannotBeHad) {
#if defined(__SANITIZE_ADDRESS__)
   // That build also checks virtual calls with UBSan, which needs a pipe of
   // its own to probe memory and so fails once descriptors run out.
   GTEST_SKIP() << "needs free descriptors under UBSan";
#endif
   struct Case {
      int freeDescriptors;
      bool epoll;
   } cases[] = {{2, false}, {3, false}, {4, false}, {40, true}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.freeDescriptors);
      // The block runs in a child process, so the lowered limit ends with it. The exit status
      // carries the result: 0 when the back end is the expected one.
      EXPECT_EXIT(
          {
             // The lowest free numbers are the ones the reactor will get.
             std::vector<int> taken;
             for (int i = 0; i < c.freeDescriptors; i++) {
                taken.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
             }
             rlimit limit;
             getrlimit(RLIMIT_NOFILE, &limit);
             limit.rlim_cur = taken.back() + 1;
             for (int fd : taken) {
                // The limit bounds descriptor numbers, not how many are open. If 0 to 2 are in use
                // and three were opened, they got 3, 4 and 5, the limit becomes 6, and closing
                // them leaves exactly three usable numbers.
                close(fd);
             }
             setrlimit(RLIMIT_NOFILE, &limit);
             asio::io_context service;
             _exit(UsesEpoll(service) == c.epoll ? 0 : 1);
          },
          testing::ExitedWithCode(0), "");
   }
}

class ReactorBackendTest : public testing::TestWithParam<bool> {
protected:
   // The service of the test's back end.
   void SetUp() override {
      if (ForcePoll()) {
         asio::make_service<dynamic_poll_reactor>(service, dynamic_poll_reactor::poll_backend);
      }
      // Without this check, a run named for one back end could silently test the other.
      ASSERT_EQ(!ForcePoll(), UsesEpoll(service));
   }
   bool ForcePoll() const { return GetParam(); }

   asio::io_context service;
};

INSTANTIATE_TEST_SUITE_P(Backends, ReactorBackendTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                            return info.param ? std::string("Poll") : std::string("Epoll");
                         });

// 256 KiB through a loopback TCP connection and back, with the service run
// by two threads.
TEST_P(ReactorBackendTest, LoopbackEcho) {
   tcp::acceptor acceptor(service, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
   tcp::socket server(service);
   tcp::socket client(service);
   std::vector<char> sent(256 * 1024);
   for (size_t i = 0; i < sent.size(); i++) {
      // The products alone repeat every 256 bytes; the quotient shifts them, so that lost or
      // swapped blocks show. Byte 0 is 0, byte 256 is 1792 + 1, stored as 1, and byte 16384, one
      // full echo buffer on, is stored as 65.
      sent[i] = static_cast<char>(i * 7 + i / 251);
   }
   std::vector<char> received(sent.size());
   std::vector<char> echoBuffer(16 * 1024);
   error_code serverEnd;

   // Read and write take turns, because both use echoBuffer: the next read starts only when the
   // write has finished. The handlers refer to this function and the buffers, which must stay
   // alive until both threads have left run. At 16 KiB per read, the data needs at least 16
   // rounds.
   std::function<void()> echo = [&] {
      server.async_read_some(asio::buffer(echoBuffer), [&](const error_code& error, size_t n) {
         // The client's shutdown arrives here as eof. No new operation is started, so the service
         // runs out of work and run returns.
         if (error) {
            serverEnd = error;
            return;
         }
         asio::async_write(server, asio::buffer(echoBuffer.data(), n),
                           [&](const error_code& writeError, size_t) {
                              if (!writeError) echo();
                           });
      });
   };
   acceptor.async_accept(server, [&](const error_code& error) {
      ASSERT_FALSE(error);
      echo();
   });
   client.async_connect(acceptor.local_endpoint(), [&](const error_code& error) {
      ASSERT_FALSE(error);
      // Writing and reading must overlap: the server does not read while its own write is blocked,
      // so a client that read only after sending all 256 KiB could stall with the socket buffers
      // full.
      asio::async_write(client, asio::buffer(sent), [](const error_code&, size_t) {});
      asio::async_read(client, asio::buffer(received), [&](const error_code& readError, size_t) {
         EXPECT_FALSE(readError);
         client.shutdown(tcp::socket::shutdown_send);
      });
   });
   std::thread helper([&] { service.run(); });
   service.run();
   helper.join();
   EXPECT_TRUE(sent == received);
   EXPECT_EQ(asio::error::eof, serverEnd);
}

TEST_P(ReactorBackendTest, TimersFireByExpiryAndCancelCountsTheirWaits) {
   std::vector<int> order;
   asio::steady_timer slow(service, std::chrono::milliseconds(50));
   asio::steady_timer fast(service, std::chrono::milliseconds(10));
   // deadline_timer has other time traits than steady_timer, so its waits sit in a second timer
   // queue of the reactor. It is started last, already 5 ms overdue, and still has to fire first.
   asio::deadline_timer overdue(service, boost::posix_time::milliseconds(-5));
   slow.async_wait([&](const error_code&) { order.push_back(50); });
   fast.async_wait([&](const error_code&) { order.push_back(10); });
   overdue.async_wait([&](const error_code&) { order.push_back(0); });

   asio::steady_timer cancelled(service, std::chrono::hours(1));
   std::vector<error_code> aborted;
   for (int i = 0; i < 3; i++) {
      cancelled.async_wait([&](const error_code& error) { aborted.push_back(error); });
   }
   // cancel takes the waits out of the timer queue and returns their number, but their handlers
   // run later, inside run. The second call thus finds nothing left and returns 0.
   EXPECT_EQ(3u, cancelled.cancel());
   EXPECT_EQ(0u, cancelled.cancel());
   service.run();
   EXPECT_EQ((std::vector<int>{0, 10, 50}), order);
   ASSERT_EQ(3u, aborted.size());
   for (const error_code& error : aborted) {
      EXPECT_EQ(asio::error::operation_aborted, error);
   }
}

// Two reads on one descriptor complete one per arrival, in order; a cancel
// aborts what is pending and posts nothing when nothing is; a hang-up ends a
// pending read.
TEST_P(ReactorBackendTest, PendingOperationsOfADescriptor) {
   asio::local::stream_protocol::socket a(service);
   asio::local::stream_protocol::socket b(service);
   asio::local::connect_pair(a, b);
   char first = 0;
   char second = 0;
   int done = 0;
   a.async_read_some(asio::buffer(&first, 1), [&](const error_code&, size_t) { done |= 1; });
   a.async_read_some(asio::buffer(&second, 1), [&](const error_code&, size_t) { done |= 2; });
   asio::write(b, asio::buffer("p", 1));
   // run_one waits for one handler and returns. Each read sets its own bit, so done being 1 shows
   // that one byte did not complete the second read too.
   EXPECT_EQ(1u, service.run_one());
   EXPECT_EQ(1, done);
   EXPECT_EQ('p', first);
   asio::write(b, asio::buffer("q", 1));
   EXPECT_EQ(1u, service.run_one());
   EXPECT_EQ(3, done);
   EXPECT_EQ('q', second);

   error_code cancelledWith;
   a.async_read_some(asio::buffer(&first, 1),
                     [&](const error_code& error, size_t) { cancelledWith = error; });
   a.cancel();
   // The service stopped when its last handler left it without work, and new work does not start
   // it again; without restart, poll would return 0 at once.
   service.restart();
   EXPECT_EQ(1u, service.poll());
   EXPECT_EQ(asio::error::operation_aborted, cancelledWith);
   a.cancel();
   service.restart();
   EXPECT_EQ(0u, service.poll());

   error_code hungUp;
   a.async_read_some(asio::buffer(&first, 1),
                     [&](const error_code& error, size_t) { hungUp = error; });
   b.close();
   service.restart();
   EXPECT_EQ(1u, service.run_one());
   EXPECT_EQ(asio::error::eof, hungUp);
}

// The reactor's shutdown destroys pending handlers without running them;
// later operations complete at once without being performed.
TEST_P(ReactorBackendTest, ShutdownDestroysPendingHandlersUnrun) {
   asio::local::stream_protocol::socket a(service);
   asio::local::stream_protocol::socket b(service);
   asio::local::connect_pair(a, b);
   // Each handler holds a copy, so the count is 3 with both pending and falls to 1 only when both
   // handlers have been destroyed.
   auto sentinel = std::make_shared<int>(0);
   bool ran = false;
   char byte = 0;
   a.async_read_some(asio::buffer(&byte, 1),
                     [sentinel, &ran](const error_code&, size_t) { ran = true; });
   asio::steady_timer timer(service, std::chrono::hours(1));
   timer.async_wait([sentinel, &ran](const error_code&) { ran = true; });
   EXPECT_EQ(3, sentinel.use_count());
   // The context's destructor shuts its services down again, so the reactor's shutdown has to
   // stand being called twice.
   asio::use_service<dynamic_poll_reactor>(service).shutdown();
   EXPECT_EQ(1, sentinel.use_count());
   size_t later = 99;
   a.async_read_some(asio::buffer(&byte, 1), [&](const error_code&, size_t n) { later = n; });
   EXPECT_EQ(1u, service.poll());
   EXPECT_EQ(0u, later);
   EXPECT_FALSE(ran);
}

// An operation that counts how it ended. The library's operations have no virtual functions;
// Perform and Complete are reached through the pointers given to the base constructor. Instances
// must come from new, since Complete deletes them.
struct InternalOp : asio::detail::reactor_op {
   InternalOp(std::atomic<int>* completed, std::atomic<int>* destroyed)
       : reactor_op(error_code(), &Perform, &Complete),
         completed(completed),
         destroyed(destroyed) {}
   static status Perform(reactor_op*) { return not_done; }
   // A null owner destroys the operation without completing it.
   static void Complete(void* owner, asio::detail::operation* base, const error_code&, size_t) {
      InternalOp* op = static_cast<InternalOp*>(base);
      (owner != nullptr ? *op->completed : *op->destroyed)++;
      delete op;
   }
   std::atomic<int>* completed;
   std::atomic<int>* destroyed;
};

TEST_P(ReactorBackendTest, DeregisteringAnInternalDescriptorDestroysItsOperation) {
   dynamic_poll_reactor& reactor = asio::use_service<dynamic_poll_reactor>(service);
   int fds[2];
   ASSERT_EQ(0, pipe2(fds, O_CLOEXEC | O_NONBLOCK));
   std::atomic<int> completed{0};
   std::atomic<int> destroyed{0};
   // Registration fills this in through the reference; the same value must go to the two calls
   // that undo it.
   dynamic_poll_reactor::per_descriptor_data data = nullptr;
   EXPECT_EQ(0, reactor.register_internal_descriptor(dynamic_poll_reactor::read_op, fds[0], data,
                                                     new InternalOp(&completed, &destroyed)));
   // Deregistering comes before cleanup, which gives up the descriptor's state, and both come
   // before the close, as epoll needs an open descriptor to remove it by number.
   reactor.deregister_internal_descriptor(fds[0], data);
   reactor.cleanup_descriptor_data(data);
   EXPECT_EQ(1, destroyed.load());
   EXPECT_EQ(0, completed.load());
   EXPECT_EQ(0u, service.poll());
   close(fds[0]);
   close(fds[1]);
}

// The pool's own I/O service runs the reactor that its configuration asks
// for: a socket echo whose completions come back as pool work, and timers.
class PoolReactorTest : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Backends, PoolReactorTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                            return info.param ? std::string("Poll") : std::string("Epoll");
                         });

TEST_P(PoolReactorTest, EchoAndTimersThroughThePool) {
   // Declared first, the pool scope is destroyed after the sockets, which use the pool's I/O
   // service.
   PoolScope pool({{"forcePollReactor", GetParam() ? "true" : "false"}});
   asio::io_context& service = pool->GetIoService();
   EXPECT_EQ(!GetParam(), UsesEpoll(service));

   std::atomic<bool> fired{false};
   Ref<ScheduledItem> item;
   pool->ScheduleWork([&](ScheduledItem*) { fired = true; }, 5000, item);

   tcp::acceptor acceptor(service, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
   tcp::socket server(service);
   tcp::socket client(service);
   char serverBuffer[64];
   char reply[5] = {};
   std::atomic<bool> done{false};
   // Three handlers add to this: the accept, the server's read and the client's final read. The
   // connect handler does not, hence the 3 at the end.
   std::atomic<int> onPool{0};
   using Binder = ThreadPoolWorkBinder;
   acceptor.async_accept(
       server, Binder::Bind1(ThreadPoolAsio::kIoGroup, [&](const error_code&) {
          onPool += GetThreadPool() == pool.Get();
          server.async_read_some(
              asio::buffer(serverBuffer),
              Binder::Bind2(ThreadPoolAsio::kIoGroup, [&](const error_code&, size_t n) {
                 onPool += GetThreadPool() == pool.Get();
                 asio::write(server, asio::buffer(serverBuffer, n));
              }));
       }));
   client.async_connect(
       acceptor.local_endpoint(), Binder::Bind1(ThreadPoolAsio::kIoGroup, [&](const error_code&) {
          asio::write(client, asio::buffer("hello", 5));
          asio::async_read(client, asio::buffer(reply),
                           Binder::Bind2(ThreadPoolAsio::kIoGroup, [&](const error_code&, size_t) {
                              onPool += GetThreadPool() == pool.Get();
                              // Set last: the accept and server-read handlers have counted before
                              // the echo is written, so a test thread that sees done also sees the
                              // final count and the reply.
                              done = true;
                           }));
       }));
   ASSERT_TRUE(WaitFor([&] { return done.load() && fired.load(); }));
   EXPECT_EQ(std::string("hello"), std::string(reply, 5));
   EXPECT_EQ(3, onPool.load());
}

}  // namespace
}  // namespace Fundix::System
