#include "fundix/system/tcpClientSocketMixin.h"

#include <utility>

#include "fundix/main/printFormatter.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

TCPClientSocketMixin::~TCPClientSocketMixin() {
   // Nothing is pending: pending steps hold references.
   _connectCancel.Reset();
   _connectSocket.Close();
   _connectFun.clear();
}

const char* TCPClientSocketMixin::StateName(int32_t state) {
   switch (state) {
      case STATE_NEW:
         return "NEW";
      case STATE_ASYNC_RESOLVE:
         return "ASYNC_RESOLVE";
      case STATE_ASYNC_CONNECT:
         return "ASYNC_CONNECT";
      case STATE_ASYNC_CANCEL:
         return "ASYNC_CANCEL";
      case STATE_SYNC_CONNECT:
         return "SYNC_CONNECT";
      case STATE_SYNC_CANCEL:
         return "SYNC_CANCEL";
      case STATE_SYNC_ERROR:
         return "SYNC_ERROR";
      case STATE_CONNECTED:
         return "CONNECTED";
      case STATE_CLOSED:
         return "CLOSED";
      default:
         return "UNKNOWN";
   }
}

void TCPClientSocketMixin::SetReceiveBufferSize(int size) {
   SetBufferSize(_receiveBufferSize, size);
}

void TCPClientSocketMixin::SetSendBufferSize(int size) { SetBufferSize(_sendBufferSize, size); }

void TCPClientSocketMixin::SetBufferSize(int32_t& setting, int size) {
   Locker lock(this);
   if (_state != STATE_NEW) {
      throw InvalidStateException("Buffer size may be set only before socket is connected.");
   }
   if (size < 0) {
      throw InvalidArgumentException("Buffer size must be non-negative");
   }
   setting = size;
}

void TCPClientSocketMixin::CheckConnectState() {
   switch (_state) {
      case STATE_NEW:
         return;
      case STATE_CONNECTED:
         throw InvalidStateException("The socket is already connected");
      case STATE_CLOSED:
         throw InvalidStateException("Can't reuse a closed socket");
      default:
         throw InProgressException();
   }
}

void TCPClientSocketMixin::ResolveAddresses(const std::string& host, int port,
                                            Ref<IpAddresses>& out) {
   ResolveTCPAddress(host, port, out);
}

void TCPClientSocketMixin::Connect(const std::string& host, int port) {
   Ref<IpAddresses> list;
   ResolveAddresses(host, port, list);
   Locker lock(this);
   CheckConnectState();
   StartConnect(list, _receiveBufferSize, _sendBufferSize, _connectSocket, _connectCancel);
   _state = STATE_SYNC_CONNECT;
   _connectSignaled = false;
   while (!_connectSignaled) {
      Wait();
   }
   _connectSignaled = false;
   switch (_state) {
      case STATE_SYNC_CONNECT: {
         _connectCancel.Reset();
         Socket handle(std::move(_connectSocket));
         _state = STATE_CLOSED;
         AttachConnectedSocket(handle);
         _state = STATE_CONNECTED;
         return;
      }
      case STATE_SYNC_ERROR: {
         std::unique_ptr<Exception> failure(std::move(_error));
         _state = STATE_CLOSED;
         FUNDIX_ASSERT(failure != nullptr);
         failure->Throw();
         break;
      }
      case STATE_SYNC_CANCEL:
         // A Close came after the success was signalled, before this thread
         // woke: it has already cancelled the registration and closed the
         // descriptor.
         _state = STATE_CLOSED;
         throw CanceledException();
      default:
         FUNDIX_NOT_REACHED();
   }
}

void TCPClientSocketMixin::AsyncConnect(const std::string& host, int port,
                                        const ConnectCompletion& completion) {
   FUNDIX_ASSERT(!completion.empty());
   Locker lock(this);
   CheckConnectState();
   ThreadPool* pool = GetThreadPool();
   Ref<TCPClientSocketMixin> self(this);
   pool->QueueIoCompletion(nullptr, 0,
                           ThreadPool::IoCompletionFunctor([self, host, port](Exception*, int) {
                              self->ResolveAndConnect(host, port);
                           }));
   _state = STATE_ASYNC_RESOLVE;
   _connectFun = completion;
}

