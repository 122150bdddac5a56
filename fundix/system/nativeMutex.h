// A plain non-recursive POSIX mutex that knows its owner. Misuse (locking it
// twice, unlocking it from a foreign thread, destroying it held) fails the C
// library's assertion and aborts the process at once.
#pragma once

#include <pthread.h>

#include <atomic>

namespace Fundix::System {

class ConditionPosix;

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
   // The condition waits on the POSIX mutex itself and hands the owner over
   // around the wait.
   friend class ConditionPosix;

   pthread_mutex_t _mutex;
   // Written only by the holder while it holds the mutex; read by any thread
   // only to compare it with its own identity, hence atomic.
   std::atomic<pthread_t> _owner{0};
};

// Holds a NativeMutex from its construction to the end of its scope, on
// every way out.
class NativeLocker {
public:
   explicit NativeLocker(NativeMutex& mutex) : _mutex(mutex) { _mutex.Lock(); }
   ~NativeLocker() { _mutex.Unlock(); }
   NativeLocker(const NativeLocker&) = delete;
   NativeLocker& operator=(const NativeLocker&) = delete;

private:
   NativeMutex& _mutex;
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
