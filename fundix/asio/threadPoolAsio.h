// The asynchronous thread pool: workers that share one Boost.Asio I/O
// service run every work item, I/O completion and timer of the process. Any
// worker runs any item; two groups, "I/O" (0) and "Task" (1), count the items
// of their kind that run at once and queue the surplus. Workers are started
// on demand up to the sum of the groups' maxima and retired again by a
// periodic idle check. Descriptor callbacks (pollables) are served by poll
// threads of the pool, one per set of up to GetMaxPollables() - 1
// descriptors.
//
// QueueWork and QueueIoCompletion items wait in the pool's own run queue
// (runQueue.h), not in the I/O service: they are taken in the order each
// thread queued them, but in no order with the service's own handlers (the
// completions of sockets and timers). Idle workers beyond two park outside
// the service (workerParking.h); a parked worker counts as idle.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fundix/asio/runQueue.h"
#include "fundix/asio/threadControl.h"
#include "fundix/asio/workerParking.h"
#include "fundix/main/config.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

class ThreadPoolAsio : public LockableObjectImpl, public virtual ThreadPool {
public:
   static constexpr int32_t kIoGroup = 0;
   static constexpr int32_t kTaskGroup = 1;
   // The idle check runs once per period.
   static constexpr int64_t kIdleCheckPeriodMicros = 10000000;
   // Items the run queue's ring holds; a larger burst waits in its list.
   static constexpr size_t kRunQueueRingSlots = 16384;

   // The per-thread record of a thread enlisted in a pool; touched only by
   // its own thread.
   class TlsInfo : public ObjectImpl {
   public:
      explicit TlsInfo(ThreadPoolAsio* pool) : pool(pool) {}
      Ref<ThreadPoolAsio> pool;
      int32_t count = 1;           // EnlistThread nesting
      bool working = false;        // inside HandleWork
      bool exitRequested = false;  // leave the worker loop after this item
      bool worker = false;         // inside the worker loop (counted in running)
   };

   // Reads the view's limits and settings (every default without a view);
   // InvalidArgumentException when a minimum exceeds its maximum. No thread
   // runs until Start. The caller keeps the view's configuration alive.
   ThreadPoolAsio(Service::Config::View* config, ThreadControl* threadControl);
   ~ThreadPoolAsio() override;

   // Arms the idle check and starts the minimum workers (none with
   // "initSingleThreaded"). The factory calls it once, right after
   // construction, and shuts the pool down again when it throws.
   void Start();

   // The calling thread's pool (no reference added); WrongThreadException
   // "Wrong Thread" on a thread that is not enlisted in an asynchronous pool.
   static ThreadPoolAsio* GetCurrentPool();
   // Whether the calling thread is enlisted in an asynchronous pool.
   static bool IsCurrentThreadEnlisted();

   // "ThreadPool[idle:%1, busy_io:%2, busy_long:%3]".
   std::string ToString() const override;

   void QueueWork(const WorkFunctor& work) override;
   void QueueIoCompletion(Exception* error, int bytes,
                          const IoCompletionFunctor& completion) override;
   void ScheduleWork(const ScheduledFunctor& work, int64_t delayMicros,
                     Ref<ScheduledItem>& item) override;
   void EnlistThread() override;
   void DelistThread() override;
   // True when the idle check retired the thread, false after Shutdown.
   bool RunWorker() override;
   void Shutdown() override;
   bool IsShuttingDown() override;
   bool WaitForShutdown(int64_t timeoutMicros) override;
   void AddReadPollable(const WorkFunctor& callback, int fd, Ref<ScheduledItem>& item) override;
   void AddReadPollable2(const WorkFunctor& callback, int fd, Ref<ScheduledItem>& item) override;
   void AddWritePollable(const WorkFunctor& callback, int fd, Ref<ScheduledItem>& item) override;
   void CreateDedicatedThread(const WorkFunctor& function, const std::string& name,
                              Ref<Thread>& thread) override;
   void CollectStats(PerfCounter::LwStatsBuilder& builder) override;
   void GetConfig(ThreadInfo& info) override;
   void SetConfig(const ThreadInfo& info) override;

   // Runs one item of the group on the calling worker: admitted at once
   // when the group has a free slot and nothing waits, queued otherwise;
   // then the thread serves the group's queue while slots are free. Posted
   // work and the completion wrappers of the work binder end here.
   void HandleWork(int32_t groupIndex, WorkFunctor&& work);

   // The I/O service the pool's workers run; every socket and timer of the
   // asynchronous family lives on it.
   boost::asio::io_context& GetIoService() { return _service; }

   // One period of the idle check on the calling worker (the periodic check
   // calls it and schedules itself again); public for tests.
   void RunIdleCheck();

private:
   class PollableItem;
   class PollContainer;
   struct WakeHandler;

   // One item of the run queue: its group and its call.
   struct PostedItem {
      int32_t group = 0;
      WorkFunctor work;
   };

