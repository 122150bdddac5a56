#include "fundix/posix/tcpServerSocketPosix.h"

#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>

#include <utility>

#include "fundix/main/printFormatter.h"
#include "fundix/main/stringUtil.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/posix/threadPool.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::System {

namespace {

constexpr int kBacklog = 128;  // SOMAXCONN
constexpr socklen_t kAddressRoom = 128;

// A failure of bind or listen: ResourceInUseException for an address in use.
[[noreturn]] void ThrowBindFailure(const sockaddr* address, socklen_t length) {
   int code = errno;
   if (code == EADDRINUSE) {
      throw ResourceInUseException(DescribeSockAddr(address, length));
   }
   ThrowSystemException(code);
}

void BindAndListen(int fd, const sockaddr* address, socklen_t length) {
   if (bind(fd, address, length) != 0) {
      ThrowBindFailure(address, length);
   }
   if (IsTCPLogEnabled(Service::Level::Trivia)) {
      Service::Log3(GetTCPLog(), Service::Level::Trivia, "bind(sock=%1, addr=%2, len=%3)", fd,
                    DescribeSockAddr(address, length), static_cast<int>(length));
   }
   if (listen(fd, kBacklog) != 0) {
      ThrowBindFailure(address, length);
   }
   Service::Log1(GetTCPLog(), Service::Level::Info, "listen(%1, SOMAXCONN)", fd);
}

// The acceptor's completion: the report goes to the server while it lives.
void AcceptorDone(const Ref<WeakLink>& link, int32_t fd, Exception* failure) {
   Ref<Object> object;
   if (!link->Get(object)) {
      return;
   }
   auto* server = dynamic_cast<TCPServerSocketPosix*>(object.Get());
   FUNDIX_ASSERT(server != nullptr);
   TCPServerSocketPosix::Completion c(fd, failure != nullptr ? failure->Clone() : nullptr);
   server->HandleAcceptCompletion(c);
}

// A new stream over the accepted descriptor; on failure the descriptor is
// closed and error receives the failure.
Ref<Stream> MakeStream(Socket& handle, std::unique_ptr<Exception>& error) {
   try {
      Ref<TCPStreamPosixT<GenericStreamPosix>> stream;
      CreateTCPStream(handle, stream);
      return Ref<Stream>(stream.Get());
   } catch (const Exception& e) {
      handle.Close();
      error.reset(e.Clone());
      return Ref<Stream>();
   }
}

}  // namespace

TCPServerSocketPosix::Completion::Completion(int32_t descriptor, Exception* failure)
   : fd(descriptor), error(failure) {
   FUNDIX_ASSERT(IsValid() || IsError());
}

void TCPServerSocketPosix::Completion::SetError(Exception* failure) {
   FUNDIX_ASSERT(IsValid());
   error.reset(failure);
}

TCPServerSocketPosix::~TCPServerSocketPosix() {
   // Late reports of the cancelled registrations find the weak link dead.
   CloseLocked();
   _completion1 = Completion();
   _completion2 = Completion();
   _ipv4Cancel.Reset();
   _ipv6Cancel.Reset();
   _acceptFun.clear();
   _circularRef.Reset();
}

const char* TCPServerSocketPosix::StateName(int32_t state) {
   switch (state) {
      case STATE_NEW:
         return "NEW";
      case STATE_LISTENING:
         return "LISTENING";
      case STATE_ASYNC_ACCEPT:
         return "ASYNC_ACCEPT";
      case STATE_SYNC_ACCEPT:
         return "SYNC_ACCEPT";
      case STATE_ASYNC_CANCEL:
         return "ASYNC_CANCEL";
      case STATE_SYNC_CANCEL:
         return "SYNC_CANCEL";
      case STATE_CLOSED:
         return "CLOSED";
      default:
         return "UNKNOWN";
   }
}

