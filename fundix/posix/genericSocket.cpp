/*
 * Implements stream, client and server sockets on non-blocking descriptors and the pool's poller.
 * A read or write first tries the system call directly and registers with the poller only for what
 * is left; the poller then calls the matching completion method, which takes the object's lock
 * again. An operation counts as pending from its start until that completion. Close first cancels
 * what is registered, or wakes a blocking Accept and waits for it, and only then closes the
 * descriptor, whose number the system may reuse at once.
 */
#include "fundix/posix/genericSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "fundix/main/noDestructor.h"
#include "fundix/main/printFormatter.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/posix/threadPool.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::System {

namespace {

constexpr int kBacklog = 128;  // SOMAXCONN
// Room for a UNIX-domain address as well as an IP one.
constexpr socklen_t kAddressRoom = 110;

int GetStatusFlags(int fd) {
   int flags = fcntl(fd, F_GETFL);
   if (flags == -1) {
      ThrowLastError();
   }
   return flags;
}

// F_SETFL replaces the whole set of status flags, so callers pass the flags just read with one bit
// changed.
void SetStatusFlags(int fd, int flags) {
   if (fcntl(fd, F_SETFL, flags) == -1) {
      ThrowLastError();
   }
}

void TraceClose(int fd) {
   Service::Log1(GetTCPLog(), Service::Level::Info, "close(%1)", fd);
}

}  // namespace

bool IsDescriptorBlocking(int fd) { return (GetStatusFlags(fd) & O_NONBLOCK) == 0; }

void SetDescriptorBlocking(int fd) { SetStatusFlags(fd, GetStatusFlags(fd) & ~O_NONBLOCK); }

void SetDescriptorNonBlocking(int fd) { SetStatusFlags(fd, GetStatusFlags(fd) | O_NONBLOCK); }

void CloseDescriptor(int32_t fd) {
   if (fd == -1) {
      return;
   }
   TraceClose(fd);
   close(fd);
}

// Built on first use and shared by reference between the sockets that need it.
const Socket::Closer& DefaultCloseFunction() {
   static NoDestructor<Socket::Closer> closer{Socket::Closer(&CloseDescriptor)};
   return *closer;
}

// Reports a failure through error instead of throwing: Accept looks at the code to decide whether
// to wait again, and OnAcceptReady passes the exception to its functor. The address of the peer is
// not kept.
bool AcceptConnection(int listenFd, Socket& handle, std::unique_ptr<Exception>& error) {
   sockaddr_storage address;
   socklen_t length = kAddressRoom;
   // Never inherited by a child.
   int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
   if (fd == -1) {
      error.reset(new SystemException(SystemException::SystemExceptionFromCode(errno)));
      return false;
   }
   handle = Socket(fd, DefaultCloseFunction());
   return true;
}

void GenericSocketPosix::SetFd(int32_t kind, int fd) {
   _kind = kind;
   _sock = fd;
   // No descriptor counts as blocking, the state in which a new socket starts.
   _blocking = fd == -1 ? true : IsDescriptorBlocking(fd);
}

void GenericSocketPosix::AttachFd(int fd) {
   FUNDIX_ASSERT(-1 == _sock);
   _blocking = IsDescriptorBlocking(fd);
   _sock = fd;
}

void GenericSocketPosix::AttachHandle(Socket& handle) {
   FUNDIX_ASSERT(-1 == _sock);
   // This can throw, so it comes before Release: on failure the handle still owns the descriptor.
   _blocking = IsDescriptorBlocking(handle.GetHandle());
   _sock = handle.Release();
}

// _blocking mirrors the descriptor's flag and saves system calls. It changes only after the call
// has succeeded, so the two stay in step.
void GenericSocketPosix::SetBlocking() {
   if (!_blocking) {
      SetDescriptorBlocking(_sock);
      _blocking = true;
   }
}

void GenericSocketPosix::SetNonBlocking() {
   if (_blocking) {
      SetDescriptorNonBlocking(_sock);
      _blocking = false;
   }
}

