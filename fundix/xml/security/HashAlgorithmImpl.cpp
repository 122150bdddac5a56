/*
 * Computes message digests through OpenSSL, choosing the algorithm by a small integer id. Digest
 * looks up the EVP_MD, has DigestData run the input through a local context, then finishes that
 * same context into the caller's vector. SignAlgorithmImpl::Sign uses the same lookup, so an id
 * names the same digest when hashing and when signing.
 */
#include "fundix/xml/security/HashAlgorithmImpl.h"

#include <map>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/xml/security/AlgorithmSupport.h"
#include "lib/ssl/sslEntry.h"

namespace Fundix::Xml::Security {

const EVP_MD* GetDigestByAlgorithmId(int32_t digestId) {
   // Built once, by the first caller; the others wait for it.
   static const NoDestructor<std::map<int32_t, const EVP_MD*>> digests(
       std::map<int32_t, const EVP_MD*>{{0, Ossl::EVP_sha1()},
                                        {1, Ossl::EVP_sha224()},
                                        {2, Ossl::EVP_sha256()},
                                        {3, Ossl::EVP_sha384()},
                                        {4, Ossl::EVP_sha512()}});
   auto it = digests->find(digestId);
   if (it == digests->end()) {
      throw InvalidArgumentException("Invalid algorithm id: " + std::to_string(digestId));
   }
   return it->second;
}

void HashAlgorithmImpl::Digest(const unsigned char* data, size_t length,
                               std::vector<unsigned char>& out) const {
   DigestContext context;
   const EVP_MD* digest = GetDigestByAlgorithmId(_digestId);
   DigestData(context, digest, data, length, "Digest context initialization failed",
              "Digest calculation failed");
   // EVP_DigestFinal_ex is not told the buffer's size, so out must already have the digest's full
   // length: id 2 (SHA-256) makes it 32 bytes.
   out.assign(static_cast<size_t>(Ossl::EVP_MD_size(digest)), 0);
   if (Ossl::EVP_DigestFinal_ex(context.Get(), out.data(), nullptr) == 0) {
      FailWith("Digest calculation failed");
   }
}

}  // namespace Fundix::Xml::Security
