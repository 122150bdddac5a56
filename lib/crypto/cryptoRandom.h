// The crypto library's random bytes: one process-wide deterministic
// generator, CryptoDefaultPRNG, that runs the SHA-1 compression function
// over a 160-bit key and mixes 20 bytes of the host's random device into
// that key at its first block, every 1,000,000 blocks, and at the first
// block made in a forked child.
#pragma once

#include <cstddef>

#include "lib/crypto/cryptoError.h"

struct rand_meth_st;

// A random generator: get bytes, a reserved operation (calling it is
// fatal), seed (null reseeds from the host at the next block) and the seed
// size.
struct CryptoPRNG {
   CryptoError (*getBytes)(CryptoPRNG* generator, void* buffer, size_t length);
   void (*reserved)(CryptoPRNG* generator);
   CryptoError (*seed)(CryptoPRNG* generator, const void* seed, size_t length);
   size_t (*seedSize)(CryptoPRNG* generator);
};

extern CryptoPRNG CryptoDefaultPRNG;

// The operations of CryptoDefaultPRNG. randSeed with at least 20 bytes
// makes the generator deterministic (3 for fewer); 12 when the generator's
// lock cannot be made, 1 when the host cannot be read.
CryptoError randGetBytes(CryptoPRNG* generator, void* buffer, size_t length);
CryptoError randSeed(CryptoPRNG* generator, const void* seed, size_t length);

// The library's source of random bytes; on failure the buffer is all zero.
CryptoError Crypto_RandomBytes(void* buffer, size_t length);

// OpenSSL keeps its own generator for TLS and key generation, so this puts
// nothing into OpenSSL; RSA and DSA key set-up still calls it.
void CryptoRand_Install(void);
// The RAND method over this generator: seeding warns "seeding not
// supported" and is ignored, bytes and pseudo-random bytes come from
// Crypto_RandomBytes, status is always 1.
const rand_meth_st* CryptoRand_Method(void);
