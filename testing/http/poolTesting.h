// Helpers of the connection pool's tests: an echo read the way the user
// agent reads (through completions: a reused connection may still have its
// probe read out), many requests at once, and a count of a peer's accepts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/asio/socketTesting.h"
#include "fundix/http/httpClientPool.h"
#include "fundix/main/scoreboard.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "testing/http/connPeer.h"

namespace TrevaloTesting {

// Writes text and collects its echo through read completions.
inline std::string EchoThrough(Fundix::System::Stream* stream, const std::string& text) {
   stream->Write(text.data(), static_cast<int32_t>(text.size()));
   std::string got;
   while (got.size() < text.size()) {
      char buffer[256];
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
      int32_t bytes = 0;
      stream->AsyncRead(buffer, sizeof buffer,
                        Fundix::System::Stream::ReadCompletion(
                            [&](Fundix::System::Stream*, Fundix::Exception* error, int32_t n) {
                               std::lock_guard<std::mutex> lock(mutex);
                               bytes = error != nullptr ? -1 : n;
                               finished = true;
                               done.notify_all();
                            }));
      std::unique_lock<std::mutex> lock(mutex);
      if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }) || bytes <= 0) {
         break;
      }
      got.append(buffer, static_cast<size_t>(bytes));
   }
   return got;
}

// Asks the pool for count connections at once, round robin over specs, and
// waits for every completion; the number that brought a connection.
inline int ConnectAll(Fundix::Http::HttpConnectionPool* pool,
                      const std::vector<Fundix::Ref<Fundix::Http::ConnectionSpec>>& specs,
                      int count) {
   std::mutex mutex;
   int up = 0;
   int done = 0;
   std::vector<Fundix::Ref<Fundix::Http::PendingRequestItem>> pending(count);
   for (int i = 0; i < count; i++) {
      pool->GetConnection(
          specs[i % specs.size()].Get(),
          [&](Fundix::System::Stream* stream, Fundix::Exception*) {
             std::lock_guard<std::mutex> lock(mutex);
             up += stream != nullptr ? 1 : 0;
             done++;
          },
          pending[i]);
   }
   WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return done == count;
   });
   std::lock_guard<std::mutex> lock(mutex);
   return up;
}

// Connects past the pool and waits for the peer's accept of it: true when
// that accept is the number-th, so the pool made exactly number - 1.
inline bool NextAcceptIs(ConnPeer& peer, int number) {
   Fundix::Ref<Fundix::System::TCPClientSocket> marker = ConnectedSocket(peer.Port());
   return peer.WaitFor("ACCEPT " + std::to_string(number) + "\n") &&
          !peer.Saw("ACCEPT " + std::to_string(number + 1) + "\n");
}

// A pool statistic by its full key ("/HttpClientConnectionPool/Other/Hits",
// ...); -1 when the pool has no such counter.
inline int64_t PoolStat(Fundix::Http::HttpConnectionPool* pool, const std::string& key) {
   Fundix::PerfCounter::LwStatsBuilderImpl builder;
   pool->CollectStats(builder);
   int64_t total = 0;
   return builder.GetTotal(key.c_str(), total) ? total : -1;
}

// Live objects of the classes whose demangled name holds part.
inline int64_t LiveObjects(const std::string& part) {
   Fundix::PerfCounter::LwStatsBuilderImpl builder;
   Fundix::GetObjectTypeScoreboard()->CollectStats(builder);
   int64_t live = 0;
   for (const auto& [key, accumulator] : builder.GetAccumulators()) {
      if (key.find(part) != std::string::npos && key.size() > 6 &&
          key.compare(key.size() - 6, 6, "/Count") == 0) {
         int64_t total = 0;
         builder.GetTotal(key.c_str(), total);
         live += total;
      }
   }
   return live;
}

}  // namespace TrevaloTesting