void TCPServerSocketPosix::Listen(const std::string& host, int port) {
   Locker lock(this);
   if (_state != STATE_NEW) {
      throw AlreadyInitializedException();
   }
   // Only numeric addresses, the empty host and "localhost" are listened on;
   // no other name is looked up.
   bool isLocalhost = ToLower(host) == "localhost";
   addrinfo hints = {};
   hints.ai_socktype = SOCK_STREAM;
   hints.ai_flags = AI_PASSIVE | (isLocalhost ? 0 : AI_NUMERICHOST);
   std::string service = std::to_string(port);
   const char* node = host.empty() ? nullptr : host.c_str();
   addrinfo* head = nullptr;
   int rc = getaddrinfo(node, service.c_str(), &hints, &head);
   if (rc != 0) {
      throw InvalidArgumentException(
         Format4("No IP addresses found for addr='%1', port=%2 : (%3) '%4'", host, port, rc,
                 gai_strerror(rc)));
   }
   Ref<IpAddresses> result(new IpAddresses(head));
   if (IsTCPLogEnabled(Service::Level::Trivia)) {
      Service::Log3(GetTCPLog(), Service::Level::Trivia,
                    "getaddrinfo(%1, %2, &hints, &result) returns %3", node, service,
                    result->ToString());
   }
   Socket ipv4;
   Socket ipv6;
   bool familyRefused = false;
   for (addrinfo* entry = result->GetHead(); entry != nullptr; entry = entry->ai_next) {
      if (isLocalhost) {
         char text[1025];
         std::string name = "(resolution failed)";
         if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                         NI_NUMERICHOST) == 0) {
            name = text;
         }
         if (name != "::1" && name.compare(0, 4, "127.") != 0) {
            continue;
         }
      }
      if (entry->ai_family == AF_INET) {
         if (CreateListenSocket("IPv4", host, port, entry->ai_addr, ipv4)) {
            BindAndListen(ipv4.GetHandle(), entry->ai_addr, entry->ai_addrlen);
            SetDescriptorNonBlocking(ipv4.GetHandle());
         } else {
            familyRefused = true;
         }
      } else if (entry->ai_family == AF_INET6) {
         if (CreateListenSocket("IPv6", host, port, entry->ai_addr, ipv6)) {
            SetIPv6Only(ipv6.GetHandle());
            BindAndListen(ipv6.GetHandle(), entry->ai_addr, entry->ai_addrlen);
            SetDescriptorNonBlocking(ipv6.GetHandle());
         } else {
            familyRefused = true;
         }
      }
   }
   if (ipv4.GetHandle() != -1) {
      SetTcpNoDelay(ipv4.GetHandle());
   }
   if (ipv6.GetHandle() != -1) {
      SetTcpNoDelay(ipv6.GetHandle());
   }
   if (ipv4.GetHandle() == -1 && ipv6.GetHandle() == -1) {
      if (familyRefused) {
         ThrowSystemException(EAFNOSUPPORT);
      }
      throw InvalidArgumentException(
         Format2("No IP addresses found for addr='%1', port=%2", host, port));
   }
   _state = STATE_LISTENING;
   _ipv4Socket = std::move(ipv4);
   _ipv6Socket = std::move(ipv6);
}

bool TCPServerSocketPosix::CreateListenSocket(const char* familyName, const std::string& host,
                                              int port, const sockaddr* address,
                                              Socket& handle) {
   if (handle.GetHandle() != -1) {
      throw InvalidArgumentException(
         Format3("getaddrinfo returned more than one %1 address for addr='%2' port=%3",
                 familyName, host, port));
   }
   // Never inherited by a child.
   int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd == -1) {
      if (errno == EAFNOSUPPORT) {
         Service::Log3(GetTCPLog(), Service::Level::Info,
                       "Failed to create an %1 socket for addr='%2' port=%3", familyName,
                       host, port);
         return false;
      }
      ThrowLastError();
   }
   Socket made(fd, DefaultCloseFunction());
   Service::Log3(GetTCPLog(), Service::Level::Info, "socket(%1(%2), SOCK_STREAM, 0) returns %3",
                 familyName, static_cast<int>(address->sa_family), fd);
   SetReuseAddress(fd);
   handle = std::move(made);
   return true;
}

void TCPServerSocketPosix::CheckAcceptState() {
   switch (_state) {
      case STATE_NEW:
         throw NotInitializedException();
      case STATE_LISTENING:
         FUNDIX_ASSERT(_acceptFun.empty() && _circularRef.IsNull());
         return;
      case STATE_ASYNC_ACCEPT:
      case STATE_SYNC_ACCEPT:
         throw InProgressException();
      default:
         throw InvalidStateException();
   }
}

