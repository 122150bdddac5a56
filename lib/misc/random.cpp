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

// How a read of the random device ended.
enum DeviceStep { DEVICE_OK, DEVICE_OPEN_FAILED, DEVICE_EMPTY_READ, DEVICE_READ_FAILED,
                  DEVICE_CLOSE_FAILED };

struct DeviceRead {
   DeviceStep step;
   int error;       // errno of the failed call
   size_t missing;  // bytes still wanted when a read failed
};

// Fills the buffer from the random device with a descriptor of its own; a
// failed read closes the device before it returns. A size of 0 only opens
// and closes it.
DeviceRead ReadRandomDevice(void* buffer, size_t size) {
   int fd = open(randomDevice, O_RDONLY);
   if (fd < 0) {
      return {DEVICE_OPEN_FAILED, errno, size};
   }
   char* p = (char*)buffer;
   size_t missing = size;
   while (missing > 0) {
      ssize_t n = read(fd, p, missing);
      if (n == 0) {
         close(fd);
         return {DEVICE_EMPTY_READ, 0, missing};
      }
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         int error = errno;
         close(fd);
         return {DEVICE_READ_FAILED, error, missing};
      }
      p += n;
      missing -= (size_t)n;
   }
   if (close(fd) != 0) {
      return {DEVICE_CLOSE_FAILED, errno, 0};
   }
   return {DEVICE_OK, 0, 0};
}

}  // namespace

bool Random_Crypto(size_t size, void* buffer) {
   const char* name = "RandomBytesPosix";
   DeviceRead result = ReadRandomDevice(buffer, size);
   switch (result.step) {
   case DEVICE_OPEN_FAILED:
      Log("%s: failed to open %s: %s\n", name, randomDevice, Err_Errno2String(result.error));
      return false;
   case DEVICE_EMPTY_READ:
      Log("%s: zero length read while reading from %s\n", name, randomDevice);
      return false;
   case DEVICE_READ_FAILED:
      Log("%s: %zu byte read failed while reading from %s: %s\n", name, result.missing,
          randomDevice, Err_Errno2String(result.error));
      return false;
   case DEVICE_CLOSE_FAILED:
      // The bytes are in: a failed close does not spoil them.
      Log("%s: failed to close %s: %s\n", name, randomDevice, Err_Errno2String(result.error));
      return true;
   default:
      return true;
   }
}

bool RandomBytesHost(void* buffer, size_t size) {
   const char* name = "RandomBytesHost";
   DeviceRead result = ReadRandomDevice(buffer, size);
   switch (result.step) {
   case DEVICE_OPEN_FAILED:
      Log("%s: Failed to open: %d\n", name, result.error);
      return false;
   case DEVICE_EMPTY_READ:
   case DEVICE_READ_FAILED:
      Log("%s: Read error: %d\n", name, result.error);
      return false;
   case DEVICE_CLOSE_FAILED:
      Log("%s: Failed to close: %d\n", name, result.error);
      return false;
   default:
      return true;
   }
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
