// The POSIX thread pool: limits and settings, the label rule, queueing,
// timers, descriptor registration and cancel, enlisting and shutdown.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fundix/posix/posixPoolTesting.h"
#include "fundix/system/thread.h"
#include "testing/deathTest.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::Gate;
using TrevaloTesting::PosixPoolScope;
using TrevaloTesting::Settings;
using TrevaloTesting::SocketPair;
using TrevaloTesting::ThreadsNamed;
using TrevaloTesting::WaitFor;

// Runs body on a worker of pool and waits for it; what it throws fails the
// test.
void OnWorker(ThreadPool* pool, const std::function<void()>& body) {
   std::atomic<bool> done{false};
   pool->QueueWork(Functor<void>([&] {
      // Nothing catches what the body throws, so the flag below stays false and the wait fails;
      // without catchWorkItemExceptions the exception ends the whole process instead.
      body();
      done = true;
   }));
   ASSERT_TRUE(WaitFor([&] { return done.load(); }));
}

// Returns once a task item waits at the gate on a worker.
void HoldWorker(ThreadPool* pool, Gate& gate) {
   // The flag is shared because the pool's copy of the functor outlives this call: the item is
   // still held at the gate when HoldWorker returns.
   auto holding = std::make_shared<std::atomic<bool>>(false);
   pool->QueueWork(Functor<void>([holding, &gate] {
      *holding = true;
      // While the item is held here it counts as a running task. With TaskMax 1 that keeps every
      // other task item in the queue until the caller opens the gate, which must live until the
      // item has passed it.
      gate.Pass();
   }));
   ASSERT_TRUE(WaitFor([&] { return holding->load(); }));
}

TEST(ThreadPoolPosixTest, DefaultsAndCorrectedLimits) {
   // The expected maxima include the corrections: 4 + 1 = 5 tasks in the second case, 3 + 2 = 5
   // I/O items in the third. Without an IoMax setting the expected ioMax is twice the corrected
   // taskMax plus one, 21 for 10 and 11 for 5. keepAlive is the sum of the two minima (2 + 5 = 7)
   // and maxThreads the sum of the two maxima (5 + 11 = 16).
   struct Case {
      Settings settings;
      ThreadPool::ThreadInfo info;
      int32_t keepAlive;
      int32_t maxThreads;
   } cases[] = {
      {{}, {2, 10, 2, 21}, 4, 31},
      {{{"TaskMax", "4"}, {"TaskMaxCorrection", "1"}}, {2, 5, 2, 11}, 4, 16},
      {{{"IoMax", "3"}, {"IoMaxCorrection", "2"}, {"IoMin", "5"}}, {2, 10, 5, 5}, 7, 15},
   };
   for (const Case& c : cases) {
      PosixPoolScope pool(c.settings);
      ThreadPool::ThreadInfo info;
      pool->GetConfig(info);
      EXPECT_EQ(c.info.taskMin, info.taskMin);
      EXPECT_EQ(c.info.taskMax, info.taskMax);
      EXPECT_EQ(c.info.ioMin, info.ioMin);
      EXPECT_EQ(c.info.ioMax, info.ioMax);
      EXPECT_EQ(c.keepAlive, pool->GetKeepAliveThreads());
      EXPECT_EQ(c.maxThreads, pool->GetMaxThreads());
      EXPECT_EQ(256, pool->GetStackSizeKb());
   }
}

TEST(ThreadPoolPosixTest, MinimaAboveMaximaAreRefused) {
   // The first setting breaks the default TaskMax of 10; the second breaks a configured IoMax. An
   // IoMin of 5 with an IoMax of 3 passes in the test above because a correction of 2 lifts the
   // maximum to 5 there.
   for (Settings settings : {Settings{{"TaskMin", "11"}}, Settings{{"IoMin", "5"}, {"IoMax", "3"}}}) {
      TrevaloTesting::TestConfig config(settings);
      EXPECT_THROW(Ref<ThreadPoolPosix>(new ThreadPoolPosix(config.view.Get())),
                   InvalidArgumentException);
   }
}

