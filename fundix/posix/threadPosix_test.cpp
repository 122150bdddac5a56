#include "fundix/posix/threadPosix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fundix/system/clock.h"
#include "fundix/system/systemException.h"
#include "fundix/system/threadId.h"
#include "fundix/system/tls.h"
#include "testing/deathTest.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::Literal;

constexpr unsigned kStackKb = 1024;

class Flag : public ObjectImpl {
public:
   explicit Flag(std::atomic<int>& released) : _released(released) {}
   ~Flag() override { ++_released; }

private:
   std::atomic<int>& _released;
};

// Waits until value reaches n (a value that never comes is a hang the test
// runner's time-out reports).
void AwaitAtLeast(const std::atomic<int>& value, int n) {
   while (value.load() < n) {
      usleep(200);
   }
}

TEST(ThreadTest, CurrentThreadIsOneObjectPerThread) {
   Thread* mine = CurrentThread();
   EXPECT_EQ(mine, CurrentThread());
   Thread* other = nullptr;
   Thread* otherAgain = nullptr;
   std::thread([&] {
      other = CurrentThread();  // a thread the runtime did not start
      otherAgain = CurrentThread();
   }).join();
   EXPECT_NE(mine, other);
   EXPECT_EQ(other, otherAgain);
}

TEST(ThreadTest, StartThreadRunsTheFunctionOnItsOwnThreadObject) {
   static TlsRef<Flag> slot;
   std::atomic<int> released{0};
   std::atomic<int> ran{0};
   std::atomic<Thread*> seen{nullptr};
   std::atomic<pthread_t> creator{GetCurrentThreadId()};
   std::atomic<bool> otherThread{false};
   Ref<Thread> thread;
   StartThread(Functor<void>([&] {
                  seen = CurrentThread();
                  otherThread = GetCurrentThreadId() != creator.load();
                  slot.Set(new Flag(released));
                  ++ran;
               }),
               kStackKb, thread);
   ASSERT_FALSE(thread.IsNull());
   AwaitAtLeast(ran, 1);
   AwaitAtLeast(released, 1);  // the thread's table went with the thread
   EXPECT_EQ(thread.Get(), seen.load());
   EXPECT_TRUE(otherThread);
   // The key's reference is gone once the thread has ended; ours remains.
   while (thread->GetRefCount() != 1) usleep(200);
}

TEST(ThreadTest, StartThreadWithZeroStackThrowsAndLeavesTheReference) {
   Ref<Thread> thread = CurrentThread();
   std::atomic<int> ran{0};
   try {
      StartThread(Functor<void>([&] { ++ran; }), 0, thread);
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(EINVAL, e.GetErrorCode());
   }
   EXPECT_EQ(CurrentThread(), thread.Get());
   usleep(20000);
   EXPECT_EQ(0, ran.load());
}

TEST(ThreadTest, SleepLastsItsTimeEvenWhenASignalArrives) {
   CurrentThread()->Sleep(0);

   struct sigaction action = {}, old = {};
   action.sa_handler = [](int) {};
   sigemptyset(&action.sa_mask);
   action.sa_flags = 0;  // no restart: nanosleep sees EINTR
   ASSERT_EQ(0, sigaction(SIGUSR1, &action, &old));
   std::atomic<int> started{0};
   int64_t elapsed = 0;
   std::thread sleeper([&] {
      ++started;
      int64_t begin = GetMonotonicTimeMicros();
      CurrentThread()->Sleep(150000);
      elapsed = GetMonotonicTimeMicros() - begin;
   });
   AwaitAtLeast(started, 1);
   usleep(30000);
   pthread_kill(sleeper.native_handle(), SIGUSR1);
   sleeper.join();
   sigaction(SIGUSR1, &old, nullptr);
   EXPECT_GE(elapsed, 150000);
}

TEST(ThreadTest, WaitReadableTimesOutInWholeMillisecondsAndWakesOnData) {
   int fds[2];
   ASSERT_EQ(0, pipe(fds));
   Thread* thread = CurrentThread();
   struct Case {
      int64_t micros;
      int64_t atLeast;  // the time-out cut to whole milliseconds
   } cases[] = {{999, 0}, {1500, 1000}, {0, 0}, {2999, 2000}};
   for (const Case& c : cases) {
      int64_t start = GetMonotonicTimeMicros();
      EXPECT_FALSE(thread->WaitReadable(fds[0], c.micros));
      EXPECT_GE(GetMonotonicTimeMicros() - start, c.atLeast) << c.micros;
   }

   // The clock starts before the writer does: a main thread descheduled
   // between the two would otherwise see less than the writer slept.
   int64_t start = GetMonotonicTimeMicros();
   std::thread writer([&] {
      usleep(30000);
      ASSERT_EQ(1, write(fds[1], "x", 1));
   });
   EXPECT_TRUE(thread->WaitReadable(fds[0]));
   EXPECT_GE(GetMonotonicTimeMicros() - start, 25000);
   writer.join();
   EXPECT_TRUE(thread->WaitReadable(fds[0], 0));
   close(fds[0]);
   close(fds[1]);
}

TEST(ThreadDeathTest, MisuseIsFatal) {
   EXPECT_DEATH(CurrentThread()->Sleep(-1), Literal("Assert Failed: \"microseconds >= 0\""));
   EXPECT_DEATH(
      {
         Ref<Thread> thread;
         StartThread(Functor<void>(), kStackKb, thread);
         sleep(10);
      },
      Literal("Assert Failed: \"!IsNull()\""));
}

}  // namespace
}  // namespace Fundix::System
