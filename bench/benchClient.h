// The runtime's HTTPS client as the client benchmarks set it up against
// their in-process server: a TLS context without credentials of its own
// (the server is checked by its thumbprint alone) and user agents on the
// loopback address.
#pragma once

#include <string>

#include "fundix/crypto/keyStore.h"
#include "fundix/http/connectionSpec.h"
#include "fundix/http/cookie.h"
#include "fundix/http/httpClientPool.h"
#include "fundix/http/userAgent.h"
#include "fundix/ssl/contextImpl.h"

namespace TrevaloBench {

// Made after Fundix::InitSSL, on a thread of the runtime's pool.
inline Fundix::Ref<Fundix::Ssl::SSLContextImpl> ClientTlsContext() {
   Fundix::Ref<Fundix::Crypto::KeyStore> none;
   Fundix::Crypto::CreateKeyStore(nullptr, nullptr, Fundix::Crypto::CertificateList(), none);
   Fundix::Ref<Fundix::Ssl::SSLContextImpl> context =
       new Fundix::Ssl::SSLContextImpl(0, false, true);
   context->LoadCredentials(none.Get());
   return context;
}

// TLS to 127.0.0.1:port, the server checked by its certificate's thumbprint.
inline Fundix::Ref<Fundix::Http::ConnectionSpec> LoopbackTlsSpec(int port,
                                                                 Fundix::Ssl::SSLContext* context,
                                                                 const std::string& thumbprint) {
   Fundix::Ref<Fundix::Http::ConnectionSpec> tcp, tls;
   Fundix::Http::CreateTCPConnectionSpec("127.0.0.1", port, tcp);
   Fundix::Http::CreateSSLConnectionSpec(tcp.Get(), context, "", thumbprint, tls);
   return tls;
}

// A user agent on a pool of one connection with an empty cookie store, as
// the SOAP client's adapters have.
inline Fundix::Ref<Fundix::Http::UserAgent> OneConnectionAgent(Fundix::Http::ConnectionSpec* spec) {
   Fundix::Ref<Fundix::Http::HttpConnectionPool> single;
   Fundix::Http::CreateHttpConnectionPool(1, 900000000, 1, single);
   Fundix::Ref<Fundix::Http::CookieStore> store;
   Fundix::Http::CreateCookieStore("", store);
   Fundix::Ref<Fundix::Http::UserAgent> agent;
   Fundix::Http::CreateUserAgent(spec, store.Get(), single.Get(), agent);
   return agent;
}

}  // namespace TrevaloBench
