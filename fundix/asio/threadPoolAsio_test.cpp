#include "fundix/asio/threadPoolAsio.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fundix/asio/poolTesting.h"
#include "fundix/main/exception.h"
#include "fundix/system/systemFactory.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::Gate;
using TrevaloTesting::LogCapture;
using TrevaloTesting::PoolScope;
using TrevaloTesting::Settings;
using TrevaloTesting::WaitFor;

std::string ThreadName() {
   char name[17] = {};
   prctl(PR_GET_NAME, name, 0, 0, 0);
   return name;
}

// The numbers after "Queued: " of the usage warnings, in log order.
std::vector<int> QueuedWarnings(const std::string& records) {
   std::vector<int> out;
   std::regex warning("Thread pool usage : .*Queued: ([0-9]+)");
   for (std::sregex_iterator it(records.begin(), records.end(), warning), end; it != end; ++it) {
      out.push_back(std::stoi((*it)[1]));
   }
   return out;
}

void RaiseToAtLeast(std::atomic<int>& peak, int value) {
   int seen = peak.load();
   while (seen < value && !peak.compare_exchange_weak(seen, value)) {
   }
}

TEST(ThreadPoolAsioTest, DefaultsStartFourWorkersAndLogTheLimits) {
   LogCapture capture("info");
   PoolScope pool;
   EXPECT_EQ(4, pool.Stat("RunningThreads"));
   EXPECT_TRUE(WaitFor([&] { return pool.Stat("IdleThreads") == 4; }));
   ThreadPool::ThreadInfo info;
   pool->GetConfig(info);
   EXPECT_EQ(2, info.taskMin);
   EXPECT_EQ(10, info.taskMax);
   EXPECT_EQ(2, info.ioMin);
   EXPECT_EQ(200, info.ioMax);
   EXPECT_NE(std::string::npos,
             capture.Records().find("[info] Thread pool on asio: Min Io, Max Io, Min Task, Max "
                                    "Task, Max Concurency: 2, 200, 2, 10, 2147483647\n"));
   EXPECT_EQ("ThreadPool[idle:4, busy_io:0, busy_long:0]", pool->ToString());
}

TEST(ThreadPoolAsioTest, GroupLimitsAreCheckedAtConstruction) {
   struct Case {
      Settings settings;
      std::string error;  // empty: construction succeeds
      int32_t ioMax;
   } cases[] = {
       {{{"IoMin", "5"}, {"IoMax", "3"}}, "Invalid argument : 'IoMin' is greater than 'IoMax'", 0},
       {{{"IoMin", "5"}, {"IoMax", "3"}, {"IoMaxCorrection", "2"}}, "", 5},
       {{{"TaskMin", "4"}, {"TaskMax", "3"}},
        "Invalid argument : 'TaskMin' is greater than 'TaskMax'",
        0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.error);
      if (!c.error.empty()) {
         Ref<ThreadPool> pool;
         TrevaloTesting::TestConfig config(c.settings);
         try {
            GetSystemFactory()->CreateThreadPool(config.view.Get(), pool);
            ADD_FAILURE() << "no exception";
         } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(c.error, e.what());
         }
         EXPECT_TRUE(pool.IsNull());
         continue;
      }
      PoolScope pool(c.settings);
      ThreadPool::ThreadInfo info;
      pool->GetConfig(info);
      EXPECT_EQ(c.ioMax, info.ioMax);
   }
}

