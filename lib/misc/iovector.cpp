/*
 * Copies between one flat buffer and a list of separate pieces, in list order, until the bytes or
 * the entries run out. Neither direction reports how much was copied.
 */
#include "lib/misc/iovector.h"

#include <algorithm>

#include "lib/log/panic.h"
#include "lib/misc/util.h"

void IOVector_ScatterFromBuf(const void* buffer, size_t bufferSize, struct iovec* entries,
                             int count) {
   BASE_ASSERT_BUG(29009, buffer != nullptr);
   const char* from = (const char*)buffer;
   size_t left = bufferSize;
   for (int i = 0; i < count; i++) {
      // Entries of 4 and 8 bytes with a 6-byte buffer receive 4 and 2 bytes.
      size_t n = std::min(entries[i].iov_len, left);
      Util_Memcpy(entries[i].iov_base, from, n);
      from += n;
      left -= n;
      if (left == 0) {
         break;
      }
   }
}

void IOVector_GatherToBuf(const struct iovec* entries, int count, void* buffer,
                          size_t bufferSize) {
   char* to = (char*)buffer;
   size_t left = bufferSize;
   for (int i = 0; i < count; i++) {
      size_t n = std::min(entries[i].iov_len, left);
      Util_Memcpy(to, entries[i].iov_base, n);
      to += n;
      left -= n;
      if (left == 0) {
         break;
      }
   }
}
