// TCP over the I/O service: the I/O objects of a TCP connection and of a
// listening TCP socket, the binding information of a TCP end, and the TCP
// client and server sockets of the asynchronous family, which the system
// factory makes when "useAsio" is on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "fundix/asio/genericStreamSocket.h"
#include "fundix/asio/ioObjectImpl.h"
#include "fundix/system/tcpSocket.h"

namespace Fundix::System {

// One TCP end: an address (IPv6 with its scope) and a port; never changes.
class TCPBindingInfoAsio : public virtual TCPBindingInfo, public ObjectImpl {
public:
   explicit TCPBindingInfoAsio(const boost::asio::ip::tcp::endpoint& endpoint)
      : _endpoint(endpoint) {}

   // As inet_ntop writes it; a non-zero IPv6 scope follows a '%': the
   // interface's name for a link-local address, else the number.
   std::string GetHost() override;
   int GetPort() override { return _endpoint.port(); }
   // "<TCP '%1'>": "address:port", an IPv6 address in square brackets.
   std::string ToString() const override;

   const boost::asio::ip::tcp::endpoint& GetEndpoint() const { return _endpoint; }

   // The text GetHost gives for an address.
   static std::string AddressText(const boost::asio::ip::address& address);

private:
   boost::asio::ip::tcp::endpoint _endpoint;
};

// One TCP connection, made unopened by a resolver or a socket factory.
class TCPSocketObjectAsio : public StreamSocketObjectImpl<boost::asio::ip::tcp> {
public:
   using StreamSocketObjectImpl::StreamSocketObjectImpl;

   // The template's open, then TCP_NODELAY.
   void Open() override;
   // The system's two ends; the stored endpoints once the connection has
   // gone.
   void GetBindingInfos(const std::type_info*& type, Ref<BindingInfo>& local,
                        Ref<BindingInfo>& remote) override;

protected:
   // Shuts both directions down first; a failure there (not connected,
   // already closed) is only traced.
   void CloseNow() override;
};

// One listening TCP socket.
class TCPAcceptorObjectAsio : public SocketAcceptorObjectImpl<boost::asio::ip::tcp> {
public:
   using SocketAcceptorObjectImpl::SocketAcceptorObjectImpl;

   // Opens with SO_REUSEADDR and TCP_NODELAY, and IPv6 sockets IPv6-only
   // where the system has the option.
   void Open() override;
   // The endpoint it was made for (port 0 stays 0).
   void GetBindingInfo(Ref<BindingInfo>& local) override;
};

// The socket factory of a TCP acceptor: a new unopened socket object.
void CreateTCPSocketObject(boost::asio::io_context& service,
                           const boost::asio::ip::tcp& protocol, Ref<StreamSocketObject>& out);

class TCPClientSocketAsio : public virtual TCPClientSocket, public GenericClientSocket {
public:
   TCPClientSocketAsio() = default;

   void Connect(const std::string& host, int port) override;
   void AsyncConnect(const std::string& host, int port,
                     const ConnectCompletion& completion) override;
   void SetReceiveBufferSize(int size) override;
   void SetSendBufferSize(int size) override;
   // A numeric address (IPv6 or IPv4; empty: any) and a port (negative: 0,
   // above 65535 refused); InvalidArgumentException otherwise.
   void Bind(const std::string& address, int port) override;
};

class TCPServerSocketAsio : public virtual TCPServerSocket, public GenericServerSocket {
public:
   TCPServerSocketAsio() = default;

   void Accept(Ref<Stream>& out) override;
   void AsyncAccept(const AcceptCompletion& completion) override;
   void Close() override;
   void Listen(const std::string& host, int port) override;
   void GetBindingInfo(Ref<TCPBindingInfo>& out) override;
   void SetReceiveBufferSize(int size) override;
   void SetSendBufferSize(int size) override;
};

// A stream over an already connected TCP descriptor, which it owns from then
// on. SystemException when the descriptor has no address.
void CreateTCPStreamFromFd(int descriptor, Ref<GenericStream>& out);

}  // namespace Fundix::System
