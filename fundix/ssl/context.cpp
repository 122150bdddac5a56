#include "fundix/ssl/context.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <string>

#include "fundix/asio/asioError.h"
#include "fundix/asio/threadPoolAsio.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/logger.h"
#include "fundix/ssl/contextImpl.h"
#include "fundix/ssl/ssl.h"
#include "fundix/ssl/sslException.h"
#include "fundix/ssl/sslServerSocket.h"
#include "fundix/ssl/sslStreamAsio.h"
#include "fundix/ssl/sslStreamBio.h"
#include "fundix/system/threadPool.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::Ssl {

namespace {

constexpr int32_t kDefaultSslOptions = 0x3004000;
constexpr const char* kDefaultCipherList = "!aNULL:kECDH+AES:ECDH+AES:RSA+AES:@STRENGTH";
// ECDH runs on the NIST P-256 curve.
constexpr const char* kEcdhGroups = "P-256";
// The control command of the trusted-certificate lookup: its argument is
// the list of certificates to add.
constexpr int kLoadCertsCommand = 0x509ace00;

// What each bit of an OpenSSL 1.0.1 option value was, as today's option of
// that name. Options OpenSSL has dropped (bug workarounds it no longer
// needs, SSLv2) are 0; the bits OpenSSL 3 gave new meanings are never
// passed on as they are.
constexpr uint64_t kOptionOfBit[32] = {
    0,                                              // 0x00000001 MICROSOFT_SESS_ID_BUG
    0,                                              // 0x00000002 NETSCAPE_CHALLENGE_BUG
    SSL_OP_LEGACY_SERVER_CONNECT,                   // 0x00000004
    0,                                              // 0x00000008 NETSCAPE_REUSE_CIPHER_CHANGE_BUG
    SSL_OP_TLSEXT_PADDING,                          // 0x00000010
    0,                                              // 0x00000020 MICROSOFT_BIG_SSLV3_BUFFER
    SSL_OP_SAFARI_ECDHE_ECDSA_BUG,                  // 0x00000040
    0,                                              // 0x00000080 SSLEAY_080_CLIENT_DH_BUG
    0,                                              // 0x00000100 TLS_D5_BUG
    0,                                              // 0x00000200 TLS_BLOCK_PADDING_BUG
    0,                                              // 0x00000400 unused
    SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS,             // 0x00000800
    SSL_OP_NO_QUERY_MTU,                            // 0x00001000
    SSL_OP_COOKIE_EXCHANGE,                         // 0x00002000
    SSL_OP_NO_TICKET,                               // 0x00004000
    SSL_OP_CISCO_ANYCONNECT,                        // 0x00008000
    SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION,  // 0x00010000
    SSL_OP_NO_COMPRESSION,                          // 0x00020000
    SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION,       // 0x00040000
    0,                                              // 0x00080000 SINGLE_ECDH_USE (always)
    0,                                              // 0x00100000 SINGLE_DH_USE (always)
    0,                                              // 0x00200000 EPHEMERAL_RSA
    SSL_OP_CIPHER_SERVER_PREFERENCE,                // 0x00400000
    SSL_OP_TLS_ROLLBACK_BUG,                        // 0x00800000
    0,                                              // 0x01000000 NO_SSLv2 (no SSLv2 at all)
    SSL_OP_NO_SSLv3,                                // 0x02000000
    SSL_OP_NO_TLSv1,                                // 0x04000000
    SSL_OP_NO_TLSv1_2,                              // 0x08000000
    SSL_OP_NO_TLSv1_1,                              // 0x10000000
    0,                                              // 0x20000000 NETSCAPE_CA_DN_BUG
    0,                                              // 0x40000000 NETSCAPE_DEMO_CIPHER_CHANGE_BUG
    SSL_OP_CRYPTOPRO_TLSEXT_BUG,                    // 0x80000000
};

Service::Logger* Logger() { return Service::GetDefaultLogger(); }

// The settings of "fundix/ssl" a context reads; the defaults without an
// application.
void ReadSettings(int32_t& options, std::string& cipherList) {
   options = kDefaultSslOptions;
   cipherList = kDefaultCipherList;
   try {
      Ref<Service::Config::View> view;
      if (Service::GetApp()->GetConfig()->GetView("fundix/ssl", view) && !view.IsNull()) {
         view->Get("sslOptions", options);
         view->Get("cipherList", cipherList);
      }
   } catch (const NotInitializedException&) {
   }
}

// The first queued OpenSSL error as an exception's text; the queue is
// emptied.
std::string TakeErrorText() {
   std::string text = GetErrorString(Ossl::ERR_get_error());
   ClearErrorQueue();
   return text;
}

// Decodes one certificate's DER bytes; SSLException when OpenSSL cannot.
X509* DecodeCertificate(Crypto::Certificate* certificate) {
   Crypto::Blob* blob = certificate->GetBlob();
   const unsigned char* data = blob->GetData();
   X509* x509 = Ossl::d2i_X509(nullptr, &data, blob->GetSize());
   if (x509 == nullptr) {
      throw SSLException(TakeErrorText());
   }
   return x509;
}

// The lookup method that fills a certificate store from a list of
// certificates (and the chains they head).
struct LoadCertsArgument {
   const Crypto::CertificateList* list;
   std::unique_ptr<Exception> failure;  // nothing is thrown through OpenSSL
};

int LoadCertsCtrl(X509_LOOKUP* lookup, int command, const char* argument, long, char**) {
   if (command != kLoadCertsCommand) {
      return 0;
   }
   FUNDIX_ASSERT(argument != nullptr);
   auto* load = reinterpret_cast<LoadCertsArgument*>(const_cast<char*>(argument));
   X509_STORE* store = Ossl::X509_LOOKUP_get_store(lookup);
   try {
      for (const Ref<Crypto::Certificate>& head : *load->list) {
         for (Crypto::Certificate* certificate = head.Get(); certificate != nullptr;
              certificate = certificate->GetNext()) {
            X509* x509 = DecodeCertificate(certificate);
            ScopeGuard freeIt(Functor<void>([x509] { Ossl::X509_free(x509); }));
            // OpenSSL works out a certificate's extensions the first time a
            // verification needs them and keeps them in the certificate;
            // done here, handshakes on several threads that verify against
            // this one certificate only read it.
            Ossl::X509_check_purpose(x509, -1, 0);
            if (Ossl::X509_STORE_add_cert(store, x509) < 1) {
               throw SSLException(TakeErrorText());
            }
         }
      }
   } catch (const Exception& e) {
      load->failure.reset(e.Clone());
      return 0;
   }
   return 1;
}

X509_LOOKUP_METHOD* LoadCertsMethod() {
   static X509_LOOKUP_METHOD* method = [] {
      X509_LOOKUP_METHOD* made = Ossl::X509_LOOKUP_meth_new("Load certs into cache");
      FUNDIX_ASSERT(made != nullptr);
      Ossl::X509_LOOKUP_meth_set_ctrl(made, LoadCertsCtrl);
      return made;
   }();
   return method;
}

}  // namespace

