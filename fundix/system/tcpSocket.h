// The socket interfaces every family implements: a TCP client socket (a
// stream that first connects), a server socket that hands out one stream
// per accepted connection, its TCP form, and the binding information of a
// TCP end. The system factory makes them of the family "useAsio" selects.
#pragma once

#include <boost/function.hpp>
#include <string>

#include "fundix/system/stream.h"

namespace Fundix::System {

class TCPBindingInfo : public virtual BindingInfo {
public:
   // The address as text.
   virtual std::string GetHost() = 0;
   // The port in host byte order.
   virtual int GetPort() = 0;
};

class TCPClientSocket : public virtual Stream {
public:
   // The socket and the failure (null on success), valid during the call.
   using ConnectCompletion = boost::function<void(TCPClientSocket*, Exception*)>;

   // Returns when connected; throws the failure.
   virtual void Connect(const std::string& host, int port) = 0;
   // The completion is called later, exactly once, on a pool thread.
   virtual void AsyncConnect(const std::string& host, int port,
                             const ConnectCompletion& completion) = 0;
   // Socket options and the local address of the connection that the next
   // connect makes; set before it.
   virtual void SetReceiveBufferSize(int size) = 0;
   virtual void SetSendBufferSize(int size) = 0;
   virtual void Bind(const std::string& address, int port) = 0;
};

class ServerSocket : public virtual Object {
public:
   // The server socket, the failure (null on success; valid during the call)
   // and the new stream.
   using AcceptCompletion = boost::function<void(ServerSocket*, Exception*, Stream*)>;

   // Returns with the accepted stream; throws the failure.
   virtual void Accept(Ref<Stream>& out) = 0;
   // The completion is called later, once per call.
   virtual void AsyncAccept(const AcceptCompletion& completion) = 0;
   virtual void Close() = 0;
};

class TCPServerSocket : public virtual ServerSocket {
public:
   virtual void Listen(const std::string& host, int port) = 0;
   // The local end; null before Listen.
   virtual void GetBindingInfo(Ref<TCPBindingInfo>& out) = 0;
   // Options of the listening sockets, and so of the connections accepted
   // afterwards.
   virtual void SetReceiveBufferSize(int size) = 0;
   virtual void SetSendBufferSize(int size) = 0;
};

}  // namespace Fundix::System