TEST(ThreadPoolAsioTest, SetConfigValidatesAndAddsTheCorrections) {
   struct Case {
      Settings settings;
      ThreadPool::ThreadInfo requested;
      std::string error;
      ThreadPool::ThreadInfo stored;
   } cases[] = {
       {{},
        {2, 9, 2, 200},
        "Invalid argument : Reducing TaskMax from 10 to 9 is not supported.",
        {2, 10, 2, 200}},
       {{}, {1, 10, 2, 200}, "", {1, 10, 2, 200}},
       {{},
        {2, 10, 2, 150},
        "Invalid argument : Reducing IoMax from 200 to 150 is not supported.",
        {2, 10, 2, 200}},
       {{{"TaskMaxCorrection", "2"}}, {2, 10, 2, 200}, "", {2, 12, 2, 200}},
       {{{"TaskMaxCorrection", "2"}, {"IoMaxCorrection", "1"}},
        {2, 20, 3, 300},
        "",
        {2, 22, 3, 301}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.error);
      LogCapture capture("verbose");
      PoolScope pool(c.settings);
      if (c.error.empty()) {
         pool->SetConfig(c.requested);
      } else {
         try {
            pool->SetConfig(c.requested);
            ADD_FAILURE() << "no exception";
         } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(c.error, e.what());
         }
      }
      ThreadPool::ThreadInfo info;
      pool->GetConfig(info);
      EXPECT_EQ(c.stored.taskMin, info.taskMin);
      EXPECT_EQ(c.stored.taskMax, info.taskMax);
      EXPECT_EQ(c.stored.ioMin, info.ioMin);
      EXPECT_EQ(c.stored.ioMax, info.ioMax);
      if (c.error.empty()) {
         EXPECT_NE(std::string::npos,
                   capture.Records().find(
                       "[verbose] [SetConfig] Thread info: IoMin: " + std::to_string(info.ioMin) +
                       ", IoMax: " + std::to_string(info.ioMax) +
                       ", TaskMin: " + std::to_string(info.taskMin) +
                       ", TaskMax: " + std::to_string(info.taskMax)));
      }
   }
}

