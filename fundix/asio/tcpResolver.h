// The address resolver of the TCP transport: host and port become a list of
// endpoints through the system's resolver (synchronously for a server's
// Listen, on Boost.Asio's resolver thread for a client's connect), handed
// out one at a time, in the order the system gave them, as unopened socket
// objects (client) or acceptor objects (server). A passive resolver for
// "localhost" hands out only loopback addresses.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "fundix/asio/ioObject.h"
#include "fundix/main/lockableImpl.h"

namespace Fundix::System {

class TCPAddressResolver : public virtual SocketAddressResolver, public LockableObjectImpl {
public:
   // On the I/O service of the calling thread's asynchronous pool
   // (WrongThreadException on any other thread). passive: for listening.
   TCPAddressResolver(const std::string& host, int port, bool passive);
   ~TCPAddressResolver() override;

   // Boost.Asio's "resolve" error on failure; earlier results then stay.
   void Resolve() override;
   // One at a time: InProgressException while one is pending.
   void AsyncResolve(const ErrorHandler& completion) override;
   // local must be a TCPBindingInfoAsio (or null: no bind).
   bool NextSocket(BindingInfo* local, Ref<StreamSocketObject>& out) override;
   // Preference 1 for IPv4, 10 for IPv6.
   bool NextAcceptor(Ref<SocketAcceptorObject>& acceptor, SocketFactory& factory,
                     int& preference) override;
   // "<resolver p:0x%1, '%2:%3'>".
   std::string ToString() const override;

   void OnResolve(const boost::system::error_code& error,
                  const boost::asio::ip::tcp::resolver::results_type& results);

private:
   using Results = boost::asio::ip::tcp::resolver::results_type;

   bool IsLocalhost() const;
   // The entry handed out next, and the step past it.
   boost::asio::ip::tcp::endpoint Current() const { return _next->endpoint(); }
   void Advance();

   boost::asio::io_context& _service;
   boost::asio::ip::tcp::resolver _resolver;
   std::string _host;
   std::string _port;
   boost::asio::ip::resolver_base::flags _flags;
   ErrorHandler _completion;
   Results _results;
   Results::const_iterator _next;
};

}  // namespace Fundix::System
