// Queue-and-complete throughput of tiny work items on the POSIX pool
// (default limits, label rule, statistics scope per item) against a plain
// boost::asio::thread_pool with as many threads as the pool keeps alive,
// with one and with four producers. Each iteration queues a batch and waits
// until every item of it has run; the ratio printed at the end compares the
// peer's time per item with the pool's (above 1: the pool is faster).
//
// Then 64-byte round trips over a socket pair, driven by completions
// (write, then read until the echo is back, then the next write): through a
// GenericStreamPosix on the POSIX pool against the asynchronous family's
// descriptor stream (a GenericStream) on its pool. The family is chosen
// once per process, so each runs in a child process of its own
// ("--pingpong=posix" or "--pingpong=asio"), which prints its time per
// round trip.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/poolBatches.h"
#include "bench/recordingReporter.h"
#include "fundix/asio/fdStream.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/posix/genericSocket.h"
#include "fundix/system/processExit.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "fundix/posix/threadPool.h"
#include "fundix/system/systemFactory.h"

namespace {

constexpr int kThreads = 4;  // the pool's keep-alive count: 2 task + 2 I/O

Fundix::System::ThreadPool* posixPool = nullptr;
boost::asio::thread_pool* asioPool = nullptr;

void BM_PosixPool(benchmark::State& state) {
   TrevaloBench::RunPoolBatches(state, [](auto item) { posixPool->QueueWork(item); });
}
// Repeated: the machine is shared and one run of a wake-up-bound benchmark
// says little.
BENCHMARK(BM_PosixPool)->UseRealTime()->Repetitions(5)->Threads(1)->Threads(4);

void BM_AsioThreadPool(benchmark::State& state) {
   TrevaloBench::RunPoolBatches(state, [](auto item) { boost::asio::post(*asioPool, item); });
}
BENCHMARK(BM_AsioThreadPool)->UseRealTime()->Repetitions(5)->Threads(1)->Threads(4);

constexpr int kRoundTrips = 20000;
constexpr int32_t kMessage = 64;

// One side of the ping-pong, driven by its stream's completions.
class PingPong {
public:
   explicit PingPong(Fundix::System::Stream* stream) : _stream(stream) {
      std::memset(_out, 'p', sizeof _out);
   }

   // Runs the round trips; the time per round trip in nanoseconds.
   double Run() {
      auto start = std::chrono::steady_clock::now();
      Send();
      std::unique_lock<std::mutex> lock(_mutex);
      _changed.wait(lock, [this] { return _done; });
      auto elapsed = std::chrono::steady_clock::now() - start;
      return std::chrono::duration<double, std::nano>(elapsed).count() / kRoundTrips;
   }

private:
   void Send() {
      _stream->AsyncWrite(_out, kMessage,
                          Fundix::System::Stream::WriteCompletion(
                             [this](Fundix::System::Stream*, Fundix::Exception* e) {
                                if (e != nullptr) Fail(e);
                                else Receive(0);
                             }));
   }
   void Receive(int32_t got) {
      _stream->AsyncRead(_in + got, kMessage - got,
                         Fundix::System::Stream::ReadCompletion(
                            [this, got](Fundix::System::Stream*, Fundix::Exception* e, int32_t n) {
                               if (e != nullptr || n == 0) return Fail(e);
                               if (got + n < kMessage) return Receive(got + n);
                               if (++_trips == kRoundTrips) return Finish();
                               Send();
                            }));
   }
   void Fail(Fundix::Exception* e) {
      std::fprintf(stderr, "ping-pong failed: %s\n", e != nullptr ? e->what() : "end of stream");
      Finish();
   }
   void Finish() {
      std::lock_guard<std::mutex> lock(_mutex);
      _done = true;
      _changed.notify_all();
   }

