/*
 * Keeps idle client connections for reuse and limits how many are open for one specification. A
 * request is queued under its specification; ServePendingRequests then gives it an idle connection
 * or, if the count allows, starts a connect. A returned connection goes to a waiting request first
 * and is parked otherwise, and a falling count queues another round of serving. The queues, idle
 * connections, counts and binding records are guarded by the pool's lock. Connections taken out
 * under it are collected in a list that outlives the lock, because their last release takes the
 * lock again.
 */
#include "fundix/http/httpClientPool.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "fundix/http/httpClientPoolInt.h"
#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "fundix/ssl/sslBindingInfo.h"
#include "fundix/system/clock.h"
#include "fundix/system/namedPipe.h"
#include "fundix/system/socketLayer.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/tcpSocket.h"

namespace Fundix::Http {

using System::Locker;

using Service::Level::Trivia;
using Service::Level::Verbose;

namespace {

constexpr int32_t kDefaultPoolSize = 20;
// Used when both the constructor argument and the configuration give 0.
constexpr int32_t kDefaultConnectionsPerServer = 20;
// 900 seconds, that is 15 minutes.
constexpr int64_t kDefaultIdleTimeoutMicros = 900000000;

std::atomic<uint32_t> gPoolSerial{0};
// Null until the first call of GetDefaultConnectionPool; once set, it is not replaced.
std::atomic<HttpConnectionPool*> gDefaultPool{nullptr};

// A key of the root configuration view; the default when there is no
// application or no such key.
template <class T>
T ReadSetting(const char* key, T value) {
   // Just NotInitializedException falls back to the value passed in; anything else thrown by the
   // lookup reaches the caller.
   try {
      Ref<Service::Config::View> root;
      Service::GetApp()->GetConfig()->GetRootView(root);
      root->Get(key, value);
   } catch (const NotInitializedException&) {
   }
   return value;
}

// Calls completion(stream, error) from the thread pool; the pool owns error.
void QueueCompletion(const HttpConnectionPool::ConnectionCompletion& completion,
                     System::Stream* stream, Exception* error) {
   // The queued call captures this reference, so the stream lives until the completion has run,
   // even if the caller lets go of it at once.
   Ref<System::Stream> held(stream);
   HttpConnectionPoolImpl::CompletionThreadPool()->QueueIoCompletion(
       error, 0, System::ThreadPool::IoCompletionFunctor([completion, held](Exception* e, int) {
          completion.Invoke(held.Get(), e);
       }));
}

}  // namespace

// Behind WaitForConnection: holds what the completion delivered.
class Waiter : public System::WaitableObjectImpl {
public:
   ~Waiter() override { delete _error; }

   // Delivers the result once: a second call would trip the asserts, which expect both fields to
   // be null still.
   void OnConnected(System::Stream* stream, Exception* error) {
      FUNDIX_ASSERT(stream != __null || error != __null);
      Locker lock(this);
      FUNDIX_ASSERT(_error == __null);
      FUNDIX_ASSERT(_stream == __null);
      _stream = stream;
      if (error != nullptr) {
         // The error belongs to whoever invokes the completion and may be gone when the waiting
         // thread wakes, so the waiter keeps a copy of its own and deletes it in its destructor.
         _error = error->Clone();
      }
      Signal();
   }