// At most "TaskMax" (or "IoMax") items of a group run at once however many
// workers exist; the next one waits in the group's queue and runs when a
// slot frees.
TEST(ThreadPoolAsioTest, AGroupRunsAtMostItsMaximumAtOnce) {
   struct Case {
      bool io;
      int max;
   } cases[] = {{false, 1}, {false, 3}, {false, 10}, {true, 2}};
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.io ? "IoMax " : "TaskMax ") + std::to_string(c.max));
      PoolScope pool(
          {{c.io ? "IoMin" : "TaskMin", "1"}, {c.io ? "IoMax" : "TaskMax", std::to_string(c.max)}});
      Gate gate;
      std::atomic<int> running{0};
      std::atomic<int> peak{0};
      std::atomic<int> done{0};
      auto item = [&] {
         RaiseToAtLeast(peak, ++running);
         gate.Pass();
         running--;
         done++;
      };
      for (int i = 0; i <= c.max; i++) {
         if (c.io) {
            pool->QueueIoCompletion(nullptr, 0, [item](Exception*, int) { item(); });
         } else {
            pool->QueueWork(item);
         }
      }
      ASSERT_TRUE(WaitFor([&] { return running.load() == c.max; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(c.max, running.load());
      EXPECT_EQ(0, done.load());
      EXPECT_EQ(c.max, pool.Stat(c.io ? "IOThreads" : "WorkerThreads"));
      gate.Open();
      ASSERT_TRUE(WaitFor([&] { return done.load() == c.max + 1; }));
      EXPECT_EQ(c.max, peak.load());
   }
}

TEST(ThreadPoolAsioTest, QueueGrowthAndDrainWarnAtTheirThresholds) {
   LogCapture capture("warning");
   PoolScope pool({{"TaskMin", "1"}, {"TaskMax", "1"}, {"threadCountWarningThreshold", "1000"}});
   Gate gate;
   std::atomic<bool> blocking{false};
   std::atomic<int> done{0};
   pool->QueueWork([&] {
      blocking = true;
      gate.Pass();
   });
   ASSERT_TRUE(WaitFor([&] { return blocking.load(); }));
   for (int i = 0; i < 16; i++) {
      pool->QueueWork([&] { done++; });
   }
   ASSERT_TRUE(WaitFor([&] { return QueuedWarnings(capture.Records()).size() == 4; }));
   gate.Open();
   ASSERT_TRUE(WaitFor([&] { return done.load() == 16; }));
   ASSERT_TRUE(WaitFor([&] { return QueuedWarnings(capture.Records()).size() == 8; }));
   std::vector<int> warnings = QueuedWarnings(capture.Records());
   // Workers queueing at once may log their growth warnings out of order.
   std::sort(warnings.begin(), warnings.begin() + 4);
   EXPECT_EQ((std::vector<int>{2, 4, 8, 16, 15, 7, 3, 1}), warnings);
   EXPECT_NE(std::string::npos,
             capture.Records().find("[warning] Thread pool usage : Total:[Working: 1/201 "
                                    "(Running: "));
   // The blocked item works; a worker that is admitting a queued item holds
   // a slot for a moment before it queues the item, so it may count too.
   EXPECT_TRUE(std::regex_search(
       capture.Records(),
       std::regex(R"(Task:\[Working: [12]/1 \(Peak: 1\), Queued: 16 \(Peak: 16\)\])")))
       << capture.Records();
}

// The thread-count warning fires when the free slots of both groups equal
// the threshold exactly, not below it.
TEST(ThreadPoolAsioTest, ThreadCountWarningFiresAtTheExactThreshold) {
   struct Case {
      int threshold;
      int warnAtBusy;  // 0: never
   } cases[] = {{2, 2}, {0, 4}, {3, 1}, {5, 0}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.threshold);
      LogCapture capture("warning");
      PoolScope pool({{"TaskMin", "1"},
                      {"TaskMax", "4"},
                      {"IoMin", "0"},
                      {"IoMax", "0"},
                      {"threadCountWarningThreshold", std::to_string(c.threshold)}});
      Gate gate;
      std::atomic<int> running{0};
      for (int i = 1; i <= 4; i++) {
         pool->QueueWork([&] {
            running++;
            gate.Pass();
         });
         ASSERT_TRUE(WaitFor([&] { return running.load() == i; }));
      }
      gate.Open();
      std::string records = capture.Records();
      std::vector<int> warnings = QueuedWarnings(records);
      if (c.warnAtBusy == 0) {
         EXPECT_TRUE(warnings.empty());
      } else {
         EXPECT_EQ(std::vector<int>{0}, warnings);
         EXPECT_NE(std::string::npos,
                   records.find("Total:[Working: " + std::to_string(c.warnAtBusy) + "/4"));
      }
   }
}

// Records the stack size of every thread the pool starts.
class StackRecordingControl : public ThreadControlPosix {
public:
   void StartThread(const Functor<void>& function, int64_t stackSizeKb,
                    Ref<Thread>& thread) override {
      {
         std::lock_guard<std::mutex> lock(mutex);
         sizes.push_back(stackSizeKb);
      }
      ThreadControlPosix::StartThread(function, stackSizeKb, thread);
   }
   std::mutex mutex;
   std::vector<int64_t> sizes;
};

TEST(ThreadPoolAsioTest, StackSizeIsClampedWithAWarning) {
   struct Case {
      std::string configured;
      int64_t sizeKb;
      std::string warning;
   } cases[] = {
       {"0", 256, ""},
       {"16", 32, "Stack size value 16 smaller than minStackSize 32, Set to min"},
       {"4096", 2048, "Stack size value 4096 bigger than maxStackSize 2048, Set to max"},
       {"-5", 32, "Stack size value -5 smaller than minStackSize 32, Set to min"},
       {"512", 512, ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.configured);
      std::unique_ptr<LogCapture> capture = std::make_unique<LogCapture>("warning");
      Ref<StackRecordingControl> control(new StackRecordingControl());
      {
         PoolScope pool({{"ThreadStackSizeKb", c.configured}}, control.Get());
         std::atomic<bool> ran{false};
         pool->QueueWork([&] { ran = true; });
         ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
      }
      std::lock_guard<std::mutex> lock(control->mutex);
      EXPECT_EQ(std::vector<int64_t>(4, c.sizeKb), control->sizes);
      std::string records = TrevaloTesting::TakeRecords(capture);
      if (c.warning.empty()) {
         EXPECT_EQ(std::string::npos, records.find("Stack size value"));
      } else {
         EXPECT_NE(std::string::npos, records.find("[warning] " + c.warning + "\n"));
      }
   }
}

