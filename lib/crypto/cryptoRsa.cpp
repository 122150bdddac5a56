// The RSA rows of the cipher table: "RSA-512", "RSA-1024", "RSA-2048" and
// "RSA-4096" share these operations; only generate tells them apart.
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoPem.h"
#include "lib/crypto/cryptoRsaDsa.h"
#include "lib/log/panic.h"
#include "lib/ssl/ssl.h"

namespace {

// With no callback, OpenSSL takes the last argument as the NUL-terminated pass phrase. It is
// declared as a plain void pointer, hence the const_cast.
void* ReadPrivate(BIO* bio, const char* passPhrase) {
   return Ossl::PEM_read_bio_RSAPrivateKey(bio, nullptr, nullptr, const_cast<char*>(passPhrase));
}

void* ReadPublic(BIO* bio) {
   // The pass phrase keeps OpenSSL from ever asking on the console.
   return Ossl::PEM_read_bio_RSAPublicKey(bio, nullptr, nullptr, const_cast<char*>(""));
}

// The set1 call takes a reference of its own, so the envelope and the caller each free theirs, and
// object stays usable after the envelope is gone.
int Attach(EVP_PKEY* envelope, void* object) {
   return Ossl::EVP_PKEY_set1_RSA(envelope, static_cast<RSA*>(object));
}

int WritePublic(BIO* bio, void* object) {
   return Ossl::PEM_write_bio_RSAPublicKey(bio, static_cast<RSA*>(object));
}

void FreeObject(void* object) { Ossl::RSA_free(static_cast<RSA*>(object)); }

// RSA_size is the modulus length in whole bytes, rounded up, so a 1023-bit modulus takes 128 bytes
// and counts as 1024 here.
int Bits(void* object) { return 8 * Ossl::RSA_size(static_cast<RSA*>(object)); }

bool Supported(int bits) { return bits == 512 || bits == 1024 || bits == 2048 || bits == 4096; }

// An RSA signature is as long as the modulus, 256 bytes for a 2048-bit key.
int SignatureSize(void* object) { return Ossl::RSA_size(static_cast<RSA*>(object)); }

// The nid goes into the signed structure together with the digest, so Verify must be given the
// same nid or the signature does not hold.
int Sign(int nid, const uint8_t* digest, int length, uint8_t* signature, unsigned int* written,
         void* object) {
   return Ossl::RSA_sign(nid, digest, (unsigned int)length, signature, written,
                         static_cast<RSA*>(object));
}

int Verify(int nid, const uint8_t* digest, int length, const uint8_t* signature,
           int signatureLength, void* object) {
   return Ossl::RSA_verify(nid, digest, (unsigned int)length, signature,
                           (unsigned int)signatureLength, static_cast<RSA*>(object));
}

// The entries are matched to the fields of CryptoPemKind by position. The texts all have the same
// type, so two swapped ones would still compile and log the wrong failure.
const CryptoPemKind rsaKind = {
    "CryptoRSA_Import",
    "CryptoRSA_Export",
    ReadPrivate,
    ReadPublic,
    Attach,
    WritePublic,
    FreeObject,
    Bits,
    Supported,
    "RSA-%d",
    SignatureSize,
    Sign,
    Verify,
    "%s: call to PEM_read_bio_RSAPublicKey failed, error code = 0x%x\n",
    "%s: call to PEM_write_bio_PKCS8PrivateKey, error code = 0x%x\n",
    "%s: call to PEM_write_bio_RSAPublicKey, error code = 0x%x\n",
    "%s: call to PEM_read_bio_RSAPrivateKey failed, error code = 0x%x\n",
    "%s: call to PEM_read_bio_RSAPublicKey failed, error code = 0x%x\n",
    "%s: PEM_write_bio_PKCS8PrivateKey failed, error code = 0x%x\n",
    "%s: call to PEM_write_bio_RSAPublicKey failed, error code = 0x%x\n",
};

// The cast is unchecked: the key's implementation must already hold an RSA object.
RSA* RsaOf(CryptoKey* key) { return static_cast<RSA*>(key->implementation); }

// OpenSSL's padding value of a selector, and the bytes it costs: a
// plaintext must be shorter than the modulus less these.
int Padding(int selector, size_t* overhead) {
   switch (selector) {
      // The default selector means OAEP, so data encrypted under either of these two selectors
      // decrypts under the other.
      case CRYPTO_PADDING_DEFAULT:
      case CRYPTO_PADDING_OAEP:
         *overhead = 41;
         return RSA_PKCS1_OAEP_PADDING;
      case CRYPTO_PADDING_PKCS1:
         *overhead = 11;
         return RSA_PKCS1_PADDING;
      default:
         // An unknown selector is fatal, so callers never go on with an unset overhead.
         BASE_NOT_REACHED();
   }
}

}  // namespace

CryptoError CryptoRsaInit(CryptoKey* key) { return CryptoPemInit(rsaKind, key); }

