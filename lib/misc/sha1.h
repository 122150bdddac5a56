// SHA-1 (FIPS 180-1), independent of the crypto library.
#pragma once

#include <cstddef>
#include <cstdint>

enum { SHA1_HASH_LEN = 20 };

struct SHA1Context {
   uint32_t state[5];
   uint32_t count[2];  // message length in bits, low word first
   uint8_t buffer[64];
};

void SHA1Init(SHA1Context* context);
void SHA1Update(SHA1Context* context, const void* data, size_t length);
// Finishes the digest and wipes the context.
void SHA1Final(uint8_t digest[SHA1_HASH_LEN], SHA1Context* context);
void SHA1Transform(uint32_t state[5], const uint8_t block[64]);