   Exception* _error = nullptr;
   Ref<System::Stream> _stream;
};

Ref<System::ThreadPool> HttpConnectionPoolImpl::CompletionThreadPool() {
   // On a thread-pool thread no application is needed; on other threads the application's pool is
   // used.
   if (System::IsThreadPoolThread()) {
      return System::GetThreadPool();
   }
   return Service::GetApp()->GetThreadPool();
}

bool HttpConnectionPoolImpl::CnxOrder::operator()(const Ref<Cnx>& a, const Ref<Cnx>& b) const {
   // Newest first, so a search meets the youngest connection first and the last element is the
   // oldest. The address decides between equal times; without it, two connections made in the same
   // microsecond would count as one.
   if (a->GetCreated() != b->GetCreated()) {
      return a->GetCreated() > b->GetCreated();
   }
   return a.Get() < b.Get();
}

HttpConnectionPoolImpl::HttpConnectionPoolImpl(int32_t maxPoolConnections, int64_t idleTimeout,
                                               int32_t maxOpenConnections)
    : _maxPoolConnections(maxPoolConnections),
      _maxOpenConnections(maxOpenConnections),
      _idleTimeout(idleTimeout) {
   // 0, the default, means that connections are not dropped for their age.
   _maxConnectionAge = ReadSetting<int64_t>("fundix/http/maxPooledConnectionAgeMicros", 0);
   // 0 asks for the configured limit, and for 20 if that is 0 too. A negative number is kept and
   // means no limit, as IncConnectionCount tests for at least 1.
   if (_maxOpenConnections == 0) {
      _maxOpenConnections =
          ReadSetting<int32_t>("fundix/http/defaultClientPoolConnectionsPerServer", 0);
      if (_maxOpenConnections == 0) {
         _maxOpenConnections = kDefaultConnectionsPerServer;
      }
   }
   char name[40];
   // The remainder keeps the serial at six digits, so the name takes 19 + 6 characters and the
   // NUL, 26 of the 40 bytes. After a million pools the names repeat.
   snprintf(name, sizeof name, "HttpConnectionPool-%06u", gPoolSerial.fetch_add(1) % 1000000);
   Service::GetDefaultLogger()->GetLogger(name, _log);
   Service::Log4(_log.Get(), Verbose,
                 "HttpConnectionPoolImpl created. maxPoolConnections = %1; idleTimeout = %2; "
                 "maxOpenConnections = %3; maxConnectionAge = %4",
                 _maxPoolConnections, static_cast<long long>(_idleTimeout.load()),
                 _maxOpenConnections, static_cast<long long>(_maxConnectionAge));
}

HttpConnectionPoolImpl::~HttpConnectionPoolImpl() {
   // Requests hold the pool, so none is normally queued here; any that is
   // gets its cancellation.
   for (auto& [spec, requests] : _pending) {
      for (auto& request : requests) {
         request->Fail(nullptr);
      }
      Service::Log1(_log.Get(), Verbose, "%1 Pending connections terminated",
                    static_cast<long long>(requests.size()));
      requests.clear();
   }
   _pending.clear();
   // Released at the end of this body, while the pool's members still exist.
   CnxList dropped;
   CloseIdleLocked(nullptr, dropped);
}

void CreateHttpConnectionPool(int32_t maxPoolConnections, int64_t idleTimeout,
                              int32_t maxOpenConnections, Ref<HttpConnectionPool>& out) {
   out = new HttpConnectionPoolImpl(maxPoolConnections, idleTimeout, maxOpenConnections);
}

HttpConnectionPool* GetDefaultConnectionPool() {
   // Acquire pairs with the exchange below, so a thread that sees the pointer also sees the
   // finished pool.
   HttpConnectionPool* pool = gDefaultPool.load(std::memory_order_acquire);
   if (pool != nullptr) {
      return pool;
   }
   Ref<HttpConnectionPool> made;
   CreateHttpConnectionPool(
       ReadSetting<int32_t>("fundix/http/defaultClientPoolSize", kDefaultPoolSize),
       kDefaultIdleTimeoutMicros, 0, made);
   HttpConnectionPool* expected = nullptr;
   // Two threads may both have made a pool. One exchange succeeds; the other thread finds the
   // winner in expected and returns it, while its own pool goes away with made.
   if (gDefaultPool.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel)) {
      made->IncRef();  // the global's reference, never released
      return made.Get();
   }
   return expected;
}

void HttpConnectionPoolImpl::WaitForConnection(ConnectionSpec* spec, Ref<System::Stream>& out) {
   Ref<Waiter> waiter(new Waiter);
   Ref<PendingRequestItem> pending;
   GetConnection(spec, ConnectionCompletion(waiter, &Waiter::OnConnected), pending);
   {
      Locker lock(waiter.Get());
      // The completion may have run before this lock was taken, and a wake-up alone proves
      // nothing, so the loop tests what was delivered.
      while (waiter->_error == nullptr && waiter->_stream.IsNull()) {
         waiter->Wait();
      }
      if (waiter->_error != nullptr) {
         waiter->_error->Throw();
      }
      // The swap leaves the caller's former stream in the waiter, which releases it after the lock
      // is gone.
      std::swap(out, waiter->_stream);
   }
}

