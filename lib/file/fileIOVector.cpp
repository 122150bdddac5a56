// Positional and vectored I/O: scattered buffers go through one contiguous
// buffer (from a pool of page-aligned 1 MiB buffers for unbuffered files),
// so many small transfers become one system call.
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lib/config/preference.h"
#include "lib/file/fileIO.h"
#include "lib/file/fileIOInternal.h"
#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/iovector.h"
#include "lib/misc/util.h"

namespace {

// Also the largest request the pool serves. It is a multiple of poolAlignment, as aligned_alloc
// requires of its size.
const size_t poolBufferSize = 1024 * 1024;
const size_t poolAlignment = 4096;
const uint64_t poolIdleNs = 1000000000ull;

// Slots below busy are in use, slots from busy up to allocated are idle, the rest are empty. A
// released time has meaning for an idle slot only. 0 <= busy <= allocated <=
// FILEIO_ALIGNED_POOL_SLOTS holds whenever the lock is free.
struct AlignedPool {
   void* buffers[FILEIO_ALIGNED_POOL_SLOTS];
   uint64_t released[FILEIO_ALIGNED_POOL_SLOTS];
   int allocated;
   int busy;
};

AlignedPool pool;
RankLockExclLock* alignedPoolLock = nullptr;

// Read once at the first vectored call, then kept for the process.
struct CoalesceSettings {
   bool enable;
   bool aligned;
   int32_t count;
   int32_t size;
};
std::once_flag settingsOnce;
CoalesceSettings settings;
// These flags are swapped with exchange, so of several threads that hit the condition at once just
// one logs, once per process.
std::atomic<bool> poolWarned{false};
std::atomic<bool> eintrLogged{false};
std::atomic<bool> shortWriteLogged{false};

RankLockExclLock* PoolLock() {
   // The acquire load lets a thread that sees the pointer also see the lock behind it. Null means
   // that the pool is not set up.
   return __atomic_load_n(&alignedPoolLock, __ATOMIC_ACQUIRE);
}

void ReadSettings() {
   std::call_once(settingsOnce, [] {
      settings.enable = Preference_GetBool(true, "filePosix.coalesce.enable");
      settings.aligned = Preference_GetBool(false, "filePosix.coalesce.aligned");
      settings.count = Preference_GetLong(5, "filePosix.coalesce.count");
      settings.size = Preference_GetLong(16384, "filePosix.coalesce.size");
      FileIOAligned_PoolInit();
   });
}

struct Coalesced {
   void* buffer;
   bool fromPool;
};

// One buffer for all vectors, or false when the transfer goes directly.
bool FileIOCoalesce(const struct iovec* vectors, int count, uint64_t totalSize, bool isWrite,
                    bool force, uint32_t access, Coalesced* out) {
   ReadSettings();
   if (count == 1) {
      return false;
   }
   // Vectored passes force, which skips these tests and also the division by count. Without force
   // the defaults ask for more than 5 vectors that average under 16384 bytes: 6 vectors of 100
   // qualify, 5 do not.
   if (!force && (!settings.enable || count <= settings.count ||
                  totalSize / (uint64_t)count >= (uint64_t)settings.size)) {
      return false;
   }
   out->fromPool = false;
   if (settings.aligned || (access & FIO_UNBUFFERED) != 0) {
      // Null is no failure here: the pool may be full or the transfer above 1 MiB. A one-off
      // aligned buffer then takes its place, and fromPool stays false.
      out->buffer = FileIOAligned_PoolMalloc(totalSize);
      if (out->buffer != nullptr) {
         out->fromPool = true;
      } else {
         // Rounds up to whole multiples of 4096, since aligned_alloc wants such a size: 5000
         // becomes 9095 with the low twelve bits cleared, which is 8192.
         out->buffer = aligned_alloc(poolAlignment,
                                     (totalSize + poolAlignment - 1) & ~(poolAlignment - 1));
         if (out->buffer == nullptr) {
            Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
         }
      }
   } else {
      out->buffer = UTIL_SAFE_MALLOC(totalSize > 0 ? totalSize : 1);
   }
   if (isWrite) {
      IOVector_GatherToBuf(vectors, count, out->buffer, totalSize);
   }
   return true;
}

void FileIODecoalesce(const Coalesced& coalesced, const struct iovec* vectors, int count,
                      uint64_t bytesDone, bool isWrite) {
   if (!isWrite) {
      // Just the bytes that arrived are handed out, so a read cut short by the end of the file
      // still delivers its first part and leaves the rest of the caller's memory alone.
      IOVector_ScatterFromBuf(coalesced.buffer, bytesDone, (struct iovec*)vectors, count);
   }
   if (!coalesced.fromPool || !FileIOAligned_PoolFree(coalesced.buffer)) {
      free(coalesced.buffer);
   }
}

// Moves totalSize bytes of the vectors at offset; *done receives the bytes
// moved.
FileIOResult Transfer(FileIODescriptor* file, const struct iovec* vectors, int count,
                      uint64_t offset, bool isWrite, uint64_t* done) {
   const char* operation = isWrite ? "FileIO_Pwritev" : "FileIO_Preadv";
   uint64_t position = offset;
   *done = 0;
   for (int i = 0; i < count; i++) {
      char* base = (char*)vectors[i].iov_base;
      size_t left = vectors[i].iov_len;
      while (left > 0) {
         // A call may move fewer bytes than asked, so the loop goes on behind them. Reading 8
         // bytes with 3 left in the file gives 3, then 0, and ends as FIO_EOF with *done at 3.
         ssize_t moved = isWrite ? pwrite(file->fd, base, left, (off_t)position)
                                 : pread(file->fd, base, left, (off_t)position);
         if (moved < 0) {
            if (errno == EINTR) {
               if (!eintrLogged.exchange(true)) {
                  Log("FILE: %s got EINTR.  Retrying\n", operation);
               }
               continue;
            }
            return FileIOErrno2Result(errno);
         }
         if (moved == 0) {
            // left is above zero here, so a count of zero means no progress; going round again
            // could loop forever.
            return isWrite ? FIO_NO_SPACE : FIO_EOF;
         }
         if (isWrite && (size_t)moved < left && !shortWriteLogged.exchange(true)) {
            Log("FILE: %s wrote %zd out of %zu bytes.\n", "FileIO_Pwritev", moved, left);
         }
         base += moved;
         left -= (size_t)moved;
         position += (uint64_t)moved;
         *done += (uint64_t)moved;
      }
   }
   return FIO_SUCCESS;
}

// totalSize must equal the sum of the vector lengths: it sizes the joint buffer and becomes the
// length of the single vector that replaces the others.
FileIOResult Vectored(FileIODescriptor* file, const struct iovec* vectors, int count,
                      uint64_t offset, uint64_t totalSize, bool isWrite) {
   if (totalSize > INT_MAX) {
      BASE_NOT_IMPLEMENTED();
   }
   Coalesced coalesced;
   struct iovec single;
   bool isCoalesced =
      FileIOCoalesce(vectors, count, totalSize, isWrite, true, file->access, &coalesced);
   const struct iovec* used = vectors;
   int usedCount = count;
   if (isCoalesced) {
      single.iov_base = coalesced.buffer;
      single.iov_len = totalSize;
      used = &single;
      usedCount = 1;
   }
   uint64_t done = 0;
   FileIOResult result = Transfer(file, used, usedCount, offset, isWrite, &done);
   if (isCoalesced) {
      // Giving the buffer back takes a lock and may free memory, which can change errno; callers
      // look at errno after a failed transfer.
      int error = errno;
      FileIODecoalesce(coalesced, vectors, count, done, isWrite);
      errno = error;
   }
   return result;
}

}  // namespace

