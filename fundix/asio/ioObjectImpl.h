// The I/O-object templates, written once over any Boost.Asio stream, socket
// protocol or acceptor and instantiated by the transports (TCP, UNIX-domain
// sockets, descriptors):
//
//   StreamIoObjectImpl<S>         a stream of type S (a socket, a descriptor, or
//                                 a TLS stream over one of them)
//   StreamSocketObjectImpl<P>     a stream socket of protocol P that this side
//                                 opens and connects
//   SocketAcceptorObjectImpl<P>   a listening socket of protocol P
//   SslStreamObjectImpl<S>        a TLS connection over the stream S of another
//                                 I/O object, which it keeps alive
//
// Every descriptor these objects open or accept is made close-on-exec at
// once. The TLS objects reach OpenSSL through the loader's table
// (fundix/ssl/openSslForwarders.cpp).
#pragma once

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/detail/throw_error.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "fundix/asio/ioObject.h"
#include "fundix/asio/sslErrorQueue.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "fundix/main/object.h"
#include "fundix/main/printFormatter.h"
#include "fundix/ssl/sslBindingInfo.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::System {

template <class S>
class SslStreamObjectImpl;

template <class S>
struct IsSslStream : std::false_type {};
template <class S>
struct IsSslStream<boost::asio::ssl::stream<S>> : std::true_type {};

// Operations under way and Close. A descriptor is never closed while an
// operation of another thread may still use it: a blocking read or write, or
// a composed operation (a TLS handshake, a write in several steps) whose next
// step starts on an I/O thread. Close then only cancels the pending
// operations and shuts the connection down, which ends them all, and the
// last of them closes the descriptor (a descriptor stream, which has no
// shutdown, wakes its blocking operations instead). Either way the object
// is closed for its users at once.
template <class S>
class StreamIoObjectImpl : public virtual StreamIoObject, public ObjectImpl {
public:
   bool IsOpen() override {
      std::lock_guard<std::recursive_mutex> lock(_opsLock);
      return !_closeRequested && Lowest().native_handle() != -1;
   }

   void Close() override {
      std::lock_guard<std::recursive_mutex> lock(_opsLock);
      _closeRequested = true;
      _closeDeferred = _opsInFlight > 0;
      if (_closeDeferred) {
         EndOperations();
         return;
      }
      CloseNow();
   }

   void Write(const boost::asio::const_buffers_1& buffer) override {
      Operation operation(this, "write");
      boost::system::error_code error;
      boost::asio::write(_stream, buffer, error);
      operation.End();
      boost::asio::detail::throw_error(error, "write");
   }

   void AsyncWrite(const boost::asio::const_buffers_1& buffer,
                   const IoObjectHandler& handler) override {
      if (BeginOperation(handler)) {
         boost::asio::async_write(_stream, buffer, Tracked(handler));
      }
   }

   int ReadSome(const boost::asio::mutable_buffers_1& buffer) override {
      Operation operation(this, "read_some");
      boost::system::error_code error;
      std::size_t bytes = _stream.read_some(buffer, error);
      operation.End();
      boost::asio::detail::throw_error(error, "read_some");
      return static_cast<int>(bytes);
   }

   void AsyncReadSome(const boost::asio::mutable_buffers_1& buffer,
                      const IoObjectHandler& handler) override {
      if (BeginOperation(handler)) {
         _stream.async_read_some(buffer, Tracked(handler));
      }
   }

   void AsyncWaitReadable(const IoObjectHandler&) override { throw NotSupportedException(); }
   void AsyncWaitWritable(const IoObjectHandler&) override { throw NotSupportedException(); }

   int GetNativeHandle() override {
      std::lock_guard<std::recursive_mutex> lock(_opsLock);
      return Lowest().native_handle();
   }

   void GetBindingInfos(const std::type_info*&, Ref<BindingInfo>&, Ref<BindingInfo>&) override {
      throw NotSupportedException();
   }

