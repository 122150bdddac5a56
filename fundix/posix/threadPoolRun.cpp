// The worker and poller loops of the POSIX pool, queueing, timers,
// descriptor registration and shutdown.
//
// A worker scans the work queue from the oldest item and takes the first
// whose label is below its maximum; items of a saturated label keep their
// place. Idle workers wait on one condition and are woken one at a time: by
// each queued item, by each poll cycle that brought work, and by a worker
// that took an item while more waits and some worker is idle.
#include <algorithm>
#include <typeinfo>

#include "fundix/asio/escapedException.h"
#include "fundix/main/exception.h"
#include "fundix/perfCounter/tlsAccumulatorScope.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/posix/threadPool.h"
#include "fundix/system/clock.h"
#include "fundix/system/reaper.h"

namespace Fundix::System {

namespace {

// What a fault-injection switch raises after an item; no handler names it.
class UncatchableTestException : public Exception {
public:
   UncatchableTestException() : Exception("Injected work item fault") {}
   FUNDIX_EXCEPTION_COPY_OPERATIONS(UncatchableTestException)
};

}  // namespace

void ThreadPoolPosix::QueueWork(const WorkFunctor& work) {
   Queue(Ref<Worker>(new RegularWork(work)));
}

void ThreadPoolPosix::Queue(Ref<Worker>&& item) {
   int32_t label = item->GetLabel();
   bool wake;
   {
      Locker lock(_queueLock.Get());
      _workQueue.push_back(std::move(item));
      _labelQueued[label]++;
      wake = WakeWanted();
   }
   if (wake) {
      _workCond->Signal();
   }
}

bool ThreadPoolPosix::WakeWanted() {
   // A waiter that a signal already wakes takes this item too when it
   // finds it (it scans the whole queue, and wakes the next worker while
   // more waits), so a signal goes only to a waiter not yet woken. A signal
   // with no waiter would be lost anyway.
   if (_idleWaiters > _pendingWakes) {
      _pendingWakes++;
      return true;
   }
   return false;
}

void ThreadPoolPosix::QueueIoCompletion(Exception* error, int bytes,
                                        const IoCompletionFunctor& completion) {
   Ref<Worker> item;
   try {
      item = new IOCompletion(error, bytes, completion);
   } catch (...) {
      delete error;
      throw;
   }
   Queue(std::move(item));
}

void ThreadPoolPosix::WorkerThreadMain() {
   try {
      RunWorkerThread();
   } catch (...) {
      EndOnEscapedException("Worker", std::current_exception());
   }
}

bool ThreadPoolPosix::RunWorker() {
   // Delisting may drop the last reference the caller relied on.
   Ref<ThreadPoolPosix> self(this);
   {
      Locker lock(_threadLock.Get());
      _numThreadsRunning++;
   }
   WorkerThreadMain();
   return !IsShuttingDown();
}

void ThreadPoolPosix::RunWorkerThread() {
   const int64_t idleWait = static_cast<int64_t>(_threadCheckTimeSecs) * 1000000;
   // An idle wait of nothing would spin; such a pool never retires.
   const bool timedWait = _exitIdleThreads && idleWait > 0;
   EnlistThread();
   _inWorkerLoop = true;
   SetThreadName(_threadNamePrefix + "worker");

   _queueLock->Lock();
   bool tookLast = true;
   bool timedOut = false;
   // Kept from the end of an item to the next scan when no wait comes
   // between them.
   bool holdingThreadLock = false;
   for (;;) {
      if (_shuttingDown.load()) {
         if (holdingThreadLock) {
            _threadLock->Unlock();
         }
         LeaveOnShutdown();
         return;
      }
      bool idle = _workQueue.empty() || !tookLast;
      if (idle && holdingThreadLock) {
         _threadLock->Unlock();
         holdingThreadLock = false;
      }
      if (idle) {
         // Shutdown sets the flag before it signals under this lock: seen
         // here, or the signal finds this worker waiting.
         if (_shuttingDown.load()) {
            continue;
         }
         _idleWaiters++;
         if (timedWait) {
            timedOut = !_workCond->TimedWait(_queueLock.Get(), idleWait);
         } else {
            _workCond->Wait(_queueLock.Get());
            timedOut = false;
         }
         _idleWaiters--;
         // A woken waiter took its signal; a timed-out one leaves the
         // signals in flight to those still waiting.
         if (!timedOut && _pendingWakes > 0) {
            _pendingWakes--;
         }
         _pendingWakes = std::min(_pendingWakes, _idleWaiters);
         _numWakeups++;
      }

      if (!holdingThreadLock) {
         _threadLock->Lock();
      }
      holdingThreadLock = false;
      bool newThreadWanted = false;
      if (timedOut && _numThreadsRunning > _numKeepAliveThreads) {
         Retire();
         return;
      }
      _maxQueued = std::max(_maxQueued, static_cast<int32_t>(_workQueue.size()));
      Ref<Worker> item;
      bool refused[2] = {false, false};
      for (auto it = _workQueue.begin(); it != _workQueue.end(); ++it) {
         int32_t label = (*it)->GetLabel();
         if (refused[label]) {
            continue;
         }
         bool wanted = false;
         bool admitted = CanRunLabel(label, wanted);
         newThreadWanted = newThreadWanted || wanted;
         if (admitted) {
            item = std::move(*it);
            _workQueue.erase(it);
            _labelQueued[label]--;
            break;
         }
         refused[label] = true;
      }
      if (newThreadWanted) {
         LaunchWorkerThread();
      }
      int32_t label = 0;
      bool wakeAnother = false;
      if (!item.IsNull()) {
         label = item->GetLabel();
         _labelRunning[label]++;
         _totalWorking++;
         _maxWorking = std::max(_maxWorking, _totalWorking);
         wakeAnother = _numThreadsRunning > _totalWorking && !_workQueue.empty() && WakeWanted();
      }
      Usage usage = ReadUsage();
      _threadLock->Unlock();

      if (item.IsNull()) {
         _queueLock->Unlock();
         _queueLock->Lock();
         _numFalseWakeups++;
         tookLast = false;
         continue;
      }
      _queueLock->Unlock();
      // Signals go after the lock, so that the woken worker does not run
      // into it at once; the trace too, so that no line is formatted while
      // producers wait for the queue.
      if (wakeAnother) {
         _workCond->Signal();
      }
      LogUsage(label, usage);

      RunItem(item.Get());
      item.Reset();

      _queueLock->Lock();
      _threadLock->Lock();
      _labelRunning[label]--;
      _totalWorking--;
      holdingThreadLock = true;
      tookLast = true;
   }
}

void ThreadPoolPosix::RunItem(Worker* item) {
   if (!_catchWorkItemExceptions) {
      // No handler: what the item throws leaves the worker, delisted, and
      // ends the process (WorkerThreadMain).
      try {
         {
            PerfCounter::TlsAccumulatorScope scope;
            item->Run();
         }
         bool inject = item->GetLabel() == kWorkLabel ? _generateExceptionOnWorkItem
                                                      : _generateExceptionOnIoHandler;
         if (inject) {
            throw UncatchableTestException();
         }
      } catch (...) {
         _inWorkerLoop = false;
         DelistThread();
         throw;
      }
      return;
   }
   try {
      PerfCounter::TlsAccumulatorScope scope;
      item->Run();
   } catch (const Throwable& e) {
      Service::Log1(_log.Get(), Service::Level::Panic, "Worker: Unhandled exception:\n%1", e);
      e.Log();
   } catch (const std::exception& e) {
      Service::Log2(_log.Get(), Service::Level::Panic, "Worker: Unhandled exception:\n%1, %2",
                    typeid(e).name(), e.what());
      Service::LogThenDumpMemoryLog(Service::GetDefaultLogger(), Service::Level::Panic,
                                    "Worker: unhandled exception");
   } catch (...) {
      Service::LogText(_log.Get(), Service::Level::Panic,
                       "Worker: Unhandled exception of unknown type");
      Service::LogThenDumpMemoryLog(Service::GetDefaultLogger(), Service::Level::Panic,
                                    "Unhandled exception of unknown type");
   }
}

void ThreadPoolPosix::LeaveOnShutdown() {
   // Each leaving worker wakes the next.
   bool wakeNext = WakeWanted();
   std::deque<Ref<Worker>> unrun;
   {
      Locker lock(_threadLock.Get());
      _numThreadsRunning--;
      _workersDoneCond->Broadcast();
      // The last worker lets go of what will never run now, so that nothing
      // those items hold keeps the pool alive.
      if (_numThreadsRunning == 0) {
         unrun.swap(_workQueue);
         _labelQueued[kIoLabel] = 0;
         _labelQueued[kWorkLabel] = 0;
      }
   }
   _numThreadKills++;
   _queueLock->Unlock();
   if (wakeNext) {
      _workCond->Signal();
   }
   unrun.clear();
   _inWorkerLoop = false;
   DelistThread();
}

void ThreadPoolPosix::Retire() {
   _numTimedOutThreads++;
   _numThreadsRunning--;
   if (_shuttingDown.load()) {
      _workersDoneCond->Broadcast();
   }
   _threadLock->Unlock();
   _numThreadKills++;
   _queueLock->Unlock();
   _inWorkerLoop = false;
   DelistThread();
}

void ThreadPoolPosix::PollerThreadMain(PollContainer* container) {
   SetThreadName(_threadNamePrefix + "poll");
   PollContainer::WorkerList ready;
   while (!_shuttingDown.load()) {
      try {
         container->Poll(ready);
      } catch (const Throwable& e) {
         Service::Log1(_log.Get(), Service::Level::Panic, "Poller: Unhandled exception:\n%1", e);
         e.Log();
      } catch (const std::exception& e) {
         Service::Log2(_log.Get(), Service::Level::Panic, "Poller: Unhandled exception:\n%1, %2",
                       typeid(e).name(), e.what());
         Service::LogThenDumpMemoryLog(Service::GetDefaultLogger(), Service::Level::Panic,
                                       "Poller: unhandled exception");
      } catch (...) {
         Service::LogText(_log.Get(), Service::Level::Panic,
                          "Poller: Unhandled exception of unknown type");
         Service::LogThenDumpMemoryLog(Service::GetDefaultLogger(), Service::Level::Panic,
                                       "Poller: unhandled exception");
      }
      // Workers canceled in a pass whose poll failed are in the list too:
      // they complete like every other.
      QueueReady(ready);
   }
   {
      Locker lock(_pollerLock.Get());
      _numPollers--;
      if (_numPollers == 0) {
         _pollersDoneCond->Broadcast();
      }
   }
   // Registrations and timers never run now.
   container->ReleaseAll();
}

void ThreadPoolPosix::QueueReady(PollContainer::WorkerList& ready) {
   bool wake = false;
   {
      Locker lock(_queueLock.Get());
      _numWorkPushes++;
      _numWorkItems += static_cast<int64_t>(ready.size());
      for (Ref<Worker>& worker : ready) {
         _labelQueued[worker->GetLabel()]++;
         _workQueue.push_back(std::move(worker));
      }
      wake = !ready.empty() && WakeWanted();
   }
   if (wake) {
      _workCond->Signal();
   }
   ready.clear();
}

void ThreadPoolPosix::ScheduleWork(const ScheduledFunctor& work, int64_t delayMicros,
                                   Ref<ScheduledItem>& item) {
   if (delayMicros < 0) {
      throw InvalidArgumentException();
   }
   Ref<TimerItem> timer(new TimerItem());
   Ref<TimedWorker> worker(
      new TimedWorker(GetMonotonicTimeMicros() + delayMicros, work, timer.Get()));
   Locker lock(_pollerLock.Get());
   PollContainer* container = _pollers.front().Get();
   if (container->AddTimer(worker.Get())) {
      container->Wakeup();
   }
   item = timer;
}

void ThreadPoolPosix::AddReadPollable(const WorkFunctor& callback, int fd,
                                      Ref<ScheduledItem>& item) {
   Ref<IoWorker> worker(new Poller(fd, kReadEvent, callback));
   AddIoWorker(fd, worker.Get(), item);
}

void ThreadPoolPosix::AddReadPollable2(const WorkFunctor& callback, int fd,
                                       Ref<ScheduledItem>& item) {
   AddReadPollable(callback, fd, item);
}

void ThreadPoolPosix::AddWritePollable(const WorkFunctor& callback, int fd,
                                       Ref<ScheduledItem>& item) {
   Ref<IoWorker> worker(new Poller(fd, kWriteEvent, callback));
   AddIoWorker(fd, worker.Get(), item);
}

void ThreadPoolPosix::AddConnector(int fd, const ConnectCompletion& completion,
                                   Ref<ScheduledItem>& handle) {
   Ref<IoWorker> worker(new Connector(fd, completion));
   AddIoWorker(fd, worker.Get(), handle);
}

void ThreadPoolPosix::AddAcceptor(int fd, const ConnectCompletion& completion,
                                  Ref<ScheduledItem>& handle) {
   Ref<IoWorker> worker(new Acceptor(fd, completion));
   AddIoWorker(fd, worker.Get(), handle);
}

void ThreadPoolPosix::AddHandleWriter(int fd, const HandleIoCompletion& completion, void* buf,
                                      int32_t size, Ref<ScheduledItem>& handle) {
   Ref<IoWorker> worker(new HandleWriter(fd, completion, buf, size));
   AddIoWorker(fd, worker.Get(), handle);
}

void ThreadPoolPosix::AddHandleReader(int fd, const HandleIoCompletion& completion, void* buf,
                                      int32_t size, Ref<ScheduledItem>& handle) {
   Ref<IoWorker> worker(new HandleReader(fd, completion, buf, size));
   AddIoWorker(fd, worker.Get(), handle);
}

void ThreadPoolPosix::AddIoWorker(int fd, IoWorker* worker, Ref<ScheduledItem>& handle) {
   Locker lock(_pollerLock.Get());
   if (_shuttingDown.load()) {
      handle = new CancellableItem(Functor<bool>([] { return true; }));
      return;
   }
   Ref<PollContainer> container;
   {
      Locker mapLock(_handleMapLock.Get());
      auto found = _handleMap.find(fd);
      if (found != _handleMap.end()) {
         container = found->second;
      } else {
         container = _pollers.front();
         _handleMap.emplace(fd, container);
      }
   }
   container->AddFd(fd, worker);
   handle = new IoCancel(this, container.Get(), worker);
   container->Wakeup();
   Service::Log2(GetTCPLog(), Service::Level::Info, "AddIoWorker handle=%1 %2", fd,
                 static_cast<const Object*>(static_cast<Worker*>(worker)));
}

bool ThreadPoolPosix::CancelIo(PollContainer* container, IoWorker* worker) {
   Locker lock(_pollerLock.Get());
   if (_shuttingDown.load()) {
      while (_numPollers > 0) {
         _pollersDoneCond->Wait(_pollerLock.Get());
      }
      return false;
   }
   return container->CancelIo(worker);
}

void ThreadPoolPosix::Shutdown() {
   StopReaperMgr();
   {
      Locker lock(_pollerLock.Get());
      _shuttingDown = true;
      for (Ref<PollContainer>& container : _pollers) {
         container->Wakeup();
      }
   }
   Locker lock(_queueLock.Get());
   _workCond->Signal();
}

bool ThreadPoolPosix::IsShuttingDown() { return _shuttingDown.load(); }

bool ThreadPoolPosix::WaitForShutdown(int64_t timeoutMicros) {
   // A worker of this pool that waits cannot wait for itself.
   TlsInfo* info = _currentTlsInfo;
   int32_t self = info != nullptr && info->_pool.Get() == this && _inWorkerLoop ? 1 : 0;
   int64_t deadline = timeoutMicros < 0 ? 0 : GetMonotonicTimeMicros() + timeoutMicros;
   // One wait: false once the deadline has passed.
   auto wait = [&](Condition* condition, Mutex* mutex) {
      if (timeoutMicros < 0) {
         condition->Wait(mutex);
         return true;
      }
      int64_t left = deadline - GetMonotonicTimeMicros();
      if (left <= 0) {
         return false;
      }
      condition->TimedWait(mutex, left);
      return true;
   };
   bool ended = true;
   {
      Locker lock(_threadLock.Get());
      while (ended && _numThreadsRunning - self > 0) {
         ended = wait(_workersDoneCond.Get(), _threadLock.Get());
      }
   }
   if (ended) {
      Locker lock(_pollerLock.Get());
      while (ended && _numPollers > 0) {
         ended = wait(_pollersDoneCond.Get(), _pollerLock.Get());
      }
   }
   ResetTCPLog();
   return ended;
}

}  // namespace Fundix::System
