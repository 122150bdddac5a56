// The TLS context's implementation, for the factory and for tests that make
// a context of the family they need.
#pragma once

#include <openssl/types.h>

#include <memory>

#include "fundix/main/lockableImpl.h"
#include "fundix/ssl/context.h"

namespace boost::asio::ssl {
class context;
}

namespace Fundix::Ssl {

class SSLContextImpl : public SSLContext, public System::LockableObjectImpl {
public:
   // Nothing of OpenSSL yet; LoadCredentials makes and configures it. With
   // useAsio the context makes TLS streams over the I/O service (and must be
   // made on a thread of the asynchronous pool), else over a stream BIO.
   SSLContextImpl(int32_t mode, bool requestClientCertificate, bool useAsio);
   ~SSLContextImpl() override;

   void CreateSSLStream(System::Stream* stream, Ref<SSLStream>& out) override;
   void CreateSSLServerSocket(System::ServerSocket* serverSocket,
                              Ref<System::ServerSocket>& out) override;
   int32_t GetMode() override { return _contextMode; }
   Crypto::KeyStore* GetCredentials() override { return _credentials.Get(); }
   void SetVerifyLocations(const std::string& caFile, const std::string& caPath) override;

   // Makes and configures the OpenSSL context once, then loads the key,
   // the certificate chain and the trusted certificates.
   void LoadCredentials(Crypto::KeyStore* credentials);
   // A new SSL object of the context, owned by the caller.
   SSL* NewSSLSocket();
   // The OpenSSL context; null before LoadCredentials.
   SSL_CTX* GetSslCtx() const { return _sslCtx.get(); }

private:
   void InitContext();
   void UseCertificate(Crypto::Certificate* certificate);
   void UsePrivateKey(Crypto::PrivateKey* key);
   void AddTrustedCertificates(const Crypto::CertificateList& trusted);

   std::shared_ptr<SSL_CTX> _sslCtx;
   std::shared_ptr<boost::asio::ssl::context> _asioContext;
   int32_t _contextMode;
   bool _initialized = false;
   bool _credentialsConfigured = false;
   bool _requestClientCertificate;
   bool _useAsio;
   Ref<Crypto::KeyStore> _credentials;
};

}  // namespace Fundix::Ssl
