// A TLS server socket over any listening server socket (TCP or UNIX-domain,
// of either family): each accepted connection is wrapped into a TLS stream
// by the context that made the socket, and handed out once its server
// handshake has succeeded. A connection whose handshake fails is dropped;
// the listening socket keeps listening.
#pragma once

#include "fundix/main/object.h"
#include "fundix/system/tcpSocket.h"

namespace Fundix::Ssl {

class SSLContext;

class SSLServerSocketImpl : public System::ServerSocket, public ObjectImpl {
public:
   SSLServerSocketImpl(System::ServerSocket* serverSocket, SSLContext* context);
   ~SSLServerSocketImpl() override;

   // The handshake runs on the calling thread, within the handshake
   // time-out of the stream family.
   void Accept(Ref<System::Stream>& out) override;
   // The handshake of an accepted connection runs as queued work, never on
   // the I/O thread that completed the accept, so clients that never finish
   // their handshake cannot hold the I/O threads. The completion is called
   // exactly once.
   void AsyncAccept(const AcceptCompletion& completion) override;
   void Close() override;

private:
   class AsyncOp;

   Ref<System::ServerSocket> _serverSocket;
   Ref<SSLContext> _context;
};

}  // namespace Fundix::Ssl