TEST(ThreadPoolPosixTest, ThreadsAreNamedWithThePrefix) {
   {
      PosixPoolScope pool;
      EXPECT_TRUE(WaitFor([] { return ThreadsNamed("worker") >= 1 && ThreadsNamed("poll") >= 1; }));
   }
   // The worker and poller loops append "worker" and "poll" directly to the stored prefix, so the
   // dash in "abc-worker" has to be part of that prefix by the time the threads start.
   PosixPoolScope pool({{"threadNamePrefix", "abc"}});
   EXPECT_TRUE(WaitFor([] { return ThreadsNamed("abc-worker") >= 1 && ThreadsNamed("abc-poll") == 1; }));
   Ref<Thread> thread;
   std::atomic<bool> done{false};
   pool->CreateDedicatedThread(Functor<void>([&] {
                                  // GetCurrentPool throws on a thread that belongs to no pool, so
                                  // an answer here shows that a dedicated thread is enlisted
                                  // before its functor runs.
                                  EXPECT_EQ(ThreadPoolPosix::GetCurrentPool(), pool.Get());
                                  done = true;
                               }),
                               "x", thread);
   EXPECT_TRUE(WaitFor([&] { return done.load(); }));
}

TEST(ThreadPoolPosixTest, StackSizesAreClampedWithAWarning) {
   // Zero selects the default of 256, while -1 is an ordinary value below the minimum and is
   // raised to 32. Both bounds are inclusive: 32 and 2048 pass without a warning. The warnings are
   // searched for verbatim, so these texts must change together with the pool's.
   struct Case {
      const char* configured;
      int64_t size;
      const char* warning;
   } cases[] = {
      {"0", 256, nullptr},
      {"5000", 2048, "Stack size value 5000 bigger than maxStackSize 2048, Set to max"},
      {"16", 32, "Stack size value 16 smallerr than minStackSize 32, Set to min"},
      {"-1", 32, "Stack size value -1 smallerr than minStackSize 32, Set to min"},
      {"2048", 2048, nullptr},
      {"32", 32, nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.configured);
      // The capture has to exist before the pool, because the size is corrected and the warning
      // logged while the pool is constructed.
      TrevaloTesting::LogCapture capture("warning");
      TrevaloTesting::TestConfig config({{"ThreadStackSizeKb", c.configured}});
      Ref<ThreadPoolPosix> pool(new ThreadPoolPosix(config.view.Get()));
      EXPECT_EQ(c.size, pool->GetStackSizeKb());
      std::string records = capture.Records();
      if (c.warning != nullptr) {
         EXPECT_NE(std::string::npos, records.find(c.warning)) << records;
      } else {
         EXPECT_EQ(std::string::npos, records.find("Stack size")) << records;
      }
   }
}

TEST(ThreadPoolPosixTest, MaxFdsPerThreadSetsTheDescriptorLimit) {
   struct rlimit before;
   ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
   for (const char* ignored : {"0", "-1"}) {
      PosixPoolScope pool({{"MaxFdsPerThread", ignored}});
      struct rlimit now;
      ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &now));
      EXPECT_EQ(before.rlim_cur, now.rlim_cur);
   }
   // A soft limit cannot be set above the hard limit, so on such a machine the 4096 asked for
   // below is out of reach.
   if (before.rlim_max < 4096) {
      GTEST_SKIP() << "the hard limit is below 4096";
   }
   PosixPoolScope pool({{"MaxFdsPerThread", "4096"}});
   EXPECT_EQ(4096, pool->GetMaxFdsPerThread());
   struct rlimit now;
   ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &now));
   EXPECT_EQ(4096u, now.rlim_cur);
}

TEST(ThreadPoolPosixTest, SetConfigRefusesSmallerMaximaAndAddsTheCorrection) {
   PosixPoolScope pool({{"TaskMaxCorrection", "1"}});
   // Both checks use the values as passed, before the correction. The first message names the
   // configured 10, not the 11 that GetConfig reports; in the second, 11 plus the correction would
   // be 12 and TaskMin 12 would no longer exceed it.
   struct Case {
      ThreadPool::ThreadInfo info;
      const char* message;
   } refused[] = {
      {{2, 8, 2, 23}, "Invalid argument : Reducing TaskMax from 10 to 8 is not supported."},
      {{12, 11, 2, 23}, "Invalid argument : TaskMin 12 is greater than TaskMax 11"},
   };
   for (const Case& c : refused) {
      try {
         pool->SetConfig(c.info);
         ADD_FAILURE() << c.message;
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(c.message, e.what());
      }
   }
   ThreadPool::ThreadInfo info;
   pool->GetConfig(info);
   // A refused call changes nothing: had the second one been applied, this would be 11 + 1 = 12.
   EXPECT_EQ(11, info.taskMax);
   // Passing 10 again is not a reduction, and the correction is added to the passed value, not to
   // the current 11, so repeated calls do not let the maximum creep up.
   pool->SetConfig({2, 10, 2, 23});
   pool->GetConfig(info);
   EXPECT_EQ(11, info.taskMax);
   EXPECT_EQ(23, info.ioMax);
}