// Grows the pool to six workers (two kept), lets them idle, then runs the
// idle check the given number of times; each check that finds the countdown
// run out retires the worker it runs on, never leaving fewer idle workers
// than the minimum.
TEST(ThreadPoolAsioTest, IdleCheckRetiresOneWorkerPerPeriod) {
   struct Case {
      std::string seconds;
      std::string exitIdleThreads;
      int checks;
      int runningAfter;
   } cases[] = {
       {"5", "true", 1, 5}, {"5", "true", 5, 3},  {"20", "true", 1, 6},  {"20", "true", 2, 5},
       {"0", "true", 3, 6}, {"5", "false", 3, 6}, {"600", "true", 3, 6},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.seconds + " " + c.exitIdleThreads + " " + std::to_string(c.checks));
      PoolScope pool({{"TaskMin", "1"},
                      {"IoMin", "1"},
                      {"exitIdleThreads", c.exitIdleThreads},
                      {"ThreadCheckTimeSecs", c.seconds}});
      Gate gate;
      std::atomic<int> running{0};
      for (int i = 1; i <= 5; i++) {
         pool->QueueWork([&] {
            running++;
            gate.Pass();
            running--;
         });
         ASSERT_TRUE(WaitFor([&] { return running.load() == i; }));
      }
      gate.Open();
      ASSERT_TRUE(WaitFor([&] { return running.load() == 0 && pool.Stat("IdleThreads") == 6; }));
      EXPECT_EQ(6, pool.Stat("RunningThreads"));
      for (int i = 0; i < c.checks; i++) {
         std::atomic<bool> checked{false};
         ThreadPoolAsio* raw = pool.Get();
         pool->QueueWork([&, raw] {
            raw->RunIdleCheck();
            checked = true;
         });
         ASSERT_TRUE(WaitFor([&] { return checked.load(); }));
         // A retired worker leaves after the item; the rest go back to idle.
         ASSERT_TRUE(
             WaitFor([&] { return pool.Stat("IdleThreads") == pool.Stat("RunningThreads"); }));
      }
      EXPECT_EQ(c.runningAfter, pool.Stat("RunningThreads"));
   }
}

TEST(ThreadPoolAsioTest, ThreadsAreNamedWithThePrefix) {
   struct Case {
      std::string prefix;
      std::string worker;
      std::string poll;
   } cases[] = {{"abc", "abc-worker", "abc-poll"}, {"", "worker", "poll"}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.prefix);
      PoolScope pool({{"threadNamePrefix", c.prefix}});
      std::mutex mutex;
      std::string worker;
      std::string poll;
      std::atomic<bool> named{false};
      pool->QueueWork([&] {
         std::lock_guard<std::mutex> lock(mutex);
         worker = ThreadName();
         named = true;
      });
      ASSERT_TRUE(WaitFor([&] { return named.load(); }));
      {
         std::lock_guard<std::mutex> lock(mutex);
         EXPECT_EQ(c.worker, worker);
      }
      // A dedicated thread keeps its name as given.
      Ref<Thread> thread;
      std::atomic<bool> dedicatedDone{false};
      std::string dedicated;
      ThreadPool* inside = nullptr;
      pool->CreateDedicatedThread(
          [&] {
             dedicated = ThreadName();
             inside = GetThreadPool();
             dedicatedDone = true;
          },
          "x", thread);
      ASSERT_TRUE(WaitFor([&] { return dedicatedDone.load(); }));
      EXPECT_FALSE(thread.IsNull());
      EXPECT_EQ("x", dedicated);
      EXPECT_EQ(pool.Get(), inside);
   }
}