   Fundix::System::Stream* _stream;
   char _out[kMessage];
   char _in[kMessage];
   int _trips = 0;
   std::mutex _mutex;
   std::condition_variable _changed;
   bool _done = false;
};

// The child of one family: an application on that family, a socket pair
// with an echoing thread on the far end, and the round trips.
int RunPingPong(const std::string& family) {
   Fundix::Ref<Fundix::Service::Config> config;
   Fundix::Service::CreateScratchConfig(config);
   Fundix::Ref<Fundix::Service::Config::View> root;
   config->GetRootView(root);
   root->Set("log/outputToConsole", false);
   root->Set("log/outputToFiles", false);
   root->Set("fundix/sysCommand/enable", false);
   root->Set("fundix/alertOnMissingQuickExit", false);
   root->Set("fundix/threadPool/useAsio", family == "asio");
   Fundix::Service::InitAppFromConfig(config.Get());

   int fds[2];
   socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
   std::thread echo([peer = fds[1]] {
      char buffer[4096];
      for (;;) {
         ssize_t got = read(peer, buffer, sizeof buffer);
         if (got <= 0 || write(peer, buffer, static_cast<size_t>(got)) != got) break;
      }
   });
   echo.detach();
   Fundix::Ref<Fundix::System::Stream> stream;
   if (family == "asio") {
      stream = new Fundix::System::FdStreamAsio(fds[0]);
   } else {
      Fundix::Ref<Fundix::System::GenericStreamPosix> posix(new Fundix::System::GenericStreamPosix());
      posix->AttachFd(fds[0]);
      stream = posix;
   }
   PingPong pingPong(stream.Get());
   double nanos = pingPong.Run();
   std::printf("%.1f\n", nanos);
   std::fflush(stdout);
   stream->Close();
   Fundix::System::ExitProcess(0);
}

// The time per round trip that a child of the family printed; 0 on failure.
double PingPongChild(const char* self, const std::string& family) {
   std::string command = std::string(self) + " --pingpong=" + family;
   FILE* child = popen(command.c_str(), "r");
   double nanos = 0;
   if (child == nullptr || std::fscanf(child, "%lf", &nanos) != 1) {
      nanos = 0;
   }
   if (child != nullptr) pclose(child);
   return nanos;
}

}  // namespace

int main(int argc, char** argv) {
   if (argc == 2 && std::strncmp(argv[1], "--pingpong=", 11) == 0) {
      return RunPingPong(argv[1] + 11);
   }
   if (!TrevaloBench::InitBenchmarks(argc, argv)) {
      return 1;
   }
   Fundix::Ref<Fundix::Service::Config> config;
   Fundix::Service::CreateScratchConfig(config);
   Fundix::Ref<Fundix::Service::Config::View> view;
   config->GetRootView(view);
   view->Set("useAsio", false);
   Fundix::Ref<Fundix::System::ThreadPool> pool;
   Fundix::System::GetSystemFactory()->CreateThreadPool(view.Get(), pool);
   posixPool = pool.Get();
   auto plain = std::make_unique<boost::asio::thread_pool>(kThreads);
   asioPool = plain.get();

   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);

   for (const char* threads : {"repeats:5/real_time/threads:1", "repeats:5/real_time/threads:4"}) {
      double posix = reporter.MedianReal(std::string("BM_PosixPool/") + threads);
      double asio = reporter.MedianReal(std::string("BM_AsioThreadPool/") + threads);
      if (posix <= 0 || asio <= 0) {
         continue;
      }
      std::printf(
         "tiny items, %s: items/s (median), POSIX pool / asio thread_pool = %.2f "
         "(%.1f ns / %.1f ns per item; goal >= 0.8)\n",
         threads, asio / posix, posix / TrevaloBench::kPoolBatch,
         asio / TrevaloBench::kPoolBatch);
   }

   // Workers start on demand (up to the sum of the maxima) when an item is
   // taken by the last idle one, so under load the pool runs more than 4.
   Fundix::PerfCounter::LwStatsBuilderImpl stats;
   pool->CollectStats(stats);
   int64_t running = 0;
   stats.GetTotal("/ThreadPool/Fundix/RunningThreads", running);
   std::printf("POSIX pool workers at the end: %lld (asio thread_pool: %d)\n",
               static_cast<long long>(running), kThreads);

   plain->join();
   pool->Shutdown();
   pool->WaitForShutdown(10000000);

   char self[4096] = {};
   if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
      std::snprintf(self, sizeof self, "%s", argv[0]);
   }
   double posix = PingPongChild(self, "posix");
   double asio = PingPongChild(self, "asio");
   if (posix > 0 && asio > 0) {
      std::printf(
         "64-byte round trips over a socket pair, %d each: round trips/s, GenericStreamPosix / "
         "asynchronous GenericStream = %.2f (%.0f ns / %.0f ns per round trip; goal >= 0.8)\n",
         kRoundTrips, asio / posix, posix, asio);
   } else {
      std::printf("ping-pong failed (posix %.1f ns, asio %.1f ns)\n", posix, asio);
   }
   return 0;
}