uint64_t TranslateSslOptions(int32_t options) {
   uint64_t result = 0;
   uint32_t bits = static_cast<uint32_t>(options);
   for (int bit = 0; bit < 32; bit++) {
      if ((bits & (1u << bit)) != 0) {
         result |= kOptionOfBit[bit];
      }
   }
   return result;
}

void CreateSSLContext(Crypto::KeyStore* credentials, int32_t mode, bool requestClientCertificate,
                      Ref<SSLContext>& out) {
   if (!IsInitialized()) {
      throw NotInitializedException("ssl context not initialized");
   }
   Ref<SSLContextImpl> context =
       new SSLContextImpl(mode, requestClientCertificate, System::IsAsioEnabled());
   context->LoadCredentials(credentials);
   out = context;
}

void CreateSSLContext(Crypto::KeyStore* credentials, int32_t mode, Ref<SSLContext>& out) {
   CreateSSLContext(credentials, mode, false, out);
}

SSLContextImpl::SSLContextImpl(int32_t mode, bool requestClientCertificate, bool useAsio)
   : _contextMode(mode), _requestClientCertificate(requestClientCertificate), _useAsio(useAsio) {}

SSLContextImpl::~SSLContextImpl() = default;

void SSLContextImpl::InitContext() {
   if (_initialized) {
      return;
   }
   ClearErrorQueue();
   if (_useAsio) {
      // The context belongs to the asynchronous family: its streams live on
      // the pool's I/O service.
      System::ThreadPoolAsio::GetCurrentPool();
      try {
         _asioContext = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::sslv23);
      } catch (const boost::system::system_error& e) {
         System::ThrowIfAsioError(e);
      }
      _sslCtx = std::shared_ptr<SSL_CTX>(_asioContext, _asioContext->native_handle());
   } else {
      SSL_CTX* made = Ossl::SSL_CTX_new(Ossl::SSLv23_method());
      if (made == nullptr) {
         throw SSLException(TakeErrorText());
      }
      _sslCtx = std::shared_ptr<SSL_CTX>(made, [](SSL_CTX* ctx) { Ossl::SSL_CTX_free(ctx); });
   }
   SSL_CTX* ctx = _sslCtx.get();

   int32_t options = 0;
   std::string cipherList;
   ReadSettings(options, cipherList);
   // Added to OpenSSL's defaults, not put in their place.
   Ossl::SSL_CTX_set_options(ctx, TranslateSslOptions(options));
   // Nothing older than TLS 1.2 is offered or accepted.
   Ossl::SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
   Ossl::SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_OFF, nullptr);
   // Closing a connection sends no close alert and waits for none.
   Ossl::SSL_CTX_set_quiet_shutdown(ctx, 1);

   if (Ossl::SSL_CTX_ctrl(ctx, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(kEcdhGroups)) < 1) {
      throw SSLException(TakeErrorText());
   }
   ClearErrorQueue();
   if (Ossl::SSL_CTX_set_cipher_list(ctx, cipherList.c_str()) < 1) {
      // The context still comes up, with OpenSSL's list.
      std::string reason = TakeErrorText();
      Service::Log2(Logger(), Service::Level::Error,
                    "SSLContextImpl: cipherList '%1' rejected by OpenSSL (%2); using its default "
                    "list",
                    cipherList, reason);
   }
   _initialized = true;
   if (!GetDefaultCAFile().empty() || !GetDefaultCAPath().empty()) {
      SetVerifyLocations(GetDefaultCAFile(), GetDefaultCAPath());
   }
}

