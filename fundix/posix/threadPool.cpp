// Construction, limits, statistics, enlisting and dedicated threads of the
// POSIX pool. The worker and poller loops, queueing, timers and descriptor
// registration are in threadPoolRun.cpp.
#include "fundix/posix/threadPool.h"

#include <sys/prctl.h>

#include <algorithm>

#include "fundix/asio/escapedException.h"
#include "fundix/main/exception.h"
#include "fundix/main/noDestructor.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/system/resourceChecker.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemHelpers.h"
#include "fundix/system/thread.h"
#include "fundix/system/tls.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::System {

namespace {

// The per-thread record lives in the thread's object table under this key,
// allocated during static initialisation.
NoDestructor<TlsRef<ThreadPoolPosix::TlsInfo>> tlsInfoKey;

// Only the fallback: the constructor lets "ThreadStackSizeKb" replace it and then passes the
// result through ClampThreadStackSizeKb.
constexpr int64_t kDefaultStackSizeKb = 256;

}  // namespace

// A dedicated thread's body: enlisted and named while it runs its function.
class ThreadPoolPosix::DedicatedThreadInfo : public ObjectImpl {
public:
   DedicatedThreadInfo(ThreadPoolPosix* pool, const WorkFunctor& function,
                       const std::string& name)
      : _pool(pool), _function(function), _name(name) {}

   // An exception unwinds through the guard first, so the thread is already delisted when the
   // catch block hands the exception to EndOnEscapedException.
   void Main() {
      try {
         _pool->EnlistThread();
         // Made only after EnlistThread has returned, so a failed enlisting is never matched by a
         // delisting.
         ScopeGuard delist([this] { _pool->DelistThread(); });
         _pool->SetThreadName(_name);
         _function.Invoke();
         // Lets go of what the function holds while the thread is still enlisted, not when this
         // record dies.
         _function.Clear();
      } catch (...) {
         EndOnEscapedException("Dedicated thread", std::current_exception());
      }
   }

private:
   // Keeps the pool alive past DelistThread, which may drop the reference held by the thread's own
   // record.
   Ref<ThreadPoolPosix> _pool;
   WorkFunctor _function;
   std::string _name;
};

// The poller thread's body.
class ThreadPoolPosix::PollWrapper : public ObjectImpl {
public:
   PollWrapper(ThreadPoolPosix* pool, PollContainer* container)
      : _container(container), _pool(pool) {}

   void Main() {
      try {
         _pool->EnlistThread();
         ScopeGuard delist([this] { _pool->DelistThread(); });
         _pool->PollerThreadMain(_container.Get());
      } catch (...) {
         EndOnEscapedException("Poller", std::current_exception());
      }
   }

private:
   Ref<PollContainer> _container;
   // Declared after _container and therefore released before it: if this is the last reference to
   // the pool, the container is still held while the pool is destroyed.
   Ref<ThreadPoolPosix> _pool;
};

// A bare pointer for quick lookup. The thread's object table owns the record, so the two must be
// set and cleared together, as EnlistThread and DelistThread do.
thread_local ThreadPoolPosix::TlsInfo* ThreadPoolPosix::_currentTlsInfo = nullptr;
thread_local bool ThreadPoolPosix::_inWorkerLoop = false;

