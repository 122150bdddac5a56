// The run queue, admission and running of work items, usage warnings and
// the idle check of the asynchronous pool.
//
// Queued items and I/O completions go to the pool's run queue rather than
// each into the I/O service. Workers that have nothing to do look at it
// ("search") for a short while before they sleep in the I/O service, and a
// worker that finishes an item takes the next one at once. A poster wakes
// a sleeping worker, by posting one wake handler to the I/O service, only
// when no worker is searching and no wake handler is pending; the last
// searcher to take an item does the same for the items behind it. So a
// steady stream keeps a few workers busy without a wake-up per item. After
// a slice of time a worker returns to the I/O service, whose own handlers
// would otherwise wait behind the stream.
//
// Admission takes no lock while the group has a free slot and nothing waits:
// a few atomic operations, then the call. Otherwise the item joins the
// group's queue, and whoever holds or frees a slot serves the queue: every
// thread that ran an item, and every thread that queued one, calls
// DrainQueue afterwards. That second part closes the gap where a worker
// queues an item while the last running item of the group finishes: the
// finishing thread may look at the queue before the item is in it, so the
// queueing thread drains again after appending, and the item is never
// stranded. Every counter that decides this is a sequentially consistent
// atomic, so a thread that gives up on a slot another thread holds can rely
// on that thread seeing the queue afterwards.
#include <algorithm>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <typeinfo>

#include "fundix/asio/sslErrorQueue.h"
#include "fundix/asio/threadPoolAsio.h"
#include "fundix/main/exception.h"
#include "fundix/perfCounter/tlsAccumulatorScope.h"

namespace Fundix::System {

namespace {

// Raised after each item of a group whose fault-injection switch is on.
class InjectedWorkItemFault : public Exception {
public:
   InjectedWorkItemFault() : Exception("Injected work item fault") {}
   FUNDIX_EXCEPTION_COPY_OPERATIONS(InjectedWorkItemFault)
};

void RaiseToAtLeast(std::atomic<int32_t>& peak, int32_t value) {
   int32_t seen = peak.load();
   while (seen < value && !peak.compare_exchange_weak(seen, value)) {
   }
}

// A worker that finds the run queue empty keeps looking for this long
// before it goes to sleep in the I/O service: waking a sleeping thread
// costs the poster a system call and the woken thread a few microseconds.
constexpr auto kSearchSpin = std::chrono::microseconds(20);

// How long a worker runs items from the run queue before it returns to the
// I/O service: long enough to make the way back rare for small items.
constexpr auto kRunSlice = std::chrono::microseconds(250);

// Eases a busy-wait loop on the processor it runs on.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
   __builtin_ia32_pause();
#elif defined(__aarch64__)
   asm volatile("yield");
#endif
}

}  // namespace

// Posted to the I/O service to wake a worker for the run queue. Destroyed
// unrun with the service, it touches nothing.
struct ThreadPoolAsio::WakeHandler {
   ThreadPoolAsio* pool;

   void operator()() const { pool->RunPosted(); }
};

void ThreadPoolAsio::QueueWork(const WorkFunctor& work) { Post(kTaskGroup, WorkFunctor(work)); }

void ThreadPoolAsio::QueueIoCompletion(Exception* error, int bytes,
                                       const IoCompletionFunctor& completion) {
   // Deletes error itself when it cannot be made.
   std::shared_ptr<Exception> owner(error);
   Post(kIoGroup,
        WorkFunctor([owner, bytes, completion] { completion.Invoke(owner.get(), bytes); }));
}

void ThreadPoolAsio::Post(int32_t groupIndex, WorkFunctor&& work) {
   _posted.Push(PostedItem{groupIndex, std::move(work)});
   WakeWorkerIfNoneSearching();
}

void ThreadPoolAsio::WakeWorkerIfNoneSearching() {
   // A searching worker looks at the queue again after it stops searching;
   // a pending wake handler makes one search later. Either finds the item.
   if (_searching.load() != 0 || _wakePosted.load() || _wakePosted.exchange(true)) {
      return;
   }
   boost::asio::post(_service, WakeHandler{this});
}

bool ThreadPoolAsio::SpinForPosted() {
   auto deadline = std::chrono::steady_clock::now() + kSearchSpin;
   for (;;) {
      for (int i = 0; i < 16; i++) {
         SpinPause();
         if (_posted.MayHaveItems()) {
            return true;
         }
      }
      if (IsShuttingDown() || std::chrono::steady_clock::now() >= deadline) {
         return false;
      }
   }
}