void SSLContextImpl::LoadCredentials(Crypto::KeyStore* credentials) {
   FUNDIX_ASSERT(credentials != nullptr);
   InitContext();
   Crypto::PrivateKey* key = credentials->GetPrivateKey();
   Crypto::Certificate* certificate = credentials->GetCertificate();
   if (certificate != nullptr) {
      UseCertificate(certificate);
   }
   if (key != nullptr) {
      UsePrivateKey(key);
   }
   AddTrustedCertificates(credentials->GetTrustedCertificates());
   if (key != nullptr) {
      ClearErrorQueue();
      if (Ossl::SSL_CTX_check_private_key(_sslCtx.get()) < 1) {
         throw SSLException(TakeErrorText());
      }
   }
   _credentialsConfigured = true;
   _credentials = credentials;
}

void SSLContextImpl::UseCertificate(Crypto::Certificate* certificate) {
   FUNDIX_ASSERT(certificate != nullptr);
   SSL_CTX* ctx = _sslCtx.get();
   Crypto::Blob* blob = certificate->GetBlob();
   ClearErrorQueue();
   if (Ossl::SSL_CTX_use_certificate_ASN1(ctx, blob->GetSize(), blob->GetData()) < 1) {
      throw SSLException(TakeErrorText());
   }
   Ossl::SSL_CTX_ctrl(ctx, SSL_CTRL_CLEAR_EXTRA_CHAIN_CERTS, 0, nullptr);
   // The rest of the chain goes out with the certificate.
   for (Crypto::Certificate* next = certificate->GetNext(); next != nullptr;
        next = next->GetNext()) {
      X509* x509 = DecodeCertificate(next);
      if (Ossl::SSL_CTX_ctrl(ctx, SSL_CTRL_EXTRA_CHAIN_CERT, 0, x509) < 1) {
         Ossl::X509_free(x509);
         throw SSLException(TakeErrorText());
      }
   }
}

