/*
 * Joins the generic stream sockets to Boost.Asio's TCP. Connect and Listen wrap host and port in a
 * TCPAddressResolver and pass it to the generic base; the resolver makes the unopened socket and
 * acceptor objects, whose Open sets the TCP options. The factory for accepted connections builds
 * its objects through CreateTCPSocketObject, and a descriptor that is already connected enters
 * through CreateTCPStreamFromFd. Making a resolver or adopting a descriptor needs a calling thread
 * of an asynchronous pool, since the I/O service comes from that pool.
 */
#include "fundix/asio/tcp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>

#include "fundix/asio/asioError.h"
#include "fundix/asio/ioLog.h"
#include "fundix/asio/tcpResolver.h"
#include "fundix/main/narrow.h"
#include "fundix/system/systemException.h"

namespace Fundix::System {

namespace {

// Reads errno, so it must directly follow the failed call. Callers clear errno first, which keeps
// a stale value out; if it is still 0, EINVAL stands in, because code 0 would mean success.
[[noreturn]] void ThrowConversionFailure() {
   int error = errno != 0 ? errno : EINVAL;
   throw boost::system::system_error(error, boost::system::system_category());
}

}  // namespace

// ---- TCPBindingInfoAsio -------------------------------------------------

std::string TCPBindingInfoAsio::AddressText(const boost::asio::ip::address& address) {
   char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
   if (address.is_v4()) {
      boost::asio::ip::address_v4::bytes_type bytes = address.to_v4().to_bytes();
      errno = 0;
      if (inet_ntop(AF_INET, bytes.data(), text, sizeof text) == nullptr) {
         ThrowConversionFailure();
      }
      return text;
   }
   boost::asio::ip::address_v6 v6 = address.to_v6();
   boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
   errno = 0;
   if (inet_ntop(AF_INET6, bytes.data(), text, sizeof text) == nullptr) {
      ThrowConversionFailure();
   }
   // inet_ntop knows nothing of scopes, so the scope is added to a string copy.
   std::string result = text;
   unsigned long scope = v6.scope_id();
   if (scope != 0) {
      char name[IF_NAMESIZE + 1];
      // An interface may have gone since the address was obtained; the lookup then fails and the
      // number is used. Scope 2 on fe80::1 gives "fe80::1%eth0" if interface 2 is eth0, else
      // "fe80::1%2".
      if (v6.is_link_local() && if_indextoname(static_cast<unsigned>(scope), name) != nullptr) {
         result += '%';
         result += name;
      } else {
         result += '%' + std::to_string(scope);
      }
   }
   return result;
}

std::string TCPBindingInfoAsio::GetHost() { return AddressText(_endpoint.address()); }

std::string TCPBindingInfoAsio::ToString() const {
   std::string host = AddressText(_endpoint.address());
   std::string port = std::to_string(_endpoint.port());
   // The brackets keep the port apart from the address's own colons: "[::1]:443".
   if (_endpoint.address().is_v6()) {
      return "<TCP '[" + host + "]:" + port + "'>";
   }
   return "<TCP '" + host + ":" + port + "'>";
}

// ---- TCPSocketObjectAsio ------------------------------------------------

void TCPSocketObjectAsio::CloseNow() {
   // Shutdown needs the descriptor, so it comes before the base's close. It also ends the
   // connection for duplicates of the descriptor, which a close alone would leave running.
   ShutDownForClose(_stream, this);
   StreamSocketObjectImpl::CloseNow();
}

void TCPSocketObjectAsio::Open() {
   StreamSocketObjectImpl::Open();
   TraceObject("set_option; %1, 'no_delay'", this);
   boost::system::error_code error;
   // Turns off Nagle's delay, so small writes go out without waiting for earlier data to be
   // acknowledged.
   _stream.set_option(boost::asio::ip::tcp::no_delay(true), error);
   boost::asio::detail::throw_error(error, "set_option");
}

void TCPSocketObjectAsio::GetBindingInfos(const std::type_info*& type, Ref<BindingInfo>& local,
                                          Ref<BindingInfo>& remote) {
   // One hold of the lock spans both queries, so no other holder can act on the descriptor between
   // them.
   std::lock_guard<std::recursive_mutex> lock(DescriptorLock());
   boost::system::error_code error;
   boost::asio::ip::tcp::endpoint localEnd = _stream.local_endpoint(error);
   boost::asio::ip::tcp::endpoint remoteEnd;
   if (!error) {
      remoteEnd = _stream.remote_endpoint(error);
   }
   // If either query fails, both ends are replaced, so a system endpoint is never paired with a
   // stored one.
   if (error) {
      localEnd = _bindEndpoint;
      remoteEnd = _remoteEndpoint;
   }
   // Names the interface, not the class made below; callers compare against
   // typeid(TCPBindingInfo).
   type = &typeid(TCPBindingInfo);
   local = new TCPBindingInfoAsio(localEnd);
   remote = new TCPBindingInfoAsio(remoteEnd);
}

// ---- TCPAcceptorObjectAsio ----------------------------------------------

void TCPAcceptorObjectAsio::Open() {
   SocketAcceptorObjectImpl::Open();
   boost::system::error_code error;
   TraceObject("set_option; %1, 'reuse_address'", this);
   // Lets a restarted server bind its port while old connections still sit in TIME_WAIT.
   _acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
   boost::asio::detail::throw_error(error, "set_option");
   TraceObject("set_option; %1, 'no_delay'", this);
   // On Linux, accepted sockets inherit this option from the listening one.
   _acceptor.set_option(boost::asio::ip::tcp::no_delay(true), error);
   boost::asio::detail::throw_error(error, "set_option");
   if (_endpoint.address().is_v4()) {
      return;
   }
   TraceObject("set_option 'v6_only'; %1", this);
   _acceptor.set_option(boost::asio::ip::v6_only(true), error);
   if (!error) {
      return;
   }
   // Kept before the probe, so that a throw below reports the v6_only error and not one of the
   // probe's.
   boost::system::system_error failure(error, "set_option");
   TraceFailure("set_option 'v6_only' unsuccessful; %1, e: %2(%3)", this, failure);
   // A system without the option is accepted as it is.
   if (error == boost::system::error_code(ENOPROTOOPT, boost::system::system_category())) {
      return;
   }
   // Without IPv4 on this host the IPv6 socket serves alone, and may as
   // well serve both.
   boost::asio::ip::tcp::socket probe(_acceptor.get_executor());
   boost::system::error_code probeError;
   // Opened only to learn whether the host has IPv4; it is never bound or connected. If it opens,
   // the v6_only failure matters and is thrown.
   probe.open(boost::asio::ip::tcp::v4(), probeError);
   if (!probeError) {
      SetCloseOnExec(probe.native_handle());
      probe.close(probeError);
      throw failure;
   }
   if (Service::Logger* log = IoLogAt(Service::Level::Info)) {
      Service::Log2(log, Service::Level::Info, "Test open IPv4 socket unsuccessful; e: %1(%2)",
                    AsioErrorCodeText(probeError), probeError.message());
   }
   probe.close(probeError);
}

void TCPAcceptorObjectAsio::GetBindingInfo(Ref<BindingInfo>& local) {
   local = new TCPBindingInfoAsio(_endpoint);
}

void CreateTCPSocketObject(boost::asio::io_context& service,
                           const boost::asio::ip::tcp& protocol, Ref<StreamSocketObject>& out) {
   // Both endpoints are blank because the peer is unknown until an accept fills the socket.
   out = new TCPSocketObjectAsio(service, protocol, boost::asio::ip::tcp::endpoint(),
                                 boost::asio::ip::tcp::endpoint());
}

// ---- TCPClientSocketAsio ------------------------------------------------

void TCPClientSocketAsio::Connect(const std::string& host, int port) {
   Ref<TCPAddressResolver> resolver(new TCPAddressResolver(host, port, false));
   GenericClientSocket::Connect(resolver.Get());
}

void TCPClientSocketAsio::AsyncConnect(const std::string& host, int port,
                                       const ConnectCompletion& completion) {
   Ref<TCPAddressResolver> resolver(new TCPAddressResolver(host, port, false));
   // The lambda's reference keeps this socket alive until the completion has run, and lets it
   // receive the TCP type instead of the generic one.
   Ref<TCPClientSocketAsio> self(this);
   GenericClientSocket::AsyncConnect(
       resolver.Get(), [self, completion](GenericClientSocket*, Exception* failure) {
          completion(self.Get(), failure);
       });
}

void TCPClientSocketAsio::SetReceiveBufferSize(int size) {
   // The generic base does the checking: it refuses a negative size, and a change once a connect
   // has begun.
   GenericClientSocket::SetReceiveBufferSize(size);
}

void TCPClientSocketAsio::SetSendBufferSize(int size) {
   GenericClientSocket::SetSendBufferSize(size);
}

void TCPClientSocketAsio::Bind(const std::string& address, int port) {
   boost::asio::ip::address local = boost::asio::ip::address_v4::any();
   if (!address.empty()) {
      // Numeric addresses only: names are not looked up here.
      boost::system::error_code error;
      boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(address, error);
      if (!error) {
         local = v6;
      } else {
         boost::asio::ip::address_v4 v4 = boost::asio::ip::make_address_v4(address, error);
         if (error) {
            // Must throw, or the failed parse's address would be used; EINVAL surfaces as
            // InvalidArgumentException.
            ThrowIfAsioError(boost::system::error_code(EINVAL, boost::system::system_category()));
         }
         local = v4;
      }
   }
   // Checked before the cast, which would wrap: 65616 would become port 80.
   if (port > 65535) {
      throw InvalidArgumentException();
   }
   // Port 0 leaves the choice to the system.
   unsigned short localPort = port < 0 ? 0 : static_cast<unsigned short>(port);
   Ref<TCPBindingInfoAsio> binding(
       new TCPBindingInfoAsio(boost::asio::ip::tcp::endpoint(local, localPort)));
   // NextSocket narrows its bind address to TCPBindingInfoAsio, so the binding is made as that
   // class.
   GenericClientSocket::Bind(binding.Get());
}

// ---- TCPServerSocketAsio ------------------------------------------------

void TCPServerSocketAsio::Accept(Ref<Stream>& out) { GenericServerSocket::Accept(out); }

void TCPServerSocketAsio::AsyncAccept(const AcceptCompletion& completion) {
   if (!completion) {
      // The empty completion is passed on unwrapped: inside the lambda it would look like a valid
      // function and escape the base's check.
      GenericServerSocket::AsyncAccept(GenericServerSocket::Completion());  // refused
   }
   Ref<TCPServerSocketAsio> self(this);
   GenericServerSocket::AsyncAccept(
       [self, completion](GenericServerSocket*, Exception* failure, Stream* stream) {
          completion(self.Get(), failure, stream);
       });
}

void TCPServerSocketAsio::Close() { GenericServerSocket::Close(); }

void TCPServerSocketAsio::Listen(const std::string& host, int port) {
   Ref<TCPAddressResolver> resolver(new TCPAddressResolver(host, port, true));
   GenericServerSocket::Listen(resolver.Get());
}

void TCPServerSocketAsio::GetBindingInfo(Ref<TCPBindingInfo>& out) {
   Ref<BindingInfo> binding;
   GenericServerSocket::GetBindingInfo(binding);
   // Before Listen the base gives no binding, and out ends up null.
   out = Narrow<TCPBindingInfo>(binding.Get());
}

void TCPServerSocketAsio::SetReceiveBufferSize(int size) {
   GenericServerSocket::SetReceiveBufferSize(size);
}

void TCPServerSocketAsio::SetSendBufferSize(int size) {
   GenericServerSocket::SetSendBufferSize(size);
}

// ---- CreateTCPStreamFromFd ----------------------------------------------

void CreateTCPStreamFromFd(int descriptor, Ref<GenericStream>& out) {
   sockaddr_storage address{};
   socklen_t length = sizeof address;
   // Asked only for the address family, which assign needs as its protocol.
   if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ThrowLastError();
   }
   int family = address.ss_family;
   FUNDIX_ASSERT(family == AF_INET || family == AF_INET6);
   boost::asio::io_context& service = ThreadPoolAsio::GetCurrentPool()->GetIoService();
   boost::asio::ip::tcp protocol =
       family == AF_INET ? boost::asio::ip::tcp::v4() : boost::asio::ip::tcp::v6();
   Ref<TCPSocketObjectAsio> socket(new TCPSocketObjectAsio(
       service, protocol, boost::asio::ip::tcp::endpoint(), boost::asio::ip::tcp::endpoint()));
   boost::system::error_code error;
   // Assign takes the place of Open, as the descriptor already exists. Once it succeeds, the
   // socket object owns the descriptor.
   socket->GetAsioStream().assign(protocol, descriptor, error);
   // Throws before the stream is made, so out is left untouched.
   boost::asio::detail::throw_error(error, "assign");
   CreateGenericStream(socket.Get(), out);
}

}  // namespace Fundix::System