// Three items of labels 1, 1, 0 wait while the task label is full: the I/O
// item runs first, and the two task items keep their order.
TEST(ThreadPoolPosixTest, AFullLabelIsPassedOverAndItsItemsKeepTheirOrder) {
   // TaskMin has to come down together with TaskMax, because its default of 2 would exceed a
   // maximum of 1 and the constructor would refuse the pair.
   PosixPoolScope pool({{"TaskMin", "1"}, {"TaskMax", "1"}});
   Gate gate;
   HoldWorker(pool.Get(), gate);
   std::mutex mutex;
   std::vector<std::string> order;
   auto note = [&](const char* what) {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(what);
   };
   pool->QueueWork(Functor<void>([&] { note("task 1"); }));
   pool->QueueWork(Functor<void>([&] { note("task 2"); }));
   // A scan starts at task 1, which is refused; task 2 is then skipped without asking again
   // because its label is marked refused; the I/O item behind them is admitted.
   pool->QueueIoCompletion(nullptr, 0, ThreadPool::IoCompletionFunctor([&](Exception*, int) { note("io"); }));
   // The gate stays shut until the I/O item has been noted. Opened earlier, it would let task 1
   // compete with that item and the order would depend on timing.
   ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return order.size() == 1;
   }));
   // This is a lower bound, because the number of scans that meet the waiting tasks depends on how
   // the workers are woken.
   EXPECT_GE(pool->GetWorkRefusals(), 1);
   gate.Open();
   ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return order.size() == 3;
   }));
   EXPECT_EQ((std::vector<std::string>{"io", "task 1", "task 2"}), order);
}

TEST(ThreadPoolPosixTest, TheUsageTraceIsWrittenNearTheLimits) {
   TrevaloTesting::LogCapture capture("verbose");
   {
      // Far below every limit: nothing.
      PosixPoolScope pool;
      OnWorker(pool.Get(), [] {});
   }
   // The same capture also records the second pool, so the absence of a trace has to be checked
   // before that pool exists.
   EXPECT_EQ(std::string::npos, capture.Records().find("usage : ")) << capture.Records();
   {
      // A label at its maximum.
      PosixPoolScope pool({{"TaskMin", "1"}, {"TaskMax", "1"}});
      // A worker writes the trace after taking the item and before running it, so the line is in
      // the log by the time OnWorker returns. The max=4 expected in it is TaskMax 1 plus an ioMax
      // of 2 * 1 + 1 = 3.
      OnWorker(pool.Get(), [] {});
   }
   EXPECT_NE(std::string::npos, capture.Records().find("usage : total=1 max=4 workrun=1 iorun=0"))
      << capture.Records();
}

TEST(ThreadPoolPosixTest, EveryItemFromManyThreadsRunsExactlyOnce) {
   PosixPoolScope pool;
   constexpr int kThreads = 16;
#if defined(__SANITIZE_THREAD__)
   // Every item costs many times more under ThreadSanitizer: fewer items
   // still race sixteen producers against the workers.
   constexpr int kPerThread = 1000;
#else
   constexpr int kPerThread = 6250;
#endif
   std::vector<std::atomic<int>> runs(kThreads * kPerThread);
   std::atomic<int> total{0};
   std::vector<std::thread> producers;
   for (int t = 0; t < kThreads; t++) {
      producers.emplace_back([&, t] {
         for (int i = 0; i < kPerThread; i++) {
            // Gives every item its own slot: item 5 of thread 3 is 3 * 6250 + 5 = 18755 with the
            // larger count. The functor copies the index, since the loop variable has moved on by
            // the time the item runs.
            int index = t * kPerThread + i;
            pool->QueueWork(Functor<void>([&runs, &total, index] {
               runs[index]++;
               total++;
            }));
         }
      });
   }
   for (std::thread& each : producers) each.join();
   // The total alone could hide one item that ran twice and another that was lost; the counters
   // per item below tell them apart. An item raises its own counter first, so all of them are in
   // once the total is reached.
   ASSERT_TRUE(WaitFor([&] { return total.load() == kThreads * kPerThread; }));
   for (std::atomic<int>& each : runs) {
      ASSERT_EQ(1, each.load());
   }
}

