#include "lib/misc/random.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "lib/err/err.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"

struct RandomSimpleState {
   uint32_t x[25];
   uint32_t p;
   uint32_t q;
};

static_assert(sizeof(RandomSimpleState) == 108, "generator state layout");

namespace {

// The initial state table of TT800 (Matsumoto and Kurita).
const uint32_t seedTable[25] = {
   0x95f24dab, 0x0b685215, 0xe76ccae7, 0xaf3ec239, 0x715fad23, 0x24a590ad, 0x69e4b5ef,
   0xbf456141, 0x96bc1b7b, 0xa7bdf825, 0xc1de75b7, 0x8858a9c9, 0x2da87693, 0xb657f9dd,
   0xffdc8a9f, 0x8121da71, 0x8b823ecb, 0x885d05f5, 0x4e20cd47, 0x5a9ad5d9, 0x512c0c03,
   0xea857ccd, 0x4cc1d30f, 0x8891a8a1, 0xa6b7aadb,
};

const char randomDevice[] = "/dev/urandom";

}  // namespace

bool Random_Crypto(size_t size, void* buffer) {
   int fd = open(randomDevice, O_RDONLY);
   if (fd < 0) {
      Log("%s: failed to open %s: %s\n", "RandomBytesPosix", randomDevice,
          Err_Errno2String(errno));
      return false;
   }
   char* p = (char*)buffer;
   size_t missing = size;
   while (missing > 0) {
      ssize_t n = read(fd, p, missing);
      if (n == 0) {
         close(fd);
         Log("%s: zero length read while reading from %s\n", "RandomBytesPosix", randomDevice);
         return false;
      }
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         int error = errno;
         close(fd);
         Log("%s: %zu byte read failed while reading from %s: %s\n", "RandomBytesPosix",
             missing, randomDevice, Err_Errno2String(error));
         return false;
      }
      p += n;
      missing -= (size_t)n;
   }
   if (close(fd) != 0) {
      Log("%s: failed to close %s: %s\n", "RandomBytesPosix", randomDevice,
          Err_Errno2String(errno));
   }
   return true;
}

RandomSimpleState* Random_SimpleInit(uint32_t seed) {
   RandomSimpleState* state = (RandomSimpleState*)UTIL_SAFE_MALLOC(sizeof(RandomSimpleState));
   for (int k = 0; k < 25; k++) {
      state->x[k] = seed ^ seedTable[k];
   }
   state->p = 24;
   state->q = 6;
   return state;
}

uint32_t Random_Simple(RandomSimpleState* state) {
   state->p = (state->p + 1) % 25;
   state->q = (state->q + 1) % 25;
   uint32_t y = state->x[state->p];
   uint32_t z = (y >> 1) ^ state->x[state->q];
   if ((y & 1) != 0) {
      z ^= 0x8ebfd028;
   }
   state->x[(state->p + 1) % 25] = z;
   z ^= (z << 7) & 0x2b5b2500;
   z ^= (z << 15) & 0xdb8b0000;
   return z ^ (z >> 16);
}

uint32_t Random_Quick(uint32_t value) {
   uint64_t product = (uint64_t)((int64_t)(int32_t)value * 33614);
   uint32_t hi = (uint32_t)(product >> 32);
   uint32_t lo = (uint32_t)product >> 1;
   uint32_t r = lo + hi;
   if ((int32_t)r <= 0) {
      return (r & 0x7fffffff) + 1;
   }
   return r;
}
