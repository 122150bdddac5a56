// Owners of OpenSSL objects: each frees its object through the loader's
// entry point on every way out of the scope that holds it.
#pragma once

#include <memory>

#include "lib/ssl/sslEntry.h"

namespace Ossl {

struct FreeX509 {
   void operator()(X509* object) const { Ossl::X509_free(object); }
};
struct FreeBio {
   void operator()(BIO* object) const { Ossl::BIO_free(object); }
};
struct FreePkey {
   void operator()(EVP_PKEY* object) const { Ossl::EVP_PKEY_free(object); }
};
struct FreeRsa {
   void operator()(RSA* object) const { Ossl::RSA_free(object); }
};
struct FreeMdCtx {
   void operator()(EVP_MD_CTX* object) const { Ossl::EVP_MD_CTX_free(object); }
};
struct FreePkeyCtx {
   void operator()(EVP_PKEY_CTX* object) const { Ossl::EVP_PKEY_CTX_free(object); }
};
// Memory that OpenSSL allocated for the caller (OPENSSL_free).
struct FreeMemory {
   void operator()(void* memory) const { Ossl::CRYPTO_free(memory, __FILE__, __LINE__); }
};

using X509Owner = std::unique_ptr<X509, FreeX509>;
using BioOwner = std::unique_ptr<BIO, FreeBio>;
using PkeyOwner = std::unique_ptr<EVP_PKEY, FreePkey>;
using RsaOwner = std::unique_ptr<RSA, FreeRsa>;
using MdCtxOwner = std::unique_ptr<EVP_MD_CTX, FreeMdCtx>;
using PkeyCtxOwner = std::unique_ptr<EVP_PKEY_CTX, FreePkeyCtx>;
template <typename T>
using MemoryOwner = std::unique_ptr<T, FreeMemory>;

}  // namespace Ossl
