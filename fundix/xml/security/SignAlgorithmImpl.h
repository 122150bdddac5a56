#pragma once

#include <cstdint>

#include "fundix/crypto/keys.h"
#include "fundix/xml/security/Algorithms.h"

namespace Fundix::Xml::Security {

// Decodes the key's PKCS#1 RSAPrivateKey bytes; CryptoException "Invalid or
// unsupported private key" when they are no RSA private key.
void ImportPrivateKey(Crypto::PrivateKey* key, EvpKeyHandle& out);

// RSASSA-PKCS1-v1_5 with the digest of the id. The id is not checked here:
// an invalid one fails at the first Sign, after the key was decoded.
class SignAlgorithmImpl final : public virtual SignAlgorithm {
public:
   // The key must not be null; the object holds its own reference.
   SignAlgorithmImpl(int32_t digestId, Crypto::PrivateKey* signingKey);

   // CryptoException "Failed to initialize signature generation context."
   // or "Signing operation failed" when OpenSSL fails.
   void Sign(const unsigned char* data, size_t length,
             std::vector<unsigned char>& out) const override;

private:
   int32_t _digestId;
   Ref<Crypto::PrivateKey> _signingKey;
};

}  // namespace Fundix::Xml::Security