void HttpConnectionPoolImpl::GetConnection(ConnectionSpec* spec,
                                           const ConnectionCompletion& completion,
                                           Ref<PendingRequestItem>& pending) {
   FUNDIX_ASSERT(spec != __null);
   Ref<PendingConnectionRequest> request;
   {
      // The request is queued even if an idle connection is at hand. As requests are taken from
      // the front of the list, a new one cannot overtake those already waiting for the same
      // specification.
      Locker lock(this);
      request = new PendingConnectionRequest(this, completion);
      _pending[Ref<ConnectionSpec>(spec)].push_back(request);
   }
   // Set before serving starts, because the completion may run on another thread before
   // ServePendingRequests returns.
   pending = request.Get();
   ServePendingRequests(spec);
}

// Serves at most one request per call: with an idle connection, else with a new connect, else the
// request stays queued. Callers therefore call it once for each new request or freed place.
void HttpConnectionPoolImpl::ServePendingRequests(ConnectionSpec* spec) {
   // Released after the lock: a pooled connection's last release takes it.
   CnxList dropped;
   Ref<PendingConnectionRequest> request;
   Completion completion;
   Ref<Cnx> cnx;
   System::ReleasableLocker lock(this);
   if (!HasPendingRequests(spec)) {
      return;
   }
   if (TakeIdleConnection(spec, cnx, dropped)) {
      // The request is taken off the queue after a connection has been claimed for it, so a failed
      // search leaves the queue as it was.
      PopPendingConnection(spec, completion, request);
      lock.Unlock();
      // The claimed connection is the request's alone: its watch ends, and
      // the completion goes out, without the pool lock.
      cnx->EndIdleWatch();
      QueueCompletion(completion, cnx.Get(), nullptr);
      return;
   }
   // At the limit the request stays queued until a connection is returned or DecConnectionCount
   // frees a place.
   if (!IncConnectionCount(spec)) {
      return;
   }
   PopPendingConnection(spec, completion, request);
   // Holds because the lock has not been let go since HasPendingRequests found the queue filled.
   FUNDIX_ASSERT(request);
   cnx = new Cnx(this, spec);
   // The connect's last step: the new stream becomes the pooled connection.
   // The connection is handed over (and released) exactly once.
   struct Target : public ObjectImpl {
      std::mutex mutex;
      Ref<HttpConnectionPoolImpl> pool;
      Ref<ConnectionSpec> spec;
      Completion completion;
      Ref<Cnx> cnx;
   };
   Ref<Target> target(new Target);
   target->pool = this;
   target->spec = spec;
   target->completion = completion;
   target->cnx = cnx;
   Completion connectComplete([target](System::Stream* stream, Exception* error) {
      Ref<Cnx> cnx;
      Completion completion;
      {
         // The swaps empty the target, so a second call finds no connection and returns. They also
         // end the target's hold on the connection, however long the functor itself is kept.
         std::lock_guard<std::mutex> lock(target->mutex);
         std::swap(cnx, target->cnx);
         std::swap(completion, target->completion);
      }
      if (cnx.IsNull()) {
         return;
      }
      HttpConnectionPoolImpl* pool = target->pool.Get();
      if (error != nullptr) {
         if (pool->_log->IsEnabled(Service::Level::Error)) {
            Service::Log3(pool->_log.Get(), Service::Level::Error,
                          "[ConnectComplete] Connect failed to %1; cnx: %2, error: %3",
                          target->spec, cnx, *error);
         }
         completion.Invoke(nullptr, error);
         return;
      }
      // Must come before RecordBindings, which asks the connection for the binding information of
      // its stream.
      cnx->SetInner(stream);
      try {
         pool->RecordBindings(target->spec.Get(), cnx.Get());
      } catch (const Exception& e) {
         // A failure here is reported like a failed connect, so the request still gets its answer.
         // The exception lives just for this call; a receiver that wants to keep it has to clone
         // it, as Waiter does.
         completion.Invoke(nullptr, const_cast<Exception*>(&e));
         return;
      }
      completion.Invoke(cnx.Get(), nullptr);
   });
   Ref<System::ScheduledItem> handle;
   try {
      StartConnect(spec, connectComplete, handle);
   } catch (const Exception& e) {
      // The caught exception ends with this block, so a clone goes to the queue. Queuing also
      // keeps the completion from running inside the caller's GetConnection.
      Exception* error = e.Clone();
      HttpConnectionPoolImpl::CompletionThreadPool()->QueueIoCompletion(
          error, 0, System::ThreadPool::IoCompletionFunctor([connectComplete](Exception* e, int) {
             connectComplete.Invoke(nullptr, e);
          }));
      return;
   }
   // Reached when the connect was started; a start that threw has no handle to give.
   request->SetConnect(handle.Get());
}

