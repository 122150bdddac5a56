// The connect half of the POSIX family's TCP client socket as an explicit
// state machine. A connect resolves host and port into an address list,
// starts a non-blocking connect to the first usable address and lets the
// POSIX pool's connector report; an attempt that fails asynchronously moves
// on to the next address. The transport that derives from it supplies the
// descriptor work (StartConnect, AttachConnectedSocket) and the lock and
// condition, which it shares with its stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fundix/main/lockable.h"
#include "fundix/posix/genericSocket.h"
#include "fundix/posix/tcp.h"
#include "fundix/system/tcpSocket.h"

namespace Fundix::System {

class TCPClientSocketMixin : public virtual TCPClientSocket, public virtual WaitableObject {
public:
   enum State : int32_t {
      STATE_NEW = 0,
      STATE_ASYNC_RESOLVE = 1,
      STATE_ASYNC_CONNECT = 2,
      STATE_ASYNC_CANCEL = 3,
      STATE_SYNC_CONNECT = 4,
      STATE_SYNC_CANCEL = 5,
      STATE_SYNC_ERROR = 6,
      STATE_CONNECTED = 7,
      STATE_CLOSED = 8,
   };

   TCPClientSocketMixin() = default;
   virtual ~TCPClientSocketMixin();

   // Before the first connect only; a negative size is refused.
   void SetReceiveBufferSize(int size) override;
   void SetSendBufferSize(int size) override;
   void Connect(const std::string& host, int port) override;
   void AsyncConnect(const std::string& host, int port,
                     const ConnectCompletion& completion) override;

   // Starts one non-blocking connect at the list's next usable entry, with
   // the lock held; the descriptor goes into handle and the connector's
   // registration into registration. Throws when no attempt could start.
   virtual void StartConnect(Ref<IpAddresses>& list, int receiveBufferSize,
                             int sendBufferSize, Socket& handle,
                             Ref<ScheduledItem>& registration) = 0;
   // Makes the connected descriptor the stream's.
   virtual void AttachConnectedSocket(Socket& handle) = 0;

   // The close transition; the lock is held.
   void CloseConnect();
   // "TCPClientSocket(this=%1, state=%2, _connectSocket=%3, error=%4)"; the
   // lock is held.
   void ToString(std::string& out) const;

   // The connector's completion: OnConnectFailed with a failure,
   // OnConnectSucceeded without.
   void OnConnectComplete(IpAddresses* list, Exception* failure);

   int32_t GetState() const { return _state; }
   static const char* StateName(int32_t state);

protected:
   // Resolves host and port for a connect (ResolveTCPAddress); tests give
   // their own address lists here.
   virtual void ResolveAddresses(const std::string& host, int port, Ref<IpAddresses>& out);

private:
   void CheckConnectState();
   void SetBufferSize(int32_t& setting, int size);
   void ResolveAndConnect(const std::string& host, int port);
   void OnConnectSucceeded();
   void OnConnectFailed(IpAddresses* list, Exception* failure);
   // Drops the attempt's descriptor and registration.
   void EndAttempt();
   // Wakes the blocked Connect.
   void SignalConnect();

   int32_t _state = STATE_NEW;
   int32_t _receiveBufferSize = -1;
   int32_t _sendBufferSize = -1;
   ConnectCompletion _connectFun;
   std::unique_ptr<Exception> _error;
   Socket _connectSocket;
   Ref<ScheduledItem> _connectCancel;
   bool _connectSignaled = false;  // the blocked Connect has been signalled
};

}  // namespace Fundix::System
