// The object a blocking call waits on while its asynchronous form runs: the
// operation's completion functor holds a reference to the waiter and calls
// Complete on the completing thread; the caller waits in WaitCompleted and
// gets the operation's failure thrown. A waiter serves one operation.
#pragma once

#include <cstdint>
#include <memory>

#include "fundix/main/exception.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/system/timedWait.h"

namespace Fundix::System {

class CompletionWaiter : public WaitableObjectImpl {
public:
   // Marks the operation done; a failure is kept as a copy.
   void Complete(const Exception* failure) {
      Locker lock(this);
      CompleteLocked(failure);
   }

   // Blocks until done, then throws the kept failure, if any.
   void WaitCompleted() {
      Locker lock(this);
      while (!done) {
         Wait();
      }
      ThrowStored();
   }

   // The same within timeoutUs microseconds (negative: no limit); when the
   // time runs out first the waiter completes itself with TimeoutException.
   void WaitCompleted(int64_t timeoutUs) {
      Locker lock(this);
      int64_t remaining = timeoutUs;
      while (!done) {
         if (remaining < 0) {
            Wait();
            continue;
         }
         // A completion that came in during the last wait wins over the
         // time-out.
         if (TimedWaitStep(this, remaining) && !done) {
            TimeoutException expired;
            CompleteLocked(&expired);
            break;
         }
      }
      ThrowStored();
   }

protected:
   void CompleteLocked(const Exception* failure) {
      FUNDIX_ASSERT(IsLocked());
      if (failure != nullptr) {
         storedException.reset(failure->Clone());
      }
      done = true;
      Signal();
   }

   void ThrowStored() {
      if (storedException) {
         storedException->Throw();
      }
   }

   bool done = false;
   std::shared_ptr<Exception> storedException;
};

}  // namespace Fundix::System
