// SHA-1 and SHA-256 (FIPS 180) and the hash interface over them.
#include "lib/crypto/cryptoHash.h"

#include <cstdlib>
#include <cstring>

#include "lib/crypto/cryptoShaCompress.h"
#include "lib/log/log.h"
#include "lib/misc/wipe.h"

namespace {

// The algorithm state of both hashes, as the state operations copy it: the
// chaining words, the message length in bits (low word first) and the input
// buffer, all in host byte order.
template <int words>
struct ShaState {
   uint32_t chain[words];
   uint32_t bitCount[2];
   uint8_t buffer[64];
};

// The sum of the fields without padding: 20 + 8 + 64 and 32 + 8 + 64. ShaGetState reports this
// size and ShaSetState accepts no other, so a changed layout must not pass unnoticed.
static_assert(sizeof(ShaState<5>) == 92, "SHA-1 state size");
static_assert(sizeof(ShaState<8>) == 104, "SHA-256 state size");

const uint32_t sha1Initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
const uint32_t sha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Declared but not defined, so a word count other than 5 or 8 fails to compile instead of running
// with the wrong constants.
template <int words>
struct Sha;

template <>
struct Sha<5> {
   static constexpr const uint32_t* initial = sha1Initial;
   static void Compress(uint32_t* chain, const uint8_t* blocks, size_t count) {
      CryptoSha1Compress(chain, blocks, count);
   }
};

template <>
struct Sha<8> {
   static constexpr const uint32_t* initial = sha256Initial;
   static void Compress(uint32_t* chain, const uint8_t* blocks, size_t count) {
      CryptoSha256Compress(chain, blocks, count);
   }
};

template <int words>
ShaState<words>* StateOf(CryptoHashState* state) {
   return static_cast<ShaState<words>*>(state->algorithmState);
}

template <int words>
CryptoError ShaInit(CryptoHashState* state) {
   // The zeroed memory also sets the bit count to 0, which ShaUpdate reads as an empty buffer.
   ShaState<words>* sha = static_cast<ShaState<words>*>(calloc(1, sizeof(ShaState<words>)));
   if (sha == nullptr) {
      return CRYPTO_ERROR_NOMEM;
   }
   memcpy(sha->chain, Sha<words>::initial, sizeof sha->chain);
   state->algorithmState = sha;
   return CRYPTO_ERROR_SUCCESS;
}

template <int words>
void ShaUpdate(CryptoHashState* state, const void* data, size_t length) {
   if (length == 0) {
      return;
   }
   ShaState<words>* sha = StateOf<words>(state);
   const uint8_t* in = static_cast<const uint8_t*>(data);
   // The buffer's fill level is not stored but derived from the bit count, so it must be read
   // before the count grows. After 55 bytes the count is 440, and 440 / 8 modulo 64 gives 55.
   size_t used = (sha->bitCount[0] >> 3) & 63;
   // Added in 64 bits so that a carry out of the low word reaches the high one: 0xFFFFFFF8 plus
   // one byte gives low 0, high 1.
   uint64_t bits = ((uint64_t)sha->bitCount[1] << 32 | sha->bitCount[0]) + (uint64_t)length * 8;
   sha->bitCount[0] = (uint32_t)bits;
   sha->bitCount[1] = (uint32_t)(bits >> 32);
   if (used > 0) {
      size_t take = 64 - used < length ? 64 - used : length;
      memcpy(sha->buffer + used, in, take);
      in += take;
      length -= take;
      // Still short of a block, so the bytes wait in the buffer for the next update or for
      // ShaFinal.
      if (used + take < 64) {
         return;
      }
      Sha<words>::Compress(sha->chain, sha->buffer, 1);
   }
   // Whole blocks are compressed straight from the input. With 60 bytes buffered and 200 arriving,
   // 4 complete the buffer, 192 go through here as 3 blocks and 4 are left for the buffer.
   size_t blocks = length / 64;
   if (blocks > 0) {
      Sha<words>::Compress(sha->chain, in, blocks);
      in += blocks * 64;
      length -= blocks * 64;
   }
   // The buffer is empty at this point, so the rest, at most 63 bytes, goes to its start.
   memcpy(sha->buffer, in, length);
}

template <int words>
void ShaFinal(CryptoHashState* state, uint8_t* output) {
   ShaState<words>* sha = StateOf<words>(state);
   size_t used = (sha->bitCount[0] >> 3) & 63;
   uint8_t lengthField[8];
   for (int i = 0; i < 8; i++) {
      // High word first, and each word from its top byte down, which gives the big-endian length
      // that the padding needs on a host of any byte order.
      uint32_t word = sha->bitCount[i < 4 ? 1 : 0];
      lengthField[i] = (uint8_t)(word >> ((3 - (i & 3)) * 8));
   }
   // 0x80, zeros up to 56 modulo 64, then the bit count.
   sha->buffer[used++] = 0x80;
   // The length field needs the last 8 bytes. A 55-byte tail plus 0x80 ends at 56 and fits in one
   // block; a 56-byte tail ends at 57, so this block is closed and the length goes into another.
   if (used > 56) {
      memset(sha->buffer + used, 0, 64 - used);
      Sha<words>::Compress(sha->chain, sha->buffer, 1);
      used = 0;
   }
   memset(sha->buffer + used, 0, 56 - used);
   memcpy(sha->buffer + 56, lengthField, 8);
   Sha<words>::Compress(sha->chain, sha->buffer, 1);
   // A null output still runs to the wipe below, which is how CryptoHash_End discards a hash.
   if (output != nullptr) {
      for (int i = 0; i < 4 * words; i++) {
         output[i] = (uint8_t)(sha->chain[i >> 2] >> ((3 - (i & 3)) * 8));
      }
   }
   Wipe_FreeBytes(sha, sizeof *sha);
   state->algorithmState = nullptr;
}

template <int words>
CryptoError ShaSetState(CryptoHashState* state, const void* bytes, size_t length) {
   if (length != sizeof(ShaState<words>)) {
      return CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   // Overwrites the block that ShaInit allocated, so the state must have been begun with the same
   // algorithm; the exact length check keeps the copy inside that block.
   memcpy(state->algorithmState, bytes, length);
   return CRYPTO_ERROR_SUCCESS;
}

template <int words>
CryptoError ShaGetState(CryptoHashState* state, void** bytes, size_t* length) {
   void* copy = malloc(sizeof(ShaState<words>));
   if (copy == nullptr) {
      *bytes = nullptr;
      *length = 0;
      return CRYPTO_ERROR_NOMEM;
   }
   memcpy(copy, state->algorithmState, sizeof(ShaState<words>));
   *bytes = copy;
   *length = sizeof(ShaState<words>);
   return CRYPTO_ERROR_SUCCESS;
}

const CryptoHash sha1Row = {
    "SHA-1", 64, 20, ShaInit<5>, ShaUpdate<5>, ShaFinal<5>, ShaSetState<5>, ShaGetState<5>};
const CryptoHash sha256Row = {
    "SHA-256", 64, 32, ShaInit<8>, ShaUpdate<8>, ShaFinal<8>, ShaSetState<8>, ShaGetState<8>};

}  // namespace

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be local to this source.
const CryptoHash* const CryptoHash_SHA_1 = &sha1Row;
const CryptoHash* const CryptoHash_SHA_256 = &sha256Row;

CryptoHashState* CryptoHash_Begin(const CryptoHash* hash) {
   CryptoHashState* state = static_cast<CryptoHashState*>(malloc(sizeof(CryptoHashState)));
   if (state == nullptr) {
      return nullptr;
   }
   state->hash = hash;
   state->algorithmState = nullptr;
   // The reason for a failed init is lost here: callers see only null, which CryptoHash_Compute
   // reports as CRYPTO_ERROR_NOMEM.
   if (hash->init(state) != CRYPTO_ERROR_SUCCESS) {
      free(state);
      return nullptr;
   }
   return state;
}

void CryptoHash_Update(CryptoHashState* state, const void* data, size_t length) {
   state->hash->update(state, data, length);
}

CryptoError CryptoHash_End(CryptoHashState* state, uint8_t* output, size_t outputSize) {
   const CryptoHash* hash = state->hash;
   CryptoError result = CRYPTO_ERROR_SUCCESS;
   if (outputSize == hash->outputSize) {
      hash->final(state, output);
   } else {
      if (output != nullptr) {
         Log("hash outputs %u bytes but buffer is %u bytes\n", (unsigned)hash->outputSize,
             (unsigned)outputSize);
      }
      // The digest is never cut or padded to the caller's size. Final runs without an output
      // because it is also what wipes and frees the algorithm state.
      hash->final(state, nullptr);
      result = CRYPTO_ERROR_BAD_BUFFER_SIZE;
   }
   free(state);
   return result;
}

CryptoError CryptoHash_Compute(const CryptoHash* hash, const void* data, size_t length,
                               uint8_t* output, size_t outputSize) {
   CryptoHashState* state = CryptoHash_Begin(hash);
   if (state == nullptr) {
      return CRYPTO_ERROR_NOMEM;
   }
   CryptoHash_Update(state, data, length);
   return CryptoHash_End(state, output, outputSize);
}

const char* CryptoHash_ToString(const CryptoHash* hash) { return hash->name; }

size_t CryptoHash_GetBlockSize(const CryptoHash* hash) { return hash->blockSize; }

size_t CryptoHash_GetOutputSize(const CryptoHash* hash) { return hash->outputSize; }

const CryptoHash* CryptoHashState_GetHash(const CryptoHashState* state) { return state->hash; }

// Decides by the text of the name, not by the record's address, so a copy of a record matches too.
// When the result is false, *nid keeps its old value.
bool CryptoHashGetNid(const CryptoHash* hash, int* nid) {
   if (strcmp(hash->name, "SHA-1") == 0) {
      *nid = 64;
      return true;
   }
   if (strcmp(hash->name, "SHA-256") == 0) {
      *nid = 672;
      return true;
   }
   return false;
}