TEST(ThreadPoolPosixTest, TimersFireInDueOrderAndCanBeCanceledBeforeFiring) {
   // With one task at a time the items run in the order in which they were queued; two workers
   // could note neighbouring timers in swapped order.
   PosixPoolScope pool({{"TaskMin", "1"}, {"TaskMax", "1"}});
   std::mutex mutex;
   std::vector<int> order;
   std::vector<Ref<ScheduledItem>> items(3);
   // The timers are filed out of due order, and each handle goes to the slot of its delay: 30 to
   // index 2, 10 to index 0, 20 to index 1. ScheduleWork takes microseconds, hence the factor of
   // 1000.
   for (int delayMs : {30, 10, 20}) {
      pool->ScheduleWork(ThreadPool::ScheduledFunctor([&, delayMs](ScheduledItem*) {
                            std::lock_guard<std::mutex> lock(mutex);
                            order.push_back(delayMs);
                         }),
                         delayMs * 1000, items[delayMs / 10 - 1]);
   }
   std::atomic<bool> late{false};
   Ref<ScheduledItem> never;
   // The delay is one hour in microseconds, so this timer is still waiting in its container when
   // it is canceled.
   pool->ScheduleWork(ThreadPool::ScheduledFunctor([&](ScheduledItem*) { late = true; }),
                      3600000000LL, never);
   EXPECT_TRUE(never->Cancel());
   ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return order.size() == 3;
   }));
   EXPECT_EQ((std::vector<int>{10, 20, 30}), order);
   EXPECT_FALSE(items[0]->Cancel());  // fired
   EXPECT_FALSE(late.load());

   Ref<ScheduledItem> refused;
   // The delay is checked before a timer is created or the handle assigned, which is why the
   // handle is still null afterwards.
   EXPECT_THROW(pool->ScheduleWork(ThreadPool::ScheduledFunctor([](ScheduledItem*) {}), -1, refused),
                InvalidArgumentException);
   EXPECT_TRUE(refused.IsNull());
   // Delay 0 runs on a worker, with the item as its argument.
   std::atomic<ScheduledItem*> given{nullptr};
   Ref<ScheduledItem> now;
   pool->ScheduleWork(ThreadPool::ScheduledFunctor([&](ScheduledItem* item) {
                         EXPECT_EQ(ThreadPoolPosix::GetCurrentPool(), pool.Get());
                         given = item;
                      }),
                      0, now);
   ASSERT_TRUE(WaitFor([&] { return given.load() != nullptr; }));
   // The timed worker holds the same TimerItem that ScheduleWork hands out, so the functor's
   // argument and the caller's handle are one object.
   EXPECT_EQ(now.Get(), given.load());
}

// A cancel that races the descriptor's readiness: each read completes
// exactly once, with its data or canceled.
TEST(ThreadPoolPosixTest, ACancelRacingReadinessCompletesEachReadOnce) {
   PosixPoolScope pool;
   constexpr int kRounds = 200;
   std::vector<std::atomic<int>> completions(kRounds);
   std::atomic<int> done{0};
   std::atomic<int> canceled{0};
   // Pairs and buffers live outside the worker's body, because completions may run after it has
   // returned. The buffers are sized once and the pairs held by pointer, so growing the list moves
   // neither a buffer nor a pair that is in use.
   std::vector<std::unique_ptr<SocketPair>> pairs;
   std::vector<char> buffers(kRounds);
   // The loop runs on a worker because GetCurrentPool, used for the registration, throws on a
   // thread outside the pool.
   OnWorker(pool.Get(), [&] {
      for (int i = 0; i < kRounds; i++) {
         pairs.push_back(std::make_unique<SocketPair>());
         Ref<ScheduledItem> handle;
         ThreadPoolPosix::GetCurrentPool()->AddHandleReader(
            pairs.back()->fds[0],
            HandleIoCompletion([&, i](int32_t, void*, int32_t, Exception* e) {
               if (e != nullptr) {
                  EXPECT_NE(nullptr, dynamic_cast<CanceledException*>(e));
                  canceled++;
               }
               completions[i]++;
               done++;
            }),
            &buffers[i], 1, handle);
         std::thread sender([&] { pairs.back()->Send(1); });
         // True is expected whichever side wins the race, so this answer does not say whether the
         // read was canceled; the completion's exception does.
         EXPECT_TRUE(handle->Cancel());
         // The sender looks up the last pair through the list, so it has to finish before the next
         // round appends another one.
         sender.join();
      }
   });
   ASSERT_TRUE(WaitFor([&] { return done.load() == kRounds; }));
   for (std::atomic<int>& each : completions) {
      EXPECT_EQ(1, each.load());
   }
}