void TCPServerSocketPosix::StartAccepting() {
   StartAccepting(_ipv4Socket, _ipv4Cancel);
   StartAccepting(_ipv6Socket, _ipv6Cancel);
}

void TCPServerSocketPosix::StartAccepting(Socket& socket, Ref<ScheduledItem>& registration) {
   if (socket.GetHandle() == -1 || !registration.IsNull()) {
      return;
   }
   Ref<WeakLink> link;
   GetWeakLink(link);
   int32_t fd = socket.GetHandle();
   ThreadPoolPosix::GetCurrentPool()->AddAcceptor(
      fd, ConnectCompletion([link, fd](Exception* failure) { AcceptorDone(link, fd, failure); }),
      registration);
}

void TCPServerSocketPosix::PushCompletion(Completion& c) {
   FUNDIX_ASSERT(_completion2.IsUnset());
   if (_completion1.IsUnset()) {
      _completion1 = std::move(c);
   } else {
      _completion2 = std::move(c);
   }
   c = Completion();
}

void TCPServerSocketPosix::PopCompletion(Completion& out) {
   FUNDIX_ASSERT(!_completion1.IsUnset() && out.IsUnset());
   out = std::move(_completion1);
   _completion1 = std::move(_completion2);
   _completion2 = Completion();
}

void TCPServerSocketPosix::ClearCompletion() {
   // A report of the other socket may still be queued behind the first.
   _completion1 = Completion();
   _completion2 = Completion();
}

void TCPServerSocketPosix::HandleAcceptCompletion(Completion& c) {
   ReleasableLocker lock(this);
   Ref<ScheduledItem> endedRegistration;
   if (!c.IsUnset()) {
      if (c.fd == _ipv4Socket.GetHandle()) {
         endedRegistration = std::move(_ipv4Cancel);
      } else if (c.fd == _ipv6Socket.GetHandle()) {
         endedRegistration = std::move(_ipv6Cancel);
      }
      PushCompletion(c);
   }
   Completion r;
   Socket accepted;
   AcceptCompletion fun;
   Ref<TCPServerSocket> keepAlive;
   switch (_state) {
      case STATE_SYNC_ACCEPT:
      case STATE_SYNC_CANCEL:
         Signal();
         return;
      case STATE_ASYNC_ACCEPT:
         if (_completion1.IsUnset()) {
            return;
         }
         PopCompletion(r);
         if (r.IsValid()) {
            std::unique_ptr<Exception> failure;
            if (!AcceptConnection(r.fd, accepted, failure)) {
               r.SetError(failure.release());
            }
         }
         fun.swap(_acceptFun);
         keepAlive = std::move(_circularRef);
         _state = STATE_LISTENING;
         break;
      case STATE_ASYNC_CANCEL:
         if (_completion1.IsUnset()) {
            return;
         }
         PopCompletion(r);
         if (r.IsValid()) {
            r.SetError(new CanceledException());
         }
         fun.swap(_acceptFun);
         keepAlive = std::move(_circularRef);
         ClearCompletion();
         _state = STATE_CLOSED;
         break;
      default:
         return;
   }
   lock.Unlock();
   if (r.IsError()) {
      fun(this, r.error.get(), nullptr);
   } else if (r.IsValid()) {
      std::unique_ptr<Exception> failure;
      Ref<Stream> stream = MakeStream(accepted, failure);
      fun(this, failure.get(), stream.Get());
   }
   // The circular reference goes last: it may destroy this object.
   r = Completion();
   endedRegistration.Reset();
   keepAlive.Reset();
}

void TCPServerSocketPosix::AsyncAccept(const AcceptCompletion& completion) {
   FUNDIX_ASSERT(!completion.empty());
   Locker lock(this);
   CheckAcceptState();
   if (!_completion1.IsUnset()) {
      Ref<TCPServerSocketPosix> self(this);
      GetThreadPool()->QueueIoCompletion(nullptr, 0,
                                         ThreadPool::IoCompletionFunctor([self](Exception*, int) {
                                            Completion none;
                                            self->HandleAcceptCompletion(none);
                                         }));
   } else {
      StartAccepting();
   }
   _acceptFun = completion;
   _circularRef = this;
   _state = STATE_ASYNC_ACCEPT;
}

