#include "fundix/xml/security/DigestContext.h"

#include <new>

namespace Fundix::Xml::Security {

// OpenSSL 3's contexts are opaque: the context is allocated, then
// initialised; its clean-up comes before the free.
DigestContext::DigestContext() : _context(Ossl::EVP_MD_CTX_new()) {
   if (_context == nullptr) {
      throw std::bad_alloc();
   }
   Ossl::EVP_MD_CTX_init(_context);
}

DigestContext::~DigestContext() {
   Ossl::EVP_MD_CTX_cleanup(_context);
   Ossl::EVP_MD_CTX_free(_context);
}

}  // namespace Fundix::Xml::Security