void GenericSocketPosix::CreateLocalSocket() {
   if (_sock != -1) {
      throw AlreadyInitializedException();
   }
   FUNDIX_ASSERT(_kind == KIND_UNIX);
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd == -1) {
      ThrowLastError();
   }
   _sock = fd;
   // A socket made without SOCK_NONBLOCK is blocking, so the flag need not be read back.
   _blocking = true;
}

void GenericSocketPosix::SetReuseAddress() {
   int on = 1;
   if (setsockopt(_sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      ThrowLastError();
   }
}

void GenericSocketPosix::CloseSocket() {
   if (_sock == -1) {
      return;
   }
   TraceClose(_sock);
   close(_sock);
   // Marks the socket as closed, so that a later call or the destructor does not close a number
   // that may belong to another file by then.
   _sock = -1;
}

// The stream.

GenericStreamPosix::~GenericStreamPosix() {
   // A pending operation holds a reference to the stream: none is pending.
   _readCancel.Reset();
   _writeCancel.Reset();
   CloseSocket();
}

void GenericStreamPosix::AttachFd(int fd) {
   Locker lock(this);
   FUNDIX_ASSERT(!_isConnected);
   GenericSocketPosix::AttachFd(fd);
   _isConnected = true;
}

void GenericStreamPosix::AttachHandle(Socket& handle) {
   Locker lock(this);
   FUNDIX_ASSERT(!_isConnected);
   GenericSocketPosix::AttachHandle(handle);
   _isConnected = true;
}

bool GenericStreamPosix::IsConnected() {
   Locker lock(this);
   return _isConnected;
}

// Called with the lock held. The second case is a socket that exists but whose connect has not
// finished.
void GenericStreamPosix::CheckConnected() {
   if (_sock == -1) {
      throw NotInitializedException("socket handle not initialized");
   }
   if (!_isConnected) {
      throw NotInitializedException("socket not connected");
   }
}

void GenericStreamPosix::Write(const void* data, int32_t length) {
   // A negative result means that the write is still under way; the wait then lasts until
   // OnWriteDone has completed it.
   if (DoWrite(data, length, true, WriteCompletion()) < 0) {
      WaitForWrite();
   }
}

void GenericStreamPosix::AsyncWrite(const void* data, int32_t length,
                                    const WriteCompletion& completion) {
   DoWrite(data, length, false, completion);
}

int32_t GenericStreamPosix::Read(void* buffer, int32_t length) {
   int32_t got = DoRead(buffer, length, true, ReadCompletion());
   // 0 is a result and not a reason to wait: it stands for the end of the stream or a read of no
   // bytes.
   return got >= 0 ? got : WaitForRead();
}

void GenericStreamPosix::AsyncRead(void* buffer, int32_t length,
                                   const ReadCompletion& completion) {
   DoRead(buffer, length, false, completion);
}

// Common part of both writes. It returns length only when a synchronous write finished at once; -1
// means that the result comes through the completion.
int32_t GenericStreamPosix::DoWrite(const void* data, int32_t length, bool isSync,
                                    const WriteCompletion& fun) {
   FUNDIX_ASSERT(isSync ? fun.IsNull() : true);
   if (length < 1) {
      throw InvalidArgumentException();
   }
   Locker lock(this);
   CheckConnected();
   CheckCanStartAsync(_asyncWrite);
   SetNonBlocking();
   ssize_t put = write(_sock, data, static_cast<size_t>(length));
   if (put < 0) {
      // A full socket buffer or an interrupted call counts as 0 bytes written, and the poller
      // takes over from there.
      if (errno != EAGAIN && errno != EINTR) {
         ThrowLastError();
      }
      put = 0;
   }
   // Comes after the direct attempt, so a write that throws above leaves no operation pending.
   StartAsync(_asyncWrite, fun.IsNull());
   // OnWriteDone only sees the length of the rest. If 300 of 1000 bytes go out at once, 700 are
   // registered, and the completion must still report 1000.
   _writeTotal = length;
   if (put == length) {
      if (isSync) {
         _asyncWrite.state.store(AsyncState::NONE, std::memory_order_relaxed);
         return length;
      }
      if (fun.IsNull()) {
         BeginCompletion(_asyncWrite, false, length, nullptr);
         return -1;
      }
      // The functor never runs inside the call that started the write.
      Ref<GenericStreamPosix> self(this);
      void* buffer = const_cast<void*>(data);
      // The captured reference keeps the stream alive until the pool has run this. Bytes equal
      // length, so OnWriteDone completes without registering again.
      GetThreadPool()->QueueIoCompletion(
         nullptr, length, ThreadPool::IoCompletionFunctor([self, buffer, length](Exception*, int) {
            self->OnWriteDone(length, buffer, length, nullptr);
         }));
      // Storing the functor after queueing is in order because OnWriteDone needs the lock, which
      // is held until this call returns.
      writeFun = fun;
      return -1;
   }
   RegisterWriter(static_cast<const char*>(data) + put, length - static_cast<int32_t>(put));
   writeFun = fun;
   return -1;
}

void GenericStreamPosix::RegisterWriter(const void* data, int32_t length) {
   try {
      ThreadPoolPosix::GetCurrentPool()->AddHandleWriter(
         _sock, HandleIoCompletion(Ref<GenericStreamPosix>(this), &GenericStreamPosix::OnWriteDone),
         const_cast<void*>(data), length, _writeCancel);
   } catch (...) {
      // Not waiting after all (off a pool thread, say): the stream stays
      // usable.
      _asyncWrite.state.store(AsyncState::NONE, std::memory_order_relaxed);
      throw;
   }
}

void GenericStreamPosix::OnWriteDone(int32_t bytes, void* buffer, int32_t length,
                                     Exception* error) {
   Locker lock(this);
   _writeCancel.Reset();
   // Both numbers describe the current registration, not the whole write. With an error 0 is
   // reported, even if part of the data went out.
   if (bytes == length || error != nullptr) {
      CompleteAsync(false, error != nullptr ? 0 : _writeTotal, error);
      return;
   }
   // A Close came in between; there is no descriptor left to register for the rest.
   if (_sock == -1) {
      CanceledException canceled;
      CompleteAsync(false, 0, &canceled);
      return;
   }
   // A write completes only once every byte is written.
   try {
      // If 200 of 700 bytes were written, the buffer moves on by 200 and 500 are registered.
      RegisterWriter(static_cast<const char*>(buffer) + bytes, length - bytes);
   } catch (const Exception& e) {
      // RegisterWriter set the state to NONE when it failed, but this write was already pending
      // for its caller and has to be completed with the error.
      _asyncWrite.state.store(AsyncState::PENDING, std::memory_order_relaxed);
      CompleteAsync(false, 0, const_cast<Exception*>(&e));
   }
}

// Common part of both reads. It returns a count only when a synchronous read got its result at
// once, and -1 when the result comes through the completion.
int32_t GenericStreamPosix::DoRead(void* buffer, int32_t length, bool isSync,
                                   const ReadCompletion& fun) {
   FUNDIX_ASSERT(isSync ? fun.IsNull() : true);
   if (length < 0) {
      throw InvalidArgumentException();
   }
   Locker lock(this);
   CheckConnected();
   CheckCanStartAsync(_asyncRead);
   SetNonBlocking();
   // Only a synchronous read of nothing ends here. An asynchronous one goes on to the poller and
   // so reports when the descriptor becomes readable.
   if (length == 0 && isSync) {
      return 0;
   }
   ssize_t got = -1;
   if (length > 0) {
      got = read(_sock, buffer, static_cast<size_t>(length));
      if (got < 0) {
         if (errno != EAGAIN && errno != EINTR) {
            ThrowLastError();
         }
         got = -1;
      }
   }
   StartAsync(_asyncRead, fun.IsNull());
   // A count of 0 from the system is the end of the stream and completes the read like data; -1
   // means that there was nothing to read yet.
   if (got >= 0) {
      int32_t count = static_cast<int32_t>(got);
      if (isSync) {
         _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
         return count;
      }
      if (fun.IsNull()) {
         BeginCompletion(_asyncRead, true, count, nullptr);
         return -1;
      }
      Ref<GenericStreamPosix> self(this);
      GetThreadPool()->QueueIoCompletion(
         nullptr, count, ThreadPool::IoCompletionFunctor([self, buffer, count](Exception*, int) {
            self->OnReadDone(count, buffer, count, nullptr);
         }));
      readFun = fun;
      return -1;
   }
   // Nothing yet (or a read of nothing): wait until the descriptor is
   // readable.
   RegisterReader(buffer, length);
   readFun = fun;
   return -1;
}

void GenericStreamPosix::RegisterReader(void* buffer, int32_t length) {
   try {
      ThreadPoolPosix::GetCurrentPool()->AddHandleReader(
         _sock, HandleIoCompletion(Ref<GenericStreamPosix>(this), &GenericStreamPosix::OnReadDone),
         buffer, length, _readCancel);
   } catch (...) {
      _asyncRead.state.store(AsyncState::NONE, std::memory_order_relaxed);
      throw;
   }
}

void GenericStreamPosix::OnReadDone(int32_t bytes, void*, int32_t, Exception* error) {
   Locker lock(this);
   _readCancel.Reset();
   // Reads never repeat: whatever the first readable moment gave.
   CompleteAsync(true, bytes, error);
}

void GenericStreamPosix::Close() {
   Locker lock(this);
   CloseLocked();
}

// Needs the lock. The registrations are cancelled before the socket is closed, otherwise the
// poller could go on watching a number that the system has given to another file.
void GenericStreamPosix::CloseLocked() {
   // The cancel waits for the poller, which never takes a stream lock.
   for (Ref<ScheduledItem>* handle : {&_readCancel, &_writeCancel}) {
      if (!handle->IsNull()) {
         (*handle)->Cancel();
         handle->Reset();
      }
   }
   CloseSocket();
}

// The client socket.

GenericClientSocketPosix::~GenericClientSocketPosix() {
   _connectCancel.Reset();
   _connectFun.Clear();
}

void GenericClientSocketPosix::Connect(const sockaddr* address, socklen_t length) {
   FUNDIX_ASSERT(IsLocked());
   if (_connectInProgress) {
      throw InProgressException();
   }
   CreateLocalSocket();
   try {
      // On a blocking socket connect either succeeds or fails, so DoConnect never reaches the
      // poller here.
      SetBlocking();
      bool done = DoConnect(address, length);
      FUNDIX_ASSERT(done);
   } catch (...) {
      // Without this the next attempt would be refused by CreateLocalSocket.
      CloseSocket();
      throw;
   }
   _isConnected = true;
}

void GenericClientSocketPosix::AsyncConnect(const sockaddr* address, socklen_t length,
                                            const ConnectFunctor& fun) {
   FUNDIX_ASSERT(IsLocked());
   if (_connectInProgress) {
      throw InProgressException();
   }
   CreateLocalSocket();
   bool done;
   try {
      SetNonBlocking();
      done = DoConnect(address, length);
      // Set after the connector is registered; OnConnectDone cannot get in between because the
      // caller holds the lock.
      _connectInProgress = true;
      _connectFun = fun;
   } catch (...) {
      CloseSocket();
      throw;
   }
   if (done) {
      Ref<GenericClientSocketPosix> self(this);
      // A connect that succeeds at once still reports through the pool, so the functor does not
      // run inside this call.
      GetThreadPool()->QueueWork(Functor<void>([self] { self->OnConnectDone(nullptr); }));
   }
}

// Returns true when connected and false when the poller will call OnConnectDone. EINPROGRESS comes
// from a non-blocking socket only.
bool GenericClientSocketPosix::DoConnect(const sockaddr* address, socklen_t length) {
   if (connect(_sock, address, length) == 0) {
      return true;
   }
   if (errno != EINPROGRESS) {
      ThrowLastError();
   }
   ThreadPoolPosix::GetCurrentPool()->AddConnector(
      _sock, ConnectCompletion(Ref<GenericClientSocketPosix>(this), &GenericClientSocketPosix::OnConnectDone),
      _connectCancel);
   return false;
}

void GenericClientSocketPosix::OnConnectDone(Exception* error) {
   ConnectFunctor fun;
   {
      Locker lock(this);
      _connectCancel.Reset();
      // The functor is taken out under the lock and called after its release, so it may use the
      // socket freely. After a failed connect the descriptor stays open, and a new attempt needs a
      // Close first.
      fun = std::move(_connectFun);
      _connectInProgress = false;
      // Only a finished connect makes a connected stream.
      _isConnected = error == nullptr;
   }
   FUNDIX_ASSERT(!fun.IsNull());
   fun.Invoke(this, error);
}

void GenericClientSocketPosix::Close() {
   Locker lock(this);
   if (!_connectCancel.IsNull()) {
      _connectCancel->Cancel();
      _connectCancel.Reset();
   }
   CloseLocked();
}

// The server socket.

GenericServerSocketPosix::~GenericServerSocketPosix() {
   _acceptCancel.Reset();
   CloseSocket();
   // The two ends are created together, so testing one is enough.
   if (_wakeRead != -1) {
      close(_wakeRead);
      close(_wakeWrite);
   }
}

bool GenericServerSocketPosix::IsAcceptPending() {
   Locker lock(this);
   return _acceptInProgress;
}

void GenericServerSocketPosix::Listen(const sockaddr* address, socklen_t length) {
   FUNDIX_ASSERT(IsLocked());
   CreateLocalSocket();
   try {
      // Has to come before bind, which is where the option takes effect.
      SetReuseAddress();
      if (bind(_sock, address, length) != 0) {
         if (errno == EADDRINUSE) {
            throw ResourceInUseException(ToString());
         }
         ThrowLastError();
      }
      if (listen(_sock, kBacklog) != 0) {
         ThrowLastError();
      }
      // A reported connection may be gone by the time it is accepted. OnAcceptReady accepts with
      // the lock held, and a blocking descriptor would then hold up Close.
      SetNonBlocking();
   } catch (...) {
      CloseSocket();
      throw;
   }
   Service::Log2(GetTCPLog(), Service::Level::Info, "%1 listen(%2, SOMAXCONN)",
                 static_cast<const Object*>(static_cast<const ObjectImpl*>(this)), _sock);
}

// Sets up under the lock, waits without it and takes it again to finish. The flags set in the
// first step keep other accepts out and tell Close that there is a wait to wake.
void GenericServerSocketPosix::Accept(Ref<Stream>& out) {
   int listenFd;
   int wakeRead;
   {
      Locker lock(this);
      if (_acceptInProgress) {
         throw InProgressException();
      }
      if (_sock == -1) {
         ThrowNoListener();
      }
      if (_wakeRead == -1) {
         int ends[2];
         // Made by the first blocking Accept and kept for later ones. Non-blocking ends let the
         // loop below stop at an empty pipe and keep Close from hanging on a full one.
         if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            ThrowLastError();
         }
         _wakeRead = ends[0];
         _wakeWrite = ends[1];
      }
      // A wake-up left by an earlier Close is not for this wait.
      char stale;
      while (read(_wakeRead, &stale, 1) > 0) {
      }
      _acceptInProgress = true;
      _blockingAccept = true;
      listenFd = _sock;
      wakeRead = _wakeRead;
   }
   // The wait holds no lock: Close from another thread wakes it instead of
   // waiting for a connection; Close keeps the descriptor open until this
   // wait has let go of it.
   Socket handle;
   std::unique_ptr<Exception> error;
   bool canceled = false;
   for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      int ready = poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) {
         continue;
      }
      if (ready < 0) {
         error.reset(new SystemException(SystemException::SystemExceptionFromCode(errno)));
         break;
      }
      // Looked at first, so a wake-up wins over a connection that arrives at the same moment.
      if (fds[1].revents != 0) {
         canceled = true;
         break;
      }
      if (AcceptConnection(listenFd, handle, error)) {
         break;
      }
      // Another process took the connection: wait again.
      auto* system = dynamic_cast<SystemException*>(error.get());
      if (system == nullptr ||
          (system->GetErrorCode() != EAGAIN && system->GetErrorCode() != EINTR)) {
         break;
      }
      error.reset();
   }
   {
      Locker lock(this);
      _acceptInProgress = false;
      _blockingAccept = false;
      // Close may have started after a connection was taken and before the lock was. The accept
      // still ends canceled, and the connection is closed with handle.
      canceled = canceled || _closing;
      Broadcast();  // a Close waits for this
   }
   if (canceled) {
      throw CanceledException();
   }
   if (error) {
      error->Throw();
   }
   CreateStream(handle, out);
}