bool HttpConnectionPoolImpl::HasPendingRequests(ConnectionSpec* spec) {
   FUNDIX_ASSERT(IsLocked());
   auto it = _pending.find(spec);
   return it != _pending.end() && !it->second.empty();
}

bool HttpConnectionPoolImpl::TakeIdleConnectionNow(ConnectionSpec* spec,
                                                   Ref<System::Stream>& out) {
   FUNDIX_ASSERT(spec != __null);
   // Released after the lock: a pooled connection's last release takes it.
   CnxList dropped;
   Ref<Cnx> cnx;
   {
      Locker lock(this);
      // Refuses while others wait for the same specification, so this direct way does not jump the
      // queue. It neither waits nor connects, and a search that finds nothing is not counted as a
      // miss; a find still counts as a hit.
      if (HasPendingRequests(spec) || !TakeIdleConnection(spec, cnx, dropped, false)) {
         return false;
      }
   }
   cnx->EndIdleWatch();
   out = cnx.Get();
   return true;
}

bool HttpConnectionPoolImpl::TakeIdleConnection(ConnectionSpec* spec, Ref<Cnx>& out,
                                                CnxList& dropped, bool countMiss) {
   FUNDIX_ASSERT(IsLocked());
   int64_t cutoff = 0;
   // With an age of 5000000 and a clock at 60000000 the cutoff is 55000000: a connection made at
   // 54000000 is closed, one made at 55000000 stays. While the clock is below the age, the cutoff
   // is not positive and nothing is dropped.
   if (_maxConnectionAge >= 1) {
      cutoff = System::GetMonotonicTimeMicros() - _maxConnectionAge;
   }
   for (auto it = _cnxs.begin(); it != _cnxs.end();) {
      const Ref<Cnx>& cnx = *it;
      // Applies to connections of any specification that the walk passes. It stops at the first
      // match, so older ones behind that stay until a later walk.
      if (cutoff >= 1 && cnx->GetCreated() < cutoff) {
         cnx->Close();
         // Copied before the erase, since cnx is a reference to the element itself.
         dropped.push_back(cnx);
         it = _cnxs.erase(it);
         continue;
      }
      // Specifications are compared by address. A connection that refuses the claim is left in
      // place and the search goes on.
      if (cnx->GetSpec() == spec && cnx->Claim()) {
         out = cnx;
         _cnxs.erase(it);
         _hits++;
         return true;
      }
      ++it;
   }
   if (countMiss) {
      _misses++;
   }
   return false;
}

bool HttpConnectionPoolImpl::PopPendingConnection(ConnectionSpec* spec, Completion& completion,
                                                  Ref<PendingConnectionRequest>& request) {
   FUNDIX_ASSERT(IsLocked());
   auto it = _pending.find(spec);
   if (it == _pending.end() || it->second.empty()) {
      Service::Log1(_log.Get(), Trivia, "[PopPendingConnection] No pending connections to %1",
                    spec);
      return false;
   }
   // Takes a reference of its own before pop_front drops the list's.
   request = it->second.front();
   completion = request->GetCallback();
   it->second.pop_front();
   // Emptied lists are removed, so the map does not keep a key for a specification nobody waits
   // for.
   if (it->second.empty()) {
      _pending.erase(it);
   }
   Service::Log1(_log.Get(), Trivia, "[PopPendingConnection] Found pending connection to %1", spec);
   return true;
}