TEST(ThreadPoolAsioTest, CurrentPoolLookup) {
   EXPECT_FALSE(IsThreadPoolThread());
   try {
      ThreadPoolAsio::GetCurrentPool();
      ADD_FAILURE() << "no exception";
   } catch (const WrongThreadException& e) {
      EXPECT_STREQ("Wrong Thread", e.what());
   }
   EXPECT_THROW(GetThreadPool(), WrongThreadException);

   PoolScope pool;
   std::atomic<bool> done{false};
   ThreadPool* found = nullptr;
   bool poolThread = false;
   int32_t refsBefore = 0;
   int32_t refsAfter = 0;
   pool->QueueWork([&] {
      refsBefore = pool->GetRefCount();
      found = GetThreadPool();
      refsAfter = pool->GetRefCount();
      poolThread = IsThreadPoolThread();
      done = true;
   });
   ASSERT_TRUE(WaitFor([&] { return done.load(); }));
   EXPECT_EQ(pool.Get(), found);
   EXPECT_TRUE(poolThread);
   EXPECT_EQ(refsBefore, refsAfter);

   // A foreign thread that enlists belongs to the pool until it delists.
   std::thread foreign([&] {
      pool->EnlistThread();
      pool->EnlistThread();
      EXPECT_EQ(pool.Get(), ThreadPoolAsio::GetCurrentPool());
      pool->DelistThread();
      EXPECT_TRUE(IsThreadPoolThread());
      pool->DelistThread();
      EXPECT_FALSE(IsThreadPoolThread());
   });
   foreign.join();
}

TEST(ThreadPoolAsioTest, LentThreadServesUntilShutdown) {
   PoolScope pool({{"initSingleThreaded", "true"}, {"TaskMin", "1"}, {"IoMin", "0"}});
   EXPECT_EQ(0, pool.Stat("RunningThreads"));
   std::atomic<bool> ran{false};
   pool->QueueWork([&] { ran = true; });
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   EXPECT_FALSE(ran.load());
   std::atomic<int> result{-1};
   std::thread lender([&] { result = pool->RunWorker() ? 1 : 0; });
   ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
   EXPECT_EQ(-1, result.load());
   pool->Shutdown();
   lender.join();
   EXPECT_EQ(0, result.load());
}

class ThrownByItem : public Exception {
public:
   ThrownByItem() : Exception("boom") {}
   FUNDIX_EXCEPTION_COPY_OPERATIONS(ThrownByItem)
};

TEST(ThreadPoolAsioTest, CaughtItemExceptionsAreLoggedAndTheWorkerGoesOn) {
   struct Case {
      std::function<void()> thrower;
      std::string logged;
   } cases[] = {
       {[] { throw ThrownByItem(); }, "[panic] Worker: Unhandled exception: "},
       {[] { throw std::runtime_error("standard"); }, "[panic] Worker: Unhandled exception:\n"},
       {[] { throw 7; }, "[panic] Worker: Unhandled exception of unknown type\n"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.logged);
      LogCapture capture("warning");
      PoolScope pool({{"catchWorkItemExceptions", "true"},
                      {"TaskMin", "1"},
                      {"TaskMax", "1"},
                      {"IoMin", "0"}});
      std::atomic<bool> next{false};
      std::function<void()> thrower = c.thrower;
      pool->QueueWork([thrower] { thrower(); });
      pool->QueueWork([&] { next = true; });
      ASSERT_TRUE(WaitFor([&] { return next.load(); }));
      std::string records = capture.Records();
      EXPECT_NE(std::string::npos, records.find(c.logged)) << records;
   }
}

std::atomic<int> freeFunctionRuns{0};
void FreeFunctionItem() { freeFunctionRuns++; }

