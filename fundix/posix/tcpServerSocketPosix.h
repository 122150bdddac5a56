// The TCP server socket of the POSIX family. It listens on at most one IPv4
// and one IPv6 socket for one address and port, lets the calling thread's
// POSIX pool watch them (one acceptor registration each), accepts on the
// socket that became ready and hands each connection out as a POSIX TCP
// stream. Readiness reports that arrive while no accept is pending wait in
// a queue of two for the next accept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fundix/main/lockableImpl.h"
#include "fundix/posix/tcp.h"
#include "fundix/system/tcpSocket.h"
#include "public/fundix/weak.h"

namespace Fundix::System {

class TCPServerSocketPosix : public virtual TCPServerSocket,
                             public WeakLinkableImpl<WaitableObjectImpl> {
public:
   enum State : int32_t {
      STATE_NEW = 0,
      STATE_LISTENING = 1,
      STATE_ASYNC_ACCEPT = 2,
      STATE_SYNC_ACCEPT = 3,
      STATE_ASYNC_CANCEL = 4,
      STATE_SYNC_CANCEL = 5,
      STATE_CLOSED = 6,
   };

   // One readiness report of a listening descriptor.
   struct Completion {
      int32_t fd = -1;
      std::unique_ptr<Exception> error;

      Completion() = default;
      Completion(int32_t descriptor, Exception* failure);
      bool IsUnset() const { return fd == -1 && error == nullptr; }
      bool IsValid() const { return fd != -1 && error == nullptr; }
      bool IsError() const { return fd != -1 && error != nullptr; }
      void SetError(Exception* failure);
   };

   TCPServerSocketPosix() = default;
   ~TCPServerSocketPosix() override;

   // The empty host listens on every local address, "localhost" (any case)
   // on loopback only, anything else must be numeric.
   void Listen(const std::string& host, int port) override;
   void Accept(Ref<Stream>& out) override;
   void AsyncAccept(const AcceptCompletion& completion) override;
   void Close() override;
   void GetBindingInfo(Ref<TCPBindingInfo>& out) override;
   void SetReceiveBufferSize(int size) override;
   void SetSendBufferSize(int size) override;
   // "TCPServerSocket(%1, ipv4=%2, ipv6=%3)".
   std::string ToString() const override;

   // The acceptor's report, on a pool thread.
   void HandleAcceptCompletion(Completion& c);

   static const char* StateName(int32_t state);

private:
   bool CreateListenSocket(const char* familyName, const std::string& host, int port,
                           const sockaddr* address, Socket& handle);
   void CheckAcceptState();
   void StartAccepting();
   void StartAccepting(Socket& socket, Ref<ScheduledItem>& registration);
   void PushCompletion(Completion& c);
   void PopCompletion(Completion& out);
   void ClearCompletion();
   void CloseLocked();
   void SetBufferSize(int option, int size);

   Ref<TCPServerSocket> _circularRef;
   AcceptCompletion _acceptFun;
   Ref<ScheduledItem> _ipv4Cancel;
   Ref<ScheduledItem> _ipv6Cancel;
   Socket _ipv4Socket;
   Socket _ipv6Socket;
   int32_t _state = STATE_NEW;
   Completion _completion1;
   Completion _completion2;
};

}  // namespace Fundix::System
