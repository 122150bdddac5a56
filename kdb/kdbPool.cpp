// Handing out, making, aging, pruning and returning pooled connections.
#include <cmath>

#include "fundix/main/assert.h"
#include "fundix/system/clock.h"
#include "fundix/system/thread.h"
#include "kdb/kdb.h"
#include "kdb/kdbClock.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"

namespace JexKdb {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Trivia;
using Fundix::Service::Level::Verbose;

// Later entries move down one place after the erase, so a loop that drops entry i must look at i
// again instead of stepping on. _connectionsInUse is left alone, so the connection must be an idle
// one.
void Kdb::DropFromPool(size_t index) {
   Connection* connection = _pool[index];
   connection->Close();
   delete connection;
   _pool.erase(_pool.begin() + static_cast<std::ptrdiff_t>(index));
}

// Sweeps the pool under the lock before choosing: idle connections that are bad or too old go
// first, then the first good idle one is marked and counted. Null tells GetConnection to log in a
// new one.
Kdb::Connection* Kdb::FetchConnectionFromPool() {
   Fundix::System::Locker lock(this);
   int64_t nowMinutes = MonotonicMinutes();
   size_t i = 0;
   while (i < _pool.size()) {
      Connection* connection = _pool[i];
      if (connection->inUse) {
         ++i;
         continue;
      }
      bool good = connection->good;
      // A limit below 1 turns aging off. With a limit of 240, a connection 239 minutes old stays
      // and one 240 minutes old goes.
      if (good && (connectionRefreshMinutes < 1 ||
                   nowMinutes - connection->createdMinutes < connectionRefreshMinutes)) {
         ++i;
         continue;
      }
      DropFromPool(i);
      if (good) {
         Fundix::Service::Log1(KdbLogger(), Trivia,
                               "[Kdb::FetchConnectionFromPool] Removed an aging connection from "
                               "pool, pool size = %1",
                               static_cast<int64_t>(_pool.size()));
      } else {
         Fundix::Service::Log1(KdbLogger(), Verbose,
                               "[Kdb::FetchConnectionFromPool] Removed a bad connection from pool, "
                               "pool size = %1",
                               static_cast<int64_t>(_pool.size()));
      }
   }
   int64_t size = static_cast<int64_t>(_pool.size());
   Fundix::Service::Log2(KdbLogger(), Trivia,
                         "[Kdb::FetchConnectionFromPool] %1 out of %2 connections are available",
                         size - _connectionsInUse, size);
   if (_connectionsInUse >= size) {
      return nullptr;
   }
   for (Connection* connection : _pool) {
      if (connection->good && !connection->inUse) {
         connection->inUse = true;
         connection->lastUsedMs = MonotonicMs();
         ++_connectionsInUse;
         // The connection is marked in use first, so pruning cannot delete it. Pruning may erase
         // from _pool, so the loop over it must not go on afterwards.
         PrunePool();
         return connection;
      }
   }
   return nullptr;
}

void Kdb::PrunePool() {
   FUNDIX_ASSERT(IsLocked());
   int64_t size = static_cast<int64_t>(_pool.size());
   int64_t idle = size - _connectionsInUse;
   if (GetMaxConnections() >= size || idle <= 0) {
      return;
   }
   // A tenth of the pool, rounded up, stays idle in reserve. With 24 connections, 4 in use and a
   // minimum of 5, the surplus is 20 - ceil(2.4) = 17, below the cap of 24 - 5 = 19, so 7 remain.
   int64_t surplus = idle - static_cast<int64_t>(std::ceil(static_cast<double>(size) * 0.1));
   if (size - _minConnections < surplus) {
      surplus = size - _minConnections;
   }
   if (surplus <= 0) {
      return;
   }
   Fundix::Service::Log1(KdbLogger(), Verbose,
                         "[Kdb::PrunePool] Removing %1 surplus connections from the pool", surplus);
   size_t i = 0;
   while (i < _pool.size() && surplus > 0 &&
          static_cast<int64_t>(_pool.size()) > _minConnections) {
      if (_pool[i]->inUse) {
         ++i;
         continue;
      }
      DropFromPool(i);
      Fundix::Service::Log1(KdbLogger(), Verbose,
                            "Removed a surplus connection from pool; pool size = %1",
                            static_cast<int64_t>(_pool.size()));
      --surplus;
   }
}

// Tries the pool, then alternates a login of its own with another look at the pool until one works
// or the downtime runs out. The maximum is not checked here: the pool may outgrow it until a later
// fetch prunes.
Kdb::Connection* Kdb::GetConnection() {
   if (_environment.IsNull()) {
      throw KdbError(KdbErrorCode::NotInitialized);
   }
   if (Connection* connection = FetchConnectionFromPool()) {
      return connection;
   }
   Fundix::Service::Log1(KdbLogger(), Verbose,
                         "[Kdb::GetConnection] All %1 existing connections are in use; allocating "
                         "a new connection.",
                         GetPoolSize());
   int64_t start = Fundix::System::GetMonotonicTimeMicros();
   int64_t attempts = 0;
   for (;;) {
      // A negative limit retries for ever; 0 gives up before the first login. Both clock readings
      // are cut to whole seconds, so a start at 5.9 s with a limit of 2 ends at 7.0 s.
      if (_maxDowntimeSeconds >= 0 &&
          Fundix::System::GetMonotonicTimeMicros() / 1000000 - start / 1000000 >=
             _maxDowntimeSeconds) {
         break;
      }
      Connection* fresh = nullptr;
      try {
         // The login runs before this function takes the lock, so a slow server does not hold up
         // other threads' fetches and releases.
         fresh = new Connection(this);
      } catch (const KdbODBCError& e) {
         Fundix::Service::Log2(KdbLogger(), Error,
                               "[Kdb::GetConnection] Failed to obtain connection: %1:%2",
                               e.GetSqlState(), e.GetNativeError());
      }
      if (fresh != nullptr) {
         Fundix::System::Locker lock(this);
         _connectionRetries += attempts;
         _pool.push_back(fresh);
         fresh->inUse = true;
         fresh->lastUsedMs = MonotonicMs();
         ++_connectionsInUse;
         return fresh;
      }
      Fundix::System::CurrentThread()->Sleep(static_cast<int64_t>(_retryIntervalMs) * 1000);
      if (Connection* connection = FetchConnectionFromPool()) {
         Fundix::Service::LogText(KdbLogger(), Verbose,
                                  "[Kdb::GetConnection] Found a recently freed connection");
         return connection;
      }
      // attempts is still 0 at the first failure, so that one is logged, then those at 16, 32 and
      // so on.
      if (attempts % 16 == 0) {
         Fundix::Service::LogText(KdbLogger(), Error,
                                  "[Kdb::GetConnection] Failed to obtain database connection. "
                                  "Retrying...");
      }
      ++attempts;
   }
   {
      Fundix::System::Locker lock(this);
      _connectionRetries += attempts;
   }
   Fundix::Service::Log1(KdbLogger(), Error,
                         "[Kdb::GetConnection] Failed to obtain database connection for the past "
                         "%1 seconds. Please ensure that the database server is up and is "
                         "accessible",
                         _maxDowntimeSeconds);
   throw KdbError(KdbErrorCode::ConnectionFailed, _databaseUser);
}

// Only the count changes; the connection stays in _pool for the next fetch. Count and size are
// copied together so that the log line shows a matching pair.
void Kdb::NotifyRelease() {
   int64_t size;
   int32_t inUse;
   if (IsLocked()) {
      inUse = --_connectionsInUse;
      size = static_cast<int64_t>(_pool.size());
   } else {
      Fundix::System::Locker lock(this);
      inUse = --_connectionsInUse;
      size = static_cast<int64_t>(_pool.size());
   }
   Fundix::Service::Log2(KdbLogger(), Trivia,
                         "[Kdb::NotifyRelease] %1 out of %2 connections are in use", inUse, size);
}

}  // namespace JexKdb
