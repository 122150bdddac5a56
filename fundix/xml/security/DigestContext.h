// A digest context for the length of one call, released on every way out.
#pragma once

#include "lib/ssl/sslOwners.h"

namespace Fundix::Xml::Security {

class DigestContext {
public:
   // std::bad_alloc when OpenSSL has no memory for one.
   DigestContext();
   ~DigestContext();
   DigestContext(const DigestContext&) = delete;
   DigestContext& operator=(const DigestContext&) = delete;

   EVP_MD_CTX* Get() const { return _context.get(); }

private:
   Ossl::MdCtxOwner _context;
};

}  // namespace Fundix::Xml::Security