CryptoError CryptoRsaGenerate(const CryptoCipher* cipher, uint8_t** bytes, size_t* length) {
   *bytes = nullptr;
   *length = 0;
   // The row's name is the sole source of the size; a new RSA row needs a branch here and its size
   // in Supported, or generating a key for it ends in the fatal branch.
   int bits;
   const char* name = cipher->name;
   if (strcmp(name, "RSA-512") == 0) {
      bits = 512;
   } else if (strcmp(name, "RSA-1024") == 0) {
      bits = 1024;
   } else if (strcmp(name, "RSA-2048") == 0) {
      bits = 2048;
   } else if (strcmp(name, "RSA-4096") == 0) {
      bits = 4096;
   } else {
      BASE_NOT_REACHED();
   }
   // Comes before the first Ossl call, as generation starts from a table row and not from a key
   // that has been set up.
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   // RSA_F4 is the public exponent 65537.
   RSA* rsa = Ossl::RSA_generate_key(bits, RSA_F4, nullptr, nullptr);
   if (rsa == nullptr) {
      // OpenSSL's error queue outlives the call, so an entry left here could be taken for the
      // failure of a later operation.
      Ossl::ERR_clear_error();
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   return CryptoPemGenerated(rsaKind, rsa, bytes, length);
}

CryptoError CryptoRsaPublicExport(CryptoKey* key, uint8_t** bytes, size_t* length) {
   return CryptoPemPublicExport(rsaKind, key, bytes, length);
}

void CryptoRsaFree(CryptoKey* key) { CryptoPemFree(rsaKind, key); }

CryptoError CryptoRsaEncrypt(CryptoKey* key, int padding, const uint8_t* in, size_t inLength,
                             uint8_t** out, size_t* outLength) {
   *out = nullptr;
   *outLength = 0;
   size_t overhead;
   int opensslPadding = Padding(padding, &overhead);
   size_t size = (size_t)Ossl::RSA_size(RsaOf(key));
   // The first test keeps the unsigned subtraction from wrapping round. For a 1024-bit key under
   // OAEP, size is 128 and the limit 128 - 41 = 87, so the longest plaintext is 86 bytes.
   if (size <= overhead || inLength >= size - overhead) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   CryptoBuffer buffer(size);
   if (!buffer.Ok()) {
      return CRYPTO_ERROR_NOMEM;
   }
   int written =
       Ossl::RSA_public_encrypt((int)inLength, in, buffer.Data(), RsaOf(key), opensslPadding);
   // Failure is -1, so the sign is tested before the cast. A ciphertext fills the modulus length
   // exactly, and any other count is treated as a failure.
   if (written < 0 || (size_t)written != size) {
      Ossl::ERR_clear_error();
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   *outLength = size;
   *out = buffer.Release();
   return CRYPTO_ERROR_SUCCESS;
}

// Decrypts one ciphertext block from the front of the input. On entry inLength is what the caller
// has, and afterwards what was consumed: 300 bytes under a 2048-bit key give 256. It is left
// unchanged when the input is too short.
CryptoError CryptoRsaDecrypt(CryptoKey* key, int padding, const uint8_t* in, size_t* inLength,
                             uint8_t** out, size_t* outLength) {
   *out = nullptr;
   *outLength = 0;
   size_t overhead;
   int opensslPadding = Padding(padding, &overhead);
   size_t size = (size_t)Ossl::RSA_size(RsaOf(key));
   if (*inLength < size) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   *inLength = size;
   CryptoBuffer buffer(size);
   if (!buffer.Ok()) {
      return CRYPTO_ERROR_NOMEM;
   }
   // The plaintext is shorter than the modulus, so a buffer of size bytes is enough; the returned
   // count, which may be 0, is its real length.
   int read = Ossl::RSA_private_decrypt((int)size, in, buffer.Data(), RsaOf(key), opensslPadding);
   if (read < 0) {
      Ossl::ERR_clear_error();
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   *outLength = (size_t)read;
   *out = buffer.Release();
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoRsaSign(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                          size_t digestLength, uint8_t** signature, size_t* signatureLength) {
   return CryptoPemSign(rsaKind, key, hash, digest, digestLength, signature, signatureLength);
}

CryptoError CryptoRsaVerify(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                            size_t digestLength, const uint8_t* signature, size_t signatureLength) {
   return CryptoPemVerify(rsaKind, key, hash, digest, digestLength, signature, signatureLength);
}

// The row is found from the key itself, not from the caller: Bits fills rowFormat, so a 256-byte
// modulus leads to "RSA-2048".
CryptoError CryptoRSA_Import(const char* text, size_t length, const char* password,
                             CryptoKey** key) {
   return CryptoPemImport(rsaKind, text, length, password, key);
}

CryptoError CryptoRSA_Export(CryptoKey* key, const char* password, char** text, size_t* length) {
   return CryptoPemExport(rsaKind, key, password, text, length);
}