bool HttpConnectionPoolImpl::IncConnectionCount(ConnectionSpec* spec) {
   FUNDIX_ASSERT(IsLocked());
   auto it = _currentConnections.find(spec);
   if (it == _currentConnections.end()) {
      it = _currentConnections.emplace(Ref<ConnectionSpec>(spec), 0).first;
   }
   // With a limit of 2 the count goes from 0 to 1 to 2 and the third call is refused. A refused
   // entry has a count of at least 1, so no zero entry is left behind.
   if (_maxOpenConnections >= 1 && it->second >= _maxOpenConnections) {
      Service::Log2(_log.Get(), Verbose,
                    "[IncConnectionCount] Cannot increment number of connections to %1 as max "
                    "connections (%2) already in use",
                    spec, it->second);
      return false;
   }
   it->second++;
   Service::Log2(_log.Get(), Trivia,
                 "[IncConnectionCount] Number of connections to %1 incremented to %2", spec,
                 it->second);
   return true;
}

void HttpConnectionPoolImpl::DecConnectionCount(ConnectionSpec* spec) {
   FUNDIX_ASSERT(IsLocked());
   auto csIter = _currentConnections.find(spec);
   FUNDIX_ASSERT(csIter != _currentConnections.end());
   csIter->second--;
   Service::Log2(_log.Get(), Trivia,
                 "[DecConnectionCount] Number of connections to %1 decremented to %2", spec,
                 csIter->second);
   // The key's reference goes with the entry; the queued call keeps its own.
   Ref<ConnectionSpec> held(spec);
   if (csIter->second == 0) {
      _currentConnections.erase(csIter);
   }
   // Keeps the pool alive until the queued call has run.
   Ref<HttpConnectionPoolImpl> self(this);
   // Queued rather than called, because the caller holds the pool's lock here and serving takes it
   // itself. The freed place may let one waiting request connect.
   HttpConnectionPoolImpl::CompletionThreadPool()->QueueIoCompletion(
       nullptr, 0, System::ThreadPool::IoCompletionFunctor([self, held](Exception*, int) {
          self->ServePendingRequests(held.Get());
       }));
}

void HttpConnectionPoolImpl::ReturnConnection(System::Stream* stream) {
   if (stream == nullptr) {
      throw InvalidArgumentException("no connection to return");
   }
   Ref<Cnx> cnx(Narrow<Cnx>(stream));
   ConnectionSpec* spec = cnx->GetSpec();
   // Released after the lock, the pool's reference last.
   Ref<HttpConnectionPoolImpl> parkedReference;
   CnxList dropped;
   Ref<PendingConnectionRequest> request;
   Completion completion;
   bool handedOver;
   {
      Locker lock(this);
      // A waiting request comes before parking. The connection stays open and keeps its place in
      // the count, so the count is not touched.
      handedOver = PopPendingConnection(spec, completion, request);
   }
   if (handedOver) {
      Service::Log2(_log.Get(), Verbose,
                    "[ReturnConnection] Reusing stream %1 for pending connection to %2", cnx, spec);
      QueueCompletion(completion, cnx.Get(), nullptr);
      return;
   }
   // Parking starts the watch, a read on the connection: without the pool
   // lock, which only takes the connection in when the watch still runs (a
   // server's close or the idle time may have ended it already).
   bool parked = cnx->Park(parkedReference);
   bool waiting;
   {
      Locker lock(this);
      if (parked && cnx->IsWatched()) {
         _cnxs.insert(cnx);
         FUNDIX_ASSERT(_cnxs.find(cnx) != _cnxs.end());
      }
      // 0 or a negative size keeps nothing idle; without the test a negative number would turn
      // into a huge size_t.
      size_t keep = _maxPoolConnections > 0 ? static_cast<size_t>(_maxPoolConnections) : 0;
      // Removes from the end, the oldest first: with a size of 20, the 21st idle connection pushes
      // out the oldest, which may be the one just returned.
      while (_cnxs.size() > keep) {
         auto last = std::prev(_cnxs.end());
         (*last)->Close();
         dropped.push_back(*last);
         _cnxs.erase(last);
      }
      // A request that came meanwhile found no idle connection.
      waiting = HasPendingRequests(spec);
   }
   // Decided under the lock but acted on after it, as ServePendingRequests takes the lock itself.
   // This catches a request queued between the two locked parts above.
   if (waiting) {
      ServePendingRequests(spec);
   }
}

