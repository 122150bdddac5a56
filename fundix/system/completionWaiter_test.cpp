#include "public/fundix/completionWaiter.h"

#include <gtest/gtest.h>

#include <thread>

#include "fundix/system/systemException.h"

namespace Fundix::System {
namespace {

TEST(CompletionWaiterTest, ResultBeforeTheWaitIsThereAtOnce) {
   Ref<CompletionWaiter> done(new CompletionWaiter());
   done->Complete(nullptr);
   done->WaitCompleted();
   done->WaitCompleted(0);

   Ref<CompletionWaiter> failed(new CompletionWaiter());
   SystemException refused(111, "Connection refused");
   failed->Complete(&refused);
   try {
      failed->WaitCompleted();
      ADD_FAILURE();
   } catch (const SystemException& e) {
      EXPECT_EQ(111, e.GetErrorCode());  // a copy of the operation's own class
   }
}

TEST(CompletionWaiterTest, CompletionFromAnotherThreadWakesTheWaiter) {
   Ref<CompletionWaiter> waiter(new CompletionWaiter());
   std::thread completer([waiter] {
      CanceledException canceled;
      waiter->Complete(&canceled);
   });
   EXPECT_THROW(waiter->WaitCompleted(-1), CanceledException);
   completer.join();
}

TEST(CompletionWaiterTest, TimedWaitThatExpiresIsATimeOutWhateverComesLater) {
   Ref<CompletionWaiter> waiter(new CompletionWaiter());
   try {
      waiter->WaitCompleted(0);
      ADD_FAILURE();
   } catch (const TimeoutException& e) {
      EXPECT_STREQ("Operation timed out", e.what());
   }
   waiter->Complete(nullptr);  // late: changes nothing for the caller
}

// A completion that arrives during the last timed wait is the result, not
// a time-out: the wait below sees its time run out with the operation done.
TEST(CompletionWaiterTest, CompletionDuringTheLastWaitWinsOverTheTimeOut) {
   class LateWaiter : public CompletionWaiter {
   public:
      bool TimedWait(int64_t microseconds) override {
         Unlock();
         std::thread([this] { Complete(nullptr); }).join();
         std::this_thread::sleep_for(std::chrono::microseconds(microseconds + 1000));
         Lock();
         return true;
      }
   };
   Ref<CompletionWaiter> waiter(new LateWaiter());
   waiter->WaitCompleted(1000);
}

}  // namespace
}  // namespace Fundix::System
