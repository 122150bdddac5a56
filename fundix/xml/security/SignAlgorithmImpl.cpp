/*
 * Creates RSA signatures through OpenSSL's EVP interface. Sign decodes the stored key anew on each
 * call, hashes the data into a context with DigestData, and lets EVP_SignFinal turn that context
 * and the key into the signature.
 */
#include "fundix/xml/security/SignAlgorithmImpl.h"

#include "fundix/main/assert.h"
#include "fundix/xml/security/AlgorithmSupport.h"
#include "lib/ssl/sslEntry.h"

namespace Fundix::Xml::Security {

void ImportPrivateKey(Crypto::PrivateKey* key, EvpKeyHandle& out) {
   out = DecodeRsaKey(key->GetBlob(), true, "Invalid or unsupported private key");
}

SignAlgorithmImpl::SignAlgorithmImpl(int32_t digestId, Crypto::PrivateKey* signingKey)
    : _digestId(digestId), _signingKey(signingKey) {
   FUNDIX_ASSERT(signingKey != __null);
}

void SignAlgorithmImpl::Sign(const unsigned char* data, size_t length,
                             std::vector<unsigned char>& out) const {
   EvpKeyHandle key;
   ImportPrivateKey(_signingKey.Get(), key);
   const EVP_MD* digest = GetDigestByAlgorithmId(_digestId);
   DigestContext context;
   DigestData(context, digest, data, length, "Failed to initialize signature generation context.",
              "Signing operation failed");
   // EVP_PKEY_size is the most a signature can take, 256 bytes for a 2048-bit key; the vector is
   // cut to the length actually written afterwards.
   out.assign(static_cast<size_t>(Ossl::EVP_PKEY_size(key.get())), 0);
   unsigned int written = 0;
   if (Ossl::EVP_SignFinal(context.Get(), out.data(), &written, key.get()) == 0) {
      FailWith("Signing operation failed");
   }
   out.resize(written);
}

}  // namespace Fundix::Xml::Security