void GenericServerSocketPosix::ThrowNoListener() const {
   // After a Close this is a cancellation; a socket that never listened was not initialized.
   if (_closed) {
      throw CanceledException();
   }
   throw NotInitializedException("socket handle not initialized");
}

void GenericServerSocketPosix::AsyncAccept(const AcceptCompletion& completion) {
   Locker lock(this);
   if (_acceptInProgress) {
      throw InProgressException();
   }
   if (_sock == -1 && _closed) {
      // Nothing comes in any more: the accept ends canceled, once and from
      // the pool, as a pending one does at Close. The poller would never
      // report a descriptor of -1, and a caller that accepts again after
      // every failure would wait for ever.
      Ref<GenericServerSocketPosix> self(this);
      // Copied because the caller's functor may be gone when the pool runs the lambda.
      AcceptCompletion fun = completion;
      GetThreadPool()->QueueIoCompletion(
          new CanceledException(), 0,
          ThreadPool::IoCompletionFunctor([self, fun](Exception* canceled, int) {
             fun(self.Get(), canceled, nullptr);
          }));
      return;
   }
   if (_sock == -1) {
      ThrowNoListener();
   }
   _acceptInProgress = true;
   _acceptFun = completion;
   try {
      ThreadPoolPosix::GetCurrentPool()->AddAcceptor(
         _sock,
         ConnectCompletion(Ref<GenericServerSocketPosix>(this),
                           &GenericServerSocketPosix::OnAcceptReady),
         _acceptCancel);
   } catch (...) {
      // Undone so that a failed registration does not make the next accept look like a second one.
      _acceptInProgress = false;
      _acceptFun.clear();
      throw;
   }
}

