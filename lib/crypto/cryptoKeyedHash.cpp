// HMAC (RFC 2104) over the library's hashes, and the keyed-hash interface.
#include <cstdlib>
#include <cstring>

#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoInternal.h"
#include "lib/log/log.h"
#include "lib/misc/wipe.h"

namespace {

// The HMAC algorithm state: the running inner hash, and a buffer of block
// size + output size bytes whose first block holds the key combined with the
// outer pad and whose tail receives the inner digest.
struct HmacState {
   const CryptoHash* hash;
   CryptoHashState* inner;
   size_t bufferSize;
   // The block and digest areas share one allocation with the header, so the single FreeHmac call
   // wipes everything derived from the key.
   uint8_t buffer[];
};

void FreeHmac(HmacState* hmac) { Wipe_FreeBytes(hmac, sizeof *hmac + hmac->bufferSize); }

// Builds the inner hash up to the point where message data can follow, and leaves the outer pad
// ready for HmacFinal. On failure state->algorithmState stays untouched, so the caller has only
// its own state to free.
CryptoError HmacInit(CryptoKeyedHashState* state, const CryptoHash* hash, const uint8_t* key,
                     size_t keyLength) {
   size_t n = hash->blockSize;
   size_t h = hash->outputSize;
   // A hashed key must fit in one block, and HmacFinal relies on the digest starting right behind
   // that block.
   if (n < h) {
      Log("output size (%u bytes) greater than block size (%u bytes)\n", (unsigned)h, (unsigned)n);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   // The zero fill from calloc is also the key padding: for SHA-1, with n = 64 and h = 20, a
   // 5-byte key leaves 59 zero bytes behind it in the block.
   HmacState* hmac = static_cast<HmacState*>(calloc(1, sizeof(HmacState) + n + h));
   if (hmac == nullptr) {
      return CRYPTO_ERROR_NOMEM;
   }
   hmac->hash = hash;
   hmac->bufferSize = n + h;
   // The key block: the key, or the hash of a key longer than a block,
   // followed by zeros; kept in the buffer while the pads are applied.
   uint8_t* block = hmac->buffer;
   // The comparison is strict: with a 64-byte block, a 64-byte key is used as it stands, while an
   // 80-byte key is replaced by its digest.
   if (keyLength > n) {
      CryptoError result = CryptoHash_Compute(hash, key, keyLength, block, h);
      if (result != CRYPTO_ERROR_SUCCESS) {
         FreeHmac(hmac);
         return result;
      }
   } else if (keyLength > 0) {
      memcpy(block, key, keyLength);
   }
   hmac->inner = CryptoHash_Begin(hash);
   if (hmac->inner == nullptr) {
      FreeHmac(hmac);
      return CRYPTO_ERROR_NOMEM;
   }
   for (size_t i = 0; i < n; i++) {
      block[i] ^= 0x36;
   }
   CryptoHash_Update(hmac->inner, block, n);
   // From the inner pad to the outer one.
   for (size_t i = 0; i < n; i++) {
      // Undoes the inner pad and applies the outer one in a single pass: a padding byte that
      // became 0x36 now becomes 0x5c. This must follow the update above, which needs the inner
      // form.
      block[i] ^= 0x36 ^ 0x5c;
   }
   state->algorithmState = hmac;
   return CRYPTO_ERROR_SUCCESS;
}

void HmacUpdate(CryptoKeyedHashState* state, const void* data, size_t length) {
   HmacState* hmac = static_cast<HmacState*>(state->algorithmState);
   CryptoHash_Update(hmac->inner, data, length);
}

// Ends the computation and frees the HMAC state on every path, so it may run only once per state.
// A null output means the MAC is not wanted.
CryptoError HmacFinal(CryptoKeyedHashState* state, uint8_t* output) {
   HmacState* hmac = static_cast<HmacState*>(state->algorithmState);
   state->algorithmState = nullptr;
   const CryptoHash* hash = hmac->hash;
   size_t n = hash->blockSize;
   size_t h = hash->outputSize;
   CryptoError result;
   if (output == nullptr) {
      // The inner hash still has to be ended when its digest is dropped, because FreeHmac does not
      // touch it.
      result = CryptoHash_End(hmac->inner, nullptr, h);
   } else {
      // The digest lands directly behind the outer-pad block, so the outer hash can read both as
      // one run of n + h bytes, 84 for SHA-1.
      result = CryptoHash_End(hmac->inner, hmac->buffer + n, h);
      if (result == CRYPTO_ERROR_SUCCESS) {
         // A row shorter than its hash takes the first bytes of the MAC.
         uint8_t mac[64];
         // The full digest goes to a local first because the caller's buffer may be shorter than
         // h. The local holds 64 bytes, so h must not exceed that.
         result = CryptoHash_Compute(hash, hmac->buffer, n + h, mac, h);
         if (result == CRYPTO_ERROR_SUCCESS) {
            // For the 16-byte row this copies 16 of the 20 SHA-1 bytes. A row's output size must
            // never be larger than its hash's.
            memcpy(output, mac, state->keyedHash->outputSize);
         }
         Wipe_Bytes(mac, sizeof mac);
      }
   }
   FreeHmac(hmac);
   return result;
}

CryptoError HmacSha1Init(CryptoKeyedHashState* state, const uint8_t* key, size_t keyLength) {
   return HmacInit(state, CryptoHash_SHA_1, key, keyLength);
}

CryptoError HmacSha256Init(CryptoKeyedHashState* state, const uint8_t* key, size_t keyLength) {
   return HmacInit(state, CryptoHash_SHA_256, key, keyLength);
}

// The exported pointer below refers to the first row by index, so the order of rows matters.
const CryptoKeyedHash keyedHashTable[] = {
    {"HMAC-SHA-1", 20, HmacSha1Init, HmacUpdate, HmacFinal},
    {"HMAC-SHA-1-128", 16, HmacSha1Init, HmacUpdate, HmacFinal},
    {"HMAC-SHA-256", 32, HmacSha256Init, HmacUpdate, HmacFinal},
};

}  // namespace

const CryptoKeyedHash* const CryptoKeyedHash_HMAC_SHA_1 = &keyedHashTable[0];

// For an unknown name *keyedHash is set to null as well as the error being returned.
CryptoError CryptoKeyedHash_FromString(const char* name, const CryptoKeyedHash** keyedHash) {
   *keyedHash = CryptoFindRow(keyedHashTable, name);
   return *keyedHash != nullptr ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}

const char* CryptoKeyedHash_ToString(const CryptoKeyedHash* keyedHash) { return keyedHash->name; }

size_t CryptoKeyedHash_GetOutputSize(const CryptoKeyedHash* keyedHash) {
   return keyedHash->outputSize;
}

// Returns null when either the allocation or the algorithm's init fails. A state returned here
// must go to CryptoKeyedHash_End exactly once, which frees it.
CryptoKeyedHashState* CryptoKeyedHash_Begin(const CryptoKeyedHash* keyedHash, const uint8_t* key,
                                            size_t keyLength) {
   CryptoKeyedHashState* state =
       static_cast<CryptoKeyedHashState*>(malloc(sizeof(CryptoKeyedHashState)));
   if (state == nullptr) {
      return nullptr;
   }
   state->keyedHash = keyedHash;
   state->algorithmState = nullptr;
   if (keyedHash->init(state, key, keyLength) != CRYPTO_ERROR_SUCCESS) {
      free(state);
      return nullptr;
   }
   return state;
}

void CryptoKeyedHash_Update(CryptoKeyedHashState* state, const void* data, size_t length) {
   state->keyedHash->update(state, data, length);
}

// Frees the state whatever the result, so it must not be used afterwards. The output size has to
// match exactly: 20 bytes offered to a 16-byte row is an error.
CryptoError CryptoKeyedHash_End(CryptoKeyedHashState* state, uint8_t* output, size_t outputSize) {
   const CryptoKeyedHash* keyedHash = state->keyedHash;
   CryptoError result;
   if (outputSize == keyedHash->outputSize) {
      result = keyedHash->final(state, output);
   } else {
      if (output != nullptr) {
         Log("keyedHash outputs %u bytes but buffer is %u bytes\n", (unsigned)keyedHash->outputSize,
             (unsigned)outputSize);
      }
      // Finishing with a null output releases the algorithm's own state, which freeing the outer
      // state alone would leak.
      keyedHash->final(state, nullptr);
      result = CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   free(state);
   return result;
}

// One-shot form. The output is written only after all the data has been consumed, so output may
// overlap data, as Pbkdf2Block relies on.
CryptoError CryptoKeyedHash_Compute(const CryptoKeyedHash* keyedHash, const uint8_t* key,
                                    size_t keyLength, const void* data, size_t length,
                                    uint8_t* output, size_t outputSize) {
   CryptoKeyedHashState* state = CryptoKeyedHash_Begin(keyedHash, key, keyLength);
   if (state == nullptr) {
      // Begin reports failure only as a null pointer, so any init error also arrives here as this
      // code.
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoKeyedHash_Update(state, data, length);
   return CryptoKeyedHash_End(state, output, outputSize);
}
