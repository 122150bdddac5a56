/*
 * Turns a host and port into endpoints and deals them out as socket or acceptor objects. A
 * resolution fills _results and points _next at the first entry; NextSocket and NextAcceptor take
 * the entry there and step on. Taking the last one empties the list, so an empty _results stands
 * for nothing found as well as for all handed out. AsyncResolve and OnResolve change this state
 * under the object's lock.
 */
#include "fundix/asio/tcpResolver.h"

#include <boost/asio/detail/throw_error.hpp>
#include <strings.h>

#include "fundix/asio/ioLog.h"
#include "fundix/asio/tcp.h"
#include "fundix/asio/threadPoolWorkBinder.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "fundix/main/printFormatter.h"

namespace Fundix::System {

namespace {

boost::asio::ip::resolver_base::flags QueryFlags(const std::string& host, bool passive) {
   using Flags = boost::asio::ip::resolver_base;
   if (!passive) {
      return Flags::flags();
   }
   if (strcasecmp(host.c_str(), "localhost") == 0) {
      return Flags::passive;
   }
   return Flags::passive | Flags::numeric_service;
}

}  // namespace

TCPAddressResolver::TCPAddressResolver(const std::string& host, int port, bool passive)
   : _service(ThreadPoolAsio::GetCurrentPool()->GetIoService()),
     _resolver(_service),
     _host(host),
     _port(std::to_string(port)),
     _flags(QueryFlags(host, passive)) {}

TCPAddressResolver::~TCPAddressResolver() = default;

bool TCPAddressResolver::IsLocalhost() const {
   return strcasecmp(_host.c_str(), "localhost") == 0;
}

void TCPAddressResolver::Advance() {
   // Clearing at the end keeps _next from being read there, since callers test only whether
   // _results is empty.
   if (++_next == _results.cend()) {
      _results = Results();
      _next = _results.cbegin();
   }
}

void TCPAddressResolver::Resolve() {
   boost::system::error_code error;
   // Held in a local until the error check, so a throw leaves the earlier list and position alone.
   Results results = _resolver.resolve(_host, _port, _flags, error);
   boost::asio::detail::throw_error(error, "resolve");
   _results = results;
   _next = _results.cbegin();
}

void TCPAddressResolver::AsyncResolve(const ErrorHandler& completion) {
   Locker lock(this);
   // One completion slot: a second resolution would take the first one's.
   if (_completion) {
      throw InProgressException();
   }
   _completion = completion;
   // Drops earlier results at once; nothing can be handed out until OnResolve stores new ones.
   _results = Results();
   _next = _results.cbegin();
   // Keeps the resolver alive until the handler has run.
   Ref<TCPAddressResolver> self(this);
   _resolver.async_resolve(
       _host, _port, _flags,
       ThreadPoolWorkBinder::Bind2(ThreadPoolAsio::kIoGroup,
                                   [self](const boost::system::error_code& error,
                                          const Results& results) {
                                      self->OnResolve(error, results);
                                   }));
}

void TCPAddressResolver::OnResolve(const boost::system::error_code& error,
                                   const Results& results) {
   ErrorHandler completion;
   {
      Locker lock(this);
      // A failure stores an empty list, so NextSocket and NextAcceptor then return false.
      _results = error ? Results() : results;
      _next = _results.cbegin();
      // Empties the slot before the call below, which runs unlocked, so the completion may itself
      // start the next resolution.
      completion.swap(_completion);
   }
   completion(error);
}

bool TCPAddressResolver::NextSocket(BindingInfo* local, Ref<StreamSocketObject>& out) {
   if (_results.empty()) {
      return false;
   }
   boost::asio::ip::tcp::endpoint bindEndpoint;
   if (local != nullptr) {
      // Narrowing throws TypeMismatchException for another kind of binding, before out or _next
      // has changed.
      bindEndpoint = Narrow<TCPBindingInfoAsio>(local)->GetEndpoint();
   }
   boost::asio::ip::tcp::endpoint remote = Current();
   out = new TCPSocketObjectAsio(_service, remote.protocol(), bindEndpoint, remote);
   Advance();
   return true;
}

bool TCPAddressResolver::NextAcceptor(Ref<SocketAcceptorObject>& acceptor, SocketFactory& factory,
                                      int& preference) {
   if (IsLocalhost()) {
      while (!_results.empty()) {
         std::string address = TCPBindingInfoAsio::AddressText(Current().address());
         if (address == "::1" || address.compare(0, 4, "127.") == 0) {
            break;
         }
         if (Service::Logger* log = IoLogAt(Service::Level::Warning)) {
            Service::Log2(log, Service::Level::Warning,
                          "Skip non-loopback interface address; %1, address: '%2'", this, address);
         }
         Advance();
      }
   }
   // Checked after the filter, which may have skipped every remaining entry.
   if (_results.empty()) {
      return false;
   }
   // A copy, so it outlives the Advance below that may clear the list.
   boost::asio::ip::tcp::endpoint endpoint = Current();
   acceptor = new TCPAcceptorObjectAsio(_service, endpoint);
   boost::asio::io_context* service = &_service;
   boost::asio::ip::tcp protocol = endpoint.protocol();
   // Captures the I/O service and protocol but not the resolver, so the factory may outlive the
   // resolver, though not the service.
   factory = [service, protocol](Ref<StreamSocketObject>& socket) {
      CreateTCPSocketObject(*service, protocol, socket);
   };
   preference = endpoint.address().is_v4() ? 1 : 10;
   Advance();
   return true;
}

std::string TCPAddressResolver::ToString() const {
   // The host appears as given, without brackets: "::1" and 443 read '::1:443'.
   return Format3("<resolver p:0x%1, '%2:%3'>", static_cast<const void*>(this), _host, _port);
}

}  // namespace Fundix::System
