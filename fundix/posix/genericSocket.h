// Streams and sockets of the POSIX family over a descriptor: reads and
// writes go straight to the descriptor (never blocking), and what cannot
// finish at once waits for readiness through the POSIX pool of the calling
// thread, which does the next step on its poller and completes on a worker.
// A client socket connects a UNIX-domain stream socket; a server socket
// listens on one and accepts, handing each connection to its subclass's
// CreateStream. Also the descriptor helpers all POSIX sockets share.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "fundix/main/exception.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/system/scopedHandle.h"
#include "fundix/system/streamBase.h"
#include "fundix/system/tcpSocket.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

// A descriptor with the function that closes it.
using Socket = ScopedHandle;

// Whether O_NONBLOCK is clear; SystemException when fcntl fails.
bool IsDescriptorBlocking(int fd);
// Clear or set O_NONBLOCK, keeping the other status flags.
void SetDescriptorBlocking(int fd);
void SetDescriptorNonBlocking(int fd);
// The default close function of the POSIX sockets' descriptors: "close(%1)"
// on the "TCP" logger, then close(2); nothing for -1.
void CloseDescriptor(int32_t fd);
const Socket::Closer& DefaultCloseFunction();
// Accepts one connection of the listening descriptor (close-on-exec) into
// handle, closing what handle held; on failure error receives the
// SystemException and the answer is false.
bool AcceptConnection(int listenFd, Socket& handle, std::unique_ptr<Exception>& error);

// A descriptor, its kind and its blocking mode as last recorded.
class GenericSocketPosix {
public:
   static constexpr int32_t KIND_TCP = 1;
   static constexpr int32_t KIND_UNIX = 2;
   static constexpr int32_t KIND_PIPE = 3;

   explicit GenericSocketPosix(int32_t kind) : _kind(kind) {}
   GenericSocketPosix(int32_t kind, int fd) { SetFd(kind, fd); }

   void SetFd(int32_t kind, int fd);
   // Takes the descriptor over; the socket must have none.
   void AttachFd(int fd);
   void AttachHandle(Socket& handle);
   // Change the mode only when the recorded one differs.
   void SetBlocking();
   void SetNonBlocking();
   // A new UNIX-domain stream socket (close-on-exec, blocking);
   // AlreadyInitializedException when there is a descriptor.
   void CreateLocalSocket();
   void SetReuseAddress();
   // "close(%1)" on the "TCP" logger and close(2); the descriptor is -1 after.
   void CloseSocket();

   int GetFd() const { return _sock; }
   bool IsBlocking() const { return _blocking; }

protected:
   int32_t _kind = KIND_UNIX;
   int _sock = -1;
   bool _blocking = true;
};

class GenericStreamPosix : public StreamBase, public GenericSocketPosix {
public:
   explicit GenericStreamPosix(int32_t kind = KIND_UNIX) : GenericSocketPosix(kind) {}
   ~GenericStreamPosix() override;

   // Attach a connected descriptor; the stream must not be connected.
   void AttachFd(int fd);
   void AttachHandle(Socket& handle);

   void Write(const void* data, int32_t length) override;
   void AsyncWrite(const void* data, int32_t length, const WriteCompletion& completion) override;
   int32_t Read(void* buffer, int32_t length) override;
   void AsyncRead(void* buffer, int32_t length, const ReadCompletion& completion) override;
   void Close() override;

   bool IsConnected();

protected:
   // Cancels the pending read, then the pending write, then closes.
   void CloseLocked() override;
   // NotInitializedException for no descriptor or no connection.
   void CheckConnected();

   bool _isConnected = false;

private:
   // One write or read attempt; the count when it finished at once, -1
   // when it is pending.
   int32_t DoWrite(const void* data, int32_t length, bool isSync, const WriteCompletion& fun);
   int32_t DoRead(void* buffer, int32_t length, bool isSync, const ReadCompletion& fun);
   void OnWriteDone(int32_t bytes, void* buffer, int32_t length, Exception* error);
   void OnReadDone(int32_t bytes, void* buffer, int32_t length, Exception* error);
   // Waits for the rest of a write (or for a read) through the pool of the
   // calling thread; on failure the direction is no longer pending.
   void RegisterWriter(const void* data, int32_t length);
   void RegisterReader(void* buffer, int32_t length);

   Ref<ScheduledItem> _readCancel;
   Ref<ScheduledItem> _writeCancel;
   int32_t _writeTotal = 0;  // the length of the whole pending write
};

class GenericClientSocketPosix : public GenericStreamPosix {
public:
   using ConnectFunctor = Functor<void, GenericClientSocketPosix*, Exception*>;

   GenericClientSocketPosix() : GenericStreamPosix(KIND_UNIX) {}
   ~GenericClientSocketPosix() override;

   // The caller holds the socket's lock. Connect returns connected (the
   // failure is thrown, the socket closed); AsyncConnect calls the functor
   // once, on a pool thread, with the failure or null.
   void Connect(const sockaddr* address, socklen_t length);
   void AsyncConnect(const sockaddr* address, socklen_t length, const ConnectFunctor& fun);
   void Close() override;

protected:
   // The end of a connect; a failed one leaves the stream unconnected.
   void OnConnectDone(Exception* error);

   bool _connectInProgress = false;
   ConnectFunctor _connectFun;
   Ref<ScheduledItem> _connectCancel;

private:
   // True when connected at once; false when waiting for the pool.
   bool DoConnect(const sockaddr* address, socklen_t length);
};

class GenericServerSocketPosix : public virtual ServerSocket,
                                 public WaitableObjectImpl,
                                 public GenericSocketPosix {
public:
   GenericServerSocketPosix() : GenericSocketPosix(KIND_UNIX) {}
   ~GenericServerSocketPosix() override;

   // The caller holds the lock. ResourceInUseException "Resource is already
   // in use: " and this socket's text for an address in use; no descriptor
   // is left open on a failure.
   void Listen(const sockaddr* address, socklen_t length);
   // Waits for a connection without holding the lock; a Close from another
   // thread ends the wait with CanceledException. After Close, Accept throws
   // CanceledException and AsyncAccept completes once with it; before
   // Listen both refuse with NotInitializedException.
   void Accept(Ref<Stream>& out) override;
   void AsyncAccept(const AcceptCompletion& completion) override;
   void Close() override;

   bool IsAcceptPending();

protected:
   // Turns an accepted descriptor into the subclass's stream.
   virtual void CreateStream(Socket& handle, Ref<Stream>& out) = 0;

private:
   void OnAcceptReady(Exception* error);
   // No listening descriptor: CanceledException once closed,
   // NotInitializedException before Listen.
   [[noreturn]] void ThrowNoListener() const;

   bool _acceptInProgress = false;
   bool _closed = false;
   bool _closing = false;
   bool _blockingAccept = false;  // a synchronous Accept waits
   AcceptCompletion _acceptFun;
   Ref<ScheduledItem> _acceptCancel;
   // Wakes a waiting Accept when Close comes; made by the first Accept.
   int _wakeRead = -1;
   int _wakeWrite = -1;
};

}  // namespace Fundix::System
