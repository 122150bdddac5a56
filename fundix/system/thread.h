// Thread objects: every thread of the process, started by the runtime or not,
// has one, reached from the thread itself through CurrentThread. It carries
// the thread's table of per-thread objects (see tls.h).
#pragma once

#include <cstdint>

#include "public/fundix/common.h"
#include "public/fundix/functor.h"

namespace Fundix::System {

// A thread-local key: bits 0-16 index every thread's object table, bits
// 17-31 hold the key's version. 0 stands for no key.
using TlsKey = uint32_t;

// The operations are always called on the calling thread's own object.
class Thread : public virtual Object {
public:
   virtual void Sleep(int64_t microseconds) = 0;
   // True once fd is readable; waits without limit.
   virtual bool WaitReadable(int fd) = 0;
   // True when fd became readable within the time (whole milliseconds; a
   // negative time waits without limit), false on time-out.
   virtual bool WaitReadable(int fd, int64_t microseconds) = 0;
   // The object stored under key, or null; no reference is added.
   virtual Object* GetTlsObject(TlsKey key) = 0;
   // Stores object (with a reference) under key and releases the old one;
   // null empties the entry.
   virtual void SetTlsObject(TlsKey key, Object* object) = 0;
};

// The calling thread's object, created on its first call. No reference is
// added: the thread keeps its object alive until it ends.
Thread* CurrentThread();

// Starts a detached thread with a stack of stackSizeKb KiB that runs a copy
// of function. thread receives the new thread's object; it is unchanged when
// the start fails (SystemException).
void StartThread(const Functor<void>& function, unsigned stackSizeKb, Ref<Thread>& thread);

}  // namespace Fundix::System