void ThreadPoolAsio::RunPosted() {
   TlsInfo* info = _currentTlsInfo;
   FUNDIX_ASSERT(info != nullptr);
   _searching++;
   _wakePosted = false;
   auto sliceEnd = std::chrono::steady_clock::now() + kRunSlice;
   for (;;) {
      if (IsShuttingDown() || info->exitRequested) {
         // What is left waits for the next searcher, or never runs after
         // Shutdown.
         if (--_searching == 0 && !IsShuttingDown() && _posted.MayHaveItems()) {
            WakeWorkerIfNoneSearching();
         }
         return;
      }
      PostedItem item;
      if (_posted.TryPop(item)) {
         if (IsShuttingDown()) {
            // Taken after Shutdown: like a handler left in the stopped I/O
            // service, it never runs.
            continue;
         }
         // The last searcher going to work wakes another for the items
         // behind this one, so a burst spreads over the workers one wake-up
         // at a time.
         if (--_searching == 0 && _posted.MayHaveItems()) {
            WakeWorkerIfNoneSearching();
         }
         Ssl::ClearErrorQueue();
         HandleWork(item.group, std::move(item.work));
         if (std::chrono::steady_clock::now() >= sliceEnd) {
            // Back to the I/O service, so that its own handlers (I/O
            // completions, timers) get their turn even under a stream of
            // items. A wake handler deferred from here joins the service's
            // queue behind them without waking another thread, for this
            // worker is back in the service at once. A thread that may not
            // come back posts it, which wakes a sleeping worker.
            if (_posted.MayHaveItems() && !_wakePosted.load() && !_wakePosted.exchange(true)) {
               if (info->worker && !info->exitRequested && !IsShuttingDown()) {
                  boost::asio::defer(_service, WakeHandler{this});
               } else {
                  boost::asio::post(_service, WakeHandler{this});
               }
            }
            return;
         }
         _searching++;
         continue;
      }
      if (SpinForPosted()) {
         continue;
      }
      --_searching;
      // A poster that saw this worker searching woke nobody: look once more.
      if (!_posted.MayHaveItems()) {
         return;
      }
      _searching++;
   }
}

void ThreadPoolAsio::HandleWork(int32_t groupIndex, WorkFunctor&& work) {
   FUNDIX_ASSERT(groupIndex == kIoGroup || groupIndex == kTaskGroup);
   if (_logger->IsEnabled(Service::Level::Trivia)) {
      // The bound callable's type, which tells the items apart (void for an
      // empty functor).
      const char* type = work.TargetType().name();
      Service::Log3(_logger.Get(), Service::Level::Trivia, "%1 HandleWork(type: %2, fun: %3)",
                    ToString(), groupIndex, type);
   }
   TlsInfo* info = _currentTlsInfo;
   FUNDIX_ASSERT(info != nullptr);
   FUNDIX_ASSERT(!info->working);
   info->working = true;
   // A worker that runs an item is out of the I/O service until it ends.
   if (info->worker) {
      _parking.Leave();
   }

   int32_t minThreads = MinThreads();
   int32_t idleLeft = --_idle;
   // The countdown is shared by every worker: written only when it changes.
   if (idleLeft <= minThreads && _idleCountdown.load() != -1) {
      _idleCountdown = -1;
   }
   WorkGroup& group = _groups[groupIndex];
   DispatchWork(group, std::move(work), idleLeft);
   DrainQueue(group);

   if (info->worker) {
      _parking.Enter();
   }
   int32_t idleBefore = _idle++;
   info->working = false;
   if (idleBefore >= minThreads && _idleCountdown.load() == -1) {
      int32_t off = -1;
      _idleCountdown.compare_exchange_strong(off, 0);
   }
   Service::LogTextIfEnabled(_logger.Get(), Service::Level::Trivia, "HandleWork() leaving");
}

void ThreadPoolAsio::DispatchWork(WorkGroup& group, WorkFunctor&& work, int32_t idleLeft) {
   int32_t busy = ++group.busy;
   if (busy > group.max.load() || group.queued.load()) {
      // Saturated, or earlier items wait: queue behind them. The caller
      // drains next, so the item runs as soon as a slot is free even when
      // every running item finished while it was being queued.
      group.busy--;
      int32_t length;
      bool warn = false;
      {
         Locker lock(group.lock.Get());
         group.queue.push_back(std::move(work));
         group.queued = true;
         length = static_cast<int32_t>(group.queue.size());
         group.peakQueued = std::max(group.peakQueued, length);
         if (length == group.queueWarnAt) {
            group.queueWarnAt *= 2;
            warn = true;
         }
      }
      if (warn) {
         LogUsage(group, length);
      }
      return;
   }
   RaiseToAtLeast(group.peakBusy, busy);
   int32_t totalMax = TotalMax();
   if (_threadCountWarningThreshold ==
       totalMax - (_groups[kTaskGroup].busy.load() + _groups[kIoGroup].busy.load())) {
      LogUsage(group, 0);
   }
   // This item leaves no idle worker: start one more for the next, up to
   // the sum of the maxima.
   if (idleLeft == 0) {
      int32_t runningBefore = _running++;
      if (runningBefore < totalMax) {
         try {
            StartWorkerThread(false);
         } catch (const Exception& e) {
            // The item still runs here; the next admission tries again.
            Service::Log1(_logger.Get(), Service::Level::Error,
                          "Failed to start a worker thread: %1", e);
         }
      } else {
         _running--;
      }
   }
   DoWork(work, group.generateException);
   group.busy--;
}