void HttpConnectionPoolImpl::RemoveConnection(Cnx* cnx) {
   CnxList dropped;
   Locker lock(this);
   auto it = _cnxs.find(Ref<Cnx>(cnx));
   // Already claimed or pushed out by someone else: nothing is left to do.
   if (it == _cnxs.end()) {
      return;
   }
   (*it)->Close();
   dropped.push_back(*it);
   _cnxs.erase(it);
   Service::Log2(_log.Get(), Verbose, "[RemoveConnection] Connection removed; cnx: %1; pooled: %2",
                 static_cast<const Object*>(cnx), static_cast<long long>(_cnxs.size()));
}

// Returns true if the request was still queued, and then fails it with the reason. False means it
// had left the queue, for instance because a connection or a connect was found for it.
bool HttpConnectionPoolImpl::RemovePendingRequest(PendingConnectionRequest* request,
                                                  Exception* reason) {
   Ref<PendingConnectionRequest> removed;
   {
      Locker lock(this);
      for (auto it = _pending.begin(); it != _pending.end() && removed.IsNull(); ++it) {
         RequestList& list = it->second;
         for (auto r = list.begin(); r != list.end(); ++r) {
            // The request is found by address, going through the lists of all specifications.
            if (r->Get() == request) {
               removed = *r;
               list.erase(r);
               break;
            }
         }
         if (!removed.IsNull()) {
            if (list.empty()) {
               _pending.erase(it);
            }
            // Leaves before the loop could advance an iterator that the erase may have ended.
            break;
         }
      }
   }
   if (removed.IsNull()) {
      return false;
   }
   // Called after the lock is let go, so what the failure sets off does not run under it.
   removed->Fail(reason);
   return true;
}

// A null specification closes them all. The caller declares dropped ahead of its lock, so that the
// releases come after it.
void HttpConnectionPoolImpl::CloseIdleLocked(ConnectionSpec* spec, CnxList& dropped) {
   for (auto it = _cnxs.begin(); it != _cnxs.end();) {
      if (spec == nullptr || (*it)->GetSpec() == spec) {
         (*it)->Close();
         dropped.push_back(*it);
         it = _cnxs.erase(it);
      } else {
         ++it;
      }
   }
}

void HttpConnectionPoolImpl::CloseIdleConnections(ConnectionSpec* spec) {
   CnxList dropped;
   Locker lock(this);
   CloseIdleLocked(spec, dropped);
}

namespace {

void GetSpecLink(ConnectionSpec* spec, Ref<WeakLink>& out) {
   WeakLinkable* linkable = dynamic_cast<WeakLinkable*>(spec);
   FUNDIX_ASSERT(linkable != __null);
   linkable->GetWeakLink(out);
}

// A null link counts as dead, so an entry just created by RecordBindings, whose link is not set
// yet, gets one.
bool IsDeadLink(const Ref<WeakLink>& link) { return link.IsNull() || link->IsDead(); }

}  // namespace

void HttpConnectionPoolImpl::GetBindingInfo(ConnectionSpec* spec, const std::type_info& type,
                                            Ref<System::BindingInfo>& first,
                                            Ref<System::BindingInfo>& second) {
   first = nullptr;
   second = nullptr;
   Bindings removed;  // released after the lock
   Locker lock(this);
   auto it = _bindingsMap.find(spec);
   if (it == _bindingsMap.end()) {
      return;
   }
   // The map does not keep the specification alive, and a new one may lie at the address of a
   // destroyed one. The dead link shows that the record belongs to the old one, so it is dropped
   // and nothing is returned.
   if (IsDeadLink(it->second.link)) {
      removed = std::move(it->second);
      _bindingsMap.erase(it);
      return;
   }
   const Bindings& b = it->second;
   if (type == typeid(System::TCPBindingInfo)) {
      first = b.tcpFirst;
      second = b.tcpSecond;
   } else if (type == typeid(System::NamedPipeBindingInfo)) {
      first = b.pipeFirst;
      second = b.pipeSecond;
   } else if (type == typeid(System::SSLBindingInfo)) {
      first = b.tlsFirst;
      second = b.tlsSecond;
   }
}