   bool GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& remote) override {
      const std::type_info* kind = nullptr;
      Ref<BindingInfo> newLocal;
      Ref<BindingInfo> newRemote;
      GetBindingInfos(kind, newLocal, newRemote);
      if (kind == nullptr || *kind != type) {
         return false;
      }
      local.Swap(newLocal);
      remote.Swap(newRemote);
      return true;
   }

   void CreateSslStreamObject(boost::asio::ssl::context& context,
                              Ref<SslStreamObject>& out) override {
      if constexpr (IsSslStream<S>::value) {
         throw NotSupportedException();
      } else {
         out = new SslStreamObjectImpl<S>(context, this);
      }
   }

   std::string ToString() const override {
      return StreamIoObjectToString(const_cast<StreamIoObjectImpl*>(this));
   }

   // The Boost.Asio object, for the objects that build on it.
   S& GetAsioStream() { return _stream; }

protected:
   template <class... Args>
   explicit StreamIoObjectImpl(Args&&... args) : _stream(std::forward<Args>(args)...) {}

   // The socket or descriptor itself, under any TLS layer.
   auto& Lowest() { return _stream.lowest_layer(); }

   // Closes the descriptor now, with the object's lock held; Close calls it
   // when no operation is under way, the last operation otherwise (its
   // failure then has no one to go to).
   virtual void CloseNow() {
      boost::system::error_code error;
      Lowest().close(error);
      boost::asio::detail::throw_error(error, "close");
   }

   // The object is open for use again (a socket object that is opened).
   void Reopened() {
      std::lock_guard<std::recursive_mutex> lock(_opsLock);
      _closeRequested = false;
   }

   // Guards the descriptor against a close on another thread; taken by
   // whatever reads the Boost.Asio object's state outside an operation.
   std::recursive_mutex& DescriptorLock() { return _opsLock; }

   // Starts an asynchronous operation; on a closed object its handler gets
   // bad_descriptor instead, as Boost.Asio gives it for a closed socket.
   bool BeginOperation(const IoObjectHandler& handler) {
      if (Begin()) {
         return true;
      }
      boost::asio::post(_stream.get_executor(), [handler] {
         handler(boost::asio::error::bad_descriptor, 0);
      });
      return false;
   }
   bool BeginOperation(const ErrorHandler& handler) {
      if (Begin()) {
         return true;
      }
      boost::asio::post(_stream.get_executor(),
                        [handler] { handler(boost::asio::error::bad_descriptor); });
      return false;
   }

   // The final handler of an operation begun with BeginOperation: the
   // operation ends (and a deferred close happens) before the handler runs.
   auto Tracked(const IoObjectHandler& handler) {
      Ref<StreamIoObjectImpl> self(this);
      return [self, handler](const boost::system::error_code& error, std::size_t bytes) {
         self->End();
         handler(error, bytes);
      };
   }
   auto Tracked(const ErrorHandler& handler) {
      Ref<StreamIoObjectImpl> self(this);
      return [self, handler](const boost::system::error_code& error) {
         self->End();
         handler(error);
      };
   }

   // An operation of this object's users: false, and nothing begun, once
   // the object is closed; End ends what Begin began.
   bool Begin() {
      std::lock_guard<std::recursive_mutex> lock(_opsLock);
      if (_closeRequested) {
         return false;
      }
      _opsInFlight++;
      return true;
   }

   void End() {
      std::lock_guard<std::recursive_mutex> lock(_opsLock);
      if (--_opsInFlight == 0 && _closeDeferred) {
         _closeDeferred = false;
         try {
            CloseNow();
         } catch (const boost::system::system_error&) {
         }
      }
   }

   S _stream;

   // A blocking operation: refused with bad_descriptor on a closed object.
   class Operation {
   public:
      Operation(StreamIoObjectImpl* object, const char* name) : _object(object) {
         if (!_object->Begin()) {
            boost::asio::detail::throw_error(boost::asio::error::bad_descriptor, name);
         }
      }
      ~Operation() { End(); }
      void End() {
         if (_object != nullptr) {
            std::exchange(_object, nullptr)->End();
         }
      }

   private:
      StreamIoObjectImpl* _object;
   };

   // Ends what is under way without closing, with the object's lock held:
   // pending operations are canceled, and a socket is shut down, which ends
   // a blocking read or write and every step a composed operation would
   // start. Objects whose descriptor a shutdown does not end wake their
   // blocking operations themselves.
   virtual void EndOperations() {
      boost::system::error_code ignored;
      Lowest().cancel(ignored);
      ::shutdown(Lowest().native_handle(), SHUT_RDWR);
   }

