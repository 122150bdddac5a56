#include "common/sslContextPlaceholder.h"

#include <atomic>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "lib/ssl/ssl.h"

namespace Fundix {

namespace {

// PLACEHOLDER(TLS: Fundix::InitSSL and SSL contexts): whether the stand-in
// InitSSL ran, so the factory fails before it as the real one does.
std::atomic<bool> g_sslInitialized{false};

class SSLContextImpl : public Ssl::SSLContext, public ObjectImpl {};

}  // namespace

void InitSSL(const std::string& libraryPath) {
   if (g_sslInitialized.load()) {
      return;
   }
   std::string directory = libraryPath;
   if (directory.empty()) {
      try {
         Ref<Service::Config::View> view;
         Service::GetApp()->GetConfig()->GetView("fundix/ssl", view);
         view->Get("libraryPath", directory);
      } catch (const NotInitializedException&) {
         // Without an application the loader's default directory serves.
      }
   }
   SSLLoadSharedLibraries(nullptr, directory.empty() ? nullptr : directory.c_str(), 0);
   g_sslInitialized.store(true);
}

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
