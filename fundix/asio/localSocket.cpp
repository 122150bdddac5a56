#include "fundix/asio/localSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fundix/asio/ioLog.h"
#include "fundix/main/printFormatter.h"
#include "fundix/posix/authTokenHelperPosix.h"
#include "fundix/posix/namedPipePosix.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::System {

void LocalBindingInfoAsio::GetAuthTokenHelper(Ref<AuthTokenHelper>& out) {
   if (_peerUid == -1) {
      out.Reset();
      return;
   }
   out = new AuthTokenHelperPosix(static_cast<uid_t>(_peerUid));
}

std::string LocalBindingInfoAsio::GetUserName() {
   Ref<AuthTokenHelper> token;
   GetAuthTokenHelper(token);
   return token.IsNull() ? std::string() : std::string(token->GetPasswd().pw_name);
}

std::string LocalBindingInfoAsio::ToString() const {
   return Format1("<UNIX '%1'>", _endpoint.path());
}

int32_t PeerUidFromCredentials(int result, socklen_t length, const ucred& credentials) {
   if (result != 0 || length != sizeof credentials) {
      return -1;
   }
   return static_cast<int32_t>(credentials.uid);
}

void LocalSocketObjectAsio::GetBindingInfos(const std::type_info*& type, Ref<BindingInfo>& local,
                                            Ref<BindingInfo>& remote) {
   std::lock_guard<std::recursive_mutex> lock(DescriptorLock());
   boost::system::error_code error;
   LocalEndpoint localEnd = _stream.local_endpoint(error);
   LocalEndpoint remoteEnd;
   if (!error) {
      remoteEnd = _stream.remote_endpoint(error);
   }
   if (error) {
      localEnd = _bindEndpoint;
      remoteEnd = _remoteEndpoint;
   }
   ucred credentials{};
   credentials.uid = static_cast<uid_t>(-1);
   socklen_t length = sizeof credentials;
   int rc = getsockopt(_stream.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length);
   int32_t peerUid = PeerUidFromCredentials(rc, length, credentials);
   type = &typeid(NamedPipeBindingInfo);
   local = new LocalBindingInfoAsio(localEnd, -1);
   remote = new LocalBindingInfoAsio(remoteEnd, peerUid);
}

void LocalSocketObjectAsio::CloseNow() {
   ShutDownForClose(_stream, this);
   StreamSocketObjectImpl::CloseNow();
}

void LocalAcceptorObjectAsio::BindAndListen() {
   SocketAcceptorObjectImpl::BindAndListen();
   if (_worldAccess) {
      TraceObject("chmod file; %1, access: S_IRWXU | S_IRWXG | S_IRWXO", this);
      OpenSocketFileToAll(_endpoint.path());
   }
}

void LocalAcceptorObjectAsio::Close() {
   boost::system::error_code error;
   LocalEndpoint bound = _acceptor.local_endpoint(error);
   std::string path = error ? std::string() : bound.path();
   SocketAcceptorObjectImpl::Close();
   if (!path.empty()) {
      TraceObject("unlink file; %1", this);
      unlink(path.c_str());
   }
}

void LocalAcceptorObjectAsio::GetBindingInfo(Ref<BindingInfo>& local) {
   local = new LocalBindingInfoAsio(_endpoint, -1);
}

LocalAddressResolver::LocalAddressResolver(const std::string& path, bool worldAccess)
   : _ioService(ThreadPoolAsio::GetCurrentPool()->GetIoService()),
     _path(path),
     _worldAccess(worldAccess) {}

void LocalAddressResolver::Resolve() { _endpointTaken = false; }

void LocalAddressResolver::AsyncResolve(const ErrorHandler& handler) {
   Locker lock(this);
   _resolveHandler = handler;
   Ref<LocalAddressResolver> self(this);
   GetThreadPool()->QueueIoCompletion(
      nullptr, 0, ThreadPool::IoCompletionFunctor([self](Exception*, int) { self->OnResolve(); }));
}

void LocalAddressResolver::OnResolve() {
   ErrorHandler handler;
   {
      Locker lock(this);
      _endpointTaken = false;
      handler.swap(_resolveHandler);
   }
   FUNDIX_ASSERT(!handler.empty());
   handler(boost::system::error_code());
}

bool LocalAddressResolver::NextSocket(BindingInfo*, Ref<StreamSocketObject>& out) {
   if (_endpointTaken) {
      return false;
   }
   LocalEndpoint endpoint(_path);
   out = new LocalSocketObjectAsio(_ioService, boost::asio::local::stream_protocol(),
                                   LocalEndpoint(), endpoint);
   _endpointTaken = true;
   return true;
}

bool LocalAddressResolver::NextAcceptor(Ref<SocketAcceptorObject>& acceptor,
                                        SocketFactory& factory, int& preference) {
   if (_endpointTaken) {
      return false;
   }
   LocalEndpoint endpoint(_path);
   acceptor = new LocalAcceptorObjectAsio(_ioService, endpoint, _worldAccess);
   boost::asio::io_context* service = &_ioService;
   factory = [service](Ref<StreamSocketObject>& socket) {
      socket = new LocalSocketObjectAsio(*service, boost::asio::local::stream_protocol(),
                                         LocalEndpoint(), LocalEndpoint());
   };
   preference = 1;
   _endpointTaken = true;
   return true;
}

std::string LocalAddressResolver::ToString() const {
   return Format2("<resolver p:0x%1, '%2'>", static_cast<const void*>(this), _path);
}

void LocalClientSocketAsio::Connect() {
   Ref<LocalAddressResolver> resolver(new LocalAddressResolver(_path, false));
   if (_path.size() > kMaxPipePath) {
      ThrowSystemException(ENAMETOOLONG);
   }
   GenericClientSocket::Connect(resolver.Get());
}

void LocalClientSocketAsio::AsyncConnect(const ConnectCompletion& completion) {
   FUNDIX_ASSERT(!completion.empty());
   Ref<LocalAddressResolver> resolver(new LocalAddressResolver(_path, false));
   Ref<LocalClientSocketAsio> self(this);
   if (_path.size() > kMaxPipePath) {
      // Reported like any other connect failure, through the completion.
      GetThreadPool()->QueueIoCompletion(
         new SystemException(SystemException::SystemExceptionFromCode(ENAMETOOLONG)), 0,
         ThreadPool::IoCompletionFunctor(
            [self, completion](Exception* failure, int) { completion(self.Get(), failure); }));
      return;
   }
   GenericClientSocket::AsyncConnect(
      resolver.Get(), [self, completion](GenericClientSocket*, Exception* failure) {
         completion(self.Get(), failure);
      });
}

LocalServerSocketAsio::LocalServerSocketAsio(const std::string& path, int32_t flags)
   : _path(path) {
   Ref<LocalAddressResolver> resolver(new LocalAddressResolver(path, (flags & WorldAccess) != 0));
   if (path.size() > kMaxPipePath) {
      ThrowSystemException(ENAMETOOLONG);
   }
   GenericServerSocket::Listen(resolver.Get());
}

void LocalServerSocketAsio::AsyncAccept(const AcceptCompletion& completion) {
   Ref<LocalServerSocketAsio> self(this);
   GenericServerSocket::AsyncAccept(
      [self, completion](GenericServerSocket*, Exception* failure, Stream* stream) {
         completion(self.Get(), failure, stream);
      });
}

}  // namespace Fundix::System