private:
   std::recursive_mutex _opsLock;
   int32_t _opsInFlight = 0;
   bool _closeRequested = false;
   bool _closeDeferred = false;
};

template <class P>
class StreamSocketObjectImpl : public virtual StreamSocketObject,
                               public StreamIoObjectImpl<typename P::socket> {
public:
   using Endpoint = typename P::endpoint;

   // Not open. bindEndpoint is bound to before connecting unless it is the
   // default endpoint; remoteEndpoint is the peer AsyncConnect reaches.
   StreamSocketObjectImpl(boost::asio::io_context& service, const P& protocol,
                          const Endpoint& bindEndpoint, const Endpoint& remoteEndpoint)
      : StreamIoObjectImpl<typename P::socket>(service),
        _protocol(protocol),
        _bindEndpoint(bindEndpoint),
        _remoteEndpoint(remoteEndpoint) {}

   // An open socket is not closed again when the bind fails; the caller
   // closes it.
   void Open() override {
      boost::system::error_code error;
      this->_stream.open(_protocol, error);
      boost::asio::detail::throw_error(error, "open");
      SetCloseOnExec(this->_stream.native_handle());
      this->Reopened();
      if (_bindEndpoint != Endpoint()) {
         this->_stream.bind(_bindEndpoint, error);
         boost::asio::detail::throw_error(error, "bind");
      }
   }

   void SetReceiveBufferSize(int bytes) override {
      boost::system::error_code error;
      this->_stream.set_option(boost::asio::socket_base::receive_buffer_size(bytes), error);
      boost::asio::detail::throw_error(error, "set_option");
   }

   void SetSendBufferSize(int bytes) override {
      boost::system::error_code error;
      this->_stream.set_option(boost::asio::socket_base::send_buffer_size(bytes), error);
      boost::asio::detail::throw_error(error, "set_option");
   }

   void AsyncConnect(const ErrorHandler& handler) override {
      // Opened here rather than by Boost.Asio, so the descriptor is
      // close-on-exec like every other.
      if (!this->_stream.is_open()) {
         boost::system::error_code error;
         this->_stream.open(_remoteEndpoint.protocol(), error);
         if (error) {
            boost::asio::post(this->_stream.get_executor(), [handler, error] { handler(error); });
            return;
         }
         SetCloseOnExec(this->_stream.native_handle());
      }
      this->_stream.async_connect(_remoteEndpoint, handler);
   }

   // Readable (data waits; the end of the stream and errors are reported
   // as a read reports them) without taking a byte: a receive that peeks at
   // one. Boost.Asio tries it at once and otherwise leaves it to the reactor
   // as it does every read; for a wait, instead, the epoll reactor arms the
   // descriptor again with every event it ever asked for, and a connected
   // socket is writable, so every wait would also wake a reactor thread for
   // nothing. At the end of the stream the reactor takes the socket for
   // drained and lets no later read try it at once: the end has to reach
   // the caller here, not through a read that would wait for another event.
   void AsyncWaitReadable(const IoObjectHandler& handler) override {
      if (!this->BeginOperation(handler)) {
         return;
      }
      auto tracked = this->Tracked(handler);
      this->_stream.async_receive(
          boost::asio::buffer(&_peeked, 1), boost::asio::socket_base::message_peek,
          [tracked](const boost::system::error_code& error, std::size_t) mutable {
             tracked(error, 0);
          });
   }

   void AsyncWaitWritable(const IoObjectHandler& handler) override {
      AsyncWait(boost::asio::socket_base::wait_write, handler);
   }

protected:
   P _protocol;
   Endpoint _bindEndpoint;
   Endpoint _remoteEndpoint;
   // Where a readiness wait peeks; what it holds is never used.
   uint8_t _peeked = 0;

private:
   void AsyncWait(boost::asio::socket_base::wait_type type, const IoObjectHandler& handler) {
      if (this->BeginOperation(handler)) {
         auto tracked = this->Tracked(handler);
         this->_stream.async_wait(type, [tracked](const boost::system::error_code& error) mutable {
            tracked(error, 0);
         });
      }
   }
};

template <class P>
class SocketAcceptorObjectImpl : public virtual SocketAcceptorObject, public ObjectImpl {
public:
   using Endpoint = typename P::endpoint;

