// Bulk transfer and 64-byte round trips over loopback TCP: the system
// factory's client sockets (generic stream over a socket I/O object, every
// completion through the stream base and the pool's work handling) against
// raw Boost.Asio tcp::sockets on the same I/O service, with the same
// asynchronous calls. The peer is a plain thread with blocking sockets: a
// sink for the bulk runs, an echo for the round trips. The ratios printed at
// the end compare throughputs (goal: at least 0.9 for bulk, 0.7 for round
// trips).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/recordingReporter.h"
#include "fundix/asio/threadPoolAsio.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/tcpSocket.h"
#include "fundix/system/threadPool.h"

namespace {

// Both the size of one bulk write and of the buffer each peer thread reads into, 262,144 bytes.
constexpr size_t kBulkChunk = 256 * 1024;
constexpr size_t kMessage = 64;

// A loopback listener whose connections each get a thread that echoes or
// swallows what comes.
class PlainPeer {
public:
   // The address leaves the port at 0, so bind picks a free one and getsockname then tells which.
   // Listening starts before the constructor returns, so a client may connect at once, even before
   // the accept thread runs. The detached threads keep using this object, which must outlive the
   // connections.
   explicit PlainPeer(bool echo) : _echo(echo) {
      _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
      listen(_listener, 16);
      getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
      _port = ntohs(address.sin_port);
      std::thread([this] { AcceptLoop(); }).detach();
   }
   int Port() const { return _port; }

private:
   void AcceptLoop() {
      for (;;) {
         int connection = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
         if (connection < 0) {
            return;
         }
         int one = 1;
         // Echoes are small writes; without this, Nagle's algorithm could hold one back while
         // earlier data is unacknowledged, and the round trips would measure that delay.
         setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
         std::thread([this, connection] { Serve(connection); }).detach();
      }
   }
   // Runs on the connection's own thread with its own buffer, until the client closes (read gives
   // 0) or the read fails.
   void Serve(int connection) {
      std::vector<char> buffer(kBulkChunk);
      for (;;) {
         ssize_t got = read(connection, buffer.data(), buffer.size());
         if (got <= 0) {
            break;
         }
         // For the sink _echo is false, so the body never runs and the bytes are dropped. For the
         // echo, write may take only part of the data, and the loop goes on from sent.
         for (ssize_t sent = 0; _echo && sent < got;) {
            ssize_t n = write(connection, buffer.data() + sent, static_cast<size_t>(got - sent));
            if (n <= 0) {
               break;
            }
            sent += n;
         }
      }
      close(connection);
   }

   bool _echo;
   int _listener = -1;
   int _port = 0;
};

PlainPeer* sink = nullptr;
PlainPeer* echo = nullptr;
// Borrowed from the thread pool; main sets it before any benchmark runs, and AsioSocket needs it.
boost::asio::io_context* service = nullptr;

// Waits by yielding instead of blocking, so no wake-up of a sleeping thread is added to the
// measured time. The acquire load pairs with the release store in the completions: whatever a
// completion wrote before setting the flag is visible here. The flag is cleared for the next
// iteration, which is why a new operation may start only after this returns.
void WaitFlag(std::atomic<bool>& flag) {
   while (!flag.load(std::memory_order_acquire)) {
      std::this_thread::yield();
   }
   flag.store(false, std::memory_order_relaxed);
}

Fundix::Ref<Fundix::System::TCPClientSocket> FundixSocket(int port) {
   Fundix::Ref<Fundix::System::TCPClientSocket> socket;
   Fundix::System::GetSystemFactory()->CreateTCPClientSocket(socket);
   socket->Connect("127.0.0.1", port);
   return socket;
}

boost::asio::ip::tcp::socket AsioSocket(int port) {
   boost::asio::ip::tcp::socket socket(*service);
   socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                                 static_cast<unsigned short>(port)));
   socket.set_option(boost::asio::ip::tcp::no_delay(true));
   return socket;
}

// One write is in flight at a time. The data and the flag are locals used by the pending
// operation, and waiting for its completion before going on keeps them valid.
void BM_FundixBulk(benchmark::State& state) {
   auto socket = FundixSocket(sink->Port());
   std::vector<char> data(kBulkChunk, 'x');
   std::atomic<bool> done{false};
   for (auto _ : state) {
      socket->AsyncWrite(data.data(), static_cast<int32_t>(data.size()),
                         [&done](Fundix::System::Stream*, Fundix::Exception*) {
                            done.store(true, std::memory_order_release);
                         });
      WaitFlag(done);
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkChunk));
   socket->Close();
}
BENCHMARK(BM_FundixBulk)->UseRealTime()->Repetitions(5);

void BM_AsioBulk(benchmark::State& state) {
   auto socket = AsioSocket(sink->Port());
   std::vector<char> data(kBulkChunk, 'x');
   std::atomic<bool> done{false};
   for (auto _ : state) {
      // async_write, unlike async_write_some, repeats partial writes itself and completes once the
      // whole chunk is written or an error occurs. Completion means that the kernel has taken the
      // bytes, not that the sink has read them.
      boost::asio::async_write(socket, boost::asio::buffer(data),
                               [&done](const boost::system::error_code&, std::size_t) {
                                  done.store(true, std::memory_order_release);
                               });
      WaitFlag(done);
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkChunk));
}
BENCHMARK(BM_AsioBulk)->UseRealTime()->Repetitions(5);

