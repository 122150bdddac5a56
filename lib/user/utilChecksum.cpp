// Counters, checksums and hashes of lib/user.
#include <array>
#include <cstring>

#include "lib/user/userUtil.h"

namespace {

// The table of the reflected polynomial, built once by whichever thread
// needs it first (a function-local static is initialised exactly once).
const std::array<uint32_t, 256>& Crc32Table(void) {
   static const std::array<uint32_t, 256> table = [] {
      std::array<uint32_t, 256> entries{};
      for (uint32_t n = 0; n < 256; n++) {
         uint32_t c = n;
         for (int k = 0; k < 8; k++) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
         }
         entries[n] = c;
      }
      return entries;
   }();
   return table;
}

uint32_t RotateLeft(uint32_t value, unsigned bits) {
   bits &= 31;
   return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}

}  // namespace

bool Util_ReportOccurrence(uint32_t count) {
   return count < 100 || (count < 10000 && count % 100 == 0) ||
          (count < 1000000 && count % 10000 == 0) || count % 1000000 == 0;
}

uint32_t Util_MinStdStep(uint32_t state) {
   // Carta's formulation: 33614 is twice the multiplier, so the low word
   // halved plus the high word is the product modulo 2^31 - 1 give or take
   // one fold.
   uint64_t product = (uint64_t)state * 33614u;
   uint32_t sum = ((uint32_t)product >> 1) + (uint32_t)(product >> 32);
   if ((int32_t)sum <= 0) {
      return (sum & 0x7fffffffu) + 1;
   }
   return sum;
}

uint32_t Util_Crc32(const void* bytes, size_t length) {
   const std::array<uint32_t, 256>& table = Crc32Table();
   const unsigned char* p = (const unsigned char*)bytes;
   uint32_t crc = 0xFFFFFFFFu;
   for (size_t i = 0; i < length; i++) {
      crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
   }
   return crc ^ 0xFFFFFFFFu;
}

uint32_t Util_XorWords(const void* bytes, size_t length) {
   const unsigned char* p = (const unsigned char*)bytes;
   uint32_t result = 0;
   for (size_t i = 0; i + 4 <= length; i += 4) {
      uint32_t word;
      memcpy(&word, p + i, sizeof word);  // the bytes need not be aligned
      result ^= word;
   }
   return result;
}

uint32_t Util_XorChecksum(const void* bytes, size_t length) {
   const unsigned char* p = (const unsigned char*)bytes;
   size_t whole = length & ~(size_t)3;
   uint32_t result = Util_XorWords(p, whole);
   for (size_t k = 0; whole + k < length; k++) {
      result ^= (uint32_t)p[whole + k] << (8 * k);
   }
   return result;
}

uint32_t Util_XorChecksumVec(const struct iovec* vectors, int count) {
   uint32_t result = 0;
   uint8_t offset = 0;  // the length so far; only its value modulo 4 matters
   for (int i = 0; i < count; i++) {
      uint32_t sum = Util_XorChecksum(vectors[i].iov_base, vectors[i].iov_len);
      result ^= RotateLeft(sum, 8 * (offset % 4));
      offset = (uint8_t)(offset + vectors[i].iov_len);
   }
   return result;
}

uint32_t Util_Djb2(const char* text) {
   uint32_t hash = 5381;
   for (const char* p = text; *p != '\0'; p++) {
      hash = hash * 33 + (uint32_t)(int32_t)(int8_t)*p;
   }
   return hash;
}
