// The connection pool's implementation: the pool, its pooled connections,
// queued requests, connect handles and the CONNECT exchange of proxy
// tunnels. Tests and fuzz targets reach the steps through this header.
#pragma once

#include <boost/unordered_map.hpp>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fundix/http/httpClientPool.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "public/fundix/weak.h"

namespace Fundix::Http {

// Idle connections name their pool weakly (see Cnx), so the pool's
// destructor, which closes them, runs once its users let go.
class HttpConnectionPoolImpl : public virtual HttpConnectionPool,
                               public WeakLinkableImpl<System::LockableObjectImpl> {
public:
   class Cnx;
   class PendingConnectionRequest;
   class PendingLayeredConnect;
   class OKResponseWaiter;

   using Completion = ConnectionCompletion;

   HttpConnectionPoolImpl(int32_t maxPoolConnections, int64_t idleTimeout,
                          int32_t maxOpenConnections);
   ~HttpConnectionPoolImpl() override;

   void WaitForConnection(ConnectionSpec* spec, Ref<System::Stream>& out) override;
   void GetConnection(ConnectionSpec* spec, const ConnectionCompletion& completion,
                      Ref<PendingRequestItem>& pending) override;
   void ReturnConnection(System::Stream* stream) override;
   void CloseIdleConnections(ConnectionSpec* spec) override;
   void GetBindingInfo(ConnectionSpec* spec, const std::type_info& type,
                       Ref<System::BindingInfo>& first, Ref<System::BindingInfo>& second) override;
   void SetIdleTimeout(int64_t micros) override;
   void CollectStats(PerfCounter::LwStatsBuilder& builder) override;

   // An idle connection to spec for the calling thread at once, when there
   // is one and no request waits before it (its completion, which the
   // caller runs, belongs to no one else); false otherwise, with nothing
   // counted: the caller asks through GetConnection then.
   bool TakeIdleConnectionNow(ConnectionSpec* spec, Ref<System::Stream>& out);
   // Serves at most one queued request of spec: with an idle connection, or
   // by starting a connect while the per-server limit allows.
   void ServePendingRequests(ConnectionSpec* spec);
   // A pooled connection that closed itself while idle.
   void RemoveConnection(Cnx* cnx);
   // A cancelled request: taken out of the queue when still there, its
   // completion queued once with reason (or CanceledException); true then.
   bool RemovePendingRequest(PendingConnectionRequest* request, Exception* reason);
   void RecordBindings(ConnectionSpec* spec, System::Stream* stream);

   // The connect of a whole specification, bottom up; handle cancels it.
   static void StartConnect(ConnectionSpec* spec, const Completion& completion,
                            Ref<System::ScheduledItem>& handle);

   // The CONNECT exchange of a tunnel over stream; returns only when the
   // proxy answered 200.
   static void WriteConnectRequest(System::Stream* stream, const std::string& target,
                                   const std::string& host);
   static void ReadConnectResponse(OKResponseWaiter* waiter, System::Stream* stream);
   static int32_t ReadSome(OKResponseWaiter* waiter, System::Stream* stream);

   // The time-out of each read of a proxy's reply, and the most reply
   // header bytes kept before its end.
   static constexpr int64_t kProxyReadTimeoutMicros = 120000000;
   static constexpr size_t kMaxProxyHeaderBytes = 8192;

   // The pool completions are queued on: the calling thread's, or the
   // application's when the caller belongs to none.
   static Ref<System::ThreadPool> CompletionThreadPool();

   Service::Logger* GetLog() const { return _log.Get(); }
   int64_t GetIdleTimeout() const { return _idleTimeout.load(std::memory_order_relaxed); }

private:
   struct CnxOrder {
      bool operator()(const Ref<Cnx>& a, const Ref<Cnx>& b) const;
   };
   struct SpecOrder {
      using is_transparent = void;
      bool operator()(const Ref<ConnectionSpec>& a, const Ref<ConnectionSpec>& b) const {
         return a.Get() < b.Get();
      }
      bool operator()(const Ref<ConnectionSpec>& a, const ConnectionSpec* b) const {
         return a.Get() < b;
      }
      bool operator()(const ConnectionSpec* a, const Ref<ConnectionSpec>& b) const {
         return a < b.Get();
      }
   };
   struct Bindings {
      Ref<WeakLink> link;
      Ref<System::BindingInfo> tcpFirst, tcpSecond;
      Ref<System::BindingInfo> pipeFirst, pipeSecond;
      Ref<System::BindingInfo> tlsFirst, tlsSecond;
   };
   using CnxList = std::vector<Ref<Cnx>>;
   using RequestList = std::list<Ref<PendingConnectionRequest>>;

   // The pool lock must be held. Connections closed on the way go to
   // dropped, for the caller to release after unlocking (a pooled
   // connection's last release takes the pool lock).
   // A miss is counted unless countMiss is false.
   bool TakeIdleConnection(ConnectionSpec* spec, Ref<Cnx>& out, CnxList& dropped,
                           bool countMiss = true);
   bool HasPendingRequests(ConnectionSpec* spec);
   bool PopPendingConnection(ConnectionSpec* spec, Completion& completion,
                             Ref<PendingConnectionRequest>& request);
   bool IncConnectionCount(ConnectionSpec* spec);
   // Called by a dying pooled connection, with the pool lock it took.
   void DecConnectionCount(ConnectionSpec* spec);
   void CloseIdleLocked(ConnectionSpec* spec, CnxList& dropped);
   void SweepBindings(ConnectionSpec* spec);

   int32_t _maxPoolConnections;
   std::set<Ref<Cnx>, CnxOrder> _cnxs;
   boost::unordered_map<ConnectionSpec*, Bindings> _bindingsMap;
   std::map<Ref<ConnectionSpec>, int32_t, SpecOrder> _currentConnections;
   std::map<Ref<ConnectionSpec>, RequestList, SpecOrder> _pending;
   int32_t _maxOpenConnections;
   ConnectionSpec* _bindingsCursor = nullptr;
   // Read by connections that park without the pool lock.
   std::atomic<int64_t> _idleTimeout;
   int64_t _maxConnectionAge = 0;
   int64_t _hits = 0;
   int64_t _misses = 0;
   Ref<Service::Logger> _log;

   friend class Cnx;
};

// A connection the pool hands out: a stream over the real one that, while
// idle in the pool, keeps a zero-length probe read and the idle time-out on
// it, so that a server's close or the end of the idle time takes it out of
// the pool at once.
class HttpConnectionPoolImpl::Cnx : public virtual System::Stream,
                                    public WeakLinkableImpl<System::LockableObjectImpl> {
public:
   Cnx(HttpConnectionPoolImpl* pool, ConnectionSpec* spec);
   ~Cnx() override;

   void Write(const void* data, int32_t length) override;
   int32_t WaitForWrite() override;
   int32_t WaitForWrite(int64_t timeoutUs) override;
   bool IsWriteCompletionConsumed() override;
   int32_t Read(void* buffer, int32_t length) override;
   int32_t WaitForRead() override;
   int32_t WaitForRead(int64_t timeoutUs) override;
   bool IsReadCompletionConsumed() override;
   void GetBindingInfo(const std::type_info& type, Ref<System::BindingInfo>& local,
                       Ref<System::BindingInfo>& remote) override;
   void Close() override;
   void SetReadTimeout(int64_t timeoutUs, int32_t level, const char* text) override;
   void SetWriteTimeout(int64_t timeoutUs, int32_t level, const char* text) override;
   void AsyncWrite(const void* data, int32_t length, const WriteCompletion& completion) override;
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) override;