   // Closed; listens on endpoint once opened, bound and listening.
   SocketAcceptorObjectImpl(boost::asio::io_context& service, const Endpoint& endpoint)
      : _acceptor(service), _endpoint(endpoint) {}

   void Open() override {
      boost::system::error_code error;
      _acceptor.open(_endpoint.protocol(), error);
      boost::asio::detail::throw_error(error, "open");
      SetCloseOnExec(_acceptor.native_handle());
      _handle.store(_acceptor.native_handle(), std::memory_order_relaxed);
   }

   void Close() override {
      boost::system::error_code error;
      _handle.store(-1, std::memory_order_relaxed);
      _acceptor.close(error);
      boost::asio::detail::throw_error(error, "close");
   }

   void BindAndListen() override {
      boost::system::error_code error;
      _acceptor.bind(_endpoint, error);
      boost::asio::detail::throw_error(error, "bind");
      _acceptor.listen(kBacklog, error);
      boost::asio::detail::throw_error(error, "listen");
   }

   void SetReceiveBufferSize(int bytes) override {
      boost::system::error_code error;
      _acceptor.set_option(boost::asio::socket_base::receive_buffer_size(bytes), error);
      boost::asio::detail::throw_error(error, "set_option");
   }

   void SetSendBufferSize(int bytes) override {
      boost::system::error_code error;
      _acceptor.set_option(boost::asio::socket_base::send_buffer_size(bytes), error);
      boost::asio::detail::throw_error(error, "set_option");
   }

   void AsyncAccept(StreamSocketObject* peer, const ErrorHandler& handler) override {
      Ref<StreamSocketObjectImpl<P>> socket(Narrow<StreamSocketObjectImpl<P>>(peer));
      if (socket->GetAsioStream().is_open()) {
         boost::asio::post(_acceptor.get_executor(),
                           [handler] { handler(boost::asio::error::already_open); });
         return;
      }
      _acceptor.async_accept(socket->GetAsioStream(),
                             [socket, handler](const boost::system::error_code& error) {
                                if (!error) {
                                   SetCloseOnExec(socket->GetAsioStream().native_handle());
                                }
                                handler(error);
                             });
   }

   void GetBindingInfo(Ref<BindingInfo>&) override { throw NotSupportedException(); }

   std::string ToString() const override {
      auto* self = const_cast<SocketAcceptorObjectImpl*>(this);
      Ref<BindingInfo> local;
      self->GetBindingInfo(local);
      return Format3("<acceptor p:0x%1, h:%2, %3>", static_cast<const void*>(this),
                     _handle.load(std::memory_order_relaxed), local);
   }

protected:
   static constexpr int kBacklog = 128;

   typename P::acceptor _acceptor;
   Endpoint _endpoint;
   // The descriptor for the text form, which an accept's completion logs
   // while another thread may close the acceptor.
   std::atomic<int> _handle{-1};
};

// The object a TLS object wraps, held by a base that is made before the TLS
// stream over its socket and goes after it.
template <class S>
struct SslWrappedObject {
   explicit SslWrappedObject(StreamIoObjectImpl<S>* wrapped) : _wrapped(wrapped) {}
   Ref<StreamIoObjectImpl<S>> _wrapped;
};