// Settings come first and locks last, because nothing else can see the pool yet. With no view
// every ReadSetting leaves its default: task 2 to 10 and, with zero corrections, I/O 2 to 21.
ThreadPoolPosix::ThreadPoolPosix(Service::Config::View* config)
   : _labelInfo(2), _labelRunning(2, 0), _labelQueued(2, 0), _config(config) {
   Service::GetDefaultLogger()->GetLogger("ThreadPool", _log);

   const ThreadMaxCorrections corrections = ReadThreadMaxCorrections(_config.Get());
   int32_t taskMin = 2;
   int32_t taskMax = 10;
   int32_t ioMin = 2;
   ReadSetting("TaskMin", taskMin);
   ReadSetting("TaskMax", taskMax);
   ReadSetting("IoMin", ioMin);
   // The I/O default follows the corrected task maximum.
   int32_t ioMax = 2 * (taskMax + corrections.task) + 1;
   // A configured "IoMax" replaces the derived default, but the I/O correction is still added to
   // either. With TaskMax 10, a task correction of 4 and an I/O correction of 0, the default is 2
   // * 14 + 1 = 29.
   ReadSetting("IoMax", ioMax);
   _labelInfo[kWorkLabel] = LabelInfo{taskMin, taskMax + corrections.task};
   _labelInfo[kIoLabel] = LabelInfo{ioMin, ioMax + corrections.io};
   // A pool that keeps more threads than it may run would never settle.
   CheckThreadLimitOrder(taskMin, _labelInfo[kWorkLabel].max, "TaskMin", "TaskMax");
   // Both checks compare against the corrected maxima, so a negative correction can make an
   // otherwise ordered pair fail here.
   CheckThreadLimitOrder(ioMin, _labelInfo[kIoLabel].max, "IoMin", "IoMax");

   ReadSetting("threadNamePrefix", _threadNamePrefix);
   // The separator is added once here, so "abc" gives threads named "abc-" plus their own name,
   // while an empty prefix adds nothing.
   if (!_threadNamePrefix.empty()) {
      _threadNamePrefix += "-";
   }
   ReadSetting("ThreadCheckTimeSecs", _threadCheckTimeSecs);
   ReadSetting("exitIdleThreads", _exitIdleThreads);
   int64_t stackSizeKb = kDefaultStackSizeKb;
   ReadSetting("ThreadStackSizeKb", stackSizeKb);
   // The warning's spelling is this family's own.
   _stackSizeKb = ClampThreadStackSizeKb(
      stackSizeKb, _log.Get(), "Stack size value %1 smallerr than minStackSize %2, Set to min");
   ReadSetting("catchWorkItemExceptions", _catchWorkItemExceptions);
   ReadSetting("generateExceptionOnWorkItem", _generateExceptionOnWorkItem);
   ReadSetting("generateExceptionOnIoHandler", _generateExceptionOnIoHandler);
   ReadSetting("threadCountWarningThreshold", _threadCountWarningThreshold);
   ReadSetting("MaxFdsPerThread", _maxFdsPerThread);
   bool stressPartialWrites = false;
   ReadSetting("stressPartialWrites", stressPartialWrites);
   // The switch is shared by the whole process: the pool constructed last decides for the writers
   // of all pools, also when it merely stores the default false.
   SetStressPartialWrites(stressPartialWrites);

   // Runs without _threadLock, which does not exist yet. It must follow both _labelInfo
   // assignments and precede the log line that prints the sums.
   CountThreadLimits();
   Service::Log9(_log.Get(), Service::Level::Verbose,
                 "Thread info: Min Io, Max Io, Min Task, Max Task, Max Thread, Keepalive, exit "
                 "idle, idle secs, max fds: %1, %2, %3, %4, %5, %6, %7, %8, %9",
                 _labelInfo[kIoLabel].min, _labelInfo[kIoLabel].max,
                 _labelInfo[kWorkLabel].min, _labelInfo[kWorkLabel].max, _maxThreads,
                 _numKeepAliveThreads, _exitIdleThreads, _threadCheckTimeSecs,
                 _maxFdsPerThread);
   // The default of -1, like 0, leaves the handle checker uncreated.
   if (_maxFdsPerThread > 0) {
      Ref<ResourceChecker> checker;
      CreateHandleChecker(checker);
      checker->SetLimits(0, 0, 0, _maxFdsPerThread);
   }

   Ref<SystemFactory> factory = GetSystemFactory();
   factory->CreateMutex(_threadLock);
   factory->CreateMutex(_pollerLock);
   factory->CreateMutex(_handleMapLock);
   factory->CreateMutex(_queueLock);
   factory->CreateCondition(_workCond);
   factory->CreateCondition(_workersDoneCond);
   factory->CreateCondition(_pollersDoneCond);
   _handleMap.reserve(64);
}

// The TCP log is set up before the poller exists, since the registrations' ProcessIo methods trace
// through it. If the poller cannot be started, the log is reset and the caller gets the exception.
void ThreadPoolPosix::Start() {
   InitTCPLog();
   try {
      AddPoller();
   } catch (...) {
      ResetTCPLog();
      throw;
   }
   {
      // LaunchWorkerThread changes the thread counters, so _threadLock must be held. _queueLock is
      // taken first to keep the pool's lock order.
      Locker queueLock(_queueLock.Get());
      Locker threadLock(_threadLock.Get());
      LaunchWorkerThread();
   }
   Service::LogTextIfEnabled(_log.Get(), Service::Level::Trivia, "Thread pool launched");
}

