#include "common/sslContextPlaceholder.h"

#include <atomic>

#include "fundix/main/exception.h"

namespace Fundix {

namespace {

// PLACEHOLDER(TLS: Fundix::InitSSL and SSL contexts): whether the stand-in
// InitSSL ran, so the factory fails before it as the real one does.
std::atomic<bool> g_sslInitialized{false};

class SSLContextImpl : public Ssl::SSLContext, public ObjectImpl {};

}  // namespace

void InitSSL(const std::string&) { g_sslInitialized.store(true); }

namespace Ssl {

void CreateSSLContext(Crypto::KeyStore*, int32_t, bool, Ref<SSLContext>& out) {
   if (!g_sslInitialized.load()) {
      throw NotInitializedException("ssl context", "not initialized");
   }
   out = new SSLContextImpl();
}

void CreateSSLContext(Crypto::KeyStore* credentials, int32_t mode, Ref<SSLContext>& out) {
   CreateSSLContext(credentials, mode, false, out);
}

}  // namespace Ssl
}  // namespace Fundix

// PLACEHOLDER(Crypto: OpenSSL run-time loader): nothing is loaded.
void SSLLoadSharedLibraries(SSLLibraryDirFunc, void*, int) {}
