// X.509 certificates kept as their DER bytes. A certificate may link the
// certificate that follows it in its chain (normally its issuer); the bytes
// are parsed again by every operation that needs their content, so a
// certificate holds no OpenSSL object and needs no lock.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/crypto/blob.h"
#include "fundix/crypto/keys.h"

namespace Fundix::Crypto {

class Certificate : public virtual Object {
public:
   // The next certificate of the chain, null at its end.
   virtual Certificate* GetNext() = 0;
   // The DER bytes. Two getters with the same answer, each in a slot of its
   // own: the copy and the chain writer read the first, Equals reads the
   // other certificate's second.
   virtual Blob* GetBlob() = 0;
   virtual Blob* GetBlob() const = 0;
   // SHA-1 of the DER as 20 upper-case hexadecimal pairs joined by ":".
   virtual std::string GetThumbprint() = 0;
   // The public key as i2d_PublicKey encodes it (for RSA the PKCS #1
   // RSAPublicKey), with an empty PEM text.
   virtual void GetPublicKey(Ref<PublicKey>& result) = 0;
   // Null: false; this very object: true without parsing; otherwise whether
   // OpenSSL compares the two certificates equal.
   virtual bool Equals(Certificate* other) = 0;
   // The name in RFC 2253 form with UTF-8 left as it is;
   // CryptoException for an empty name.
   virtual std::string GetSubjectName() = 0;
   virtual std::string GetIssuerName() = 0;
};

// A certificate over a copy of the bytes; they are not parsed here, so bad
// bytes show only when the certificate is used.
void CreateCertificate(const uint8_t* data, int32_t length, Ref<Certificate>& result);

}  // namespace Fundix::Crypto
