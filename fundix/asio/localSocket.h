// Named pipes of the asynchronous family: UNIX-domain stream sockets on the
// I/O service. The client and the server are the generic client and server
// sockets with a resolver that hands out the one endpoint of a path; the
// acceptor can open its socket file to every user and removes it when it
// closes; the remote end of a connection carries the peer's user from the
// kernel's peer credentials.
#pragma once

#include <sys/socket.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <string>

#include "fundix/asio/genericStreamSocket.h"
#include "fundix/asio/ioObjectImpl.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/system/namedPipe.h"

namespace Fundix::System {

using LocalEndpoint = boost::asio::local::stream_protocol::endpoint;

// One end of a local connection: its address and the user it carries (-1:
// none).
class LocalBindingInfoAsio : public virtual NamedPipeBindingInfo, public ObjectImpl {
public:
   LocalBindingInfoAsio(const LocalEndpoint& endpoint, int32_t peerUid)
      : _endpoint(endpoint), _peerUid(peerUid) {}

   std::string GetPipeName() override { return _endpoint.path(); }
   // "" without a user; SystemException when the user has no entry.
   std::string GetUserName() override;
   void GetAuthTokenHelper(Ref<AuthTokenHelper>& out) override;
   // "<UNIX '%1'>" with the path.
   std::string ToString() const override;

private:
   LocalEndpoint _endpoint;
   int32_t _peerUid;
};

// The user of a SO_PEERCRED answer (getsockopt's result, the length it
// gave); -1, no user, when the option failed or answered with another size.
int32_t PeerUidFromCredentials(int result, socklen_t length, const ucred& credentials);

class LocalSocketObjectAsio
   : public StreamSocketObjectImpl<boost::asio::local::stream_protocol> {
public:
   using StreamSocketObjectImpl::StreamSocketObjectImpl;

   // The system's two ends (the stored ones once the socket is gone) and the
   // peer's user on the remote end.
   void GetBindingInfos(const std::type_info*& type, Ref<BindingInfo>& local,
                        Ref<BindingInfo>& remote) override;

protected:
   // Shuts both directions down first; a failure there is only traced.
   void CloseNow() override;
};

class LocalAcceptorObjectAsio
   : public SocketAcceptorObjectImpl<boost::asio::local::stream_protocol> {
public:
   LocalAcceptorObjectAsio(boost::asio::io_context& service, const LocalEndpoint& endpoint,
                           bool worldAccess)
      : SocketAcceptorObjectImpl(service, endpoint), _worldAccess(worldAccess) {}

   // Bind and listen; with world access the socket file then gets mode 0777.
   void BindAndListen() override;
   // Closes the descriptor, then removes the socket file it was bound to.
   void Close() override;
   void GetBindingInfo(Ref<BindingInfo>& local) override;

private:
   bool _worldAccess;
};

// The one endpoint of a path, handed out once after each resolution.
class LocalAddressResolver : public virtual SocketAddressResolver, public LockableObjectImpl {
public:
   // On the I/O service of the calling thread's asynchronous pool
   // (WrongThreadException on any other thread).
   LocalAddressResolver(const std::string& path, bool worldAccess);

   void Resolve() override;
   // The handler runs later on a pool thread, never inside this call.
   void AsyncResolve(const ErrorHandler& handler) override;
   bool NextSocket(BindingInfo* local, Ref<StreamSocketObject>& out) override;
   bool NextAcceptor(Ref<SocketAcceptorObject>& acceptor, SocketFactory& factory,
                     int& preference) override;
   // "<resolver p:0x%1, '%2'>".
   std::string ToString() const override;

   void OnResolve();

private:
   boost::asio::io_context& _ioService;
   std::string _path;
   bool _worldAccess;
   ErrorHandler _resolveHandler;
   bool _endpointTaken = false;
};

class LocalClientSocketAsio : public virtual NamedPipeClientStream, public GenericClientSocket {
public:
   // Nothing is opened until a connect.
   explicit LocalClientSocketAsio(const std::string& path) : _path(path) {}

   // A path over 107 bytes fails as SystemException ENAMETOOLONG, thrown by
   // Connect or given to the completion.
   void Connect() override;
   void AsyncConnect(const ConnectCompletion& completion) override;

private:
   std::string _path;
};

class LocalServerSocketAsio : public virtual NamedPipeServer, public GenericServerSocket {
public:
   // Listening when made; SystemException ENAMETOOLONG for a path over 107
   // bytes, ResourceInUseException when a file is at the path.
   LocalServerSocketAsio(const std::string& path, int32_t flags);

   void Accept(Ref<Stream>& out) override { GenericServerSocket::Accept(out); }
   void AsyncAccept(const AcceptCompletion& completion) override;
   void Close() override { GenericServerSocket::Close(); }

private:
   std::string _path;
};

}  // namespace Fundix::System
