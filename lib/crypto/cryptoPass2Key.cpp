// Key derivation from pass phrases: PBKDF2 (PKCS #5 v2.0, RFC 2898) with
// HMAC-SHA-1.
#include <atomic>

#include "lib/crypto/cryptoHash.h"
#include "lib/crypto/cryptoInternal.h"
#include "lib/crypto/cryptoRandom.h"
#include "lib/crypto/cryptoTesting.h"
#include "lib/log/log.h"
#include "lib/misc/wipe.h"

namespace {

// Length in bytes of a salt generated when the caller supplies none.
constexpr size_t saltSize = 8;

// Upper bound on rounds that CryptoPass2Key_Compute accepts. It guards no other data, so relaxed
// loads and stores are enough.
std::atomic<int> roundLimit{CRYPTO_PASS2KEY_MAX_ROUNDS};

// Block i of the output: U1 ^ U2 ^ ... ^ U(rounds), where U1 is the MAC of
// the salt and i, and every further U the MAC of the one before.
CryptoError Pbkdf2Block(const CryptoKeyedHash* prf, int rounds, const uint8_t* password,
                        size_t passwordLength, uint8_t* saltAndIndex, size_t saltLength,
                        uint32_t index, uint8_t* block, size_t h) {
   // Holds the current U. The PRF's output size h must not exceed these 64 bytes.
   uint8_t u[64];
   // The index follows the salt as four big-endian bytes, so index 258 is stored as 0, 0, 1, 2.
   // The buffer must have room for saltLength + 4 bytes; the salt part is left alone and reused
   // for every block.
   saltAndIndex[saltLength] = (uint8_t)(index >> 24);
   saltAndIndex[saltLength + 1] = (uint8_t)(index >> 16);
   saltAndIndex[saltLength + 2] = (uint8_t)(index >> 8);
   saltAndIndex[saltLength + 3] = (uint8_t)index;
   CryptoError result =
       CryptoKeyedHash_Compute(prf, password, passwordLength, saltAndIndex, saltLength + 4, u, h);
   if (result == CRYPTO_ERROR_SUCCESS) {
      memcpy(block, u, h);
      // U1 is already in the block, so counting starts at 2: one round skips the loop, and 1000
      // rounds run it 999 times.
      for (int j = 2; j <= rounds && result == CRYPTO_ERROR_SUCCESS; j++) {
         // Reads and overwrites u in one call, which works because the keyed hash consumes its
         // input before it writes the MAC.
         result = CryptoKeyedHash_Compute(prf, password, passwordLength, u, h, u, h);
         for (size_t k = 0; k < h; k++) {
            block[k] ^= u[k];
         }
      }
   }
   // The intermediate U values are key material, since their XOR is the derived block.
   Wipe_Bytes(u, sizeof u);
   return result;
}

// Fills output block by block. Every failure wipes the whole output, so a caller never sees part
// of a key. The unnamed parameter is there to fit the table's function type.
CryptoError Pbkdf2(const CryptoPass2Key*, int rounds, const uint8_t* password,
                   size_t passwordLength, const uint8_t* salt, size_t saltLength, uint8_t* output,
                   size_t outputLength) {
   const CryptoKeyedHash* prf = nullptr;
   CryptoError result = CryptoKeyedHash_FromString("HMAC-SHA-1", &prf);
   if (result != CRYPTO_ERROR_SUCCESS) {
      Wipe_Bytes(output, outputLength);
      return result;
   }
   if (rounds <= 0) {
      Log("PBKDF2: at least one round required (%d requested)\n", rounds);
      Wipe_Bytes(output, outputLength);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   const size_t h = prf->outputSize;
   CryptoBuffer saltAndIndex(saltLength + 4);
   CryptoBuffer block(h);
   if (!saltAndIndex.Ok() || !block.Ok()) {
      Wipe_Bytes(output, outputLength);
      return CRYPTO_ERROR_NOMEM;
   }
   if (saltLength > 0) {
      memcpy(saltAndIndex.Data(), salt, saltLength);
   }
   uint32_t index = 1;
   // Block numbers start at 1. With h = 20, a 32-byte output takes block 1 whole and the first 12
   // bytes of block 2; an output length of zero runs no block.
   for (size_t done = 0; done < outputLength; done += h, index++) {
      result = Pbkdf2Block(prf, rounds, password, passwordLength, saltAndIndex.Data(), saltLength,
                           index, block.Data(), h);
      if (result != CRYPTO_ERROR_SUCCESS) {
         Wipe_Bytes(output, outputLength);
         return result;
      }
      size_t take = outputLength - done < h ? outputLength - done : h;
      memcpy(output + done, block.Data(), take);
   }
   return CRYPTO_ERROR_SUCCESS;
}

const CryptoPass2Key pass2KeyTable[] = {
    {"PBKDF2-HMAC-SHA-1", Pbkdf2},
};

}  // namespace

const CryptoPass2Key* const CryptoPass2Key_PBKDF2_HMAC_SHA_1 = &pass2KeyTable[0];

CryptoError CryptoPass2Key_FromString(const char* name, const CryptoPass2Key** algorithm) {
   *algorithm = CryptoFindRow(pass2KeyTable, name);
   return *algorithm != nullptr ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}

const char* CryptoPass2Key_ToString(const CryptoPass2Key* algorithm) { return algorithm->name; }

// A null *salt asks for a new one, and any incoming *saltLength is then ignored. On success the
// caller owns *keyBytes, and the new salt if one was made; on failure *salt is not changed.
CryptoError CryptoPass2Key_Compute(const CryptoPass2Key* algorithm, const CryptoCipher* cipher,
                                   int rounds, const uint8_t* password, size_t passwordLength,
                                   uint8_t** salt, size_t* saltLength, uint8_t** keyBytes,
                                   size_t* keyLength) {
   static const char name[] = "CryptoPass2Key_Compute";
   *keyBytes = nullptr;
   *keyLength = 0;
   // A salt made here is the caller's on success and freed on failure.
   CryptoBuffer madeSalt;
   if (*salt == nullptr) {
      *saltLength = 0;
      // Adopt takes over the raw allocation, so the early returns below need no cleanup of their
      // own. A failed malloc shows up in Ok().
      madeSalt.Adopt(static_cast<uint8_t*>(malloc(saltSize)), saltSize);
      if (!madeSalt.Ok()) {
         return CRYPTO_ERROR_NOMEM;
      }
      CryptoError result = Crypto_RandomBytes(madeSalt.Data(), saltSize);
      if (result != CRYPTO_ERROR_SUCCESS) {
         return result;
      }
   }
   // Only a symmetric cipher has a key size that can be allocated.
   if (cipher->kind != CRYPTO_CIPHER_SYMMETRIC) {
      return CRYPTO_ERROR_NOMEM;
   }
   // The cipher's key size decides how many bytes are derived.
   CryptoBuffer output(cipher->keySize);
   if (!output.Ok()) {
      return CRYPTO_ERROR_NOMEM;
   }
   if (rounds <= 0) {
      Log("%s: at least one round required (%d requested)\n", name, rounds);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   // Loaded once, so the limit that is tested is also the one logged, even if another thread
   // changes it meanwhile.
   int limit = roundLimit.load(std::memory_order_relaxed);
   if (rounds > limit) {
      Log("%s: %d rounds requested, at most %d accepted\n", name, rounds, limit);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   // madeSalt.Ok() doubles as the record of whether the salt was generated here.
   const uint8_t* saltBytes = madeSalt.Ok() ? madeSalt.Data() : *salt;
   size_t saltBytesLength = madeSalt.Ok() ? madeSalt.Size() : *saltLength;
   CryptoError result = algorithm->compute(algorithm, rounds, password, passwordLength, saltBytes,
                                           saltBytesLength, output.Data(), output.Size());
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   // Ownership passes to the caller only now, after the last step that can fail. Size is read
   // before Release gives the buffer away.
   if (madeSalt.Ok()) {
      *saltLength = madeSalt.Size();
      *salt = madeSalt.Release();
   }
   *keyLength = output.Size();
   *keyBytes = output.Release();
   return CRYPTO_ERROR_SUCCESS;
}

// Derives the bytes and wraps them in a key object. The raw bytes are only a step on the way and
// are wiped whether or not the key is created.
CryptoError CryptoPass2Key_ComputeKey(const CryptoPass2Key* algorithm, const CryptoCipher* cipher,
                                      int rounds, const uint8_t* password, size_t passwordLength,
                                      uint8_t** salt, size_t* saltLength, CryptoKey** key) {
   *key = nullptr;
   // Must be noted before the call below, which may fill in *salt.
   bool saltWasGiven = *salt != nullptr;
   uint8_t* bytes = nullptr;
   size_t length = 0;
   CryptoError result = CryptoPass2Key_Compute(algorithm, cipher, rounds, password, passwordLength,
                                               salt, saltLength, &bytes, &length);
   if (result != CRYPTO_ERROR_SUCCESS) {
      return result;
   }
   result = CryptoKey_Create(cipher, bytes, length, key);
   Wipe_FreeBytes(bytes, length);
   // Compute has already handed over a generated salt by this point, so it is taken back if no key
   // comes of it. A salt the caller passed in stays theirs.
   if (result != CRYPTO_ERROR_SUCCESS && !saltWasGiven) {
      Wipe_FreeBytes(*salt, *saltLength);
      *salt = nullptr;
      *saltLength = 0;
   }
   return result;
}

// Zero or a negative value restores the default limit. The change applies to the whole process, so
// a test that lowers the limit has to reset it.
void CryptoTestSeam_SetRoundLimit(int rounds) {
   roundLimit.store(rounds > 0 ? rounds : CRYPTO_PASS2KEY_MAX_ROUNDS, std::memory_order_relaxed);
}