// Ends exactly one AsyncAccept; the next connection needs another call.
void GenericServerSocketPosix::OnAcceptReady(Exception* error) {
   AcceptCompletion fun;
   Socket handle;
   std::unique_ptr<Exception> failure;
   {
      Locker lock(this);
      _acceptCancel.Reset();
      // The functor is taken and the pending flag cleared before the call below, which is made
      // without the lock, so the functor may start the next accept itself.
      fun.swap(_acceptFun);
      _acceptInProgress = false;
      if (error == nullptr && _sock == -1) {
         // A Close came after the poller had reported the connection.
         failure.reset(new CanceledException());
         error = failure.get();
      } else if (error == nullptr && !AcceptConnection(_sock, handle, failure)) {
         error = failure.get();
      }
   }
   Ref<Stream> stream;
   if (error == nullptr) {
      CreateStream(handle, stream);
   }
   FUNDIX_ASSERT(!fun.empty());
   // Either error is set and the stream is null, or the other way round. The error may be owned by
   // failure and lives only until this method returns.
   fun(this, error, stream.Get());
   // What CreateStream did not take is closed with handle.
}

void GenericServerSocketPosix::Close() {
   Locker lock(this);
   if (!_acceptCancel.IsNull()) {
      _acceptCancel->Cancel();
      _acceptCancel.Reset();
   }
   if (_blockingAccept) {
      // Covers the case in which the waiting thread has already left poll with a connection and no
      // longer sees the byte.
      _closing = true;
      const char byte = 0;
      // A full pipe holds a wake-up already.
      (void)!write(_wakeWrite, &byte, 1);
      while (_blockingAccept) {
         // Gives up the lock while waiting, which Accept needs to clear _blockingAccept and
         // broadcast.
         Wait();
      }
      _closing = false;
   }
   // Only now has the waiting thread let go of its copy of the descriptor.
   CloseSocket();
   _closed = true;
}

}  // namespace Fundix::System