// poll(2) refuses more entries than the descriptor limit (EINVAL), pass
// after pass: a read canceled meanwhile still completes, once, canceled.
TEST(ThreadPoolPosixTest, AReadCanceledWhilePollFailsStillCompletesOnce) {
   PosixPoolScope pool;
   SocketPair pair;
   std::atomic<int> calls{0};
   std::atomic<bool> canceled{false};
   char byte;
   Ref<ScheduledItem> handle;
   pool->AddHandleReader(pair.fds[0],
                         HandleIoCompletion([&](int32_t, void*, int32_t, Exception* e) {
                            canceled = dynamic_cast<CanceledException*>(e) != nullptr;
                            calls++;
                         }),
                         &byte, 1, handle);
   // Descriptor numbers that are never open fill the container.
   std::vector<Ref<ScheduledItem>> fillers(64);
   // The fillers and the reader make 65 registrations on distinct descriptors, more than the limit
   // of 32 set below.
   for (int i = 0; i < 64; i++) {
      pool->AddReadPollable(Functor<void>([] {}), 1000000 + i, fillers[i]);
   }
   struct rlimit saved;
   ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
   struct rlimit low = saved;
   // The hard limit is left alone, so that the soft limit can be raised again without privileges.
   // Descriptors that are already open, such as the socket pair, stay usable under the lower
   // limit.
   low.rlim_cur = 32;
   ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
   // The poller loop queues its ready list even after a pass that threw, and this is how the
   // canceled read gets to its completion.
   EXPECT_TRUE(handle->Cancel());
   EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
   ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
   EXPECT_TRUE(canceled.load());
   for (Ref<ScheduledItem>& each : fillers) {
      EXPECT_TRUE(each->Cancel());
   }
   // Checked again after the fillers are gone, to catch a second completion that came after the
   // first.
   EXPECT_EQ(1, calls.load());
}

TEST(ThreadPoolPosixTest, PollablesRunOnceAndACanceledOneNever) {
   PosixPoolScope pool;
   SocketPair pair;
   std::atomic<int> calls{0};
   Ref<ScheduledItem> first, second, write;
   // The three callbacks add 1, 10 and 100, so the sum tells which ones ran: 101 is the first read
   // and the write, while the canceled read would have added 10.
   pool->AddReadPollable(Functor<void>([&] { calls++; }), pair.fds[0], first);
   pool->AddReadPollable2(Functor<void>([&] { calls += 10; }), pair.fds[1], second);
   EXPECT_TRUE(second->Cancel());
   // An idle socket can be written at once, so this wait needs no data from the peer. It uses the
   // descriptor of the canceled read, but waits for a different event.
   pool->AddWritePollable(Functor<void>([&] { calls += 100; }), pair.fds[1], write);
   pair.Send(1);
   ASSERT_TRUE(WaitFor([&] { return calls.load() == 101; }));
}