void ThreadPoolAsio::DrainQueue(WorkGroup& group) {
   while (group.queued.load()) {
      WorkFunctor work;
      int32_t remaining;
      bool warn = false;
      {
         Locker lock(group.lock.Get());
         if (group.queue.empty()) {
            group.queued = false;
            return;
         }
         // A slot held by another thread, even for a moment, is that
         // thread's to serve the queue from: it drains after it.
         if (group.busy++ >= group.max.load()) {
            group.busy--;
            return;
         }
         work = std::move(group.queue.front());
         group.queue.pop_front();
         remaining = static_cast<int32_t>(group.queue.size());
         if (group.queueWarnAt > 2 && remaining < group.queueWarnAt / 2) {
            group.queueWarnAt /= 2;
            warn = true;
         }
      }
      DoWork(work, group.generateException);
      group.busy--;
      if (warn) {
         LogUsage(group, remaining);
      }
   }
}

void ThreadPoolAsio::DoWork(WorkFunctor& work, bool generateException) {
   if (!_catchWorkItemExceptions) {
      // No handler: what the item throws leaves the worker.
      {
         PerfCounter::TlsAccumulatorScope scope;
         work.Invoke();
      }
      if (generateException) {
         throw InjectedWorkItemFault();
      }
      return;
   }
   WorkFunctor item = std::move(work);
   try {
      PerfCounter::TlsAccumulatorScope scope;
      item.Invoke();
   } catch (const Throwable& e) {
      Service::Log1(_logger.Get(), Service::Level::Panic, "Worker: Unhandled exception: %1", e);
      e.Log();
   } catch (const std::exception& e) {
      Service::Log2(_logger.Get(), Service::Level::Panic, "Worker: Unhandled exception:\n%1, %2",
                    e.what(), typeid(e).name());
      Service::LogThenDumpMemoryLog(Service::GetDefaultLogger(), Service::Level::Panic,
                                    "Worker: unhandled exception");
   } catch (...) {
      Service::LogText(_logger.Get(), Service::Level::Panic,
                       "Worker: Unhandled exception of unknown type");
      Service::LogThenDumpMemoryLog(Service::GetDefaultLogger(), Service::Level::Panic,
                                    "Unhandled exception of unknown type");
   }
}

void ThreadPoolAsio::LogUsage(WorkGroup& group, int32_t queueLength) {
   if (!_logger->IsEnabled(Service::Level::Warning)) {
      return;
   }
   int32_t peakQueued;
   {
      Locker lock(group.lock.Get());
      peakQueued = group.peakQueued;
   }
   Service::Log9(_logger.Get(), Service::Level::Warning,
                 "Thread pool usage : Total:[Working: %1/%2 (Running: %3)] %4:[Working: %5/%6 "
                 "(Peak: %7), Queued: %8 (Peak: %9)]",
                 _groups[kTaskGroup].busy.load() + _groups[kIoGroup].busy.load(), TotalMax(),
                 _running.load(), group.name, group.busy.load(), group.max.load(),
                 group.peakBusy.load(), queueLength, peakQueued);
}

void ThreadPoolAsio::ScheduleIdleCheck() {
   // A plain pointer, not a reference: the callback runs on a worker, which
   // keeps the pool alive, and a callback still pending when the pool goes
   // is destroyed with the I/O service instead of keeping the pool alive.
   ThreadPoolAsio* pool = this;
   Ref<ScheduledItem> next;
   ScheduleWork(ScheduledFunctor([pool](ScheduledItem*) { pool->CheckIdleThreads(); }),
                kIdleCheckPeriodMicros, next);
   {
      Locker lock(this);
      _idleCheckItem.Swap(next);
   }
   // next holds the previous item now and releases it outside the lock.
}

void ThreadPoolAsio::CheckIdleThreads() {
   RunIdleCheck();
   ScheduleIdleCheck();
}

void ThreadPoolAsio::RunIdleCheck() {
   int32_t countdown = _idleCountdown.load();
   if (countdown < 0) {
      return;
   }
   // Read every time, so the settings can change while the pool runs.
   bool exitIdleThreads = false;
   int32_t checkSeconds = 600;
   ReadSetting("exitIdleThreads", exitIdleThreads);
   ReadSetting("ThreadCheckTimeSecs", checkSeconds);
   if (checkSeconds <= 0 || !exitIdleThreads) {
      return;
   }
   int32_t periods = std::max<int32_t>(1, checkSeconds / 10);
   if (countdown < periods) {
      int32_t advanced = countdown + 1;
      _idleCountdown.compare_exchange_strong(countdown, advanced);  // a lost race is ignored
      if (advanced < periods) {
         return;
      }
   }
   // The countdown is not reset: each later period retires one more worker
   // while enough idle ones remain.
   if (_idle.load() >= MinThreads()) {
      TlsInfo* info = _currentTlsInfo;
      FUNDIX_ASSERT(info != nullptr);
      info->exitRequested = true;
   }
}

}  // namespace Fundix::System
