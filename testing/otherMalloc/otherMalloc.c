// A malloc of its own for a program started with LD_PRELOAD naming this
// library, in glibc's place: the heap measure's test (testing/heapPeak.h)
// shows that the measure knows it cannot count what another allocator
// hands out. Blocks come from one reserved mapping, in order, and are never
// reused: the short run of a test program needs little. Each block keeps
// its size in the word before it, for realloc.
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static const size_t kReserved = (size_t)4 << 30;
static const size_t kHeader = 16;

static _Atomic(char*) gRegion;
static atomic_size_t gUsed;

static char* Region(void) {
   char* region = atomic_load(&gRegion);
   if (region != NULL) {
      return region;
   }
   void* made = mmap(NULL, kReserved, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
   if (made == MAP_FAILED) {
      return NULL;
   }
   char* expected = NULL;
   if (!atomic_compare_exchange_strong(&gRegion, &expected, (char*)made)) {
      munmap(made, kReserved);
      return expected;
   }
   return made;
}

// size bytes aligned to alignment (a power of two); fresh, so zero.
static void* Take(size_t alignment, size_t size) {
   if (alignment < kHeader) {
      alignment = kHeader;
   }
   char* region = Region();
   if (region == NULL || size > kReserved / 2) {
      errno = ENOMEM;
      return NULL;
   }
   const size_t need = (kHeader + alignment + size + 15) & ~(size_t)15;
   const size_t at = atomic_fetch_add(&gUsed, need);
   if (at + need > kReserved) {
      errno = ENOMEM;
      return NULL;
   }
   uintptr_t block = (uintptr_t)(region + at + kHeader);
   block = (block + alignment - 1) & ~(uintptr_t)(alignment - 1);
   ((size_t*)block)[-1] = size;
   return (void*)block;
}

void* malloc(size_t size) { return Take(kHeader, size); }

void free(void* block) { (void)block; }

void* calloc(size_t count, size_t size) {
   if (size != 0 && count > SIZE_MAX / size) {
      errno = ENOMEM;
      return NULL;
   }
   return Take(kHeader, count * size);
}

void* realloc(void* block, size_t size) {
   void* moved = Take(kHeader, size);
   if (moved != NULL && block != NULL) {
      const size_t old = ((size_t*)block)[-1];
      memcpy(moved, block, old < size ? old : size);
   }
   return moved;
}

void* memalign(size_t alignment, size_t size) {
   if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
      errno = EINVAL;
      return NULL;
   }
   return Take(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
   if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
      return EINVAL;
   }
   void* block = Take(alignment, size);
   if (block == NULL) {
      return ENOMEM;
   }
   *out = block;
   return 0;
}

void* valloc(size_t size) { return Take((size_t)sysconf(_SC_PAGESIZE), size); }

void* pvalloc(size_t size) {
   const size_t page = (size_t)sysconf(_SC_PAGESIZE);
   return Take(page, (size + page - 1) & ~(page - 1));
}

size_t malloc_usable_size(void* block) { return block != NULL ? ((size_t*)block)[-1] : 0; }