// Ten items wait behind a held one when the pool shuts down: the workers
// leave after at most one more item each, and the rest never run.
TEST(ThreadPoolPosixTest, ShutdownLeavesQueuedItemsUnrun) {
   auto token = std::make_shared<int>(0);
   std::atomic<int> ran{0};
   {
      PosixPoolScope pool({{"TaskMin", "1"}, {"TaskMax", "1"}});
      Gate gate;
      HoldWorker(pool.Get(), gate);
      for (int i = 0; i < 10; i++) {
         // Every queued functor holds a copy of the token, so its use count shows how many
         // functors are still alive.
         pool->QueueWork(Functor<void>([&ran, token] { ran++; }));
      }
      // Shutdown comes before the gate opens, so the held worker finds the flag set when it
      // returns to the top of its loop and leaves without another item.
      pool->Shutdown();
      EXPECT_TRUE(pool->IsShuttingDown());
      gate.Open();
   }
   // Zero cannot be demanded: a worker woken from its wait scans the queue once before it looks at
   // the flag again. With at most 1 + 3 = 4 threads, that leaves most of the ten items unrun.
   EXPECT_LT(ran.load(), 10);
   // What never ran was let go.
   EXPECT_EQ(1, token.use_count());
}

TEST(ThreadPoolPosixTest, ALentThreadComesBackTrueWhenRetiredAndFalseAfterShutdown) {
   {
      // Both minima of 0 make the number of kept threads 0, so a worker that has idled for one
      // second may retire even if it is the last. The pool is not shutting down then, and
      // RunWorker answers true.
      PosixPoolScope pool({{"TaskMin", "0"},
                           {"IoMin", "0"},
                           {"exitIdleThreads", "true"},
                           {"ThreadCheckTimeSecs", "1"}});
      std::atomic<int> answer{-1};
      std::thread lent([&] { answer = pool->RunWorker() ? 1 : 0; });
      lent.join();
      EXPECT_EQ(1, answer.load());
   }
   PosixPoolScope pool;
   std::atomic<int> answer{-1};
   std::thread lent([&] { answer = pool->RunWorker() ? 1 : 0; });
   // RunWorker takes the lent thread through the same loop as the pool's own threads, so it
   // carries the worker name and is counted here.
   ASSERT_TRUE(WaitFor([&] { return ThreadsNamed("worker") >= 2; }));
   pool->Shutdown();
   lent.join();
   EXPECT_EQ(0, answer.load());
}

TEST(ThreadPoolPosixTest, ARegistrationAfterShutdownNeverCompletes) {
   SocketPair pair;
   // The byte is sent first, so that the descriptor is already readable and a running pool would
   // complete the read.
   pair.Send(1);
   std::atomic<int> calls{0};
   Ref<ScheduledItem> handle;
   {
      PosixPoolScope pool;
      pool->Shutdown();
      char byte;
      pool->AddHandleReader(pair.fds[0],
                            HandleIoCompletion([&](int32_t, void*, int32_t, Exception*) { calls++; }),
                            &byte, 1, handle);
      // After shutdown the registration is not filed; the handle is a stand-alone item whose
      // Cancel answers true. The caller must not wait for a completion in that case.
      EXPECT_TRUE(handle->Cancel());
   }
   EXPECT_EQ(0, calls.load());
}

TEST(ThreadPoolPosixTest, EnlistingNestsAndTheCurrentPoolIsKnownOnPoolThreads) {
   EXPECT_THROW(ThreadPoolPosix::GetCurrentPool(), WrongThreadException);
   PosixPoolScope pool;
   pool->EnlistThread();
   pool->EnlistThread();
   // Two enlistments need two delistings: after the first one the thread still belongs to the
   // pool, after the second GetCurrentPool throws again.
   pool->DelistThread();
   EXPECT_EQ(pool.Get(), ThreadPoolPosix::GetCurrentPool());
   pool->DelistThread();
   EXPECT_THROW(ThreadPoolPosix::GetCurrentPool(), WrongThreadException);
   OnWorker(pool.Get(), [&] { EXPECT_EQ(pool.Get(), ThreadPoolPosix::GetCurrentPool()); });
}

