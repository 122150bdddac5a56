// The platform thread services of the asynchronous thread pool: starting and
// naming threads, a wake-up pipe, a blocking poll over descriptors, the
// descriptor limit, and hooks at enlisting and shutdown. The pool calls these
// instead of the operating system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/config.h"
#include "fundix/main/object.h"
#include "fundix/system/thread.h"
#include "public/fundix/common.h"
#include "public/fundix/functor.h"

namespace Fundix::System {

class ThreadControl : public virtual Object {
public:
   // A descriptor to poll: kind 2 waits for writability, any other kind for
   // readability.
   struct PollHandle {
      int32_t fd;
      int32_t kind;
   };

   // Applies "MaxFdsPerThread" of the pool's view.
   virtual void Init(Service::Config::View* config) = 0;
   virtual void OnPoolShutdown() = 0;
   virtual bool IsIdleCheckDisabled() = 0;
   virtual void StartThread(const Functor<void>& function, int64_t stackSizeKb,
                            Ref<Thread>& thread) = 0;
   virtual void OnThreadEnlisted() = 0;
   virtual void OnThreadDelisted() = 0;
   // Names the calling thread; a refusal is logged, never thrown.
   virtual void SetThreadName(const std::string& name) = 0;
   // The most handles one Poll may be given.
   virtual int32_t GetMaxPollables() = 0;
   // A pipe with both ends non-blocking.
   virtual void CreateWakeupPair(int32_t& readEnd, int32_t& writeEnd) = 0;
   // One byte; a full pipe already holds a pending wake-up.
   virtual void Wakeup(int32_t writeEnd) = 0;
   // Reads the pipe empty.
   virtual void DrainWakeup(int32_t readEnd) = 0;
   // Waits without limit until a handle is ready; ready gets the indexes of
   // the ready handles in ascending order.
   virtual void Poll(const std::vector<PollHandle>& handles, std::vector<int32_t>& ready) = 0;
};

class ThreadControlPosix : public virtual ThreadControl, public ObjectImpl {
public:
   void Init(Service::Config::View* config) override;
   void OnPoolShutdown() override;
   bool IsIdleCheckDisabled() override { return false; }
   void StartThread(const Functor<void>& function, int64_t stackSizeKb,
                    Ref<Thread>& thread) override;
   void OnThreadEnlisted() override {}
   void OnThreadDelisted() override {}
   void SetThreadName(const std::string& name) override;
   int32_t GetMaxPollables() override { return 8192; }
   void CreateWakeupPair(int32_t& readEnd, int32_t& writeEnd) override;
   void Wakeup(int32_t writeEnd) override;
   void DrainWakeup(int32_t readEnd) override;
   void Poll(const std::vector<PollHandle>& handles, std::vector<int32_t>& ready) override;
};

void CreateThreadControl(Ref<ThreadControl>& out);

}  // namespace Fundix::System
