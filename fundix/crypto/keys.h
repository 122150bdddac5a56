// Public and private keys kept as the DER bytes OpenSSL's i2d_PublicKey and
// i2d_PrivateKey make (for RSA the PKCS #1 structures). Consumers decode the
// bytes when they need a key.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/crypto/blob.h"

namespace Fundix::Crypto {

class PublicKey : public virtual Object {
public:
   // Null for a key not filled.
   virtual Blob* GetBlob() = 0;
   // The SubjectPublicKeyInfo in PEM; empty unless the key came from a file.
   virtual std::string GetPEM() = 0;
};

class PrivateKey : public virtual Object {
public:
   // Null for a key not filled.
   virtual Blob* GetBlob() = 0;
};

// A key over a copy of the bytes, not checked, with an empty PEM text.
void CreatePublicKey(const uint8_t* data, int32_t length, Ref<PublicKey>& result);
// The public key of the first certificate of a PEM file; the password opens
// an encrypted block. CryptoException, result unchanged, on failure.
void CreatePublicKey(const std::string& fileName, const std::string& password,
                     Ref<PublicKey>& result);
// The first private key of a PEM file (traditional, PKCS #8 or encrypted
// PKCS #8). CryptoException, result unchanged, on failure.
void CreatePrivateKey(const std::string& fileName, const std::string& password,
                      Ref<PrivateKey>& result);
// A key over a copy of the bytes, not checked.
void CreatePrivateKey(const uint8_t* data, int32_t length, Ref<PrivateKey>& result);

}  // namespace Fundix::Crypto
