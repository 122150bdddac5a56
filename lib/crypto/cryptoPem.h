// What the RSA and DSA rows share: OpenSSL memory BIOs, and key set-up,
// import and export over PEM text, driven by a description of the key type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/crypto/cryptoInternal.h"
#include "lib/ssl/sslEntry.h"

// A memory BIO over bytes (null when it cannot be made or the length does
// not fit OpenSSL's int), and an empty one to write into.
BIO* CryptoBioOver(const void* bytes, size_t length);
BIO* CryptoBioForWriting(void);
// The bytes written into a memory BIO (borrowed).
size_t CryptoBioContents(BIO* bio, uint8_t** bytes);
// Overwrites the bytes held by a memory BIO.
void CryptoBioWipe(BIO* bio);
// A copy of a memory BIO's bytes followed by a NUL, or null.
uint8_t* CryptoBioCopy(BIO* bio, size_t* length);

// The code OpenSSL's error queue holds now, for the log.
unsigned CryptoOpensslError(void);

// One kind of asymmetric key: how OpenSSL reads, attaches, writes and
// frees it, which sizes the table has rows for, and the texts its import
// and export log.
struct CryptoPemKind {
   const char* importName;
   const char* exportName;
   // Reads a private key; the pass phrase is never null, so OpenSSL never
   // asks for one on the console.
   void* (*readPrivate)(BIO* bio, const char* passPhrase);
   void* (*readPublic)(BIO* bio);
   int (*attach)(EVP_PKEY* envelope, void* object);
   int (*writePublic)(BIO* bio, void* object);
   void (*freeObject)(void* object);
   // The size the table's row names carry ("RSA-%d", "DSA-%d"), and
   // whether a row has it.
   int (*bits)(void* object);
   bool (*supported)(int bits);
   const char* rowFormat;
   // Signatures over a digest: the largest one's size, making one, and
   // checking one (1 when it holds).
   int (*signatureSize)(void* object);
   int (*sign)(int nid, const uint8_t* digest, int length, uint8_t* signature,
               unsigned int* written, void* object);
   int (*verify)(int nid, const uint8_t* digest, int length, const uint8_t* signature,
                 int signatureLength, void* object);
   const char* importPublicReadFailed;
   const char* importPkcs8Failed;
   const char* importPublicWriteFailed;
   const char* exportPrivateReadFailed;
   const char* exportPublicReadFailed;
   const char* exportPkcs8Failed;
   const char* exportPublicWriteFailed;
};

// The row operations init, public export, free, sign and verify (native
// handle: cryptoInternal.h).
CryptoError CryptoPemInit(const CryptoPemKind& kind, CryptoKey* key);
CryptoError CryptoPemPublicExport(const CryptoPemKind& kind, CryptoKey* key, uint8_t** bytes,
                                  size_t* length);
void CryptoPemFree(const CryptoPemKind& kind, CryptoKey* key);
// 4 for a hash without an OpenSSL identifier.
CryptoError CryptoPemSign(const CryptoPemKind& kind, CryptoKey* key, const CryptoHash* hash,
                          const uint8_t* digest, size_t digestLength, uint8_t** signature,
                          size_t* signatureLength);
CryptoError CryptoPemVerify(const CryptoPemKind& kind, CryptoKey* key, const CryptoHash* hash,
                            const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                            size_t signatureLength);
// The key material of a generated key: its unencrypted PKCS #8 PEM.
CryptoError CryptoPemGenerated(const CryptoPemKind& kind, void* object, uint8_t** bytes,
                               size_t* length);
CryptoError CryptoPemImport(const CryptoPemKind& kind, const char* text, size_t length,
                            const char* password, CryptoKey** key);
CryptoError CryptoPemExport(const CryptoPemKind& kind, CryptoKey* key, const char* password,
                            char** text, size_t* length);
