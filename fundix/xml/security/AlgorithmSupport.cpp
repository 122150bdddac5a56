/*
 * Turns OpenSSL failures into exceptions with the caller's text: decoding a key and starting a
 * digest both test OpenSSL's result and leave through FailWith, which empties the error queue
 * before it throws.
 */
#include "fundix/xml/security/AlgorithmSupport.h"

#include "fundix/crypto/cryptoException.h"
#include "lib/ssl/sslOwners.h"

namespace Fundix::Xml::Security {

void ForgetOpenSslErrors() { Ossl::ERR_clear_error(); }

void FailWith(const char* text) {
   ForgetOpenSslErrors();
   throw Crypto::CryptoException(text);
}

EvpKeyHandle DecodeRsaKey(Crypto::Blob* blob, bool privateKey, const char* refusal) {
   const unsigned char* der = blob == nullptr ? nullptr : blob->GetData();
   EVP_PKEY* decoded = nullptr;
   if (der != nullptr) {
      // The decoder advances the pointer it is given, so it works on the local der. The null
      // argument makes OpenSSL allocate a new key, which the returned handle then owns.
      decoded = privateKey ? Ossl::d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &der, blob->GetSize())
                           : Ossl::d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, blob->GetSize());
   }
   if (decoded == nullptr) {
      FailWith(refusal);
   }
   return EvpKeyHandle(decoded, Ossl::FreePkey());
}

void DigestData(const DigestContext& context, const EVP_MD* digest, const unsigned char* data,
                size_t length, const char* initFailure, const char* updateFailure) {
   if (Ossl::EVP_DigestInit(context.Get(), digest) == 0) {
      FailWith(initFailure);
   }
   if (Ossl::EVP_DigestUpdate(context.Get(), data, length) == 0) {
      FailWith(updateFailure);
   }
}

}  // namespace Fundix::Xml::Security