   struct WorkGroup {
      int32_t index = 0;
      std::string name;
      // Read without a lock on the admission path; written by SetConfig
      // under the pool's lock.
      std::atomic<int32_t> min{0};
      std::atomic<int32_t> max{0};
      // Changed by every item: on a cache line of its own, so that the
      // fields every admission only reads stay in the readers' caches.
      alignas(64) std::atomic<int32_t> busy{0};
      alignas(64) std::atomic<int32_t> peakBusy{0};
      // Guards the queue and the fields below it; queued is also read
      // without it as the fast-path test.
      Ref<Mutex> lock;
      std::deque<WorkFunctor> queue;
      std::atomic<bool> queued{false};
      int32_t peakQueued = 0;
      int32_t queueWarnAt = 2;
      bool generateException = false;
   };

   // A setting of the pool's view; value keeps its default without one.
   template <class T>
   void ReadSetting(const char* key, T& value) {
      if (!_configView.IsNull()) {
         _configView->Get(key, value);
      }
   }
   void InitGroup(WorkGroup& group, int32_t index, const char* name, int32_t defaultMin,
                  int32_t defaultMax, const char* minKey, const char* maxKey,
                  const char* correctionKey, const char* switchKey);
   // The limits as stored (maxima with their corrections); the caller holds
   // the pool's lock.
   void GetLimits(ThreadInfo& info) const;
   int32_t MinThreads() const;
   int32_t TotalMax() const;
   void StartWorkerThread(bool countRunning);
   void WorkerMain();
   void WorkerLoop();
   void DedicatedThreadMain(WorkFunctor& function, const std::string& name);
   // Appends to the run queue and wakes a worker when none is searching.
   void Post(int32_t groupIndex, WorkFunctor&& work);
   void WakeWorkerIfNoneSearching();
   // Runs queued items on the calling worker until the queue stays empty
   // for a short spin, its time slice is over, the pool shuts down or the
   // thread is retired.
   void RunPosted();
   bool SpinForPosted();
   void DispatchWork(WorkGroup& group, WorkFunctor&& work, int32_t idleLeft);
   void DrainQueue(WorkGroup& group);
   void DoWork(WorkFunctor& work, bool generateException);
   void LogUsage(WorkGroup& group, int32_t queueLength);
   void CheckIdleThreads();
   void ScheduleIdleCheck();
   // Wakes WaitForShutdown after a worker or poll thread has ended.
   void NotifyThreadEnded();

   void AddPollable(const WorkFunctor& callback, int fd, int32_t kind, Ref<ScheduledItem>& item);
   PollContainer* GetPollContainer();
   void PollThreadMain(PollContainer* container);
   void PollLoop(PollContainer* container);
   bool CancelPollable(PollableItem* item);
   void StopContainer(PollContainer* container);

   // Mirrors the calling thread's record (kept, with its reference, in the
   // thread's object table) so that every item finds it without a lookup.
   static thread_local TlsInfo* _currentTlsInfo;

   // Declared in the order the destructor must undo them (last first).
   int32_t _maxConcurrency;
   boost::asio::io_context _service;
   Ref<Service::Config::View> _configView;
   Ref<ThreadControl> _threadControl;
   std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _work;
   Ref<Service::Logger> _logger;
   std::atomic<int32_t> _running{0};
   alignas(64) std::atomic<int32_t> _idle{0};  // changed by every item
   alignas(64) std::atomic<int32_t> _pollThreads{0};
   Ref<Condition> _threadsEnded;  // waited on with the pool's mutex
   WorkGroup _groups[2];
   std::vector<Ref<PollContainer>> _containers;  // pool's lock
   std::atomic<int32_t> _shuttingDown{0};
   std::string _threadNamePrefix;
   int64_t _stackSizeKb = 256;
   bool _catchWorkItemExceptions = false;
   int32_t _threadCountWarningThreshold = 2;
   Ref<ScheduledItem> _idleCheckItem;  // pool's lock
   std::atomic<int32_t> _idleCountdown{-1};

   // The run queue. Its ring (1 MiB) holds kRunQueueRingSlots items; the
   // locked list behind it takes a larger burst, or what comes when the
   // ring wraps round to a slot whose taker has not let go of it yet.
   RunQueue<PostedItem> _posted{kRunQueueRingSlots};
   // Workers awake in RunPosted and not inside an item: each looks at the
   // queue again before it sleeps, so a producer that sees one need not
   // wake anybody. Every operation on these two is sequentially consistent,
   // like the queue's own step that makes an item count; that is what makes
   // the hand-over safe.
   alignas(64) std::atomic<int32_t> _searching{0};
   // Idle workers beyond these two wait here rather than in the I/O
   // service: one waits in the reactor, one is ready to take over from it.
   WorkerParking _parking{2};
   std::atomic<bool> _wakePosted{false};  // a wake handler is in the I/O service
};

// The process-wide logger "IO" of the asynchronous streams, made by the
// first asynchronous pool; null before.
Service::Logger* GetIoLog();

}  // namespace Fundix::System