void HttpConnectionPoolImpl::RecordBindings(ConnectionSpec* spec, System::Stream* stream) {
   FUNDIX_ASSERT(spec != __null);
   FUNDIX_ASSERT(stream != __null);
   // Filled before the lock is taken, so the stream is not asked under it.
   Bindings fresh;
   stream->GetBindingInfo(typeid(System::TCPBindingInfo), fresh.tcpFirst, fresh.tcpSecond);
   stream->GetBindingInfo(typeid(System::NamedPipeBindingInfo), fresh.pipeFirst, fresh.pipeSecond);
   stream->GetBindingInfo(typeid(System::SSLBindingInfo), fresh.tlsFirst, fresh.tlsSecond);
   std::vector<Bindings> removed;  // released after the lock
   Locker lock(this);
   Bindings& entry = _bindingsMap[spec];
   // The link moves into the new record so that the swap below puts it back; just a missing or
   // dead one is made anew.
   fresh.link = std::move(entry.link);
   if (IsDeadLink(fresh.link)) {
      GetSpecLink(spec, fresh.link);
   }
   std::swap(entry, fresh);
   removed.push_back(std::move(fresh));
   // Sweep a few entries of destroyed specifications, resuming where the
   // last sweep stopped; never more than the dead ones before the second
   // live one.
   auto it = _bindingsCursor == nullptr ? _bindingsMap.end() : _bindingsMap.find(_bindingsCursor);
   // The cursor may be unset, or its entry may have been erased by GetBindingInfo; the sweep then
   // begins at the front. The map is not empty, as it holds at least the entry just written.
   if (it == _bindingsMap.end()) {
      it = _bindingsMap.begin();
   }
   int live = 0;
   // The walk goes round the map and ends at the latest at this entry. Inside the loop there are
   // thus two entries or more, and next differs from the one that may be erased.
   while (it->first != spec) {
      auto next = std::next(it);
      if (next == _bindingsMap.end()) {
         next = _bindingsMap.begin();
      }
      // Moved on before any erase, so it names an entry that is still there. For dead, live, dead,
      // live the sweep removes two, stops at the second live one, and the next sweep starts behind
      // it.
      _bindingsCursor = next->first;
      if (IsDeadLink(it->second.link)) {
         removed.push_back(std::move(it->second));
         _bindingsMap.erase(it);
         auto itBindings = _bindingsMap.find(_bindingsCursor);
         FUNDIX_ASSERT(itBindings != _bindingsMap.end());
      } else if (++live == 2) {
         break;
      }
      it = _bindingsMap.find(_bindingsCursor);
   }
}

void HttpConnectionPoolImpl::SetIdleTimeout(int64_t micros) {
   // Relaxed is enough for a number that stands alone: no other data is published with it.
   _idleTimeout.store(micros, std::memory_order_relaxed);
}

void HttpConnectionPoolImpl::CollectStats(PerfCounter::LwStatsBuilder& builder) {
   // One lock for the three numbers, so they belong to the same moment.
   Locker lock(this);
   builder.PushScope("HttpClientConnectionPool");
   // Decided at the time of the call, by comparing with the global pointer.
   builder.PushScope(gDefaultPool.load(std::memory_order_acquire) == this ? "Default" : "Other");
   builder.Accumulate("Hits", _hits);
   builder.Accumulate("Misses", _misses);
   builder.Accumulate("CurrentSize", static_cast<int64_t>(_cnxs.size()));
   builder.PopScope();
   builder.PopScope();
}

}  // namespace Fundix::Http