TEST(ThreadPoolPosixTest, CaughtItemFailuresAreLoggedAndTheWorkerGoesOn) {
   TrevaloTesting::LogCapture capture("panic");
   // One task at a time: the next item runs after the failing one.
   PosixPoolScope pool({{"catchWorkItemExceptions", "true"}, {"TaskMin", "1"}, {"TaskMax", "1"}});
   pool->QueueWork(Functor<void>([] { throw InvalidStateException(); }));
   // With TaskMax 1 this item is admitted only after the failed one has given back its running
   // count. The failure is logged before that, so the record is there once this returns.
   OnWorker(pool.Get(), [] {});
   EXPECT_NE(std::string::npos, capture.Records().find("Worker: Unhandled exception:"));
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, before other tests have
// started threads in this process.
TEST(ThreadPoolPosixDeathTest, AnUncaughtItemFailureEndsTheProcess) {
   // The statement runs in a child process. Its wait is never satisfied and merely keeps the child
   // alive until the worker's failure ends it.
   EXPECT_DEATH(
      {
         PosixPoolScope pool;
         pool->QueueWork(Functor<void>([] { throw InvalidStateException(); }));
         WaitFor([] { return false; });
      },
      TrevaloTesting::Literal("Worker: Unhandled exception: Invalid state"));
}

// The poller stuck in a write that blocks (a blocking descriptor with more
// to write than the peer takes): the workers have left, the poller has not,
// so the pool has not ended.
TEST(ThreadPoolPosixTest, WaitForShutdownAnswersTrueOnlyOnceThePollerHasEnded) {
   SocketPair pair;
   // Eight mebibytes are more than the socket buffers are expected to take, so the write blocks
   // until somebody reads. The block is declared before the pool and therefore outlives it, as the
   // pending write needs.
   std::vector<char> block(8 << 20);
   std::atomic<int> written{-1};
   PosixPoolScope pool;
   Ref<ScheduledItem> handle;
   pool->AddHandleWriter(pair.fds[0],
                         HandleIoCompletion([&](int32_t bytes, void*, int32_t, Exception*) {
                            written = bytes;
                         }),
                         block.data(), static_cast<int32_t>(block.size()), handle);
   // The write has begun once the peer sees data.
   char byte;
   ASSERT_EQ(1, read(pair.fds[1], &byte, 1));
   pool->Shutdown();
   // One deadline of two seconds covers both the workers and the poller. The workers leave in
   // time, but the poller count cannot drop while its thread is inside the write.
   EXPECT_FALSE(pool->WaitForShutdown(2000000));
   // Draining the peer lets the write finish, after which the poller sees the shutdown flag and
   // ends. The loop itself ends at the end of file that closing the other side brings.
   std::thread reader([&] {
      std::vector<char> sink(1 << 16);
      while (read(pair.fds[1], sink.data(), sink.size()) > 0) {
      }
   });
   EXPECT_TRUE(pool->WaitForShutdown(-1));
   // The descriptor is closed only after the poller has ended, because until then its write may
   // still be using it.
   pair.Close(0);
   reader.join();
}

}  // namespace
}  // namespace Fundix::System

namespace Fundix::System {
namespace {

// The start-up program on the POSIX family: the application's pool is a
// POSIX pool, the work item runs on it, and the program ends with 0.
TEST(ThreadPoolPosixStartupTest, TheApplicationRunsWorkOnThePosixPool) {
   TrevaloTesting::TempDir dir;
   std::string config = dir / "qord.cfg";
   std::ofstream(config) << "<ConfigRoot>\n"
                            "  <log>\n"
                            "    <directory>" << (dir / "logs") << "</directory>\n"
                            "    <name>trevalo</name>\n"
                            "    <outputToConsole>false</outputToConsole>\n"
                            "  </log>\n"
                            "  <fundix><threadPool><useAsio>false</useAsio></threadPool></fundix>\n"
                            "</ConfigRoot>\n";
   const char program[] = TREVALO_BINARY_DIR "/testing/appStartup";
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([&] {
      execl(program, program, config.c_str(), "1", "quick:0", static_cast<char*>(nullptr));
      // Reached only when execl fails; the status 127 then fails the check for exit code 0. _exit
      // leaves without running the exit handlers or flushing the streams inherited from the test
      // process.
      _exit(127);
   });
   EXPECT_TRUE(child.Exited(0)) << child.status << child.err;
   std::ifstream log(dir / "logs/trevalo-1.log");
   // The extra parentheses around the first argument keep this from being parsed as a function
   // declaration.
   std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
   // The pool's name must come after the work item's message, since an earlier mention proves
   // nothing about where the item ran. If the message is missing, the inner search gives npos, and
   // the outer one starting there finds nothing either.
   EXPECT_NE(std::string::npos, text.find("ThreadPoolPosix", text.find("appStartup: work item ran on")))
      << text;
}

}  // namespace
}  // namespace Fundix::System