void TCPClientSocketMixin::ResolveAndConnect(const std::string& host, int port) {
   std::unique_ptr<Exception> failure;
   Ref<IpAddresses> list;
   try {
      ResolveAddresses(host, port, list);
   } catch (const Exception& e) {
      failure.reset(e.Clone());
   }
   ReleasableLocker lock(this);
   if (failure == nullptr) {
      if (_state == STATE_ASYNC_CANCEL) {
         failure.reset(new CanceledException());
      } else {
         FUNDIX_ASSERT(_state == STATE_ASYNC_RESOLVE);
         try {
            StartConnect(list, _receiveBufferSize, _sendBufferSize, _connectSocket,
                         _connectCancel);
            _state = STATE_ASYNC_CONNECT;
            return;
         } catch (const Exception& e) {
            failure.reset(e.Clone());
         }
      }
   }
   ConnectCompletion fun;
   fun.swap(_connectFun);
   _state = STATE_CLOSED;
   lock.Unlock();
   list.Reset();
   fun(this, failure.get());
}

void TCPClientSocketMixin::OnConnectComplete(IpAddresses* list, Exception* failure) {
   if (failure != nullptr) {
      OnConnectFailed(list, failure);
   } else {
      OnConnectSucceeded();
   }
}

void TCPClientSocketMixin::EndAttempt() {
   _connectSocket.Close();
   _connectCancel.Reset();
}

void TCPClientSocketMixin::SignalConnect() {
   _connectSignaled = true;
   Signal();
}

void TCPClientSocketMixin::OnConnectSucceeded() {
   ReleasableLocker lock(this);
   ConnectCompletion fun;
   std::unique_ptr<Exception> failure;
   switch (_state) {
      case STATE_ASYNC_CONNECT:
         fun.swap(_connectFun);
         _connectCancel.Reset();
         try {
            AttachConnectedSocket(_connectSocket);
            _state = STATE_CONNECTED;
         } catch (const Exception& e) {
            failure.reset(e.Clone());
            _connectSocket.Close();
            _state = STATE_CLOSED;
         }
         break;
      case STATE_ASYNC_CANCEL:
         failure.reset(new CanceledException());
         fun.swap(_connectFun);
         _state = STATE_CLOSED;
         break;
      case STATE_SYNC_CONNECT:
         SignalConnect();
         return;
      case STATE_SYNC_CANCEL:
         _error.reset(new CanceledException());
         _state = STATE_SYNC_ERROR;
         SignalConnect();
         return;
      default:
         FUNDIX_NOT_REACHED();
   }
   lock.Unlock();
   fun(this, failure.get());
}

void TCPClientSocketMixin::OnConnectFailed(IpAddresses* list, Exception* failure) {
   ReleasableLocker lock(this);
   Ref<IpAddresses> addresses(list);
   switch (_state) {
      case STATE_ASYNC_CONNECT:
      case STATE_SYNC_CONNECT:
         EndAttempt();
         try {
            StartConnect(addresses, _receiveBufferSize, _sendBufferSize, _connectSocket,
                         _connectCancel);
            return;
         } catch (const Exception&) {
            // The error of the last attempt is what the caller learns.
         }
         if (_state == STATE_SYNC_CONNECT) {
            _error.reset(failure->Clone());
            _state = STATE_SYNC_ERROR;
            SignalConnect();
            return;
         }
         break;
      case STATE_ASYNC_CANCEL:
         break;
      case STATE_SYNC_CANCEL:
         _error.reset(failure->Clone());
         _state = STATE_SYNC_ERROR;
         SignalConnect();
         return;
      default:
         FUNDIX_NOT_REACHED();
   }
   ConnectCompletion fun;
   fun.swap(_connectFun);
   _state = STATE_CLOSED;
   lock.Unlock();
   fun(this, failure);
}

void TCPClientSocketMixin::CloseConnect() {
   switch (_state) {
      case STATE_NEW:
      case STATE_CONNECTED:
         _state = STATE_CLOSED;
         break;
      case STATE_ASYNC_RESOLVE:
         _state = STATE_ASYNC_CANCEL;
         break;
      case STATE_ASYNC_CONNECT:
      case STATE_SYNC_CONNECT:
         if (!_connectCancel.IsNull()) {
            _connectCancel->Cancel();
            _connectCancel.Reset();
         }
         _connectSocket.Close();
         _state = _state == STATE_ASYNC_CONNECT ? STATE_ASYNC_CANCEL : STATE_SYNC_CANCEL;
         break;
      default:
         break;
   }
}

void TCPClientSocketMixin::ToString(std::string& out) const {
   FUNDIX_ASSERT(IsLocked());
   out = Format4("TCPClientSocket(this=%1, state=%2, _connectSocket=%3, error=%4)",
                 static_cast<const void*>(this), StateName(_state),
                 DescribeTCPSocket(_connectSocket.GetHandle()),
                 static_cast<const Throwable*>(_error.get()));
}

}  // namespace Fundix::System
