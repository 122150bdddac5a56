// The pooled connection: a stream over the real connection that watches it
// while it lies idle in the pool.
#include "fundix/http/httpClientPoolInt.h"

#include "fundix/main/exception.h"
#include "fundix/system/clock.h"
#include "fundix/system/heldDataStream.h"

namespace Fundix::Http {

using System::Locker;

using Cnx = HttpConnectionPoolImpl::Cnx;
using System::Stream;

Cnx::Cnx(HttpConnectionPoolImpl* pool, ConnectionSpec* spec)
    : _cs(spec), _created(System::GetMonotonicTimeMicros()), _pool(pool), _weakPool(pool) {}

Cnx::~Cnx() {
   _pool = nullptr;
   _readFun.Clear();
   _writeFun.Clear();
   _inner = nullptr;
   _cs = nullptr;
}

void Cnx::SetInner(System::Stream* inner) {
   Locker lock(this);
   _inner = inner;
}

bool Cnx::IsInUse() {
   Locker lock(this);
   return _inUse;
}

Ref<System::Stream> Cnx::Inner() const {
   Locker lock(const_cast<Cnx*>(this));
   return _inner;
}

std::string Cnx::ToString() const {
   Ref<System::Stream> inner = Inner();
   return inner.IsNull() ? std::string("(null)") : inner->ToString();
}

void Cnx::OnLastRef(const std::type_info& type) {
   // An outstanding probe keeps the inner stream alive: closing it ends
   // the probe, and the stream goes once its completion has run.
   if (_probeRead && !_inner.IsNull()) {
      _inner->Close();
   }
   // The connection gives its place in the per-server limit back, unless
   // the pool is gone (its destructor dropped this idle connection).
   if (Ref<HttpConnectionPoolImpl> pool = Pool()) {
      Locker lock(pool.Get());
      pool->DecConnectionCount(_cs.Get());
   }
   WeakLinkableImpl<LockableObjectImpl>::OnLastRef(type);
}

Ref<HttpConnectionPoolImpl> Cnx::Pool() {
   Locker lock(this);
   return _pool.IsNull() ? _weakPool.Get() : _pool;
}

Stream::ReadCompletion Cnx::ProbeCompletion() {
   WeakRef<Cnx> weak(this);
   return ReadCompletion([weak](System::Stream* stream, Exception* error, int32_t bytes) {
      if (Ref<Cnx> cnx = weak.Get()) {
         cnx->OnReadComplete(stream, error, bytes);
      }
   });
}

void Cnx::Write(const void* data, int32_t length) { Inner()->Write(data, length); }
int32_t Cnx::WaitForWrite() { return Inner()->WaitForWrite(); }
int32_t Cnx::WaitForWrite(int64_t timeoutUs) { return Inner()->WaitForWrite(timeoutUs); }
bool Cnx::IsWriteCompletionConsumed() { return Inner()->IsWriteCompletionConsumed(); }

Ref<System::Stream> Cnx::ReadSideInner() {
   // Reads of the caller go behind the probe read through AsyncRead only.
   Locker lock(this);
   FUNDIX_ASSERT(!_probeRead);
   return _inner;
}

int32_t Cnx::Read(void* buffer, int32_t length) { return ReadSideInner()->Read(buffer, length); }
int32_t Cnx::WaitForRead() { return ReadSideInner()->WaitForRead(); }
int32_t Cnx::WaitForRead(int64_t timeoutUs) { return ReadSideInner()->WaitForRead(timeoutUs); }
bool Cnx::IsReadCompletionConsumed() { return ReadSideInner()->IsReadCompletionConsumed(); }

void Cnx::GetBindingInfo(const std::type_info& type, Ref<System::BindingInfo>& local,
                         Ref<System::BindingInfo>& remote) {
   Inner()->GetBindingInfo(type, local, remote);
}

void Cnx::Close() {
   Ref<System::Stream> inner = Inner();
   if (!inner.IsNull()) {
      inner->Close();
   }
}

void Cnx::SetReadTimeout(int64_t timeoutUs, int32_t level, const char* text) {
   Inner()->SetReadTimeout(timeoutUs, level, text);
}

void Cnx::SetWriteTimeout(int64_t timeoutUs, int32_t level, const char* text) {
   Inner()->SetWriteTimeout(timeoutUs, level, text);
}

void Cnx::AsyncWrite(const void* data, int32_t length, const WriteCompletion& completion) {
   Locker lock(this);
   _writeFun = completion;
   try {
      _inner->AsyncWrite(data, length, WriteCompletion(Ref<Cnx>(this), &Cnx::OnWriteComplete));
   } catch (...) {
      _writeFun.Clear();
      throw;
   }
}

void Cnx::OnWriteComplete(System::Stream*, Exception* error) {
   WriteCompletion completion;
   {
      Locker lock(this);
      FUNDIX_ASSERT(!_writeFun.IsNull());
      std::swap(completion, _writeFun);
   }
   completion.Invoke(this, error);
}

void Cnx::AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) {
   Locker lock(this);
   if (_probeRead) {
      // Started when the probe read of the idle time completes.
      _readFun = completion;
      _pendingBuf = buffer;
      _pendingLen = length;
      return;
   }
   _readFun = completion;
   try {
      _inner->AsyncRead(buffer, length, ReadCompletion(Ref<Cnx>(this), &Cnx::OnReadComplete));
   } catch (...) {
      _readFun.Clear();
      throw;
   }
}

