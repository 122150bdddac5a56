#pragma once

#include <cstdint>

#include "fundix/crypto/keys.h"
#include "fundix/xml/security/Algorithms.h"

namespace Fundix::Xml::Security {

// Decodes the key's PKCS#1 RSAPublicKey bytes; CryptoException "Invalid or
// unsupported format of the public key" for anything else (a
// SubjectPublicKeyInfo or a DSA key among them).
void ImportPublicKey(Crypto::PublicKey* key, EvpKeyHandle& out);

// The check of an RSASSA-PKCS1-v1_5 signature with the digest of the id. The
// id is not checked here: an invalid one fails at the first Verify, after
// the key was decoded.
class VerifyAlgorithmImpl final : public VerifyAlgorithm {
public:
   // The key must not be null; the object holds its own reference.
   VerifyAlgorithmImpl(int32_t digestId, Crypto::PublicKey* verifyKey);

   // CryptoException "Failed to initialize signature verification context."
   // or "Signature verification failed" when OpenSSL fails.
   bool Verify(const unsigned char* data, size_t length,
               const std::vector<unsigned char>& signature) const override;

private:
   int32_t _digestId;
   Ref<Crypto::PublicKey> _verifyKey;
};

}  // namespace Fundix::Xml::Security