// One TLS connection. OpenSSL's connection object must not run on two
// threads at once, yet a read and a write may be under way together (a
// connection pool keeps a read outstanding on an idle connection while the
// caller writes). So every step of every operation runs on one strand of
// the I/O service, and the blocking operations are their asynchronous forms
// plus a wait. Final handlers leave the strand first: a completion that
// starts or waits for the next operation never holds up the other
// direction.
//
// Bytes that OpenSSL has already decrypted are the exception: a read copies
// them on its own thread, without a trip through the strand, while no
// operation of the strand is under way. Likewise an operation that starts
// while nothing else of the connection is under way takes its first step on
// the calling thread. An operation that starts meanwhile is held back until
// that copy or first step is done; neither waits for the peer.
template <class S>
class SslStreamObjectImpl : public virtual SslStreamObject,
                            private SslWrappedObject<S>,
                            public StreamIoObjectImpl<boost::asio::ssl::stream<S&>> {
   using Base = StreamIoObjectImpl<boost::asio::ssl::stream<S&>>;
   using SslWrappedObject<S>::_wrapped;

public:
   // A new OpenSSL connection of the context over the wrapped object's
   // stream; holds a reference to the wrapped object.
   SslStreamObjectImpl(boost::asio::ssl::context& context, StreamIoObjectImpl<S>* wrapped)
      : SslWrappedObject<S>(wrapped),
        Base(wrapped->GetAsioStream(), context),
        _service(static_cast<boost::asio::io_context&>(boost::asio::query(
            wrapped->GetAsioStream().get_executor(), boost::asio::execution::context))),
        _strand(_service),
        _ssl(this->_stream.native_handle()) {}

   void Write(const boost::asio::const_buffers_1& buffer) override {
      Ref<SyncResult> result = new SyncResult();
      AsyncWrite(buffer, result->Handler());
      boost::asio::detail::throw_error(result->Wait(), "write");
   }

   void AsyncWrite(const boost::asio::const_buffers_1& buffer,
                   const IoObjectHandler& handler) override {
      OnStrand(handler, [buffer](auto& stream, auto&& done) {
         boost::asio::async_write(stream, buffer, std::forward<decltype(done)>(done));
      });
   }

   int ReadSome(const boost::asio::mutable_buffers_1& buffer) override {
      if (int bytes = ReadDecrypted(buffer); bytes > 0) {
         return bytes;
      }
      boost::system::error_code error;
      int bytes = 0;
      if (ReadOnCaller(buffer, bytes, error)) {
         boost::asio::detail::throw_error(error, "read_some");
         return bytes;
      }
      Ref<SyncResult> result = new SyncResult();
      AsyncReadSome(buffer, result->Handler());
      boost::asio::detail::throw_error(result->Wait(), "read_some");
      return static_cast<int>(result->bytes);
   }

   int ReadDecrypted(const boost::asio::mutable_buffers_1& buffer) override {
      int length = static_cast<int>(
          std::min<std::size_t>(buffer.size(), std::numeric_limits<int>::max()));
      if (length == 0 || !TakeConnection()) {
         return 0;
      }
      int bytes = 0;
      if (this->Begin()) {
         // Pending bytes are the rest of a record already taken in: the
         // read neither reads from the socket nor has anything to send.
         if (::SSL_pending(_ssl) > 0) {
            Ssl::ClearErrorQueue();
            bytes = std::max(::SSL_read(_ssl, buffer.data(), length), 0);
            if (bytes == 0) {
               Ssl::ClearErrorQueue();
            }
         }
         this->End();
      }
      GiveConnectionBack();
      return bytes;
   }

   ReadNow ReadSomeNow(const boost::asio::mutable_buffers_1& buffer, int& bytes,
                       boost::system::error_code& error) override {
      if (buffer.size() == 0 || !this->Begin()) {
         return ReadNow::kInUse;
      }
      ScopeGuard end(Functor<void>([this] { this->End(); }));
      // The descriptor stays open while the operation is under way.
      int fd = this->Lowest().native_handle();
      if (fd < 0) {
         return ReadNow::kInUse;
      }
      return ReadAttempt(fd, buffer, bytes, error);
   }

   void AsyncReadSome(const boost::asio::mutable_buffers_1& buffer,
                      const IoObjectHandler& handler) override {
      OnStrand(handler, [buffer](auto& stream, auto&& done) {
         stream.async_read_some(buffer, std::forward<decltype(done)>(done));
      });
   }

   // The readiness of the socket, not of decrypted data.
   void AsyncWaitReadable(const IoObjectHandler& handler) override {
      _wrapped->AsyncWaitReadable(handler);
   }
   void AsyncWaitWritable(const IoObjectHandler& handler) override {
      _wrapped->AsyncWaitWritable(handler);
   }

   void GetBindingInfos(const std::type_info*& type, Ref<BindingInfo>& local,
                        Ref<BindingInfo>& remote) override {
      std::lock_guard<std::mutex> lock(_bindingLock);
      type = &typeid(SSLBindingInfo);
      local = _local;
      remote = _remote;
   }

   // The TLS kind here, every other kind from the wrapped object.
   bool GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& remote) override {
      if (type == typeid(SSLBindingInfo)) {
         std::lock_guard<std::mutex> lock(_bindingLock);
         local = _local;
         remote = _remote;
         return true;
      }
      return _wrapped->GetBindingInfo(type, local, remote);
   }

   void AsyncHandshake(int type, const ErrorHandler& handler) override {
      if (!this->BeginOperation(handler)) {
         return;
      }
      Ref<SslStreamObjectImpl> self(this);
      ErrorHandler tracked = this->Tracked(handler);
      auto done = [self, tracked](const boost::system::error_code& error) {
         self->StrandOperationDone();
         boost::asio::post(self->_service, [tracked, error] { tracked(error); });
      };
      StartOnStrand([self, type, done] {
         Ssl::ClearErrorQueue();
         self->_stream.async_handshake(
             static_cast<boost::asio::ssl::stream_base::handshake_type>(type),
             boost::asio::bind_executor(self->_strand, done));
      });
   }

   ssl_st* GetSSL() override { return _ssl; }

   void SetBindingInfos(BindingInfo* local, BindingInfo* remote) override {
      std::lock_guard<std::mutex> lock(_bindingLock);
      _local = local;
      _remote = remote;
   }

   std::string ToString() const override { return Format1("<SSL(%1)>", _wrapped); }

