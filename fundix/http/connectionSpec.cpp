#include "fundix/http/connectionSpec.h"

#include "fundix/http/connectionSpecImpl.h"
#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/stringUtil.h"

namespace Fundix::Http {

namespace {

// The "Host" form: trimmed, and an IPv6 literal (two colons or more, not
// yet bracketed) in square brackets.
std::string MakeHostAndPort(const std::string& host, int32_t port) {
   std::string text = Trim(host);
   if (!text.empty() && text[0] != '[' && text.find(':') != text.rfind(':')) {
      text = "[" + text + "]";
   }
   return text + ":" + std::to_string(port);
}

}  // namespace

TCPConnectionSpecImpl::TCPConnectionSpecImpl(const std::string& host, int32_t port)
    : _hostAndPort(MakeHostAndPort(host, port)), _host(host), _port(port) {}

std::string TCPConnectionSpecImpl::ToString() const {
   return Format2("<cs p:%1, TCP:%2>", dynamic_cast<const void*>(this), _hostAndPort);
}

std::string NamedPipeConnectionSpecImpl::ToString() const {
   return Format2("<cs p:%1, PIPE:%2>", dynamic_cast<const void*>(this), _pipeName);
}

LayeredConnectionSpecImpl::LayeredConnectionSpecImpl(ConnectionSpec* underlying)
    : _underlying(underlying) {
   if (underlying == nullptr) {
      throw InvalidArgumentException("a layered connection needs an underlying connection");
   }
}

SSLConnectionSpecImpl::SSLConnectionSpecImpl(ConnectionSpec* underlying, Ssl::SSLContext* context,
                                             const std::string& serverName,
                                             const std::string& serverThumbprint)
    : LayeredConnectionSpecImpl(underlying),
      _sslContext(context),
      _serverName(serverName),
      _serverThumbprint(serverThumbprint) {
   if (context == nullptr) {
      throw InvalidArgumentException("a TLS connection needs a TLS context");
   }
}

SSLConnectionSpecImpl::~SSLConnectionSpecImpl() {
   // The strings, then the context; the base releases the underlying spec.
   _serverName.clear();
   _serverThumbprint.clear();
   _sslContext = nullptr;
}

void CreateTCPConnectionSpec(const std::string& host, int32_t port, Ref<ConnectionSpec>& out) {
   out = new TCPConnectionSpecImpl(host, port);
}

void CreateNamedPipeConnectionSpec(const std::string& pipeName, Ref<ConnectionSpec>& out) {
   out = new NamedPipeConnectionSpecImpl(pipeName);
}

void CreateSSLConnectionSpec(ConnectionSpec* underlying, Ssl::SSLContext* context,
                             const std::string& serverName, const std::string& serverThumbprint,
                             Ref<ConnectionSpec>& out) {
   out = new SSLConnectionSpecImpl(underlying, context, serverName, serverThumbprint);
}

void CreateTunneledConnectionSpec(ConnectionSpec* underlying, const std::string& hostName,
                                  const std::string& tunnelTarget, Ref<ConnectionSpec>& out) {
   out = new TunneledConnectionSpecImpl(underlying, hostName, tunnelTarget);
}

}  // namespace Fundix::Http
