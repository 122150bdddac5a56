// Connection specifications: where and how the HTTP client reaches one
// server. A base specification names a TCP host and port or a local named
// pipe; a layered one puts a tunnel through an HTTP proxy (or TLS) over
// another specification. Specifications are immutable after creation and
// are told apart by object identity: two made with the same arguments are
// two different servers to the connection pool.
#pragma once

#include <cstdint>
#include <string>

#include "public/fundix/common.h"

namespace Fundix::Ssl {
class SSLContext;
}

namespace Fundix::Http {

// Every implementation is also weak-linkable (the pool's binding records
// name a specification without keeping it alive).
class ConnectionSpec : public virtual Object {
public:
   virtual std::string GetHostName() const = 0;
   // The text the user agent sends as "Host"; empty for a named pipe.
   virtual std::string GetHostAndPort() const = 0;
};

class TCPConnectionSpec : public virtual ConnectionSpec {
public:
   virtual int32_t GetPort() const = 0;
};

class NamedPipeConnectionSpec : public virtual ConnectionSpec {
public:
   virtual std::string GetPipeName() const = 0;
};

class LayeredConnectionSpec : public virtual ConnectionSpec {
public:
   virtual void GetUnderlyingSpec(Ref<ConnectionSpec>& out) const = 0;
};

// A tunnel through the HTTP proxy that the underlying specification reaches.
class TunneledConnectionSpec : public virtual LayeredConnectionSpec {
public:
   // The CONNECT request's target, "host:port" of the server behind the proxy.
   virtual std::string GetTunnelTarget() const = 0;
};

// TLS over the underlying specification: the handshake checks the server
// against the expected name or thumbprint.
class SSLConnectionSpec : public virtual LayeredConnectionSpec {
public:
   // Borrowed; this object holds a reference.
   virtual Ssl::SSLContext* GetSSLContext() const = 0;
   virtual std::string GetServerName() const = 0;
   virtual std::string GetServerThumbprint() const = 0;
};

// Host and port as given; the host is kept untrimmed for GetHostName, and
// "Host" gets it trimmed, IPv6 literals in square brackets.
void CreateTCPConnectionSpec(const std::string& host, int32_t port, Ref<ConnectionSpec>& out);
void CreateNamedPipeConnectionSpec(const std::string& pipeName, Ref<ConnectionSpec>& out);
// A null underlying specification would fail only later, at the first
// forwarded call: InvalidArgumentException here.
// Also a null context: InvalidArgumentException. A specification whose
// name and thumbprint are both empty fails every connect before its
// handshake (there would be nothing to check the server against).
void CreateSSLConnectionSpec(ConnectionSpec* underlying, Ssl::SSLContext* context,
                             const std::string& serverName, const std::string& serverThumbprint,
                             Ref<ConnectionSpec>& out);
void CreateTunneledConnectionSpec(ConnectionSpec* underlying, const std::string& hostName,
                                  const std::string& tunnelTarget, Ref<ConnectionSpec>& out);

}  // namespace Fundix::Http
