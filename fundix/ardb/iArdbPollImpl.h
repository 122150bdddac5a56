// The Ardb poll record over the process thread pool: a readiness
// registration of the library becomes a read pollable of the pool, and the
// library's function runs on a pool thread once the descriptor is readable.
// The timer and main-loop members stay empty, so the library uses its own
// fall-backs for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "fundix/main/object.h"
#include "fundix/system/mutex.h"
#include "fundix/system/threadPool.h"
#include "lib/ardb/ardbPoll.h"

namespace Fundix::Ardb {

class IArdbPollImpl : public IArdbPoll {
public:
   // One registration: what the library asked for and the pool's item.
   class CallbackImpl : public ObjectImpl {
   public:
      CallbackImpl(int32_t flags, ArdbPollFn function, void* clientData)
         : flags(flags), function(function), clientData(clientData) {}

      void Run() { function(clientData); }

      const int32_t flags;
      const ArdbPollFn function;
      void* const clientData;
      Ref<System::ScheduledItem> item;
   };

   // A new adapter with no references; the creator calls AddRef.
   static IArdbPollImpl* Create();

   // The number of registrations held.
   size_t GetRegistrationCount();

private:
   IArdbPollImpl();
   ~IArdbPollImpl();

   static void DoAddRef(IArdbPoll* poll);
   static void DoRelease(IArdbPoll* poll);
   static int32_t DoRegister(IArdbPoll* poll, int32_t flags, ArdbPollFn function,
                             void* clientData, int fd);
   static void DoUnregister(IArdbPoll* poll, int32_t flags, ArdbPollFn function,
                            void* clientData);

   Ref<System::Mutex> _mutex;
   std::atomic<int32_t> _refCount{0};
   std::deque<Ref<CallbackImpl>> _callbacks;
};

// The same as IArdbPollImpl::Create.
IArdbPoll* CreateIArdbPoll();

}  // namespace Fundix::Ardb
