#include "fundix/xml/security/DigestContext.h"

#include <new>

namespace Fundix::Xml::Security {

// OpenSSL 3's contexts are opaque: the context is allocated, then
// initialised; its clean-up comes before the owner frees it.
DigestContext::DigestContext() : _context(Ossl::EVP_MD_CTX_new()) {
   if (!_context) {
      throw std::bad_alloc();
   }
   Ossl::EVP_MD_CTX_init(_context.get());
}

DigestContext::~DigestContext() { Ossl::EVP_MD_CTX_cleanup(_context.get()); }

}  // namespace Fundix::Xml::Security