// The trivia line of each item names the type of the item's callable, not
// the functor's own type, which is the same for every item.
TEST(ThreadPoolAsioTest, HandleWorkNamesTheTypeOfTheItemsCallable) {
   LogCapture capture("trivia");
   PoolScope pool({{"TaskMin", "1"}, {"TaskMax", "1"}, {"IoMin", "0"}});
   std::atomic<bool> done{false};
   auto lambda = [&done] { done = true; };
   pool->QueueWork(&FreeFunctionItem);
   pool->QueueWork(lambda);
   ASSERT_TRUE(WaitFor([&] { return done.load(); }));
   const std::string records = capture.Records();
   for (const char* type : {typeid(&FreeFunctionItem).name(), typeid(lambda).name()}) {
      EXPECT_NE(std::string::npos,
                records.find(std::string(" HandleWork(type: 1, fun: ") + type + ")\n"))
          << type << "\n"
          << records;
   }
   EXPECT_EQ(std::string::npos, records.find(typeid(ThreadPool::WorkFunctor).name())) << records;
}

TEST(ThreadPoolAsioDeathTest, UncaughtItemExceptionEndsTheProcess) {
   EXPECT_DEATH(
       {
          PoolScope pool;
          pool->QueueWork([] { throw ThrownByItem(); });
          std::this_thread::sleep_for(std::chrono::seconds(10));
       },
       "Worker: Unhandled exception: boom");
   EXPECT_DEATH(
       {
          PoolScope pool(Settings{{"generateExceptionOnWorkItem", "true"}});
          pool->QueueWork([] {});
          std::this_thread::sleep_for(std::chrono::seconds(10));
       },
       "Worker: Unhandled exception: Injected work item fault");
}

class CountedError : public Exception {
public:
   explicit CountedError(std::atomic<int>* destroyed) : Exception("io"), _destroyed(destroyed) {}
   CountedError(const CountedError& other) = default;
   ~CountedError() override { (*_destroyed)++; }
   FUNDIX_EXCEPTION_COPY_OPERATIONS(CountedError)

private:
   std::atomic<int>* _destroyed;
};

TEST(ThreadPoolAsioTest, IoCompletionGetsItsErrorAndCountAndTheErrorGoesAfter) {
   PoolScope pool;
   std::atomic<int> destroyed{0};
   std::atomic<bool> done{false};
   Exception* seen = nullptr;
   int bytes = 0;
   int destroyedDuringCall = -1;
   CountedError* error = new CountedError(&destroyed);
   pool->QueueIoCompletion(error, 42, [&](Exception* e, int n) {
      seen = e;
      bytes = n;
      destroyedDuringCall = destroyed.load();
      done = true;
   });
   ASSERT_TRUE(WaitFor([&] { return done.load(); }));
   EXPECT_EQ(error, seen);
   EXPECT_EQ(42, bytes);
   EXPECT_EQ(0, destroyedDuringCall);
   EXPECT_TRUE(WaitFor([&] { return destroyed.load() == 1; }));
}

TEST(ThreadPoolAsioTest, WaitForShutdownWaitsForRunningWorkers) {
   PoolScope pool;
   EXPECT_FALSE(pool->WaitForShutdown(0));
   Gate gate;
   std::atomic<bool> started{false};
   pool->QueueWork([&] {
      started = true;
      gate.Pass();
   });
   ASSERT_TRUE(WaitFor([&] { return started.load(); }));
   pool->Shutdown();
   EXPECT_TRUE(pool->IsShuttingDown());
   EXPECT_FALSE(pool->WaitForShutdown(100000));
   // Work queued after shutdown never runs.
   std::atomic<bool> late{false};
   pool->QueueWork([&] { late = true; });
   gate.Open();
   EXPECT_TRUE(pool->WaitForShutdown(10000000));
   EXPECT_EQ(0, pool.Stat("RunningThreads"));
   EXPECT_FALSE(late.load());
}

