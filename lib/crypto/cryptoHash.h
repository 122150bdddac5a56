// Hashes, keyed hashes and key derivation of the procedural crypto library.
//
// Algorithms are constant records that live for the process and are looked
// up by the names that stored texts carry ("HMAC-SHA-1",
// "PBKDF2-HMAC-SHA-1"). Running states live from Begin to End; End frees
// them whatever its result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/crypto/cryptoError.h"

struct CryptoCipher;
struct CryptoKey;
struct CryptoHashState;
struct CryptoKeyedHashState;

// A hash algorithm.
struct CryptoHash {
   const char* name;
   size_t blockSize;
   size_t outputSize;
   // Allocates and initialises the algorithm state.
   CryptoError (*init)(CryptoHashState* state);
   // Absorbs bytes; a length of 0 does nothing.
   void (*update)(CryptoHashState* state, const void* data, size_t length);
   // Writes the digest when an output is given, then wipes and frees the
   // algorithm state.
   void (*final)(CryptoHashState* state, uint8_t* output);
   // Replaces the algorithm state by a copy of exactly its size in bytes.
   CryptoError (*setState)(CryptoHashState* state, const void* bytes, size_t length);
   // A new copy of the algorithm state (the caller frees it).
   CryptoError (*getState)(CryptoHashState* state, void** bytes, size_t* length);
};

// A running hash.
struct CryptoHashState {
   const CryptoHash* hash;
   void* algorithmState;
};

// "SHA-1" (block 64, output 20) and "SHA-256" (block 64, output 32).
extern const CryptoHash* const CryptoHash_SHA_1;
extern const CryptoHash* const CryptoHash_SHA_256;

// A new running hash, or null when memory runs out or init fails.
CryptoHashState* CryptoHash_Begin(const CryptoHash* hash);
void CryptoHash_Update(CryptoHashState* state, const void* data, size_t length);
// Writes the digest when outputSize is the algorithm's output size (0);
// otherwise 3, with a logged line when an output is given. Frees the state.
CryptoError CryptoHash_End(CryptoHashState* state, uint8_t* output, size_t outputSize);
CryptoError CryptoHash_Compute(const CryptoHash* hash, const void* data, size_t length,
                               uint8_t* output, size_t outputSize);
const char* CryptoHash_ToString(const CryptoHash* hash);
size_t CryptoHash_GetBlockSize(const CryptoHash* hash);
size_t CryptoHash_GetOutputSize(const CryptoHash* hash);
const CryptoHash* CryptoHashState_GetHash(const CryptoHashState* state);
// OpenSSL's object identifier of "SHA-1" (64) or "SHA-256" (672); false for
// any other hash.
bool CryptoHashGetNid(const CryptoHash* hash, int* nid);

// A keyed-hash algorithm.
struct CryptoKeyedHash {
   const char* name;
   size_t outputSize;
   CryptoError (*init)(CryptoKeyedHashState* state, const uint8_t* key, size_t keyLength);
   void (*update)(CryptoKeyedHashState* state, const void* data, size_t length);
   // Writes the MAC when an output is given, then wipes and frees the
   // algorithm state.
   CryptoError (*final)(CryptoKeyedHashState* state, uint8_t* output);
};

// A running keyed hash.
struct CryptoKeyedHashState {
   const CryptoKeyedHash* keyedHash;
   void* algorithmState;
};

// "HMAC-SHA-1", the first row of the table ("HMAC-SHA-1", "HMAC-SHA-1-128",
// "HMAC-SHA-256").
extern const CryptoKeyedHash* const CryptoKeyedHash_HMAC_SHA_1;

// Exact, case-sensitive match in table order: 0 and the row, or 2 and null.
CryptoError CryptoKeyedHash_FromString(const char* name, const CryptoKeyedHash** keyedHash);
const char* CryptoKeyedHash_ToString(const CryptoKeyedHash* keyedHash);
size_t CryptoKeyedHash_GetOutputSize(const CryptoKeyedHash* keyedHash);
CryptoKeyedHashState* CryptoKeyedHash_Begin(const CryptoKeyedHash* keyedHash, const uint8_t* key,
                                            size_t keyLength);
void CryptoKeyedHash_Update(CryptoKeyedHashState* state, const void* data, size_t length);
// As CryptoHash_End.
CryptoError CryptoKeyedHash_End(CryptoKeyedHashState* state, uint8_t* output, size_t outputSize);
CryptoError CryptoKeyedHash_Compute(const CryptoKeyedHash* keyedHash, const uint8_t* key,
                                    size_t keyLength, const void* data, size_t length,
                                    uint8_t* output, size_t outputSize);

// A pass-phrase-to-key algorithm.
struct CryptoPass2Key {
   const char* name;
   CryptoError (*compute)(const CryptoPass2Key* algorithm, int rounds, const uint8_t* password,
                          size_t passwordLength, const uint8_t* salt, size_t saltLength,
                          uint8_t* output, size_t outputLength);
};

// "PBKDF2-HMAC-SHA-1", the table's one row.
extern const CryptoPass2Key* const CryptoPass2Key_PBKDF2_HMAC_SHA_1;

CryptoError CryptoPass2Key_FromString(const char* name, const CryptoPass2Key** algorithm);
const char* CryptoPass2Key_ToString(const CryptoPass2Key* algorithm);
// Derives as many bytes as the symmetric cipher's key size into a new
// buffer (*keyBytes, the caller wipes and frees it). When *salt is null, a
// new 8-byte random salt is made and handed back; the caller owns it.
CryptoError CryptoPass2Key_Compute(const CryptoPass2Key* algorithm, const CryptoCipher* cipher,
                                   int rounds, const uint8_t* password, size_t passwordLength,
                                   uint8_t** salt, size_t* saltLength, uint8_t** keyBytes,
                                   size_t* keyLength);
// CryptoPass2Key_Compute, then a key of the cipher over the derived bytes.
CryptoError CryptoPass2Key_ComputeKey(const CryptoPass2Key* algorithm, const CryptoCipher* cipher,
                                      int rounds, const uint8_t* password, size_t passwordLength,
                                      uint8_t** salt, size_t* saltLength, CryptoKey** key);

// The most rounds a derivation accepts. Round counts come from stored texts,
// so a bound keeps the work of reading a hostile text small.
enum { CRYPTO_PASS2KEY_MAX_ROUNDS = 1000000 };
