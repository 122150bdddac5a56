// PLACEHOLDER(TLS: Fundix::InitSSL and SSL contexts) stands for the TLS
// layer's one-time initialisation and its context factory, and
// PLACEHOLDER(Crypto: OpenSSL run-time loader) for SSLLoadSharedLibraries;
// neither is built yet. The stand-ins load nothing and make contexts that
// carry no credentials.
#pragma once

#include <cstdint>
#include <string>

#include "common/cryptoObjectsPlaceholder.h"
#include "fundix/main/object.h"

namespace Fundix {

// The one-time TLS set-up from "fundix/ssl"; an empty path takes
// "fundix/ssl/libraryPath".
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

// Returns a newly allocated library directory from its two arguments.
using SSLLibraryDirFunc = char* (*)(void* data, int extra);
// Loads libcrypto and libssl once per process; a failure panics.
void SSLLoadSharedLibraries(SSLLibraryDirFunc dirFunc, void* data, int extra);
