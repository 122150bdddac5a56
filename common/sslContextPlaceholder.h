// PLACEHOLDER(TLS: Fundix::InitSSL and SSL contexts) stands for the TLS
// layer's one-time initialisation and its context factory, which are not
// built yet. The stand-in initialisation loads OpenSSL; the stand-in
// contexts carry no credentials.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/crypto/keyStore.h"
#include "fundix/main/object.h"

namespace Fundix {

// The one-time TLS set-up from "fundix/ssl": loads OpenSSL from the
// directory given, or, when it is empty, from "fundix/ssl/libraryPath".
void InitSSL(const std::string& libraryPath);

namespace Ssl {

class SSLContext : public virtual Object {};

// NotInitializedException "ssl context not initialized" before InitSSL.
void CreateSSLContext(Crypto::KeyStore* credentials, int32_t mode, bool server,
                      Ref<SSLContext>& out);
// A client context.
void CreateSSLContext(Crypto::KeyStore* credentials, int32_t mode, Ref<SSLContext>& out);

}  // namespace Ssl
}  // namespace Fundix
