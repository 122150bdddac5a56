/*
 * Checks an RSA signature by hashing the data into a fresh digest context and passing that to
 * OpenSSL with the decoded key. Key handle and context are local to each Verify call; the object
 * itself holds just the digest id and a key reference.
 */
#include "fundix/xml/security/VerifyAlgorithmImpl.h"

#include <climits>

#include "fundix/main/assert.h"
#include "fundix/xml/security/AlgorithmSupport.h"
#include "lib/ssl/sslEntry.h"

namespace Fundix::Xml::Security {

void ImportPublicKey(Crypto::PublicKey* key, EvpKeyHandle& out) {
   out = DecodeRsaKey(key->GetBlob(), false, "Invalid or unsupported format of the public key");
}

VerifyAlgorithmImpl::VerifyAlgorithmImpl(int32_t digestId, Crypto::PublicKey* verifyKey)
    : _digestId(digestId), _verifyKey(verifyKey) {
   FUNDIX_ASSERT(verifyKey != __null);
}

bool VerifyAlgorithmImpl::Verify(const unsigned char* data, size_t length,
                                 const std::vector<unsigned char>& signature) const {
   EvpKeyHandle key;
   ImportPublicKey(_verifyKey.Get(), key);
   const EVP_MD* digest = GetDigestByAlgorithmId(_digestId);
   DigestContext context;
   DigestData(context, digest, data, length, "Failed to initialize signature verification context.",
              "Signature verification failed");
   // No RSA signature comes near this length; a longer value cannot match.
   if (signature.size() > UINT_MAX) {
      ForgetOpenSslErrors();
      return false;
   }
   // EVP_VerifyFinal gives 1 for a match, 0 for a mismatch and a negative value for an error, so a
   // mismatch returns false while an error goes through FailWith.
   int result = Ossl::EVP_VerifyFinal(context.Get(), signature.data(),
                                      static_cast<unsigned int>(signature.size()), key.get());
   if (result < 0) {
      FailWith("Signature verification failed");
   }
   if (result == 0) {
      ForgetOpenSslErrors();
      return false;
   }
   return true;
}

}  // namespace Fundix::Xml::Security