protected:
   // No close alert is exchanged: the peer may never answer, and waiting
   // for it would hold the closing thread (the ticker, under its lock).
   // Closing the socket ends the connection; the SSL object is freed with
   // this object.
   void CloseNow() override {
      Ssl::ClearErrorQueue();
      _wrapped->Close();
   }

private:
   // The result of an operation a blocking call waits for.
   class SyncResult : public ObjectImpl {
   public:
      IoObjectHandler Handler() {
         Ref<SyncResult> self(this);
         return [self](const boost::system::error_code& error, std::size_t transferred) {
            std::lock_guard<std::mutex> lock(self->_lock);
            self->_error = error;
            self->bytes = transferred;
            self->_done = true;
            self->_changed.notify_all();
         };
      }
      boost::system::error_code Wait() {
         std::unique_lock<std::mutex> lock(_lock);
         _changed.wait(lock, [this] { return _done; });
         return _error;
      }
      std::size_t bytes = 0;

   private:
      std::mutex _lock;
      std::condition_variable _changed;
      bool _done = false;
      boost::system::error_code _error;
   };

   // A blocking read done on the calling thread, as a blocking socket read
   // is: the thread reads and decrypts what the socket has (ReadAttempt);
   // when that is no data yet, it waits for the socket to become readable
   // before it tries again. The wait holds only the operation (a close
   // meanwhile shuts the socket down, which ends it), so an operation that
   // another thread starts meanwhile goes ahead at once. False, with
   // nothing read, when another operation of the connection is under way,
   // the object is closed or data waits to go out: the read then goes
   // through the strand.
   bool ReadOnCaller(const boost::asio::mutable_buffers_1& buffer, int& bytes,
                     boost::system::error_code& error) {
      if (buffer.size() == 0 || !this->Begin()) {
         return false;
      }
      ScopeGuard end(Functor<void>([this] { this->End(); }));
      // The descriptor stays open while the operation is under way.
      int fd = this->Lowest().native_handle();
      if (fd < 0) {
         return false;
      }
      for (;;) {
         switch (ReadAttempt(fd, buffer, bytes, error)) {
            case ReadNow::kRead:
               return true;
            case ReadNow::kInUse:
               return false;
            case ReadNow::kNoData:
               break;
         }
         pollfd ready{fd, POLLIN, 0};
         while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
         }
      }
   }

   // One read of what the socket has, with the connection taken to the
   // calling thread for it (the socket is in non-blocking mode for its
   // users, so the read never waits there). The caller holds an operation.
   ReadNow ReadAttempt(int fd, const boost::asio::mutable_buffers_1& buffer, int& bytes,
                       boost::system::error_code& error) {
      if (!TakeConnection()) {
         return ReadNow::kInUse;
      }
      ScopeGuard giveBack(Functor<void>([this] { GiveConnectionBack(); }));
      // Reading may have OpenSSL answer the peer (a key update): that small
      // write must not meet a full send queue, which the non-blocking
      // socket would refuse half-way.
      int unsent = 0;
      if (::ioctl(fd, TIOCOUTQ, &unsent) != 0 || unsent != 0) {
         return ReadNow::kInUse;
      }
      if (!_nonBlocking) {
         this->Lowest().non_blocking(true, error);
         if (error) {
            error.clear();
            return ReadNow::kInUse;
         }
         _nonBlocking = true;
      }
      Ssl::ClearErrorQueue();
      bytes = static_cast<int>(this->_stream.read_some(buffer, error));
      if (error == boost::asio::error::would_block) {
         error.clear();
         bytes = 0;
         return ReadNow::kNoData;
      }
      return ReadNow::kRead;
   }

   // Starts a read or write on the strand: start (stream, completion) runs
   // there, and its completion is posted off the strand.
   template <class Start>
   void OnStrand(const IoObjectHandler& handler, Start start) {
      if (!this->BeginOperation(handler)) {
         return;
      }
      Ref<SslStreamObjectImpl> self(this);
      auto done = LeaveStrand(this->Tracked(handler));
      StartOnStrand([self, start, done] {
         Ssl::ClearErrorQueue();
         start(self->_stream, boost::asio::bind_executor(self->_strand, done));
      });
   }

   // The final handler of an operation, handed off the strand; the
   // operation is no longer under way once it runs. It is deferred, not
   // posted: it continues on the I/O thread that finished the operation as
   // soon as the strand's turn returns, instead of waking another worker
   // (a thread switch for every TLS read and write). The strand's turn is
   // an operation of its own that never waits, so the handler cannot be
   // held up behind it.
   template <class Handler>
   auto LeaveStrand(Handler handler) {
      Ref<SslStreamObjectImpl> self(this);
      return [self, handler](const boost::system::error_code& error, std::size_t bytes) {
         self->StrandOperationDone();
         boost::asio::defer(self->_service, [handler, error, bytes] { handler(error, bytes); });
      };
   }

   // Starts an operation (start calls the Boost.Asio initiating function,
   // whose steps run on the strand), or holds it back while the connection
   // is used on another thread. When nothing else of the connection is
   // under way, start runs on the calling thread with the connection to
   // itself, like a read of decrypted bytes: no step of the strand can run
   // meanwhile, and the initiating function only takes the first step
   // (its completion goes through the I/O service). A caller that is no
   // I/O thread then hands its operation over without waking one.
   void StartOnStrand(std::function<void()> start) {
      bool direct;
      {
         std::lock_guard<std::mutex> lock(_useLock);
         _strandOperations++;
         if (_usedDirectly) {
            _heldBack.push_back(std::move(start));
            return;
         }
         direct = _strandOperations == 1;
         _usedDirectly = direct;
      }
      if (!direct) {
         boost::asio::dispatch(_strand, std::move(start));
         return;
      }
      ScopeGuard giveBack(Functor<void>([this] { GiveConnectionBack(); }));
      start();
   }

   void StrandOperationDone() {
      std::lock_guard<std::mutex> lock(_useLock);
      _strandOperations--;
   }

   // The connection for the calling thread alone, when no operation of the
   // strand is under way; false otherwise.
   bool TakeConnection() {
      std::lock_guard<std::mutex> lock(_useLock);
      if (_strandOperations != 0 || _usedDirectly) {
         return false;
      }
      _usedDirectly = true;
      return true;
   }

   // Gives the connection back and starts what was held back meanwhile.
   void GiveConnectionBack() {
      std::vector<std::function<void()>> heldBack;
      {
         std::lock_guard<std::mutex> lock(_useLock);
         _usedDirectly = false;
         heldBack.swap(_heldBack);
      }
      for (std::function<void()>& start : heldBack) {
         boost::asio::dispatch(_strand, std::move(start));
      }
   }

   boost::asio::io_context& _service;
   boost::asio::io_context::strand _strand;
   ssl_st* _ssl;
   std::mutex _bindingLock;
   Ref<BindingInfo> _local;
   Ref<BindingInfo> _remote;
   // Guards the three below: who may use the OpenSSL connection.
   std::mutex _useLock;
   int32_t _strandOperations = 0;  // started and not yet at their final handler
   // A thread has the connection to itself: a read of decrypted bytes, or
   // an operation's first step.
   bool _usedDirectly = false;
   std::vector<std::function<void()>> _heldBack;
   // The socket's mode for blocking operations, which only ReadOnCaller
   // uses: set there, with the connection to itself, once.
   bool _nonBlocking = false;
};

}  // namespace Fundix::System
