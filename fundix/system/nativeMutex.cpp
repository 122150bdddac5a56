#include "fundix/system/nativeMutex.h"

// The C library declares its assertion entry point only for builds with
// assertions on; these checks are always on.
#undef NDEBUG
#include <assert.h>

#include "fundix/system/threadId.h"

namespace Fundix::System {

void NativeAssertFailed(const char* expr, const char* file, int line, const char* function) {
   __assert_fail(expr, file, static_cast<unsigned>(line), function);
}

NativeMutex::NativeMutex() {
   int error = pthread_mutex_init(&_mutex, nullptr);
   FUNDIX_NATIVE_ASSERT(0 == error);
}

NativeMutex::~NativeMutex() {
   FUNDIX_NATIVE_ASSERT(0 == _owner);
   int error = pthread_mutex_destroy(&_mutex);
   FUNDIX_NATIVE_ASSERT(0 == error);
}

void NativeMutex::Lock() {
   FUNDIX_NATIVE_ASSERT(!IsLocked());
   int error = pthread_mutex_lock(&_mutex);
   FUNDIX_NATIVE_ASSERT(0 == error);
   FUNDIX_NATIVE_ASSERT(0 == _owner);
   _owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

void NativeMutex::Unlock() {
   FUNDIX_NATIVE_ASSERT(IsLocked());
   _owner.store(0, std::memory_order_relaxed);
   int error = pthread_mutex_unlock(&_mutex);
   FUNDIX_NATIVE_ASSERT(0 == error);
}

bool NativeMutex::IsLocked() const {
   return _owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

}  // namespace Fundix::System
