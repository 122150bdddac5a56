/*
 * Sends HTTP requests over pooled connections and delivers the response, or the error, to a
 * waiter, a callback or both. Each request becomes one exchange object that takes a connection,
 * writes the request in chunks, collects the response header in the same buffer and hands the
 * stream on to a response object. A failure before the first completed write is retried once on a
 * new connection; later ones are final. The steps run as completions on whatever thread brings
 * them, so the exchange's lock guards its state, and whichever event ends it first decides the
 * result. The synchronous call is the asynchronous one followed by a wait.
 */
#include "fundix/http/userAgent.h"

#include <atomic>
#include <limits>
#include <memory>
#include <utility>

#include "fundix/http/header.h"
#include "fundix/http/httpClientPoolInt.h"
#include "fundix/http/httpException.h"
#include "fundix/http/userAgentTesting.h"
#include "fundix/main/app.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "fundix/system/clock.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"
#include "lib/misc/wipe.h"

namespace Fundix::Http {

using System::Locker;
using Service::Level::Info;
using Service::Level::Trivia;

namespace {

// Must differ from -1, which ReadTimeoutFromSetting returns for a setting below 1; otherwise that
// setting would count as not yet read.
constexpr int64_t kNotRead = -2;
// 300 seconds.
constexpr int64_t kDefaultReadTimeoutMicros = 300000000;
// Also the limit for a response header, which has to fit into one buffer together with the blank
// line that ends it.
constexpr int32_t kBufferSize = 8192;
constexpr int32_t kReadTimeoutLevel = 4;

// Shared by all user agents of the process. It is loaded anew whenever a time-out is armed, so a
// change also reaches exchanges already under way.
std::atomic<int64_t> gDefaultClientReadTimeout{kNotRead};

Service::Logger* Log() { return Service::GetDefaultLogger(); }

// Seconds of the setting as microseconds; a product past the range
// saturates instead of wrapping into a short or negative time-out.
int64_t ReadTimeoutFromSetting() {
   int64_t seconds = 0;
   try {
      Ref<Service::Config::View> root;
      Service::GetApp()->GetConfig()->GetRootView(root);
      if (!root->Get("fundix/http/defaultClientReadTimeoutSeconds", seconds)) {
         return kDefaultReadTimeoutMicros;
      }
   } catch (const NotInitializedException&) {
      return kDefaultReadTimeoutMicros;
   }
   // Zero and negative settings all become -1, so a configured -2 cannot be mistaken for kNotRead.
   if (seconds < 1) {
      return -1;
   }
   // kMost is 9223372036854: a setting of 30 gives 30000000, while 9223372036855 would overflow
   // when multiplied and gives the largest int64_t instead.
   constexpr int64_t kMost = std::numeric_limits<int64_t>::max() / 1000000;
   return seconds > kMost ? std::numeric_limits<int64_t>::max() : seconds * 1000000;
}

// Runs work later on a pool thread: on the current thread's own kind of pool if the caller is a
// pool thread, else on the application's. The lambda holds a copy of work, because the caller's
// reference may be gone by the time it runs.
void QueueOnThreadPool(const Functor<void>& work) {
   Ref<System::ThreadPool> pool = System::IsThreadPoolThread()
                                      ? Ref<System::ThreadPool>(System::GetThreadPool())
                                      : Ref<System::ThreadPool>(Service::GetApp()->GetThreadPool());
   pool->QueueIoCompletion(nullptr, 0,
                           System::ThreadPool::IoCompletionFunctor(
                               [work](Exception*, int) { work.Invoke(); }));
}

}  // namespace

// Holds what the exchanges of one agent have in common: connection spec, cookie store and pool. It
// keeps no list of running exchanges; those hold their own references and can outlive the agent.
class UserAgentImpl : public virtual UserAgent, public ObjectImpl {
public:
   class AsyncSendRequestHelper;

   // A null pool selects the default pool; a null spec or cookie store throws.
   UserAgentImpl(ConnectionSpec* spec, CookieStore* store, HttpConnectionPool* pool)
       : _spec(spec), _cookieStore(store), _pool(pool != nullptr ? pool : GetDefaultConnectionPool()) {
      if (_spec == nullptr || _cookieStore == nullptr) {
         throw InvalidArgumentException();
      }
      if (gDefaultClientReadTimeout.load() == kNotRead) {
         int64_t expected = kNotRead;
         // Stores only if the value is still kNotRead. If another thread calls
         // SetDefaultClientReadTimeout while the setting is being read here, the exchange fails
         // and that thread's value stays.
         gDefaultClientReadTimeout.compare_exchange_strong(expected, ReadTimeoutFromSetting());
      }
   }
   ~UserAgentImpl() override {
      _pool = nullptr;
      _cookieStore = nullptr;
      _spec = nullptr;
   }

