// The POSIX thread pool: worker threads over one work queue, and one poller
// thread that runs the pool's poll container over every registered
// descriptor and timer and moves what became ready into the queue.
// Completions always run on workers, never on the poller.
//
// Every work item carries a label, I/O (0) or task (1); each label has a
// minimum and a maximum. A maximum bounds the items of its label running at
// once; the minima add up to the threads kept alive. Workers start one more
// worker as work arrives, up to the sum of the maxima, and retire after an
// idle wait only with "exitIdleThreads".
//
// Lock order: _queueLock before _threadLock; _pollerLock before
// _handleMapLock; a container's lock before _handleMapLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fundix/main/config.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "fundix/posix/pollContainer.h"
#include "fundix/posix/threadPoolHelper.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"
#include "fundix/system/threadPool.h"

namespace Fundix::System {

class ThreadPoolPosix : public LockableObjectImpl, public virtual ThreadPool {
public:
   struct LabelInfo {
      int32_t min = 0;
      int32_t max = 0;
   };

   // The per-thread record of a thread enlisted in a pool.
   class TlsInfo : public ObjectImpl {
   public:
      explicit TlsInfo(ThreadPoolPosix* pool) : _pool(pool) {}
      Ref<ThreadPoolPosix> _pool;
      int32_t _enlistCount = 1;
   };

   // The handle of an I/O registration: Cancel asks the pool to take it off.
   class IoCancel : public ScheduledItemMixin, public ObjectImpl {
   public:
      IoCancel(ThreadPoolPosix* pool, PollContainer* container, IoWorker* worker)
         : _pool(pool), _container(container), _worker(worker) {}
      bool Cancel() override { return _pool->CancelIo(_container.Get(), _worker.Get()); }

   private:
      Ref<ThreadPoolPosix> _pool;
      Ref<PollContainer> _container;
      Ref<IoWorker> _worker;
   };

   // Reads the view (every default without one) and makes the locks; no
   // thread runs until Start. InvalidArgumentException when a minimum
   // exceeds its maximum.
   explicit ThreadPoolPosix(Service::Config::View* config);
   ~ThreadPoolPosix() override;

   // Starts the poller and the first worker. The factory calls it once,
   // right after construction.
   void Start();

   // The calling thread's pool (no reference added); WrongThreadException
   // "Wrong Thread" on a thread that is not enlisted in a POSIX pool.
   static ThreadPoolPosix* GetCurrentPool();
   static bool IsCurrentThreadEnlisted();

   void QueueWork(const WorkFunctor& work) override;
   void QueueIoCompletion(Exception* error, int bytes,
                          const IoCompletionFunctor& completion) override;
   void ScheduleWork(const ScheduledFunctor& work, int64_t delayMicros,
                     Ref<ScheduledItem>& item) override;
   void EnlistThread() override;
   void DelistThread() override;
   // True when the thread retired after an idle wait, false after Shutdown.
   bool RunWorker() override;
   void Shutdown() override;
   bool IsShuttingDown() override;
   // True once every worker (but a calling worker of this pool) and the
   // poller have ended.
   bool WaitForShutdown(int64_t timeoutMicros) override;
   void AddReadPollable(const WorkFunctor& callback, int fd, Ref<ScheduledItem>& item) override;
   void AddReadPollable2(const WorkFunctor& callback, int fd, Ref<ScheduledItem>& item) override;
   void AddWritePollable(const WorkFunctor& callback, int fd, Ref<ScheduledItem>& item) override;
   void CreateDedicatedThread(const WorkFunctor& function, const std::string& name,
                              Ref<Thread>& thread) override;
   void CollectStats(PerfCounter::LwStatsBuilder& builder) override;
   void GetConfig(ThreadInfo& info) override;
   void SetConfig(const ThreadInfo& info) override;

   // Files worker with the container that serves fd; handle receives its
   // cancel handle. After Shutdown nothing is filed, the worker never runs,
   // and the handle's Cancel answers true.
   void AddIoWorker(int fd, IoWorker* worker, Ref<ScheduledItem>& handle);
   void AddConnector(int fd, const ConnectCompletion& completion, Ref<ScheduledItem>& handle);
   void AddAcceptor(int fd, const ConnectCompletion& completion, Ref<ScheduledItem>& handle);
   void AddHandleWriter(int fd, const HandleIoCompletion& completion, void* buf, int32_t size,
                        Ref<ScheduledItem>& handle);
   void AddHandleReader(int fd, const HandleIoCompletion& completion, void* buf, int32_t size,
                        Ref<ScheduledItem>& handle);
   // The cancel behind an IoCancel: true once the poller has taken the
   // registration off; false while the pool shuts down, after its poller
   // has ended.
   bool CancelIo(PollContainer* container, IoWorker* worker);