void SSLContextImpl::UsePrivateKey(Crypto::PrivateKey* key) {
   FUNDIX_ASSERT(key != nullptr);
   Crypto::Blob* blob = key->GetBlob();
   ClearErrorQueue();
   const unsigned char* data = blob->GetData();
   EVP_PKEY* decoded = Ossl::d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &data, blob->GetSize());
   if (decoded == nullptr) {
      data = blob->GetData();
      decoded = Ossl::d2i_PrivateKey(EVP_PKEY_DSA, nullptr, &data, blob->GetSize());
   }
   if (decoded == nullptr) {
      throw SSLException(TakeErrorText());
   }
   ScopeGuard freeKey(Functor<void>([decoded] { Ossl::EVP_PKEY_free(decoded); }));
   ClearErrorQueue();
   if (Ossl::SSL_CTX_use_PrivateKey(_sslCtx.get(), decoded) < 1) {
      throw SSLException(TakeErrorText());
   }
}

void SSLContextImpl::AddTrustedCertificates(const Crypto::CertificateList& trusted) {
   ClearErrorQueue();
   X509_STORE* store = Ossl::SSL_CTX_get_cert_store(_sslCtx.get());
   X509_LOOKUP* lookup = Ossl::X509_STORE_add_lookup(store, LoadCertsMethod());
   if (lookup == nullptr) {
      throw SSLException(TakeErrorText());
   }
   LoadCertsArgument argument{&trusted, nullptr};
   Ossl::X509_LOOKUP_ctrl(lookup, kLoadCertsCommand, reinterpret_cast<const char*>(&argument), 8,
                          nullptr);
   if (argument.failure) {
      argument.failure->Throw();
   }
}

void SSLContextImpl::SetVerifyLocations(const std::string& caFile, const std::string& caPath) {
   if (!_initialized) {
      // Without a context of its own the loader would change its default.
      throw SSLException("SSL not initialized");
   }
   ClearErrorQueue();
   if (SSL_SetVerifyLocations(_sslCtx.get(), caFile.empty() ? nullptr : caFile.c_str(),
                              caPath.empty() ? nullptr : caPath.c_str()) != 1) {
      throw SSLException(
          DumpErrorQueue("SSLContextImpl::SetVerifyLocations", "SSL_SetVerifyLocations", nullptr));
   }
}

SSL* SSLContextImpl::NewSSLSocket() {
   if (!_initialized) {
      throw SSLException("SSL not initialized");
   }
   if (!_credentialsConfigured) {
      throw SSLException("Certificates not Configured");
   }
   ClearErrorQueue();
   SSL* ssl = Ossl::SSL_new(_sslCtx.get());
   if (ssl == nullptr) {
      throw SSLException(DumpErrorQueue("SSLContextImpl::NewSSLSocket", "SSL_new", nullptr));
   }
   return ssl;
}

void SSLContextImpl::CreateSSLStream(System::Stream* stream, Ref<SSLStream>& out) {
   if (_useAsio) {
      out = new SSLStreamAsio(*_asioContext, stream, _requestClientCertificate);
      return;
   }
   Ref<System::Stream> transport(stream);
   out = new SSLStreamImpl(transport.Get(), NewSSLSocket(), _requestClientCertificate);
}

void SSLContextImpl::CreateSSLServerSocket(System::ServerSocket* serverSocket,
                                           Ref<System::ServerSocket>& out) {
   out = new SSLServerSocketImpl(serverSocket, this);
}

}  // namespace Fundix::Ssl
