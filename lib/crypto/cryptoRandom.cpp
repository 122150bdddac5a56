/*
 * Serves the process's random bytes from one generator, held in file-level state behind a single
 * lock. A request drains a 20-byte output buffer and refills it one block at a time; making a
 * block also moves the key on, so the next block differs. Host bytes enter the key only when the
 * block counter stands at its limit, which is why start-up, a fork and a null seed all work by
 * setting that counter. Crypto_RandomBytes wraps this path and clears the buffer on failure, and
 * the RAND method is a thin adapter over Crypto_RandomBytes.
 */
#include "lib/crypto/cryptoRandom.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "lib/crypto/cryptoShaCompress.h"
#include "lib/crypto/cryptoTesting.h"
#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/random.h"
#include "lib/misc/wipe.h"
#include "lib/ssl/sslEntry.h"

namespace {

constexpr int32_t blocksBetweenHostBytes = 1000000;
constexpr size_t keySize = 20;
constexpr uint32_t lockRank = 0xfeffffff;

bool HostRandomDevice(void* buffer, size_t length) { return RandomBytesHost(buffer, length); }

// Atomic because the test seam stores it without taking the generator's lock, while MakeBlock
// loads it under that lock.
std::atomic<bool (*)(void*, size_t)> hostSource{HostRandomDevice};

// The one generator of the process. Everything but the lock pointer
// changes only under the lock.
struct GeneratorState {
   uint8_t key[keySize];
   int32_t blocks;  // made since host bytes were last mixed in
   uint8_t output[keySize];
   size_t position;  // read position in output; keySize when empty
   // The process the key belongs to; a forked child finds another and
   // mixes host bytes in before it hands anything out.
   pid_t owner;
};

// A counter at its limit and an empty buffer make the first request read the host before any
// output; owner 0 means nothing has keyed the generator yet.
GeneratorState generator = {{}, blocksBetweenHostBytes, {}, keySize, 0};
RankLockExclLock* generatorLock = nullptr;

RankLockExclLock* GetLock(const char* name) {
   return RankLock_CreateSingletonExclLock(&generatorLock, name, lockRank);
}

// One block: SHA-1's compression function over the key and 44 zero bytes,
// from SHA-1's initial value and without padding; then the key becomes
// key + block + 1 modulo 2^160.
CryptoError MakeBlock(uint8_t out[keySize]) {
   // The counter restarts at 0 and this block makes it 1, so 1,000,000 blocks pass between host
   // reads. A failed read returns before key, counter or owner change, so the next block tries
   // again.
   if (generator.blocks >= blocksBetweenHostBytes) {
      uint8_t host[keySize];
      if (!hostSource.load()(host, sizeof host)) {
         Wipe_Bytes(host, sizeof host);
         return CRYPTO_ERROR_OPERATION_FAILED;
      }
      for (size_t i = 0; i < keySize; i++) {
         generator.key[i] ^= host[i];
      }
      Wipe_Bytes(host, sizeof host);
      generator.blocks = 0;
      generator.owner = getpid();
   }
   generator.blocks++;

   uint8_t block[64] = {};
   memcpy(block, generator.key, keySize);
   uint32_t chain[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
   CryptoSha1Compress(chain, block, 1);
   for (size_t i = 0; i < keySize; i++) {
      // Big-endian, as SHA-1 writes its digest: byte 5 is chain[1] shifted right by 16.
      out[i] = (uint8_t)(chain[i / 4] >> ((3 - i % 4) * 8));
   }
   // The starting carry is the added one. Going from the last byte to the first, 0xff + 0x01 + 1
   // gives 0x101, which stores 0x01 and carries 1; a carry out of byte 0 is dropped, which is the
   // modulo.
   unsigned carry = 1;
   for (size_t i = keySize; i-- > 0;) {
      unsigned sum = generator.key[i] + out[i] + carry;
      generator.key[i] = (uint8_t)sum;
      carry = sum >> 8;
   }
   Wipe_Bytes(block, sizeof block);
   Wipe_Bytes(chain, sizeof chain);
   return CRYPTO_ERROR_SUCCESS;
}

void Reserved(CryptoPRNG*) { BASE_NOT_REACHED(); }

size_t SeedSize(CryptoPRNG*) { return keySize; }

// The RAND method's entries.
int MethodSeed(const void*, int) {
   Warning("seeding not supported\n");
   return 1;
}

int MethodBytes(unsigned char* buffer, int length) {
   // Cast to size_t, a negative length would become a huge request.
   if (length < 0) {
      return 0;
   }
   return Crypto_RandomBytes(buffer, (size_t)length) == CRYPTO_ERROR_SUCCESS ? 1 : 0;
}

void MethodCleanup() {}

int MethodAdd(const void*, int, double) { return 1; }

int MethodStatus() { return 1; }

const RAND_METHOD randMethod = {MethodSeed, MethodBytes, MethodCleanup,
                                MethodAdd,  MethodBytes, MethodStatus};

}  // namespace

CryptoPRNG CryptoDefaultPRNG = {randGetBytes, Reserved, randSeed, SeedSize};

CryptoError randGetBytes(CryptoPRNG*, void* buffer, size_t length) {
   RankLockExclLock* lock = GetLock("randGetBytesLock");
   if (lock == nullptr) {
      return CRYPTO_ERROR_LOCK_FAILURE;
   }
   RankLock_AcquireExclLock(lock);
   if (length > 0 && generator.owner != 0 && generator.owner != getpid()) {
      // Forked: what the parent has buffered or will make is not ours.
      Wipe_Bytes(generator.output, sizeof generator.output);
      generator.position = keySize;
      generator.blocks = blocksBetweenHostBytes;
   }
   uint8_t* out = static_cast<uint8_t*>(buffer);
   CryptoError result = CRYPTO_ERROR_SUCCESS;
   while (length > 0) {
      if (generator.position == keySize) {
         result = MakeBlock(generator.output);
         if (result != CRYPTO_ERROR_SUCCESS) {
            break;
         }
         generator.position = 0;
      }
      // With 7 bytes of a block used, a request for 20 takes the 13 left, then 7 from a new block.
      size_t take = keySize - generator.position;
      if (take > length) {
         take = length;
      }
      memcpy(out, generator.output + generator.position, take);
      Wipe_Bytes(generator.output + generator.position, take);
      generator.position += take;
      out += take;
      length -= take;
   }
   RankLock_ReleaseExclLock(lock);
   return result;
}

CryptoError randSeed(CryptoPRNG*, const void* seed, size_t length) {
   RankLockExclLock* lock = GetLock("randSeedLock");
   if (lock == nullptr) {
      return CRYPTO_ERROR_LOCK_FAILURE;
   }
   RankLock_AcquireExclLock(lock);
   CryptoError result = CRYPTO_ERROR_SUCCESS;
   if (seed != nullptr) {
      if (length < keySize) {
         result = CRYPTO_ERROR_BAD_BUFFER_SIZE;
      } else {
         memcpy(generator.key, seed, keySize);
         // The seed counts as the first block, so 999,999 blocks follow it before the host is
         // read.
         generator.blocks = 1;
         Wipe_Bytes(generator.output, sizeof generator.output);
         generator.position = keySize;
         generator.owner = getpid();
      }
   } else {
      // Key and buffered output stay, so up to 20 old bytes are still handed out before the host
      // is read.
      generator.blocks = blocksBetweenHostBytes;
   }
   RankLock_ReleaseExclLock(lock);
   return result;
}

CryptoError Crypto_RandomBytes(void* buffer, size_t length) {
   CryptoError result = CryptoDefaultPRNG.getBytes(&CryptoDefaultPRNG, buffer, length);
   if (result != CRYPTO_ERROR_SUCCESS) {
      // A failure can come after some blocks were copied out, so the whole buffer is cleared.
      Wipe_Bytes(buffer, length);
   }
   return result;
}

void CryptoRand_Install(void) {}

const rand_meth_st* CryptoRand_Method(void) { return &randMethod; }

void CryptoTestSeam_SetHostRandomSource(bool (*source)(void* buffer, size_t length)) {
   hostSource.store(source != nullptr ? source : HostRandomDevice);
}
