#include "lib/misc/sha1.h"

#include <cstring>

#include "lib/misc/wipe.h"

namespace {

inline uint32_t Rotl(uint32_t value, int bits) {
   return (value << bits) | (value >> (32 - bits));
}

}  // namespace

void SHA1Transform(uint32_t state[5], const uint8_t block[64]) {
   uint32_t w[80];
   for (int i = 0; i < 16; i++) {
      w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
             (uint32_t)block[4 * i + 2] << 8 | (uint32_t)block[4 * i + 3];
   }
   for (int i = 16; i < 80; i++) {
      w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
   }
   uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
   for (int i = 0; i < 80; i++) {
      uint32_t f, k;
      if (i < 20) {
         f = (b & c) | (~b & d);
         k = 0x5A827999;
      } else if (i < 40) {
         f = b ^ c ^ d;
         k = 0x6ED9EBA1;
      } else if (i < 60) {
         f = (b & c) | (b & d) | (c & d);
         k = 0x8F1BBCDC;
      } else {
         f = b ^ c ^ d;
         k = 0xCA62C1D6;
      }
      uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
   }
   state[0] += a;
   state[1] += b;
   state[2] += c;
   state[3] += d;
   state[4] += e;
   Wipe_Bytes(w, sizeof w);
}

void SHA1Init(SHA1Context* context) {
   context->state[0] = 0x67452301;
   context->state[1] = 0xEFCDAB89;
   context->state[2] = 0x98BADCFE;
   context->state[3] = 0x10325476;
   context->state[4] = 0xC3D2E1F0;
   context->count[0] = 0;
   context->count[1] = 0;
}

void SHA1Update(SHA1Context* context, const void* data, size_t length) {
   const uint8_t* in = (const uint8_t*)data;
   size_t used = (context->count[0] >> 3) & 63;
   uint64_t bits = ((uint64_t)context->count[1] << 32 | context->count[0]) + (uint64_t)length * 8;
   context->count[0] = (uint32_t)bits;
   context->count[1] = (uint32_t)(bits >> 32);

   size_t i = 0;
   if (used + length >= 64) {
      i = 64 - used;
      memcpy(context->buffer + used, in, i);
      SHA1Transform(context->state, context->buffer);
      for (; i + 64 <= length; i += 64) {
         SHA1Transform(context->state, in + i);
      }
      used = 0;
   }
   memcpy(context->buffer + used, in + i, length - i);
}

void SHA1Final(uint8_t digest[SHA1_HASH_LEN], SHA1Context* context) {
   uint8_t length[8];
   for (int i = 0; i < 8; i++) {
      uint32_t word = context->count[i < 4 ? 1 : 0];
      length[i] = (uint8_t)(word >> ((3 - (i & 3)) * 8));
   }
   static const uint8_t pad80 = 0x80;
   static const uint8_t zeros[64] = {0};
   SHA1Update(context, &pad80, 1);
   size_t used = (context->count[0] >> 3) & 63;
   SHA1Update(context, zeros, used <= 56 ? 56 - used : 120 - used);
   SHA1Update(context, length, 8);
   for (int i = 0; i < SHA1_HASH_LEN; i++) {
      digest[i] = (uint8_t)(context->state[i >> 2] >> ((3 - (i & 3)) * 8));
   }
   Wipe_Bytes(context, sizeof *context);
}
