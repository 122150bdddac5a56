// The implementation classes of the connection specifications.
#pragma once

#include "fundix/http/connectionSpec.h"
#include "fundix/main/object.h"
#include "fundix/ssl/context.h"
#include "public/fundix/weak.h"

namespace Fundix::Http {

class ConnectionSpecImpl : public virtual ConnectionSpec, public WeakLinkableImpl<ObjectImpl> {};

class TCPConnectionSpecImpl : public virtual TCPConnectionSpec, public ConnectionSpecImpl {
public:
   TCPConnectionSpecImpl(const std::string& host, int32_t port);

   std::string ToString() const override;
   std::string GetHostName() const override { return _host; }
   std::string GetHostAndPort() const override { return _hostAndPort; }
   int32_t GetPort() const override { return _port; }

private:
   std::string _hostAndPort;
   std::string _host;
   int32_t _port;
};

class NamedPipeConnectionSpecImpl : public virtual NamedPipeConnectionSpec,
                                    public ConnectionSpecImpl {
public:
   explicit NamedPipeConnectionSpecImpl(const std::string& pipeName) : _pipeName(pipeName) {}

   std::string ToString() const override;
   std::string GetHostName() const override { return std::string(); }
   std::string GetHostAndPort() const override { return std::string(); }
   std::string GetPipeName() const override { return _pipeName; }

private:
   std::string _pipeName;
};

// Forwards the display texts to the connection description it is layered on.
class LayeredConnectionSpecImpl : public virtual LayeredConnectionSpec, public ConnectionSpecImpl {
public:
   explicit LayeredConnectionSpecImpl(ConnectionSpec* underlying);

   std::string ToString() const override { return _underlying->ToString(); }
   std::string GetHostName() const override { return _underlying->GetHostName(); }
   std::string GetHostAndPort() const override { return _underlying->GetHostAndPort(); }
   void GetUnderlyingSpec(Ref<ConnectionSpec>& out) const override { out = _underlying; }

private:
   Ref<ConnectionSpec> _underlying;
};

class TunneledConnectionSpecImpl : public virtual TunneledConnectionSpec,
                                   public LayeredConnectionSpecImpl {
public:
   TunneledConnectionSpecImpl(ConnectionSpec* underlying, const std::string& hostName,
                              const std::string& tunnelTarget)
       : LayeredConnectionSpecImpl(underlying), _hostName(hostName), _tunnelTarget(tunnelTarget) {}

   std::string GetHostName() const override { return _hostName; }
   std::string GetTunnelTarget() const override { return _tunnelTarget; }

private:
   std::string _hostName;
   std::string _tunnelTarget;
};

class SSLConnectionSpecImpl : public virtual SSLConnectionSpec, public LayeredConnectionSpecImpl {
public:
   SSLConnectionSpecImpl(ConnectionSpec* underlying, Ssl::SSLContext* context,
                         const std::string& serverName, const std::string& serverThumbprint);
   ~SSLConnectionSpecImpl() override;

   Ssl::SSLContext* GetSSLContext() const override { return _sslContext.Get(); }
   std::string GetServerName() const override { return _serverName; }
   std::string GetServerThumbprint() const override { return _serverThumbprint; }

private:
   Ref<Ssl::SSLContext> _sslContext;
   std::string _serverName;
   std::string _serverThumbprint;
};

}  // namespace Fundix::Http