   // The statistics report, at info level.
   void PrintStatistics();

   // What the tests look at.
   PollContainer* GetPollContainer() const { return _pollers.front().Get(); }
   int64_t GetStackSizeKb() const { return _stackSizeKb; }
   const std::string& GetThreadNamePrefix() const { return _threadNamePrefix; }
   int32_t GetMaxThreads();
   int32_t GetKeepAliveThreads();
   int32_t GetMaxFdsPerThread() const { return _maxFdsPerThread; }
   int64_t GetWorkRefusals();

private:
   class DedicatedThreadInfo;
   class PollWrapper;

   template <class T>
   void ReadSetting(const char* key, T& value) {
      if (!_config.IsNull()) {
         _config->Get(key, value);
      }
   }
   // The limits as stored (maxima with their corrections), and the thread
   // counts that follow from them; the caller holds _threadLock or builds
   // the pool.
   void GetLimits(ThreadInfo& info) const;
   void CountThreadLimits();
   // Appends an item to the work queue and wakes a worker for it.
   void Queue(Ref<Worker>&& item);
   bool CanRunLabel(int32_t label, bool& newThreadWanted);
   // The counts the usage trace reads, taken under _threadLock.
   // The counts the usage trace prints, taken under both locks; the line
   // itself is written after they are released.
   struct Usage {
      int32_t totalWorking;
      int32_t maxThreads;
      int32_t workRunning;
      int32_t ioRunning;
      int32_t workQueued;
      int32_t ioQueued;
      int32_t maxWorking;
      int32_t maxQueued;
      bool wanted;  // near the limits: the line is written
   };
   Usage ReadUsage();
   void LogUsage(int32_t label, const Usage& usage);
   // Whether to signal _workCond for one more idle worker (the caller
   // signals after releasing _queueLock, which it holds here).
   bool WakeWanted();
   void LaunchWorkerThread();
   void WorkerThreadMain();
   void RunWorkerThread();
   void RunItem(Worker* item);
   // The worker loop's two ways out; _queueLock is held on entry.
   void LeaveOnShutdown();
   void Retire();
   void AddPoller();
   void PollerThreadMain(PollContainer* container);
   void QueueReady(PollContainer::WorkerList& ready);
   void SetThreadName(const std::string& name);

   // The calling thread's record (kept, with its reference, in the thread's
   // object table) and whether the thread runs the worker loop.
   static thread_local TlsInfo* _currentTlsInfo;
   static thread_local bool _inWorkerLoop;

   std::atomic<bool> _shuttingDown{false};
   std::vector<LabelInfo> _labelInfo;
   int32_t _maxThreads = 0;
   int32_t _maxFdsPerThread = -1;
   int32_t _numKeepAliveThreads = 0;
   Ref<Mutex> _threadLock;
   int32_t _numThreadsRunning = 0;
   int32_t _numPollers = 0;
   std::vector<int32_t> _labelRunning;
   std::vector<int32_t> _labelQueued;
   int32_t _totalWorking = 0;
   Ref<Mutex> _pollerLock;
   std::vector<Ref<PollContainer>> _pollers;
   PollContainer::HandleMap _handleMap;
   Ref<Mutex> _handleMapLock;
   std::deque<Ref<Worker>> _workQueue;
   Ref<Condition> _workCond;
   int32_t _idleWaiters = 0;   // workers waiting on _workCond; _queueLock
   int32_t _pendingWakes = 0;  // signals that have not woken their waiter yet
   Ref<Mutex> _queueLock;
   Ref<Condition> _workersDoneCond;
   Ref<Condition> _pollersDoneCond;
   Ref<Service::Config::View> _config;
   Ref<Service::Logger> _log;
   int32_t _threadCheckTimeSecs = 600;
   bool _exitIdleThreads = false;
   int64_t _stackSizeKb = 256;

   int64_t _numFalseWakeups = 0;
   int64_t _numWakeups = 0;
   int64_t _numThreadKills = 0;
   int64_t _numThreadLaunches = 0;
   int32_t _maxThreadsActive = 0;
   int32_t _maxQueued = 0;
   int64_t _numWorkItems = 0;
   int64_t _numWorkPushes = 0;
   int64_t _numWorkRefusals = 0;
   int32_t _numTimedOutThreads = 0;
   int32_t _maxWorking = 0;

   bool _catchWorkItemExceptions = false;
   bool _generateExceptionOnWorkItem = false;
   bool _generateExceptionOnIoHandler = false;
   int32_t _threadCountWarningThreshold = 2;
   std::string _threadNamePrefix;
};

}  // namespace Fundix::System