// Needs no locks: the poller's wrapper and each launched worker hold a reference to the pool, so
// this runs only after they have let go.
ThreadPoolPosix::~ThreadPoolPosix() {
   // Timers and registrations never run now; what they hold goes with them.
   for (Ref<PollContainer>& container : _pollers) {
      container->ReleaseAll();
   }
   _workQueue.clear();
   _handleMap.clear();
   _pollers.clear();
}

// The returned pointer stays good while the calling thread remains enlisted, because its record
// holds a reference. A caller that keeps it longer needs its own Ref.
ThreadPoolPosix* ThreadPoolPosix::GetCurrentPool() {
   TlsInfo* info = _currentTlsInfo;
   if (info == nullptr) {
      throw WrongThreadException();
   }
   FUNDIX_ASSERT(info->_pool != nullptr);
   return info->_pool.Get();
}

bool ThreadPoolPosix::IsCurrentThreadEnlisted() { return _currentTlsInfo != nullptr; }

// Enlisting nests within one pool: the first call creates a record with count 1, a second raises
// it to 2, and two DelistThread calls are then needed. A thread cannot belong to two pools at
// once, which the assertion checks.
void ThreadPoolPosix::EnlistThread() {
   TlsInfo* info = _currentTlsInfo;
   if (info != nullptr) {
      FUNDIX_ASSERT(this == info->_pool.Get());
      info->_enlistCount++;
      return;
   }
   Ref<TlsInfo> made(new TlsInfo(this));
   // The table must hold the record before the local Ref goes out of scope, or _currentTlsInfo
   // would point to a destroyed object.
   tlsInfoKey->Set(made.Get());
   _currentTlsInfo = made.Get();
}

// Undoes one EnlistThread of the same pool, and only the last one removes the record. After that
// the pool may be gone, so a caller that goes on using it must hold a reference of its own.
void ThreadPoolPosix::DelistThread() {
   TlsInfo* info = _currentTlsInfo;
   FUNDIX_ASSERT(info != nullptr);
   FUNDIX_ASSERT(this == info->_pool.Get());
   if (--info->_enlistCount != 0) {
      return;
   }
   // The record may hold the last reference to this pool.
   _currentTlsInfo = nullptr;
   tlsInfoKey->Set(nullptr);
}

