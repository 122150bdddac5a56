// Helpers of the asynchronous pool's tests: a pool made through the system
// factory from a few settings, shut down and destroyed at the end of the
// scope, a gate that holds work items until the test opens it, every task
// thread of a pool held at once, and a count of how often each item ran.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fundix/asio/threadPoolAsio.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/system/systemFactory.h"

namespace TrevaloTesting {

using Setting = std::pair<std::string, std::string>;
using Settings = std::vector<Setting>;

// A scratch configuration holding the settings, and its root view (which
// reads nothing once its configuration is gone).
struct TestConfig {
   TestConfig(std::initializer_list<Setting> settings) : TestConfig(Settings(settings)) {}
   explicit TestConfig(const Settings& settings) {
      Fundix::Service::CreateScratchConfig(config);
      config->GetRootView(view);
      for (const auto& [key, value] : settings) {
         view->Set(key, value);
      }
   }
   Fundix::Ref<Fundix::Service::Config> config;
   Fundix::Ref<Fundix::Service::Config::View> view;
};

// How many times each of a test's items ran (or was taken), all zero at
// first.
class RunCounts {
public:
   explicit RunCounts(int items) : _items(items), _runs(new std::atomic<int>[items]) {
      for (int i = 0; i < items; i++) {
         _runs[i] = 0;
      }
   }
   std::atomic<int>* At(int item) { return &_runs[item]; }
   // Items that did not run exactly once.
   int NotOnce() const {
      int wrong = 0;
      for (int i = 0; i < _items; i++) {
         wrong += _runs[i].load() != 1;
      }
      return wrong;
   }

private:
   const int _items;
   std::unique_ptr<std::atomic<int>[]> _runs;
};

// Polls until done(); gives up after a minute, a guard against a hang far
// beyond any wait a loaded machine causes.
inline bool WaitFor(const std::function<bool()>& done) {
   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
   }
   return true;
}

// A pool for one test. The end of the scope shuts it down, waits for its
// threads and drops the last reference on the test's thread.
class PoolScope {
public:
   PoolScope(std::initializer_list<Setting> settings = {}) : PoolScope(Settings(settings)) {}
   explicit PoolScope(const Settings& settings) : _config(settings) {
      Fundix::Ref<Fundix::System::ThreadPool> made;
      Fundix::System::GetSystemFactory()->CreateThreadPool(_config.view.Get(), made);
      _pool = dynamic_cast<Fundix::System::ThreadPoolAsio*>(made.Get());
   }
   // Over a thread control of the test's own, built as the factory does.
   PoolScope(const Settings& settings, Fundix::System::ThreadControl* threadControl)
       : _config(settings) {
      _pool = new Fundix::System::ThreadPoolAsio(_config.view.Get(), threadControl);
      _pool->Start();
   }
   ~PoolScope() {
      _pool->Shutdown();
      EXPECT_TRUE(_pool->WaitForShutdown(10000000));
      // Threads let go of their references as they end.
      EXPECT_TRUE(WaitFor([this] { return _pool->GetRefCount() == 1; }));
   }
   PoolScope(const PoolScope&) = delete;
   PoolScope& operator=(const PoolScope&) = delete;

   Fundix::System::ThreadPoolAsio* operator->() const { return _pool.Get(); }
   Fundix::System::ThreadPoolAsio* Get() const { return _pool.Get(); }

   // A pool statistic by its counter name ("RunningThreads", ...).
   int64_t Stat(const char* name) const;

private:
   TestConfig _config;  // the pool reads it again while it runs
   Fundix::Ref<Fundix::System::ThreadPoolAsio> _pool;
};

// Holds the threads that pass it until Open.
class Gate {
public:
   void Open() {
      std::lock_guard<std::mutex> lock(_mutex);
      _open = true;
      _changed.notify_all();
   }
   void Pass() {
      std::unique_lock<std::mutex> lock(_mutex);
      _changed.wait(lock, [this] { return _open; });
   }

private:
   std::mutex _mutex;
   std::condition_variable _changed;
   bool _open = false;
};

// Holds every task thread of a pool (the application's by default) with
// work items that wait at a gate, from construction until Release or the end
// of the scope: the state of a fleet larger than TaskMax, every task thread
// checking a host. Holding() is false when the items did not all start
// within the give-up of WaitFor.
class TaskThreadsHeld {
public:
   explicit TaskThreadsHeld(Fundix::System::ThreadPool* pool = nullptr)
       : _pool(pool != nullptr ? pool : Fundix::Service::GetApp()->GetThreadPool().Get()) {
      Fundix::System::ThreadPool::ThreadInfo limits;
      _pool->GetConfig(limits);
      _count = limits.taskMax;
      auto gate = _gate;
      auto held = _held;
      for (int i = 0; i < _count; i++) {
         _pool->QueueWork(Fundix::Functor<void>([gate, held] {
            (*held)++;
            gate->Pass();
            (*held)--;
         }));
      }
      _holding = WaitFor([this] { return _held->load() == _count; });
   }
   ~TaskThreadsHeld() { Release(); }
   TaskThreadsHeld(const TaskThreadsHeld&) = delete;
   TaskThreadsHeld& operator=(const TaskThreadsHeld&) = delete;

   bool Holding() const { return _holding; }
   // How many are held now.
   int Held() const { return _held->load(); }
   int Count() const { return _count; }
   // Lets them go and waits until they have.
   void Release() {
      _gate->Open();
      EXPECT_TRUE(WaitFor([this] { return _held->load() == 0; }));
   }

private:
   Fundix::Ref<Fundix::System::ThreadPool> _pool;
   std::shared_ptr<Gate> _gate = std::make_shared<Gate>();
   std::shared_ptr<std::atomic<int>> _held = std::make_shared<std::atomic<int>>(0);
   int _count = 0;
   bool _holding = false;
};

}  // namespace TrevaloTesting

#include "fundix/perfCounter/lwStatsBuilderImpl.h"

inline int64_t TrevaloTesting::PoolScope::Stat(const char* name) const {
   Fundix::PerfCounter::LwStatsBuilderImpl builder;
   _pool->CollectStats(builder);
   int64_t total = 0;
   builder.GetTotal((std::string("/ThreadPool/Fundix/") + name).c_str(), total);
   return total;
}