   void SendRequest(ClientRequest* request, Ref<ClientResponse>& response) override;
   void AsyncSendRequest(ClientRequest* request, const ResponseCallback& callback,
                         Ref<PendingRequestItem>& pending) override;
   void WaitForResponse(PendingRequestItem* pending, Ref<ClientResponse>& response) override {
      WaitForResponse(pending, -1, response);
   }
   void WaitForResponse(PendingRequestItem* pending, int64_t timeoutMicros,
                        Ref<ClientResponse>& response) override;
   void CloseIdleConnections() override { _pool->CloseIdleConnections(_spec.Get()); }
   HttpConnectionPool* GetConnectionPool() override { return _pool.Get(); }
   ConnectionSpec* GetConnectionSpec() override { return _spec.Get(); }
   CookieStore* GetCookieStore() override { return _cookieStore.Get(); }
   void GetBindingInfo(const std::type_info& type, Ref<System::BindingInfo>& first,
                       Ref<System::BindingInfo>& second) override {
      _pool->GetBindingInfo(_spec.Get(), type, first, second);
   }

private:
   // The exchange of request, not yet started ("Host" and "Cookie" set).
   Ref<AsyncSendRequestHelper> NewExchange(ClientRequest* request,
                                           const ResponseCallback& callback);

   Ref<ConnectionSpec> _spec;
   Ref<CookieStore> _cookieStore;
   Ref<HttpConnectionPool> _pool;
};

// One request and its outcome. Completions handed to the pool and the stream capture a reference
// to the exchange, so it lives until the last of them is dropped, even if the caller lets go of
// it. Methods that change the state expect the lock to be held and return true when they ended the
// exchange; the caller then releases the lock and calls EndNow or EndLater exactly once.
class UserAgentImpl::AsyncSendRequestHelper : public virtual PendingRequestItem,
                                              public System::ScheduledItemMixin,
                                              public System::WaitableObjectImpl {
public:
   // The state only moves forward. TRYING and RETRYING cover the first and second connection up to
   // the first completed write, WORKING the rest of the sending and the response header. RETRYING
   // is skipped when the first connection works, and DONE can follow any state from TRYING on.
   enum State : int32_t {
      STATE_INIT = 0,
      STATE_TRYING = 1,
      STATE_RETRYING = 2,
      STATE_WORKING = 3,
      STATE_DONE = 4,
   };

   AsyncSendRequestHelper(HttpConnectionPool* pool, ConnectionSpec* spec, CookieStore* store,
                          ClientRequest* request, const ResponseCallback& callback)
       : _pool(pool), _spec(spec), _cookieStore(store), _request(request), _callback(callback) {}
   ~AsyncSendRequestHelper() override {
      // The request went out through this buffer: it may hold a password.
      Wipe_Bytes(_buffer, sizeof _buffer);
      delete _error;
   }

   // An idle connection is taken here and the exchange goes on with it on
   // this thread, instead of through the pool's completion on a worker,
   // while this thread would only wait or return. Nobody else knows the
   // exchange yet; an end met here reaches the callback through the pool,
   // never inside the call that started the exchange.
   void Start() {
      int32_t serial;
      {
         Locker lock(this);
         _state = STATE_TRYING;
         // Numbers this thread's connection request, so that the check below can tell it from a
         // retry's.
         serial = ++_connectionRequests;
      }
      auto* pool = dynamic_cast<HttpConnectionPoolImpl*>(_pool.Get());
      Ref<System::Stream> idle;
      // Another implementation of the pool interface has no such shortcut and takes the
      // asynchronous way below.
      if (pool != nullptr && pool->TakeIdleConnectionNow(_spec.Get(), idle)) {
         if (Connected(idle.Get(), nullptr)) {
            EndLater();
         }
         return;
      }
      // Asked without the exchange's lock: the pool's completion runs on a
      // worker at once when a connection is idle, and would otherwise wait
      // for this thread to let the lock go.
      Ref<PendingRequestItem> pending;
      StartConnectionRequest(pending);
      bool ended;
      {
         Locker lock(this);
         // Kept only while this connection is still to come: its completion
         // (and even a retry's request) may have come already, and a cancel
         // meanwhile found nothing to cancel.
         ended = _state == STATE_DONE;
         // Normally the counts are 1 asked and 0 delivered, and pending is kept. If the completion
         // has come, delivered is 1 and pending is stale. If a retry has asked too, the count is 2
         // and no longer equals serial 1, so the retry's own _pendingConnection is not
         // overwritten.
         if (!ended && _connectionRequests == serial && _connectionsDelivered < serial) {
            _pendingConnection = pending;
         }
      }
      // The exchange ended before it could learn of this request, so nobody else will cancel it.
      if (ended && !pending.IsNull()) {
         pending->CancelWithError(nullptr);
      }
   }

   bool Cancel() override { return CancelWithError(nullptr); }
   // The reason is cloned and stays the caller's; null stands for a CanceledException. Returns
   // false if the exchange had already ended, whose result then stands. The callback runs on the
   // thread pool, not inside this call.
   bool CancelWithError(Exception* reason) override {
      bool ended;
      {
         Locker lock(this);
         ended = SetError(reason != nullptr ? reason->Clone() : new CanceledException());
      }
      if (ended) {
         EndLater();
      }
      return ended;
   }

   // Waits for the end (timeoutMicros -1: without limit); throws the error.
   void Wait(int64_t timeoutMicros, Ref<ClientResponse>& response) {
      bool endedHere = false;
      {
         Locker lock(this);
         if (_state != STATE_DONE) {
            if (timeoutMicros < -1) {
               throw InvalidArgumentException();
            }
            if (timeoutMicros == -1) {
               while (_state != STATE_DONE) {
                  WaitableObjectImpl::Wait();
               }
            } else {
               // A wake-up does not prove the end, so the time left is worked out again from a
               // fixed deadline: with 1000000 allowed and a wake-up after 400000, the next wait
               // lasts 600000. A time-out of 0 skips the loop and ends an unfinished exchange at
               // once.
               int64_t deadline = System::GetMonotonicTimeMicros() + timeoutMicros;
               for (int64_t left = timeoutMicros; _state != STATE_DONE && left > 0;
                    left = deadline - System::GetMonotonicTimeMicros()) {
                  TimedWait(left);
               }
               if (_state != STATE_DONE) {
                  endedHere = SetError(new TimeoutException());
               }
            }
         }
      }
      if (endedHere) {
         EndLater();
      }
      // The state is final from here on; the fields no longer change.
      if (_error != nullptr) {
         _error->Throw();
      }
      response = _response;
   }

private:
   // With the lock held (a retry).
   void RequestConnection() {
      ++_connectionRequests;
      StartConnectionRequest(_pendingConnection);
   }

   void StartConnectionRequest(Ref<PendingRequestItem>& pending) {
      Ref<AsyncSendRequestHelper> self(this);
      _pool->GetConnection(_spec.Get(),
                           HttpConnectionPool::ConnectionCompletion(
                               [self](System::Stream* stream, Exception* error) {
                                  self->OnConnected(stream, error);
                               }),
                           pending);
   }

   void OnConnected(System::Stream* stream, Exception* error) {
      if (Connected(stream, error)) {
         EndNow();
      }
   }

   // True when the exchange ended here; its completion is the caller's.
   bool Connected(System::Stream* stream, Exception* error) {
      bool ended = false;
      {
         Locker lock(this);
         // The request has been answered, so there is nothing left to cancel.
         _pendingConnection = nullptr;
         ++_connectionsDelivered;
         // An error from the pool itself is final; only failures on a delivered connection are
         // retried.
         if (error != nullptr) {
            ended = SetError(error->Clone());
         } else if (_state == STATE_DONE) {
            // The exchange was cancelled or timed out while the connection was on its way, so the
            // stream is not used.
            _pool->CloseIdleConnections(_spec.Get());
         } else {
            try {
               int32_t n = ReadRequestChunk();
               // An end on the very first read means that the request has no bytes at all.
               if (n < 0) {
                  ended = SetError(new InvalidArgumentException());
               } else {
                  _stream = stream;
                  WriteChunk(n);
               }
            } catch (const Exception& e) {
               // Stored although the write failed, so that OnSendError finds the stream and closes
               // it.
               _stream = stream;
               ended = OnSendError(e.Clone());
            }
         }
      }
      return ended;
   }

   // Up to 8192 request bytes into _buffer; -1 once all are sent. The
   // request hands out its header and its body in separate reads: joining
   // them saves a write, and its completion, for every small request.
   int32_t ReadRequestChunk() {
      // A header of 300 bytes and a body of 500 become one chunk of 800. An end met while joining
      // is not reported here, so the request's Read must return it again on the next call.
      int32_t n = _request->Read(_buffer, kBufferSize);
      while (n > 0 && n < kBufferSize) {
         int32_t more = _request->Read(_buffer + n, kBufferSize - n);
         if (more <= 0) {
            break;
         }
         n += more;
      }
      return n;
   }

   // One write is out at a time: _buffer must stay unchanged until OnWriteDone, which alone
   // refills it.
   void WriteChunk(int32_t n) {
      Ref<AsyncSendRequestHelper> self(this);
      _stream->AsyncWrite(_buffer, n,
                          System::Stream::WriteCompletion(
                              [self](System::Stream* stream, Exception* error) {
                                 self->OnWriteDone(stream, error);
                              }));
   }

   // Appends behind the header bytes already held. The request's chunks used the same buffer, so
   // this may start only after the last write has completed. The room is never 0, since a full
   // buffer without a header end has already failed in ProcessHeaderBytes.
   void ReadHeader() {
      Ref<AsyncSendRequestHelper> self(this);
      _stream->AsyncRead(_cursor, static_cast<int32_t>(_buffer + kBufferSize - _cursor),
                         System::Stream::ReadCompletion(
                             [self](System::Stream* stream, Exception* error, int32_t bytes) {
                                self->OnReadDone(stream, error, bytes);
                             }));
   }

   void ArmReadTimeout() {
      _stream->SetReadTimeout(gDefaultClientReadTimeout.load(), kReadTimeoutLevel,
                              "Reading additional bytes from the stream timed out");
   }

   void OnWriteDone(System::Stream* stream, Exception* error) {
      bool ended = false;
      {
         Locker lock(this);
         // A late completion of a stream that a retry, a cancel or a time-out has already given up
         // must not touch the current state.
         if (stream != _stream.Get() || _stream == nullptr) {
            return;
         }
         try {
            if (error != nullptr) {
               ended = OnSendError(error->Clone());
            } else {
               // Part of the request has now gone out, so from here on OnSendError no longer sends
               // it again.
               _state = STATE_WORKING;
               int32_t n = ReadRequestChunk();
               if (n == -1) {
                  // A silent server must not hold the exchange for ever: the
                  // read time-out covers the wait for the first header byte.
                  ArmReadTimeout();
                  ReadHeader();
               } else {
                  WriteChunk(n);
               }
            }
         } catch (const Exception& e) {
            ended = OnSendError(e.Clone());
         }
      }
      if (ended) {
         EndNow();
      }
   }

   void OnReadDone(System::Stream* stream, Exception* error, int32_t bytes) {
      bool ended = false;
      {
         Locker lock(this);
         if (stream != _stream.Get() || _stream == nullptr) {
            return;
         }
         try {
            ended = ProcessHeaderBytes(error, bytes);
         } catch (const Exception& e) {
            ended = OnSendError(e.Clone());
         }
      }
      if (ended) {
         EndNow();
      }
   }

   // True when the exchange ended here.
   bool ProcessHeaderBytes(Exception* error, int32_t count) {
      if (error != nullptr) {
         return OnSendError(error->Clone());
      }
      // The peer closed before the header was complete; the cursor's offset is the number of
      // header bytes received until then.
      if (count <= 0) {
         return OnSendError(new MalformedHeaderException(
             "Server closed connection after " + std::to_string(_cursor - _buffer) +
             " response bytes read; " + _stream->ToString()));
      }
      char* end = _cursor + count;
      bool found = false;
      // The header ends at the first blank line after some content; blank lines before the status
      // line are skipped, and spaces and '\r' do not count as content. In "HTTP/1.1 200
      // OK\r\n\r\n" the '\n' at index 16 closes a line with content and the one at 18 ends the
      // header. The flags are members because a line may be split between two reads.
      for (; _cursor < end; _cursor++) {
         char c = *_cursor;
         if (c == '\0') {
            return SetError(new MalformedHeaderException("Invalid value '\\0' in response; " +
                                                         _stream->ToString()));
         }
         if (c == '\n') {
            if (!_lineHasContent && _sawContent) {
               found = true;
               break;
            }
            _lineHasContent = false;
         } else if (c != ' ' && c != '\r') {
            _lineHasContent = true;
            _sawContent = true;
         }
      }
      if (!found && _cursor == _buffer + kBufferSize) {
         return SetError(new MalformedHeaderException("Response header too big; " +
                                                      _stream->ToString() + ", buf.size: " +
                                                      std::to_string(kBufferSize)));
      }
      // Armed anew for further header bytes, and also before the stream passes to the response.
      ArmReadTimeout();
      if (!found) {
         ReadHeader();
         return false;
      }
      Ref<ClientResponseHeader> header = new ClientResponseHeader();
      header->Parse(ResponseHeaderForParser(std::string(_buffer, _cursor)));
      Ref<ClientResponse> response;
      // The read may have gone past the header. The bytes behind the blank line belong to the body
      // and go along, as the stream will not deliver them again.
      CreateClientResponse(_stream.Get(), _pool.Get(), _cookieStore.Get(), header.Get(),
                           std::string(_cursor + 1, end), response);
      return SetResponse(response.Get());
   }

   // Takes ownership of e. The first end wins: a later error is logged, deleted and answered with
   // false.
   bool SetError(Exception* e) {
      if (_state == STATE_DONE) {
         Service::Log1(Log(), Trivia, "Ignoring secondary error: %1", std::string(e->what()));
         delete e;
         return false;
      }
      FinishWithError(e);
      return true;
   }

   // Takes ownership of e and decides between the single retry and the end. False means that the
   // exchange goes on or had already ended.
   bool OnSendError(Exception* e) {
      if (_state == STATE_DONE) {
         return SetError(e);
      }
      if (_state == STATE_RETRYING || _state == STATE_WORKING) {
         FinishWithError(e);
         return true;
      }
      FUNDIX_ASSERT(STATE_TRYING == _state);
      // Set before the new attempt, so that its failure takes the final branch above.
      _state = STATE_RETRYING;
      Service::Log1(Log(), Info, "Failed to send request. Retrying. Error: %1",
                    std::string(e->what()));
      delete e;
      if (_stream != nullptr) {
         _stream->Close();
         _stream = nullptr;
      }
      // The second attempt starts from nothing: an empty header scan and the request read from its
      // beginning.
      _cursor = _buffer;
      _lineHasContent = false;
      _sawContent = false;
      _request->Reset();
      // Other idle connections to this host may be as dead as the one that failed; closing them
      // before asking keeps the only retry from being spent on one.
      _pool->CloseIdleConnections(_spec.Get());
      RequestConnection();
      return false;
   }

   void FinishWithError(Exception* e) {
      Service::Log2(Log(), Trivia, "Setting error in state %1 : %2", static_cast<int32_t>(_state),
                    std::string(e->what()));
      FUNDIX_ASSERT(_state >= STATE_TRYING && _state <= STATE_WORKING);
      FUNDIX_ASSERT(_error == nullptr);
      // DONE comes before the cancel and the close below, so completions they set off find the
      // exchange ended.
      _state = STATE_DONE;
      _error = e;
      if (_pendingConnection != nullptr) {
         // Moved to a local so that the member is already empty while the cancel runs and the item
         // lives until it returns.
         Ref<PendingRequestItem> pending = std::move(_pendingConnection);
         _pendingConnection = nullptr;
         pending->CancelWithError(nullptr);
      }
      if (_stream != nullptr) {
         _stream->Close();
         _stream = nullptr;
      }
   }

   bool SetResponse(ClientResponse* response) {
      FUNDIX_ASSERT(response != nullptr);
      FUNDIX_ASSERT(_response == nullptr);
      if (_state == STATE_DONE) {
         return false;
      }
      FUNDIX_ASSERT(_error == nullptr && _stream != nullptr);
      _response = response;
      _state = STATE_DONE;
      // Dropped without Close, unlike after an error: the response still reads its body from this
      // stream.
      _stream = nullptr;
      return true;
   }

   void Complete() {
      ResponseCallback callback;
      {
         Locker lock(this);
         FUNDIX_ASSERT(STATE_DONE == _state);
         // Taken out under the lock and called without it, so the callback may itself wait on or
         // cancel this exchange. Clearing the member also releases whatever the callback had
         // captured.
         callback = std::move(_callback);
         _callback = ResponseCallback();
      }
      if (!callback.IsNull()) {
         // Either the error or the response is null. The error stays the exchange's property.
         callback.Invoke(_error, _response.Get(), this);
      }
   }

   // The waiters are woken once the exchange's lock is free, so that a
   // woken waiter does not block on it at once; the callback runs here, or
   // later on the thread pool.
   void EndNow() {
      Broadcast();
      Complete();
   }
   // For Start, CancelWithError and Wait, which run inside a caller's own call. Waiters can return
   // before the callback has run.
   void EndLater() {
      Broadcast();
      Ref<AsyncSendRequestHelper> self(this);
      QueueOnThreadPool(Functor<void>([self] { self->Complete(); }));
   }

   Ref<HttpConnectionPool> _pool;
   Ref<ConnectionSpec> _spec;
   Ref<PendingRequestItem> _pendingConnection;
   Ref<CookieStore> _cookieStore;
   Ref<ClientRequest> _request;
   ResponseCallback _callback;
   // Null before a connection comes, between the two attempts and after the end.
   Ref<System::Stream> _stream;
   char _buffer[kBufferSize];
   Ref<ClientResponse> _response;
   // Owned; set at most once and deleted by the destructor.
   Exception* _error = nullptr;
   State _state = STATE_INIT;
   // Next byte to scan; everything before it in _buffer is header already seen.
   char* _cursor = _buffer;
   bool _lineHasContent = false;
   bool _sawContent = false;
   // Connections asked of the pool, and completions of the pool that came:
   // one request is out at a time.
   int32_t _connectionRequests = 0;
   int32_t _connectionsDelivered = 0;
};

// Changes the caller's request in place, and the exchange then reads from it, so the request must
// not be used again before the exchange has ended. With no stored cookies, a "Cookie" header set
// by the caller stays.
Ref<UserAgentImpl::AsyncSendRequestHelper> UserAgentImpl::NewExchange(
    ClientRequest* request, const ResponseCallback& callback) {
   std::string host = _spec->GetHostAndPort();
   request->SetHeader("Host", host.empty() ? "localhost" : host);
   std::string cookies = _cookieStore->GetCookieHeader();
   if (!cookies.empty()) {
      request->SetHeader("Cookie", cookies);
   }
   return new AsyncSendRequestHelper(_pool.Get(), _spec.Get(), _cookieStore.Get(), request,
                                     callback);
}

void UserAgentImpl::AsyncSendRequest(ClientRequest* request, const ResponseCallback& callback,
                                     Ref<PendingRequestItem>& pending) {
   Ref<AsyncSendRequestHelper> exchange = NewExchange(request, callback);
   exchange->Start();
   // Set only after Start, so a quick callback on another thread can run before the caller has
   // pending; it receives the exchange as its third argument.
   pending = exchange.Get();
}

void UserAgentImpl::SendRequest(ClientRequest* request, Ref<ClientResponse>& response) {
   // An asynchronous exchange without a callback and its wait.
   Ref<AsyncSendRequestHelper> exchange = NewExchange(request, ResponseCallback());
   exchange->Start();
   exchange->Wait(-1, response);
}

void UserAgentImpl::WaitForResponse(PendingRequestItem* pending, int64_t timeoutMicros,
                                    Ref<ClientResponse>& response) {
   auto* exchange = dynamic_cast<AsyncSendRequestHelper*>(pending);
   // Null and items that are not exchanges of this class, such as a pool's pending connection, end
   // here.
   if (exchange == nullptr) {
      throw InvalidArgumentException();
   }
   exchange->Wait(timeoutMicros, response);
}

void CreateUserAgent(ConnectionSpec* spec, CookieStore* store, HttpConnectionPool* pool,
                     Ref<UserAgent>& out) {
   out = new UserAgentImpl(spec, store, pool);
}

void CreateUserAgent(ConnectionSpec* spec, CookieStore* store, Ref<UserAgent>& out) {
   CreateUserAgent(spec, store, nullptr, out);
}

void CreateDefaultUserAgent(ConnectionSpec* spec, Ref<UserAgent>& out) {
   Ref<CookieStore> store;
   CreateCookieStore("", store);
   CreateUserAgent(spec, store.Get(), nullptr, out);
}

// In microseconds, stored unchecked. Called before the first agent is built, it keeps the setting
// from being read at all; -2 has the opposite effect and makes the next constructor read it.
void SetDefaultClientReadTimeout(int64_t micros) { gDefaultClientReadTimeout.store(micros); }

int64_t UserAgentTestSeam_DefaultClientReadTimeout() { return gDefaultClientReadTimeout.load(); }

}  // namespace Fundix::Http
