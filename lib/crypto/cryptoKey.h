// Keys of the crypto library's fixed set of ciphers, and its one
// authenticated encryption format.
//
// The cipher table holds, in this order, "AES-128", "AES-192", "AES-256"
// (symmetric), "RSA-512", "RSA-1024", "RSA-2048", "RSA-4096" and "DSA-1024"
// (asymmetric). Rows are constant and live for the process.
//
// A CryptoKey is reference-counted and never changes after it is made
// (apart from its count), so it may be shared between threads freely. When
// the last reference goes, its bytes and record are wiped and freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/crypto/cryptoError.h"

struct CryptoHash;
struct CryptoKey;
struct CryptoKeyedHash;

enum CryptoCipherType {
   CRYPTO_CIPHER_SYMMETRIC = 1,
   CRYPTO_CIPHER_ASYMMETRIC = 2,
};

// Padding selectors of the asymmetric encrypt and decrypt operations: 0 and
// 2 RSA-OAEP, 1 PKCS #1 v1.5.
enum {
   CRYPTO_PADDING_DEFAULT = 0,
   CRYPTO_PADDING_PKCS1 = 1,
   CRYPTO_PADDING_OAEP = 2,
};

// One row of the cipher table. A row leaves empty the operations it lacks.
// Buffers handed out through the operations are the caller's to wipe and
// free.
struct CryptoCipher {
   const char* name;
   int kind;          // CryptoCipherType
   size_t blockSize;  // all ones for asymmetric ciphers
   size_t keySize;    // all ones for asymmetric ciphers
   // Builds the key's implementation state from its bytes.
   CryptoError (*init)(CryptoKey* key);
   // New key material in the form init accepts.
   CryptoError (*generate)(const CryptoCipher* cipher, uint8_t** bytes, size_t* length);
   // The public half of an asymmetric key as PEM text.
   CryptoError (*publicExport)(CryptoKey* key, uint8_t** bytes, size_t* length);
   void (*free)(CryptoKey* key);
   void (*ecbEncrypt)(CryptoKey* key, const uint8_t* in, uint8_t* out);
   void (*ecbDecrypt)(CryptoKey* key, const uint8_t* in, uint8_t* out);
   CryptoError (*asymmetricEncrypt)(CryptoKey* key, int padding, const uint8_t* in, size_t inLength,
                                    uint8_t** out, size_t* outLength);
   // *inLength is what is available on entry and what was consumed on return.
   CryptoError (*asymmetricDecrypt)(CryptoKey* key, int padding, const uint8_t* in,
                                    size_t* inLength, uint8_t** out, size_t* outLength);
   CryptoError (*sign)(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                       size_t digestLength, uint8_t** signature, size_t* signatureLength);
   CryptoError (*verify)(CryptoKey* key, const CryptoHash* hash, const uint8_t* digest,
                         size_t digestLength, const uint8_t* signature, size_t signatureLength);
   CryptoError (*import)(const char* text, size_t length, const char* password, CryptoKey** key);
   CryptoError (*exportKey)(CryptoKey* key, const char* password, char** text, size_t* length);
   // The OpenSSL key object.
   CryptoError (*nativeHandle)(CryptoKey* key, void** handle);
   void (*cbcEncrypt)(CryptoKey* key, const uint8_t* in, uint8_t* out, uint8_t* iv, size_t blocks);
   void (*cbcDecrypt)(CryptoKey* key, const uint8_t* in, uint8_t* out, uint8_t* iv, size_t blocks);
};

// Exact, case-sensitive match in table order: 0 and the row; 2 when no row
// matches. The output is null on failure.
CryptoError CryptoCipher_FromString(const char* name, const CryptoCipher** cipher);
const char* CryptoCipher_ToString(const CryptoCipher* cipher);
int CryptoCipher_GetType(const CryptoCipher* cipher);

// A key with one reference over a copy of the bytes; init's code when the
// cipher refuses them.
CryptoError CryptoKey_Create(const CryptoCipher* cipher, const uint8_t* bytes, size_t length,
                             CryptoKey** key);
// A key over new key material of the cipher.
CryptoError CryptoKey_Generate(const CryptoCipher* cipher, CryptoKey** key);
CryptoKey* CryptoKey_Ref(CryptoKey* key);
// Releases one reference; null is ignored.
void CryptoKey_Unref(CryptoKey* key);
const CryptoCipher* CryptoKey_GetCipher(const CryptoKey* key);
// The key's own bytes, valid while the caller holds a reference.
void CryptoKey_GetKeyData(const CryptoKey* key, const uint8_t** bytes, size_t* length);

// CBC over whole blocks; the IV buffer ends as the chaining value, so a
// second call with it continues the chain.
CryptoError CryptoKey_CBCEncrypt(CryptoKey* key, uint8_t* iv, size_t ivLength, const uint8_t* in,
                                 uint8_t* out, size_t length);
CryptoError CryptoKey_CBCDecrypt(CryptoKey* key, uint8_t* iv, size_t ivLength, const uint8_t* in,
                                 uint8_t* out, size_t length);

// The MAC-protected encryption format: IV, CBC ciphertext of the padded
// data, keyed hash of the plaintext keyed with the key's bytes; for an RSA
// key, preceded by the OAEP-encrypted bytes of a fresh AES-128 key that does
// the rest. *out is a new buffer the caller frees; null and 0 on failure.
CryptoError CryptoKey_EncryptWithMAC(CryptoKey* key, const CryptoKeyedHash* keyedHash,
                                     const uint8_t* data, size_t length, uint8_t** out,
                                     size_t* outLength);
// The reverse; the plaintext is a new buffer the caller wipes and frees.
CryptoError CryptoKey_DecryptWithMAC(CryptoKey* key, const CryptoKeyedHash* keyedHash,
                                     const uint8_t* data, size_t length, uint8_t** out,
                                     size_t* outLength);
