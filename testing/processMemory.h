// For tests that show a secret leaves no copy behind: a secret made in a
// page of its own, and a search of the process's writable memory (heap,
// thread stacks, anonymous mappings; freed blocks included) for its bytes,
// read through /proc/self/mem. Neither the secret's page nor the search's
// own buffer is searched, and the search leaves no copy of what it read.
#pragma once

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace TrevaloTesting {

// size random letters and digits in a page of their own, unmapped when the
// object goes. Build every copy the code under test needs from Data() and
// wipe the copies the test itself makes.
class SecretPage {
public:
   explicit SecretPage(size_t size) : _size(size) {
      _page = static_cast<char*>(
          ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      int random = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      unsigned char bytes[256];
      bool ok = random >= 0 && size <= sizeof bytes &&
                ::read(random, bytes, size) == static_cast<ssize_t>(size);
      if (random >= 0) {
         ::close(random);
      }
      static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
      for (size_t i = 0; ok && i < size; i++) {
         _page[i] = kLetters[bytes[i] % 62];
      }
      explicit_bzero(bytes, sizeof bytes);
      _ok = ok;
   }
   ~SecretPage() { ::munmap(_page, kPageSize); }
   SecretPage(const SecretPage&) = delete;
   SecretPage& operator=(const SecretPage&) = delete;

   bool Ok() const { return _ok; }
   const char* Data() const { return _page; }
   // For a secret with a byte of its choosing (one that must be escaped).
   char* MutableData() { return _page; }
   size_t Size() const { return _size; }
   const void* PageStart() const { return _page; }

   static constexpr size_t kPageSize = 4096;

private:
   char* _page;
   size_t _size;
   bool _ok = false;
};

// How many copies of the secret stand in the process's writable private
// memory outside its own page; -1 when the memory cannot be read. The
// allocator keeps its links in the first 16 bytes of a freed block, so a
// copy is known by the secret's bytes after its first 16 (make secrets
// well longer than that). The search allocates nothing on the heap, so it
// reuses no freed block that might still hold a copy. Not for sanitizer
// builds, whose reservations of shadow memory span terabytes.
inline int CountSecretCopies(const SecretPage& secret) {
   constexpr size_t kChunk = 1 << 20;
   constexpr size_t kMapsSize = 4 << 20;
   constexpr size_t kAllocatorsBytes = 16;
   if (secret.Size() < kAllocatorsBytes + 16) {
      return -1;
   }
   const char* tail = secret.Data() + kAllocatorsBytes;
   const size_t tailSize = secret.Size() - kAllocatorsBytes;
   const size_t overlap = tailSize - 1;
   const size_t bufferSize = kChunk + 4096;
   char* buffer = static_cast<char*>(::mmap(nullptr, bufferSize + kMapsSize,
                                           PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                           -1, 0));
   if (buffer == MAP_FAILED) {
      return -1;
   }
   char* maps = buffer + bufferSize;
   // The kernel may join these pages with neighbouring mappings.
   const auto excluded = [&](uintptr_t address) {
      const uintptr_t page = reinterpret_cast<uintptr_t>(secret.PageStart());
      const uintptr_t own = reinterpret_cast<uintptr_t>(buffer);
      return (address >= page && address < page + SecretPage::kPageSize) ||
             (address >= own && address < own + bufferSize + kMapsSize);
   };
   int mapsFd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
   int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
   size_t mapsLength = 0;
   for (ssize_t n = 1; mapsFd >= 0 && n > 0 && mapsLength + 1 < kMapsSize; mapsLength += n) {
      n = ::read(mapsFd, maps + mapsLength, kMapsSize - 1 - mapsLength);
      if (n < 0) {
         n = 0;
      }
   }
   maps[mapsLength] = '\0';
   int copies = mapsFd >= 0 && memory >= 0 ? 0 : -1;
   for (char* line = maps; copies >= 0 && *line != '\0';) {
      char* next = strchr(line, '\n');
      if (next != nullptr) {
         *next = '\0';
      }
      uintptr_t start = 0;
      uintptr_t end = 0;
      char perms[8] = {};
      unsigned long inode = 0;
      int pathAt = 0;
      bool parsed = std::sscanf(line, "%lx-%lx %7s %*s %*s %lu %n", &start, &end, perms, &inode,
                                &pathAt) >= 4;
      const char* path = parsed ? line + pathAt : "";
      bool anonymous = inode == 0 && (*path == '\0' || strcmp(path, "[heap]") == 0 ||
                                      strncmp(path, "[stack", 6) == 0 ||
                                      strncmp(path, "[anon", 5) == 0);
      bool searched = parsed && anonymous && perms[0] == 'r' && perms[1] == 'w' &&
                      perms[3] == 'p';
      for (uintptr_t at = start; searched && at < end; at += kChunk) {
         size_t want = static_cast<size_t>(end - at) < kChunk + overlap
                           ? static_cast<size_t>(end - at)
                           : kChunk + overlap;
         ssize_t got = ::pread(memory, buffer, want, static_cast<off_t>(at));
         for (ssize_t i = 0; got > 0 && i + static_cast<ssize_t>(tailSize) <= got; i++) {
            if (memcmp(buffer + i, tail, tailSize) == 0 &&
                !excluded(at + static_cast<uintptr_t>(i))) {
               copies++;
            }
         }
         explicit_bzero(buffer, kChunk + overlap);
      }
      line = next != nullptr ? next + 1 : line + strlen(line);
   }
   if (mapsFd >= 0) {
      ::close(mapsFd);
   }
   if (memory >= 0) {
      ::close(memory);
   }
   ::munmap(buffer, bufferSize + kMapsSize);
   return copies;
}

}  // namespace TrevaloTesting
