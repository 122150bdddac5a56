// The thread object of POSIX threads. It holds no handle and no name: it is
// tied to its thread only through the current-thread key, whose value on
// each thread is that thread's object, holding one reference.
#pragma once

#include <vector>

#include "fundix/main/object.h"
#include "fundix/system/thread.h"

namespace Fundix::System {

class ThreadPosix : public Thread, public ObjectImpl {
public:
   ThreadPosix() = default;
   ~ThreadPosix() override;

   void Sleep(int64_t microseconds) override;
   bool WaitReadable(int fd) override;
   bool WaitReadable(int fd, int64_t microseconds) override;
   Object* GetTlsObject(TlsKey key) override;
   void SetTlsObject(TlsKey key, Object* object) override;

   // Thread exit: releases every per-thread object, in ascending index
   // order, after taking the table off the thread object.
   void ReleaseTable();

private:
   struct Entry {
      Ref<Object> object;  // null when empty
      uint32_t version = 0;  // of the key it was stored under; 0 when empty
   };

   // Read and written only by the thread itself: no lock.
   std::vector<Entry> _table;
};

}  // namespace Fundix::System
