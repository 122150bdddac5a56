/*
 * Opens files as OpenSSL BIOs and encodes keys to DER, turning a failed OpenSSL call into a
 * CryptoException.
 */
#include "fundix/crypto/opensslSupport.h"

#include "fundix/crypto/cryptoException.h"
#include "fundix/crypto/wipe.h"

namespace Fundix::Crypto {

Ossl::BioOwner OpenPemFileForReading(const std::string& fileName) {
   Ossl::BioOwner bio(Ossl::BIO_new(Ossl::BIO_s_file()));
   if (!bio || Ossl::BIO_ctrl(bio.get(), BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ,
                              const_cast<char*>(fileName.c_str())) < 1) {
      throw CryptoException(TakeOpenSslErrorText() + ":unable to load " + fileName);
   }
   return bio;
}

std::vector<uint8_t> EncodeKey(int (*encode)(const EVP_PKEY*, unsigned char**),
                               const EVP_PKEY* key) {
   int length = encode(key, nullptr);
   if (length <= 0) {
      throw CryptoException(TakeOpenSslErrorText());
   }
   std::vector<uint8_t> bytes(static_cast<size_t>(length));
   // The encoder advances this pointer past what it writes, so it gets a separate variable.
   unsigned char* out = bytes.data();
   if (encode(key, &out) != length) {
      // The buffer may already hold part of a private key, and freeing a vector does not clear it.
      Wipe(bytes);
      throw CryptoException(TakeOpenSslErrorText());
   }
   return bytes;
}

}  // namespace Fundix::Crypto