void BM_FundixPingPong(benchmark::State& state) {
   auto socket = FundixSocket(echo->Port());
   char out[kMessage] = {};
   char in[kMessage];
   std::atomic<bool> written{false};
   std::atomic<bool> read{false};
   // Set to 0 before a read starts and then changed only by the read completions; the read flag
   // hands it back to this thread.
   size_t got = 0;
   // TCP may deliver the echo in pieces, so the completion starts another read for the rest. If 40
   // bytes come first, got is 40 and the next read asks for 24 at in + 40; when they arrive, got
   // is 64 and the flag is set. A completion with no bytes also sets the flag, so the benchmark
   // thread does not wait forever. The callback names itself, so it needs a declared type, not
   // auto, and must outlive the read.
   Fundix::System::Stream::ReadCompletion onRead = [&](Fundix::System::Stream* s,
                                                        Fundix::Exception*, int32_t bytes) {
      got += static_cast<size_t>(bytes);
      if (got < kMessage && bytes > 0) {
         s->AsyncRead(in + got, static_cast<int32_t>(kMessage - got), onRead);
         return;
      }
      read.store(true, std::memory_order_release);
   };
   for (auto _ : state) {
      got = 0;
      // The read is started before the write, so it is already pending when the echo arrives.
      socket->AsyncRead(in, kMessage, onRead);
      socket->AsyncWrite(out, kMessage, [&written](Fundix::System::Stream*, Fundix::Exception*) {
         written.store(true, std::memory_order_release);
      });
      // Both completions must have run before the next round: it reuses the two buffers, the flags
      // and got. They may finish in either order, as each has its own flag.
      WaitFlag(written);
      WaitFlag(read);
   }
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
   socket->Close();
}
BENCHMARK(BM_FundixPingPong)->UseRealTime()->Repetitions(5);

void BM_AsioPingPong(benchmark::State& state) {
   auto socket = AsioSocket(echo->Port());
   char out[kMessage] = {};
   char in[kMessage];
   std::atomic<bool> written{false};
   std::atomic<bool> read{false};
   size_t got = 0;
   // Collects the echo piece by piece through async_read_some, the same way as the factory
   // socket's callback, so both sides do the same work per round trip. It captures itself by
   // reference, hence the std::function that lives as long as the benchmark.
   std::function<void(const boost::system::error_code&, std::size_t)> onRead =
       [&](const boost::system::error_code& error, std::size_t bytes) {
          got += bytes;
          if (got < kMessage && !error) {
             socket.async_read_some(boost::asio::buffer(in + got, kMessage - got), onRead);
             return;
          }
          read.store(true, std::memory_order_release);
       };
   for (auto _ : state) {
      got = 0;
      socket.async_read_some(boost::asio::buffer(in, kMessage), onRead);
      boost::asio::async_write(socket, boost::asio::buffer(out),
                               [&written](const boost::system::error_code&, std::size_t) {
                                  written.store(true, std::memory_order_release);
                               });
      WaitFlag(written);
      WaitFlag(read);
   }
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_AsioPingPong)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitBenchmarks(argc, argv)) {
      return 1;
   }
   Fundix::Ref<Fundix::System::ThreadPool> pool;
   Fundix::System::GetSystemFactory()->CreateThreadPool(nullptr, pool);
   // Enlisting must also come before GetCurrentPool() below, which looks up the pool of the
   // calling thread.
   pool->EnlistThread();  // the sockets resolve on this thread's pool
   service = &Fundix::System::ThreadPoolAsio::GetCurrentPool()->GetIoService();
   // Both peers are listening once constructed, and they stay in scope for the whole run, as the
   // global pointers refer to these locals.
   PlainPeer sinkPeer(false);
   PlainPeer echoPeer(true);
   sink = &sinkPeer;
   echo = &echoPeer;

   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);

   // Equal amounts of work per iteration: the time ratio is the inverse of
   // the throughput ratio.
   struct Pair {
      const char* what;
      const char* fundix;
      const char* asio;
      double goal;
   };
   for (const Pair& pair : {Pair{"bulk MB/s", "BM_FundixBulk", "BM_AsioBulk", 0.9},
                            Pair{"64-byte round trips/s", "BM_FundixPingPong",
                                 "BM_AsioPingPong", 0.7}}) {
      // The suffix reflects Repetitions(5) and UseRealTime() in the registrations and must change
      // with them. A pair without two positive medians is skipped.
      double fundix = reporter.MedianReal(std::string(pair.fundix) + "/repeats:5/real_time");
      double asio = reporter.MedianReal(std::string(pair.asio) + "/repeats:5/real_time");
      if (fundix <= 0 || asio <= 0) {
         continue;
      }
      // With 100 us per iteration for the factory socket and 90 us for the raw one, this prints
      // 0.90: the factory socket reaches 90% of the raw throughput.
      std::printf("%s, factory socket / raw Boost.Asio socket = %.2f (goal >= %.1f)\n", pair.what,
                  asio / fundix, pair.goal);
   }
   // The thread leaves the pool before the pool is shut down. The I/O service belongs to the pool,
   // so service must not be used from here on.
   pool->DelistThread();
   pool->Shutdown();
   pool->WaitForShutdown(10000000);
   return 0;
}