void FileIOAligned_PoolInit(void) {
   // Makes repeated calls harmless, since both ReadSettings and outside callers may set up the
   // pool.
   if (PoolLock() != nullptr) {
      return;
   }
   if (RankLock_CreateSingletonExclLock(&alignedPoolLock, "alignedPoolLock", 0xff000000) ==
       nullptr) {
      BASE_NOT_IMPLEMENTED();
   }
}

void* FileIOAligned_PoolMalloc(size_t size) {
   RankLockExclLock* lock = PoolLock();
   if (lock == nullptr) {
      if (!poolWarned.exchange(true)) {
         Log("%s called without FileIOAligned_Pool lock\n", "FileIOAligned_PoolMalloc");
      }
      return nullptr;
   }
   if (size > poolBufferSize) {
      return nullptr;
   }
   RankLock_AcquireExclLock(lock);
   void* buffer = nullptr;
   if (pool.busy < FILEIO_ALIGNED_POOL_SLOTS) {
      if (pool.busy == pool.allocated) {
         buffer = aligned_alloc(poolAlignment, poolBufferSize);
         if (buffer != nullptr) {
            pool.buffers[pool.allocated] = buffer;
            pool.allocated++;
            pool.busy++;
         }
      } else {
         // The first idle slot holds the buffer released last, so buffers at the far end stay idle
         // and can age until PoolFree drops them.
         buffer = pool.buffers[pool.busy];
         pool.busy++;
      }
   }
   RankLock_ReleaseExclLock(lock);
   return buffer;
}