   std::string ToString() const override;
   void OnLastRef(const std::type_info& type) override;

   // Claim runs with the pool lock held, and the claimer ends the idle watch
   // (its time-out) after unlocking. Park runs without the pool lock; a
   // parked connection hands its reference to the pool over through
   // released, for the caller to drop after unlocking, and goes into the
   // pool only while IsWatched. A claimed one takes a reference again.
   bool Claim();
   void EndIdleWatch();
   bool Park(Ref<HttpConnectionPoolImpl>& released);
   // Idle, with the probe read still out.
   bool IsWatched();

   ConnectionSpec* GetSpec() const { return _cs.Get(); }
   int64_t GetCreated() const { return _created; }
   void SetInner(System::Stream* inner);
   bool IsInUse();

private:
   void OnWriteComplete(System::Stream* stream, Exception* error);
   void OnReadComplete(System::Stream* stream, Exception* error, int32_t bytes);
   // The probe read's completion. It names the connection weakly: a
   // connection whose user let go while its probe was out must still die.
   ReadCompletion ProbeCompletion();
   Ref<System::Stream> Inner() const;
   // The inner stream for a read-side call; none may come while the probe
   // read is out.
   Ref<System::Stream> ReadSideInner();
   // The owning pool while it lives.
   Ref<HttpConnectionPoolImpl> Pool();

   Ref<ConnectionSpec> _cs;
   Ref<System::Stream> _inner;
   bool _probeRead = false;
   void* _pendingBuf = nullptr;
   int32_t _pendingLen = 0;
   int64_t _created;
   ReadCompletion _readFun;
   WriteCompletion _writeFun;
   // The owning pool: held while the connection is in use, only named
   // weakly while it lies idle in the pool's set. Otherwise a pool that
   // its users dropped would be kept alive by its own idle connections
   // (and they by it) until the idle time-out.
   Ref<HttpConnectionPoolImpl> _pool;
   WeakRef<HttpConnectionPoolImpl> _weakPool;
   bool _inUse = true;
};

class HttpConnectionPoolImpl::PendingConnectionRequest : public PendingRequestItem,
                                                         public System::ScheduledItemMixin,
                                                         public System::LockableObjectImpl {
public:
   PendingConnectionRequest(HttpConnectionPoolImpl* pool, const Completion& callback)
       : _pool(pool), _callback(callback) {}

   bool Cancel() override { return CancelWithError(nullptr); }
   bool CancelWithError(Exception* reason) override;

   // Queues the completion with a clone of error, or CanceledException.
   void Fail(Exception* error);
   const Completion& GetCallback() const { return _callback; }
   void SetConnect(System::ScheduledItem* connect);

private:
   Ref<HttpConnectionPoolImpl> _pool;
   Completion _callback;
   Ref<System::ScheduledItem> _connect;
};

// The handle of a connect in progress: it holds the base socket or pipe
// from the start of its connect until the whole stack is up, so a cancel
// also breaks a handshake or tunnel exchange running over it.
class HttpConnectionPoolImpl::PendingLayeredConnect : public System::ScheduledItemMixin,
                                                      public System::LockableObjectImpl {
public:
   bool Cancel() override;
   void SetOperation(System::Stream* operation);
   void ClearOperation() { SetOperation(nullptr); }
   // Drops the operation; true when a cancel came first.
   bool Finish();

private:
   Ref<System::Stream> _operation;
   bool _canceled = false;
};

// Receives each read of a proxy's reply.
class HttpConnectionPoolImpl::OKResponseWaiter : public ObjectImpl {
public:
   ~OKResponseWaiter() override;
   void OnRead(System::Stream* stream, Exception* error, int32_t bytes);

   char _buf[256];
   std::mutex _mutex;  // guards the two below
   int32_t _bytesRead = 0;
   Exception* _error = nullptr;
};

}  // namespace Fundix::Http