bool Cnx::Claim() {
   Locker lock(this);
   if (_inUse) {
      return false;
   }
   _inUse = true;
   // The pool is claiming: it lives.
   _pool = _weakPool.Get();
   FUNDIX_ASSERT(!_pool.IsNull());
   return true;
}

void Cnx::EndIdleWatch() {
   try {
      Inner()->SetReadTimeout(-1, Service::Level::Trivia, "");
   } catch (const Exception&) {
      // A stream that cannot take its time-out off is closed already; the
      // caller's first operation reports that.
   }
}

bool Cnx::IsWatched() {
   Locker lock(this);
   return !_inUse && _probeRead;
}

bool Cnx::Park(Ref<HttpConnectionPoolImpl>& released) {
   Locker lock(this);
   FUNDIX_ASSERT(_readFun.IsNull());
   FUNDIX_ASSERT(_writeFun.IsNull());
   _inUse = false;
   try {
      _inner->SetReadTimeout(_pool->GetIdleTimeout(), Service::Level::Trivia,
                             "An idle stream in the pool is being closed.");
      // A connection returned unread still has the probe of its last idle
      // time out; it watches on. A second read would be refused, and the
      // connection, kept alive by the first, would hold its place in the
      // per-server limit until the server spoke.
      if (!_probeRead) {
         _inner->AsyncRead(nullptr, 0, ProbeCompletion());
      }
   } catch (const Exception&) {
      return false;
   }
   _probeRead = true;
   released = std::move(_pool);
   _pool = nullptr;
   return true;
}

void Cnx::OnReadComplete(System::Stream*, Exception* error, int32_t bytes) {
   ReadCompletion completion;
   Exception* kept = nullptr;
   bool wasInUse;
   {
      Locker lock(this);
      wasInUse = _inUse;
      if (!wasInUse) {
         // The server closed or spoke, or the idle time passed.
         FUNDIX_ASSERT(_probeRead);
         if (!_inner.IsNull()) {
            _inner->Close();
         }
      } else if (!_probeRead) {
         FUNDIX_ASSERT(!_readFun.IsNull());
         std::swap(completion, _readFun);
      } else if (error != nullptr) {
         std::swap(completion, _readFun);
      } else if (!_readFun.IsNull()) {
         // Taken from the pool while the probe was out: the caller's read
         // starts now. What the probe took in already (the first bytes of
         // the answer) is its result at once: this is a completion already,
         // and another trip through the pool would only hand the read to
         // another worker.
         try {
            _probeRead = false;
            auto* held = dynamic_cast<System::HeldDataStream*>(_inner.Get());
            int32_t got = held != nullptr ? held->ReadHeld(_pendingBuf, _pendingLen) : -1;
            if (got >= 0) {
               bytes = got;
               std::swap(completion, _readFun);
            } else {
               _inner->AsyncRead(_pendingBuf, _pendingLen,
                                 ReadCompletion(Ref<Cnx>(this), &Cnx::OnReadComplete));
            }
            _pendingBuf = nullptr;
            _pendingLen = 0;
         } catch (const Exception& e) {
            kept = e.Clone();
            std::swap(completion, _readFun);
         }
      }
      _probeRead = false;
   }
   if (!completion.IsNull()) {
      completion.Invoke(this, kept != nullptr ? kept : error, bytes);
   }
   if (!wasInUse) {
      if (Ref<HttpConnectionPoolImpl> pool = Pool()) {
         pool->RemoveConnection(this);
      }
   }
   delete kept;
}

}  // namespace Fundix::Http