bool FileIOAligned_PoolFree(void* buffer) {
   RankLockExclLock* lock = PoolLock();
   if (lock == nullptr) {
      if (!poolWarned.exchange(true)) {
         Log("%s called without FileIOAligned_Pool lock\n", "FileIOAligned_PoolFree");
      }
      return false;
   }
   RankLock_AcquireExclLock(lock);
   int slot = -1;
   // Looks at slots in use only, so a foreign address is refused and stays with the caller, which
   // FileIODecoalesce relies on.
   for (int i = 0; i < pool.busy; i++) {
      if (pool.buffers[i] == buffer) {
         slot = i;
         break;
      }
   }
   if (slot < 0) {
      RankLock_ReleaseExclLock(lock);
      return false;
   }
   pool.busy--;
   // The last busy buffer fills the gap and the released one takes its slot, now the first idle
   // one. With A, B, C busy, releasing A leaves C, B busy and A idle.
   pool.buffers[slot] = pool.buffers[pool.busy];
   pool.buffers[pool.busy] = buffer;
   uint64_t now = Hostinfo_SystemTimerNS();
   pool.released[pool.busy] = now;
   // Release times fall from the first idle slot to the last, so the loop can stop at the first
   // young one. The buffer just released has age 0 and stays. Trimming happens here alone, not on
   // a timer.
   while (pool.allocated > pool.busy) {
      int last = pool.allocated - 1;
      if (now - pool.released[last] <= poolIdleNs) {
         break;
      }
      free(pool.buffers[last]);
      pool.buffers[last] = nullptr;
      pool.allocated--;
   }
   RankLock_ReleaseExclLock(lock);
   return true;
}

void FileIOAligned_PoolCounts(int* allocated, int* busy) {
   RankLockExclLock* lock = PoolLock();
   if (lock == nullptr) {
      *allocated = *busy = 0;
      return;
   }
   RankLock_AcquireExclLock(lock);
   *allocated = pool.allocated;
   *busy = pool.busy;
   RankLock_ReleaseExclLock(lock);
}

FileIOResult FileIO_Preadv(FileIODescriptor* file, const struct iovec* vectors, int count,
                           uint64_t offset, uint64_t totalSize) {
   return Vectored(file, vectors, count, offset, totalSize, false);
}

FileIOResult FileIO_Pwritev(FileIODescriptor* file, const struct iovec* vectors, int count,
                            uint64_t offset, uint64_t totalSize) {
   return Vectored(file, vectors, count, offset, totalSize, true);
}

FileIOResult FileIO_Pread(FileIODescriptor* file, void* buffer, size_t n, uint64_t offset) {
   // One vector is never coalesced: the caller's memory goes to the system call as it is, for
   // unbuffered files too.
   struct iovec vector = {buffer, n};
   return FileIO_Preadv(file, &vector, 1, offset, n);
}

FileIOResult FileIO_Pwrite(FileIODescriptor* file, const void* buffer, size_t n,
                           uint64_t offset) {
   // The cast only satisfies iovec, which has no const form; the write path reads from the buffer.
   struct iovec vector = {(void*)buffer, n};
   return FileIO_Pwritev(file, &vector, 1, offset, n);
}