void TCPServerSocketPosix::Accept(Ref<Stream>& out) {
   ReleasableLocker lock(this);
   CheckAcceptState();
   if (_completion1.IsUnset()) {
      StartAccepting();
      _state = STATE_SYNC_ACCEPT;
      // The queue, not the signal, carries the report.
      while (_completion1.IsUnset()) {
         Wait();
      }
   }
   Completion r;
   PopCompletion(r);
   Socket accepted;
   if (_state == STATE_SYNC_CANCEL) {
      if (r.IsValid()) {
         r.SetError(new CanceledException());
      }
      ClearCompletion();
      _state = STATE_CLOSED;
   } else {
      if (r.IsValid()) {
         std::unique_ptr<Exception> failure;
         if (!AcceptConnection(r.fd, accepted, failure)) {
            r.SetError(failure.release());
         }
      }
      _state = STATE_LISTENING;
   }
   lock.Unlock();
   if (r.IsError()) {
      r.error->Throw();
   }
   Ref<TCPStreamPosixT<GenericStreamPosix>> stream;
   CreateTCPStream(accepted, stream);
   out = stream.Get();
}

void TCPServerSocketPosix::CloseLocked() {
   for (Ref<ScheduledItem>* registration : {&_ipv4Cancel, &_ipv6Cancel}) {
      if (!registration->IsNull()) {
         (*registration)->Cancel();
         registration->Reset();
      }
   }
   _ipv4Socket.Close();
   _ipv6Socket.Close();
   switch (_state) {
      case STATE_NEW:
         _state = STATE_CLOSED;
         break;
      case STATE_LISTENING:
         ClearCompletion();
         _state = STATE_CLOSED;
         break;
      case STATE_ASYNC_ACCEPT:
         _state = STATE_ASYNC_CANCEL;
         break;
      case STATE_SYNC_ACCEPT:
         _state = STATE_SYNC_CANCEL;
         break;
      default:
         break;
   }
}

void TCPServerSocketPosix::Close() {
   Locker lock(this);
   CloseLocked();
}

void TCPServerSocketPosix::GetBindingInfo(Ref<TCPBindingInfo>& out) {
   Locker lock(this);
   if (_state != STATE_LISTENING) {
      throw NotInitializedException();
   }
   int fd = _ipv6Socket.GetHandle() != -1 ? _ipv6Socket.GetHandle() : _ipv4Socket.GetHandle();
   sockaddr_storage address;
   socklen_t length = kAddressRoom;
   if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ThrowLastError();
   }
   if (address.ss_family == AF_INET || address.ss_family == AF_INET6) {
      out = new TCPBindingInfoImpl(reinterpret_cast<sockaddr*>(&address), length);
   } else {
      out.Reset();
   }
}

void TCPServerSocketPosix::SetBufferSize(int option, int size) {
   Locker lock(this);
   if (_state == STATE_CLOSED) {
      throw InvalidStateException("TCP server socket closed");
   }
   if (_state == STATE_NEW) {
      throw NotInitializedException("TCP server socket not bound");
   }
   for (Socket* socket : {&_ipv4Socket, &_ipv6Socket}) {
      if (socket->GetHandle() != -1) {
         SetSocketBufferSize(socket->GetHandle(), option, size);
      }
   }
}

void TCPServerSocketPosix::SetReceiveBufferSize(int size) { SetBufferSize(SO_RCVBUF, size); }

void TCPServerSocketPosix::SetSendBufferSize(int size) { SetBufferSize(SO_SNDBUF, size); }

std::string TCPServerSocketPosix::ToString() const {
   auto* self = const_cast<TCPServerSocketPosix*>(this);
   Locker lock(self);
   return Format3("TCPServerSocket(%1, ipv4=%2, ipv6=%3)", StateName(_state),
                  DescribeTCPSocket(_ipv4Socket.GetHandle()),
                  DescribeTCPSocket(_ipv6Socket.GetHandle()));
}

}  // namespace Fundix::System
