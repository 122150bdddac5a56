// The "DSA-1024" row of the cipher table: keys whose prime has exactly 1024
// bits; signing and verification only.
#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoPem.h"
#include "lib/crypto/cryptoRsaDsa.h"
#include "lib/log/panic.h"
#include "lib/ssl/ssl.h"

namespace {

// A DSA public key is its SubjectPublicKeyInfo under this label.
const char publicLabel[] = "DSA PUBLIC KEY";

void* ReadPrivate(BIO* bio, const char* passPhrase) {
   return Ossl::PEM_read_bio_DSAPrivateKey(bio, nullptr, nullptr, const_cast<char*>(passPhrase));
}

void* ReadPublic(BIO* bio) {
   return Ossl::PEM_ASN1_read_bio(reinterpret_cast<d2i_of_void*>(d2i_DSA_PUBKEYFn), publicLabel,
                                  bio, nullptr, nullptr, const_cast<char*>(""));
}

int Attach(EVP_PKEY* envelope, void* object) {
   return Ossl::EVP_PKEY_set1_DSA(envelope, static_cast<DSA*>(object));
}

int WritePublic(BIO* bio, void* object) {
   return Ossl::PEM_ASN1_write_bio(reinterpret_cast<i2d_of_void*>(i2d_DSA_PUBKEYFn), publicLabel,
                                   bio, object, nullptr, nullptr, 0, nullptr, nullptr);
}

void FreeObject(void* object) { Ossl::DSA_free(static_cast<DSA*>(object)); }

int Bits(void* object) {
   const BIGNUM* p = nullptr;
   Ossl::DSA_get0_pqg(static_cast<DSA*>(object), &p, nullptr, nullptr);
   return p != nullptr ? Ossl::BN_num_bits(p) : 0;
}

bool Supported(int bits) { return bits == 1024; }

int SignatureSize(void* object) { return Ossl::DSA_size(static_cast<DSA*>(object)); }

int Sign(int nid, const uint8_t* digest, int length, uint8_t* signature, unsigned int* written,
         void* object) {
   return Ossl::DSA_sign(nid, digest, length, signature, written, static_cast<DSA*>(object));
}

int Verify(int nid, const uint8_t* digest, int length, const uint8_t* signature,
           int signatureLength, void* object) {
   return Ossl::DSA_verify(nid, digest, length, signature, signatureLength,
                           static_cast<DSA*>(object));
}

const CryptoPemKind dsaKind = {
    "CryptoDSA_Import",
    "CryptoDSA_Export",
    ReadPrivate,
    ReadPublic,
    Attach,
    WritePublic,
    FreeObject,
    Bits,
    Supported,
    "DSA-%d",
    SignatureSize,
    Sign,
    Verify,
    "%s: PEM_read_bio_DSAPublicKey failed, error code = 0x%x\n",
    "%s: PEM_write_bio_PKCS8PrivateKey, error code = 0x%x\n",
    "%s: PEM_write_bio_DSAPublicKey, error code = 0x%x\n",
    "%s: call to PEM_read_bio_DSAPrivateKey failed, error code = 0x%x\n",
    "%s: call to PEM_read_bio_DSAPublicKey failed, error code = 0x%x\n",
    "%s: call to PEM_write_bio_PKCS8PrivateKey failed, error code = 0x%x\n",
    "%s: call to PEM_write_bio_DSAPublicKey failed, error code = 0x%x\n",
};

}  // namespace

CryptoError CryptoDsaInit(CryptoKey* key) { return CryptoPemInit(dsaKind, key); }

CryptoError CryptoDsaGenerate(const CryptoCipher* cipher, uint8_t** bytes, size_t* length) {
   *bytes = nullptr;
   *length = 0;
   if (strcmp(cipher->name, "DSA-1024") != 0) {
      BASE_NOT_REACHED();
   }
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   DSA* dsa = Ossl::DSA_generate_parameters(1024, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
   if (dsa == nullptr || Ossl::DSA_generate_key(dsa) != 1) {
      if (dsa != nullptr) {
         Ossl::DSA_free(dsa);
      }
      Ossl::ERR_clear_error();
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   return CryptoPemGenerated(dsaKind, dsa, bytes, length);
}

CryptoError CryptoDsaPublicExport(CryptoKey* key, uint8_t** bytes, size_t* length) {
   return CryptoPemPublicExport(dsaKind, key, bytes, length);
}

void CryptoDsaFree(CryptoKey* key) { CryptoPemFree(dsaKind, key); }

CryptoError CryptoDsaSign(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                          size_t digestLength, uint8_t** signature, size_t* signatureLength) {
   return CryptoPemSign(dsaKind, key, hash, digest, digestLength, signature, signatureLength);
}

CryptoError CryptoDsaVerify(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                            size_t digestLength, const uint8_t* signature, size_t signatureLength) {
   return CryptoPemVerify(dsaKind, key, hash, digest, digestLength, signature, signatureLength);
}

CryptoError CryptoDSA_Import(const char* text, size_t length, const char* password,
                             CryptoKey** key) {
   return CryptoPemImport(dsaKind, text, length, password, key);
}

CryptoError CryptoDSA_Export(CryptoKey* key, const char* password, char** text, size_t* length) {
   return CryptoPemExport(dsaKind, key, password, text, length);
}
