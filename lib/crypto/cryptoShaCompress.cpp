#include "lib/crypto/cryptoShaCompress.h"

#include <atomic>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "lib/crypto/cryptoTesting.h"
#include "lib/misc/sha1.h"
#include "lib/misc/wipe.h"

namespace {

std::atomic<bool> forcePortable{false};

inline uint32_t Rotr(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

inline uint32_t LoadBigEndian(const uint8_t* p) {
   return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

const uint32_t sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void Sha256Portable(uint32_t state[8], const uint8_t* block) {
   uint32_t w[64];
   for (int i = 0; i < 16; i++) {
      w[i] = LoadBigEndian(block + 4 * i);
   }
   for (int i = 16; i < 64; i++) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
   }
   uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
   uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
   for (int i = 0; i < 64; i++) {
      uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
      uint32_t choose = (e & f) ^ (~e & g);
      uint32_t t1 = h + s1 + choose + sha256RoundConstants[i] + w[i];
      uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
      uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      uint32_t t2 = s0 + majority;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
   }
   state[0] += a;
   state[1] += b;
   state[2] += c;
   state[3] += d;
   state[4] += e;
   state[5] += f;
   state[6] += g;
   state[7] += h;
   Wipe_Bytes(w, sizeof w);
}

#if defined(__x86_64__)

#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Twenty rounds of SHA-1 that share one round function: five groups of four
// rounds, each with its group of schedule words. The schedule keeps the last
// four groups; group q past the first four is
// msg2(msg1(w[q-4], w[q-3]) ^ w[q-2], w[q-1]).
template <int function>
SHA_TARGET inline void Sha1Rounds(__m128i& abcd, __m128i& previous, __m128i e0, __m128i* w) {
   for (int i = 0; i < 5; i++) {
      int q = function * 5 + i;
      if (q >= 4) {
         __m128i next = _mm_sha1msg1_epu32(w[q & 3], w[(q + 1) & 3]);
         next = _mm_xor_si128(next, w[(q + 2) & 3]);
         w[q & 3] = _mm_sha1msg2_epu32(next, w[(q + 3) & 3]);
      }
      // E of these four rounds: the saved E for the first group, later the
      // A of four rounds before, rotated; plus the group's words.
      __m128i e = q == 0 ? _mm_add_epi32(e0, w[0]) : _mm_sha1nexte_epu32(previous, w[q & 3]);
      previous = abcd;
      abcd = _mm_sha1rnds4_epu32(abcd, e, function);
   }
}

SHA_TARGET void Sha1Instructions(uint32_t state[5], const uint8_t* blocks, size_t count) {
   // Word order reversed and bytes swapped: the first big-endian word of a
   // group ends in the top lane, where the instructions want A and W[t].
   const __m128i reverse = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
   __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)state), 0x1B);
   __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
   for (size_t n = 0; n < count; n++, blocks += 64) {
      __m128i savedAbcd = abcd;
      __m128i w[4];
      for (int i = 0; i < 4; i++) {
         w[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(blocks + 16 * i)), reverse);
      }
      __m128i previous = abcd;
      Sha1Rounds<0>(abcd, previous, e0, w);
      Sha1Rounds<1>(abcd, previous, e0, w);
      Sha1Rounds<2>(abcd, previous, e0, w);
      Sha1Rounds<3>(abcd, previous, e0, w);
      e0 = _mm_sha1nexte_epu32(previous, e0);
      abcd = _mm_add_epi32(abcd, savedAbcd);
   }
   _mm_storeu_si128((__m128i*)state, _mm_shuffle_epi32(abcd, 0x1B));
   state[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

SHA_TARGET void Sha256Instructions(uint32_t state[8], const uint8_t* blocks, size_t count) {
   const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
   // The instructions keep the state as ABEF and CDGH.
   __m128i abcd = _mm_loadu_si128((const __m128i*)state);
   __m128i efgh = _mm_loadu_si128((const __m128i*)(state + 4));
   __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
   __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
   __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
   __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
   for (size_t n = 0; n < count; n++, blocks += 64) {
      __m128i savedAbef = abef;
      __m128i savedCdgh = cdgh;
      __m128i w[4];
      for (int q = 0; q < 16; q++) {
         if (q < 4) {
            w[q] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(blocks + 16 * q)), swap);
         } else {
            // msg2(msg1(w[q-4], w[q-3]) + w[q-7 .. q-4 words], w[q-1]).
            __m128i next = _mm_sha256msg1_epu32(w[q & 3], w[(q + 1) & 3]);
            next = _mm_add_epi32(next, _mm_alignr_epi8(w[(q + 3) & 3], w[(q + 2) & 3], 4));
            w[q & 3] = _mm_sha256msg2_epu32(next, w[(q + 3) & 3]);
         }
         __m128i k = _mm_loadu_si128((const __m128i*)(sha256RoundConstants + 4 * q));
         __m128i message = _mm_add_epi32(w[q & 3], k);
         cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
         abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
      }
      abef = _mm_add_epi32(abef, savedAbef);
      cdgh = _mm_add_epi32(cdgh, savedCdgh);
   }
   __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
   __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
   _mm_storeu_si128((__m128i*)state, _mm_blend_epi16(feba, dchg, 0xF0));
   _mm_storeu_si128((__m128i*)(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool DetectInstructions() {
   unsigned int eax, ebx, ecx, edx;
   if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
      return false;
   }
   bool sse = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
   if (__get_cpuid_max(0, nullptr) < 7) {
      return false;
   }
   __cpuid_count(7, 0, eax, ebx, ecx, edx);
   return sse && (ebx & bit_SHA) != 0;
}

#else

bool DetectInstructions() { return false; }

#endif

bool UseInstructions() {
   static const bool available = DetectInstructions();
   return available && !forcePortable.load(std::memory_order_relaxed);
}

}  // namespace

bool CryptoSha_HasInstructions(void) {
   static const bool available = DetectInstructions();
   return available;
}

void CryptoSha1Compress(uint32_t state[5], const uint8_t* blocks, size_t count) {
#if defined(__x86_64__)
   if (UseInstructions()) {
      Sha1Instructions(state, blocks, count);
      return;
   }
#endif
   for (size_t n = 0; n < count; n++) {
      SHA1Transform(state, blocks + 64 * n);
   }
}

void CryptoSha256Compress(uint32_t state[8], const uint8_t* blocks, size_t count) {
#if defined(__x86_64__)
   if (UseInstructions()) {
      Sha256Instructions(state, blocks, count);
      return;
   }
#endif
   for (size_t n = 0; n < count; n++) {
      Sha256Portable(state, blocks + 64 * n);
   }
}

void CryptoTestSeam_UsePortableSha(bool portable) {
   forcePortable.store(portable, std::memory_order_relaxed);
}
