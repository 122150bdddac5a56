// A plain non-recursive POSIX mutex that knows its owner. Misuse (locking it
// twice, unlocking it from a foreign thread, destroying it held) fails the C
// library's assertion and aborts the process at once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace Fundix::System {

class NativeMutex {
public:
   NativeMutex();
   ~NativeMutex();
   NativeMutex(const NativeMutex&) = delete;
   NativeMutex& operator=(const NativeMutex&) = delete;

   void Lock();
   void Unlock();
   // True when the calling thread holds the mutex.
   bool IsLocked() const;

private:
   pthread_mutex_t _mutex;
   std::atomic<uint64_t> _owner{0};
};

// The C library's assertion, always on: prints the condition and aborts.
[[noreturn]] void NativeAssertFailed(const char* expr, const char* file, int line,
                                     const char* function);

}  // namespace Fundix::System

#define FUNDIX_NATIVE_ASSERT(cond)                                                       \
   do {                                                                                  \
      if (__builtin_expect(!(cond), 0)) {                                                \
         ::Fundix::System::NativeAssertFailed(#cond, __FILE__, __LINE__,                 \
                                              __PRETTY_FUNCTION__);                      \
      }                                                                                  \
   } while (0)
