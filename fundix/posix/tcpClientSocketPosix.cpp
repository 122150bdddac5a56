/*
 * Starts a non-blocking connect to the next untried address of a list and registers the descriptor
 * with the current POSIX pool, whose connector later reports to OnConnectComplete. The list's next
 * pointer carries the progress: a repeated call with the same list goes on after the last address
 * taken. AttachConnectedSocket then gives a connected handle to the stream. It expects the
 * object's lock to be held, while Close and ToString take it themselves.
 */
#include "fundix/posix/tcpClientSocketPosix.h"

#include <errno.h>
#include <sys/socket.h>

#include <utility>

#include "fundix/main/printFormatter.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/posix/threadPool.h"
#include "fundix/system/systemException.h"

namespace Fundix::System {

void TCPClientSocketPosix::StartConnect(Ref<IpAddresses>& list, int receiveBufferSize,
                                        int sendBufferSize, Socket& handle,
                                        Ref<ScheduledItem>& registration) {
   for (addrinfo* entry = list->GetNext(); entry != nullptr; entry = list->GetNext()) {
      // The entry counts as tried whatever happens below.
      list->SetNext(entry->ai_next);
      // Never inherited by a child.
      int fd = socket(entry->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
      if (fd == -1) {
         if (errno == EAFNOSUPPORT) {
            continue;
         }
         ThrowLastError();
      }
      // Closes the descriptor on every failure below.
      Socket local(fd, DefaultCloseFunction());
      // A negative size keeps the system default. Sizes are set before connect because TCP agrees
      // on window scaling in the handshake.
      if (receiveBufferSize >= 0) {
         SetSocketBufferSize(fd, SO_RCVBUF, receiveBufferSize);
      }
      if (sendBufferSize >= 0) {
         SetSocketBufferSize(fd, SO_SNDBUF, sendBufferSize);
      }
      SetDescriptorNonBlocking(fd);
      SetTcpNoDelay(fd);
      // EINPROGRESS is the normal answer of a non-blocking connect; another error leaves this call
      // with the entry already used up.
      if (connect(fd, entry->ai_addr, entry->ai_addrlen) != 0 && errno != EINPROGRESS) {
         ThrowLastError();
      }
      // Even an immediate success is reported through the connector.
      Ref<TCPClientSocketMixin> self(this);
      // The completion holds the socket and the list, so both stay alive for as long as the
      // connector keeps it.
      Ref<IpAddresses> addresses(list);
      Ref<ScheduledItem> localRegistration;
      ThreadPoolPosix::GetCurrentPool()->AddConnector(
         fd, System::ConnectCompletion([self, addresses](Exception* failure) {
            self->OnConnectComplete(addresses.Get(), failure);
         }),
         localRegistration);
      if (IsTCPLogEnabled(Service::Level::Verbose)) {
         Service::Log2(GetTCPLog(), Service::Level::Verbose, "connect(%1, %2)", fd,
                       DescribeSockAddr(entry->ai_addr, entry->ai_addrlen));
      }
      // The outputs change only after the connector is registered; until then a throw leaves the
      // descriptor to local.
      std::swap(local, handle);
      registration = localRegistration;
      return;
   }
   throw InvalidArgumentException(
      Format1("Could not use resolved addresses: %1", list->ToString()));
}

void TCPClientSocketPosix::AttachConnectedSocket(Socket& handle) {
   // The lock is held already: attach without the stream's own locking.
   FUNDIX_ASSERT(!_isConnected);
   GenericSocketPosix::AttachHandle(handle);
   _isConnected = true;
}

void TCPClientSocketPosix::Close() {
   Locker lock(this);
   CloseConnect();
   CloseLocked();
}

std::string TCPClientSocketPosix::ToString() const {
   auto* self = const_cast<TCPClientSocketPosix*>(this);
   Locker lock(self);
   std::string text;
   TCPClientSocketMixin::ToString(text);
   return text + " " + TCPStreamPosixT<GenericStreamPosix>::ToString();
}

void TCPClientSocketPosix::Bind(const std::string&, int) { throw NotSupportedException(); }

}  // namespace Fundix::System