// Names the calling thread, so it has to run on the thread concerned. Linux keeps at most 15 bytes
// and cuts off the rest, and the configured prefix uses up part of that.
void ThreadPoolPosix::SetThreadName(const std::string& name) {
   // A name the system refuses leaves the old one.
   prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

// The thread is not entered in the running or label counts, so it neither uses up the pool's
// limits nor is held back by them.
void ThreadPoolPosix::CreateDedicatedThread(const WorkFunctor& function, const std::string& name,
                                            Ref<Thread>& thread) {
   Ref<DedicatedThreadInfo> info(
      new DedicatedThreadInfo(this, function, _threadNamePrefix + name));
   StartThread(Functor<void>(info, &DedicatedThreadInfo::Main),
               static_cast<unsigned>(_stackSizeKb), thread);
}

void ThreadPoolPosix::AddPoller() {
   Ref<PollContainer> container;
   {
      // The container is listed and counted before its thread starts, so the pool's state already
      // includes it when the poller begins. The lock is released before StartThread and taken
      // again only to undo both steps on failure.
      Locker lock(_pollerLock.Get());
      container = new PollContainer(&_handleMap, _handleMapLock.Get());
      _pollers.push_back(container);
      _numPollers++;
   }
   Ref<PollWrapper> wrapper(new PollWrapper(this, container.Get()));
   Ref<Thread> thread;
   try {
      StartThread(Functor<void>(wrapper, &PollWrapper::Main), static_cast<unsigned>(_stackSizeKb),
                  thread);
   } catch (...) {
      Locker lock(_pollerLock.Get());
      _numPollers--;
      _pollers.pop_back();
      throw;
   }
}

// The caller holds _threadLock. The worker is counted before its thread runs, so later decisions
// under the lock already include it. The counts are not taken back on a SystemException, since
// that failure is treated as fatal.
void ThreadPoolPosix::LaunchWorkerThread() {
   _numThreadsRunning++;
   _numThreadLaunches++;
   _maxThreadsActive = std::max(_maxThreadsActive, _numThreadsRunning);
   // Captured by the thread's function, so the pool outlives the worker's main loop even if every
   // outside reference is dropped.
   Ref<ThreadPoolPosix> self(this);
   Ref<Thread> thread;
   try {
      StartThread(Functor<void>([self] { self->WorkerThreadMain(); }),
                  static_cast<unsigned>(_stackSizeKb), thread);
   } catch (const SystemException& e) {
      Service::Log5(_log.Get(), Service::Level::Error,
                    "\nError %1 was seen starting worker thread.\nFailure to launch a worker "
                    "thread is fatal.\nThreads running=%2, launched=%3, max active=%4, max= %5",
                    e.GetErrorCode(), _numThreadsRunning, _numThreadLaunches,
                    _maxThreadsActive, _maxThreads);
      FUNDIX_NOT_REACHED();
   }
}

int32_t ThreadPoolPosix::GetMaxThreads() {
   Locker lock(_threadLock.Get());
   return _maxThreads;
}

int32_t ThreadPoolPosix::GetKeepAliveThreads() {
   Locker lock(_threadLock.Get());
   return _numKeepAliveThreads;
}

// CanRunLabel raises this counter with both locks held, so _queueLock alone is enough to read it.
int64_t ThreadPoolPosix::GetWorkRefusals() {
   Locker lock(_queueLock.Get());
   return _numWorkRefusals;
}

// Must follow every change of _labelInfo. With the uncorrected defaults it gives 2 + 2 = 4 threads
// kept alive and 21 + 10 = 31 at most.
void ThreadPoolPosix::CountThreadLimits() {
   _numKeepAliveThreads = _labelInfo[kIoLabel].min + _labelInfo[kWorkLabel].min;
   _maxThreads = _labelInfo[kIoLabel].max + _labelInfo[kWorkLabel].max;
}

void ThreadPoolPosix::GetLimits(ThreadInfo& info) const {
   info.taskMin = _labelInfo[kWorkLabel].min;
   info.taskMax = _labelInfo[kWorkLabel].max;
   info.ioMin = _labelInfo[kIoLabel].min;
   info.ioMax = _labelInfo[kIoLabel].max;
}

void ThreadPoolPosix::GetConfig(ThreadInfo& info) {
   Locker lock(_threadLock.Get());
   GetLimits(info);
}

// Reads, corrects and replaces the limits under one hold of _threadLock, so no reader of that lock
// sees old and new values mixed. It changes numbers only and neither starts nor ends a thread
// itself.
void ThreadPoolPosix::SetConfig(const ThreadInfo& info) {
   Locker lock(_threadLock.Get());
   ThreadInfo stored;
   GetLimits(stored);
   const ThreadInfo corrected = CorrectThreadPoolConfig(_config.Get(), stored, info);
   _labelInfo[kWorkLabel] = LabelInfo{corrected.taskMin, corrected.taskMax};
   _labelInfo[kIoLabel] = LabelInfo{corrected.ioMin, corrected.ioMax};
   CountThreadLimits();
   Service::Log8(_log.Get(), Service::Level::Info,
                 "[SetConfig] Thread info: IoMin: %1, IoMax: %2, TaskMin: %3, TaskMax: %4, Max "
                 "Thread: %5, Keepalive: %6, thread kill: %7, max fds: %8",
                 _labelInfo[kIoLabel].min, _labelInfo[kIoLabel].max,
                 _labelInfo[kWorkLabel].min, _labelInfo[kWorkLabel].max, _maxThreads,
                 _numKeepAliveThreads, _threadCheckTimeSecs, _maxFdsPerThread);
}

// Answers whether the asking worker may run an item of this label, and separately whether another
// worker should be started. It does not count the item as running; that is left to the caller.
bool ThreadPoolPosix::CanRunLabel(int32_t label, bool& newThreadWanted) {
   FUNDIX_ASSERT(_queueLock->IsLocked() && _threadLock->IsLocked());
   // Set before the label check, so even a refused worker can report that the pool is below its
   // keep-alive count.
   newThreadWanted = _numThreadsRunning < _numKeepAliveThreads;
   int32_t currentThreads = _labelRunning[label];
   FUNDIX_ASSERT(currentThreads <= _labelInfo[label].max);
   if (currentThreads == _labelInfo[label].max) {
      _numWorkRefusals++;
      return false;
   }
   // The asking worker is the last idle one: one more for what follows.
   if (_numThreadsRunning < _maxThreads && _totalWorking == _numThreadsRunning - 1) {
      newThreadWanted = true;
   }
   return true;
}

// Copies the counts while both locks are held, so the figures in one trace line belong to the same
// moment.
ThreadPoolPosix::Usage ThreadPoolPosix::ReadUsage() {
   FUNDIX_ASSERT(_queueLock->IsLocked() && _threadLock->IsLocked());
   Usage usage;
   usage.totalWorking = _totalWorking;
   usage.maxThreads = _maxThreads;
   usage.workRunning = _labelRunning[kWorkLabel];
   usage.ioRunning = _labelRunning[kIoLabel];
   usage.workQueued = _labelQueued[kWorkLabel];
   usage.ioQueued = _labelQueued[kIoLabel];
   usage.maxWorking = _maxWorking;
   usage.maxQueued = _maxQueued;
   bool labelFull = usage.workRunning == _labelInfo[kWorkLabel].max ||
                    usage.ioRunning == _labelInfo[kIoLabel].max;
   // With a maximum of 31 and the default threshold of 2, the line is wanted from 29 working
   // threads on, or earlier once either label is at its own maximum.
   usage.wanted =
      labelFull || usage.maxThreads - usage.totalWorking <= _threadCountWarningThreshold;
   return usage;
}

// Uses only the copied counts and the logger, so it needs neither lock and a slow log does not
// hold up the workers.
void ThreadPoolPosix::LogUsage(int32_t label, const Usage& usage) {
   if (!usage.wanted || !_log->IsEnabled(Service::Level::Verbose)) {
      return;
   }
   Service::Log9(_log.Get(), Service::Level::Verbose,
                 "usage : total=%1 max=%2 workrun=%3 iorun=%4 workQ=%5 ioQ=%6 maxrun=%7 maxQ=%8 "
                 "cur=%9",
                 usage.totalWorking, usage.maxThreads, usage.workRunning, usage.ioRunning,
                 usage.workQueued, usage.ioQueued, usage.maxWorking, usage.maxQueued,
                 label == kWorkLabel ? "W" : "I");
}

void ThreadPoolPosix::CollectStats(PerfCounter::LwStatsBuilder& builder) {
   Locker lock(_threadLock.Get());
   builder.PushScope("ThreadPool/Fundix");
   builder.Accumulate("RunningThreads", static_cast<int64_t>(_numThreadsRunning));
   builder.Accumulate("IOThreads", static_cast<int64_t>(_labelRunning[kIoLabel]));
   builder.Accumulate("WorkerThreads", static_cast<int64_t>(_labelRunning[kWorkLabel]));
   builder.PopScope();
}

// The level is checked before locking, so a disabled report costs the workers nothing. Both locks
// are then held to the end, which keeps the counters consistent with each other but stalls the
// queue while the lines are written.
void ThreadPoolPosix::PrintStatistics() {
   if (!_log->IsEnabled(Service::Level::Info)) {
      return;
   }
   Service::Logger* log = _log.Get();
   constexpr uint32_t info = Service::Level::Info;
   Locker queueLock(_queueLock.Get());
   Locker threadLock(_threadLock.Get());
   Service::LogText(log, info, "Statistical report: ");
   Service::Log1(log, info, "Number of wakeups         : %1", _numWakeups);
   Service::Log1(log, info, "Number of false wakeups   : %1", _numFalseWakeups);
   Service::Log1(log, info, "Number of thread kills    : %1", _numThreadKills);
   Service::Log1(log, info, "Number of thread launches : %1", _numThreadLaunches);
   Service::Log1(log, info, "Max threads active        : %1", _maxThreadsActive);
   Service::Log1(log, info, "Max items in work queue   : %1", _maxQueued);
   Service::Log1(log, info, "Number of work items      : %1", _numWorkItems);
   // Guards the division before the first push. The average is rounded down: 7 items in 2 pushes
   // print 3.
   Service::Log1(log, info, "Average work push size    : %1",
                 _numWorkPushes == 0 ? int64_t(0) : _numWorkItems / _numWorkPushes);
   Service::Log1(log, info, "Number of work refusals   : %1", _numWorkRefusals);
   Service::Log1(log, info, "Timed out threads         : %1", _numTimedOutThreads);
   Service::Log1(log, info, "Max working threads       : %1", _maxWorking);
}

}  // namespace Fundix::System