// Most idle workers of a grown pool park outside the I/O service. When the
// few that wait in it take long items, a parked one must take their place:
// completions and timers still run while all but one worker are blocked,
// and the parked workers end with the pool.
TEST(ThreadPoolAsioTest, AGrownPoolServesCompletionsWhileItsWorkersAreBlocked) {
   PoolScope pool;
   constexpr int kBlocked = 8;
   std::atomic<int> started{0};
   std::atomic<int> done{0};
   // Queues kBlocked items that wait at gate; true once all of them run.
   auto blockWorkers = [&](Gate& gate) {
      started = 0;
      done = 0;
      for (int i = 0; i < kBlocked; i++) {
         pool->QueueWork([&] {
            started++;
            gate.Pass();
            done++;
         });
      }
      return WaitFor([&] { return started.load() == kBlocked; });
   };
   Gate grow;
   ASSERT_TRUE(blockWorkers(grow));
   EXPECT_GT(pool.Stat("RunningThreads"), kBlocked);
   grow.Open();
   ASSERT_TRUE(WaitFor([&] { return done.load() == kBlocked; }));
   ASSERT_TRUE(WaitFor([&] { return pool.Stat("IdleThreads") == pool.Stat("RunningThreads"); }));

   for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(round);
      Gate hold;
      ASSERT_TRUE(blockWorkers(hold));
      std::atomic<bool> completed{false};
      std::atomic<bool> fired{false};
      pool->QueueIoCompletion(nullptr, 0, [&](Exception*, int) { completed = true; });
      Ref<ScheduledItem> timer;
      pool->ScheduleWork([&](ScheduledItem*) { fired = true; }, 1000, timer);
      EXPECT_TRUE(WaitFor([&] { return completed.load() && fired.load(); }));
      hold.Open();
      ASSERT_TRUE(WaitFor([&] { return done.load() == kBlocked; }));
   }
   pool->Shutdown();
   EXPECT_TRUE(pool->WaitForShutdown(10000000));
   EXPECT_EQ(0, pool.Stat("RunningThreads"));
}

TEST(ThreadPoolAsioTest, UseAsioSwitch) {
   EXPECT_TRUE(ReadUseAsio(nullptr));
   EXPECT_TRUE(ReadUseAsio(TrevaloTesting::TestConfig(Settings{}).view.Get()));
   EXPECT_FALSE(ReadUseAsio(TrevaloTesting::TestConfig(Settings{{"useAsio", "false"}}).view.Get()));
   EXPECT_TRUE(ReadUseAsio(TrevaloTesting::TestConfig(Settings{{"useAsio", "true"}}).view.Get()));
   // Without an application the process answers as a configuration without
   // the section: the asynchronous family.
   EXPECT_TRUE(IsAsioEnabled());
   Ref<ThreadPool> pool;
   GetSystemFactory()->CreateThreadPool(nullptr, pool);
   EXPECT_NE(nullptr, dynamic_cast<ThreadPoolAsio*>(pool.Get()));
   pool->Shutdown();
   EXPECT_TRUE(pool->WaitForShutdown(10000000));
   EXPECT_TRUE(WaitFor([&] { return pool->GetRefCount() == 1; }));
}

TEST(ThreadPoolAsioTest, SetContextKeepsTheObjectAlive) {
   PoolScope pool;
   Ref<ScheduledItem> item;
   pool->ScheduleWork([](ScheduledItem*) {}, 60000000, item);
   Ref<Object> context(new CancellableItem([] { return false; }));
   item->SetContext(context.Get());
   item->SetContext(context.Get());
   EXPECT_EQ(2, context->GetRefCount());
   EXPECT_EQ(context.Get(), item->GetContext());
   item->SetContext(nullptr);
   EXPECT_EQ(1, context->GetRefCount());
   EXPECT_TRUE(item->Cancel());
}

}  // namespace
}  // namespace Fundix::System
