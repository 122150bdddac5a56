// Timers, pollables and shutdown of the asynchronous pool.
//
// Pollables: each container of registrations has a poll thread and a
// wake-up pipe. The pool's lock guards the container list and every
// container's items; a container's own lock guards only the hand-shake with
// cancellers: after every return from Poll the poll thread drains its pipe
// and, under that lock, advances the container's generation and broadcasts.
// A canceller that took an item out waits for the generation to move past
// the value it saw, so it never returns while the poll thread may still be
// inside a Poll whose handles were collected before the item went away; the
// caller may close the descriptor at once.
#include "fundix/asio/threadPoolAsioPoll.h"

#include <algorithm>
#include <exception>

#include "fundix/asio/escapedException.h"
#include "fundix/asio/scheduledTimer.h"
#include "fundix/asio/threadPoolAsio.h"
#include "fundix/main/exception.h"
#include "fundix/system/clock.h"
#include "fundix/system/systemFactory.h"
#include "public/fundix/scopeGuard.h"

namespace Fundix::System {

void ThreadPoolAsio::ScheduleWork(const ScheduledFunctor& work, int64_t delayMicros,
                                  Ref<ScheduledItem>& item) {
   if (delayMicros < 0) {
      throw InvalidArgumentException();
   }
   Ref<ScheduledTimer> timer(new ScheduledTimer(_service));
   timer->Schedule(delayMicros, work);
   item = timer;
}

void ThreadPoolAsio::AddReadPollable(const WorkFunctor& callback, int fd,
                                     Ref<ScheduledItem>& item) {
   AddPollable(callback, fd, 0, item);
}

void ThreadPoolAsio::AddReadPollable2(const WorkFunctor& callback, int fd,
                                      Ref<ScheduledItem>& item) {
   AddPollable(callback, fd, 1, item);
}

void ThreadPoolAsio::AddWritePollable(const WorkFunctor& callback, int fd,
                                      Ref<ScheduledItem>& item) {
   AddPollable(callback, fd, 2, item);
}

void ThreadPoolAsio::AddPollable(const WorkFunctor& callback, int fd, int32_t kind,
                                 Ref<ScheduledItem>& item) {
   Locker lock(this);
   if (IsShuttingDown()) {
      // Nothing is registered; the callback never runs.
      item = new CancellableItem(Functor<bool>([] { return true; }));
      return;
   }
   PollContainer* container = GetPollContainer();
   Ref<PollableItem> made(new PollableItem(fd, kind, callback));
   // The poll thread cannot rebuild its handles before the lock goes, so
   // waking it first loses nothing and leaves nothing behind on a failure.
   _threadControl->Wakeup(container->wakeWrite);
   container->items.push_back(made);
   Ref<ThreadPoolAsio> self(this);
   item = new CancellableItem(
       Functor<bool>([self, made] { return self->CancelPollable(made.Get()); }));
}

ThreadPoolAsio::PollContainer* ThreadPoolAsio::GetPollContainer() {
   FUNDIX_ASSERT(IsLocked());
   int32_t maxPollables = _threadControl->GetMaxPollables();
   for (Ref<PollContainer>& container : _containers) {
      // The wake-up handle takes the last place of a poll.
      if (static_cast<int32_t>(container->items.size()) + 2 <= maxPollables) {
         return container.Get();
      }
   }
   Ref<PollContainer> container(new PollContainer());
   _threadControl->CreateWakeupPair(container->wakeRead, container->wakeWrite);
   GetSystemFactory()->CreateMutex(container->lock);
   GetSystemFactory()->CreateCondition(container->changed);
   _containers.push_back(container);
   _pollThreads++;
   Ref<ThreadPoolAsio> self(this);
   Ref<Thread> thread;
   try {
      _threadControl->StartThread(
          WorkFunctor([self, container] { self->PollThreadMain(container.Get()); }), _stackSizeKb,
          thread);
   } catch (...) {
      _pollThreads--;
      _containers.pop_back();
      throw;
   }
   return container.Get();
}

void ThreadPoolAsio::PollThreadMain(PollContainer* container) {
   try {
      PollLoop(container);
   } catch (...) {
      EndOnEscapedException("Poller", std::current_exception());
   }
   _pollThreads--;
   NotifyThreadEnded();
}

void ThreadPoolAsio::PollLoop(PollContainer* container) {
   EnlistThread();
   // Delisted on every way out.
   ScopeGuard delist([this] { DelistThread(); });
   _threadControl->SetThreadName(_threadNamePrefix + "poll");

   std::vector<Ref<PollableItem>> items;
   std::vector<ThreadControl::PollHandle> handles;
   std::vector<int32_t> ready;
   for (;;) {
      items.clear();
      handles.clear();
      {
         Locker lock(this);
         for (const Ref<PollableItem>& item : container->items) {
            items.push_back(item);
            handles.push_back({item->fd, item->kind});
         }
      }
      handles.push_back({container->wakeRead, 0});
      FUNDIX_ASSERT(static_cast<int32_t>(handles.size()) <= _threadControl->GetMaxPollables());

      _threadControl->Poll(handles, ready);
      {
         Locker lock(container->lock.Get());
         _threadControl->DrainWakeup(container->wakeRead);
         container->generation++;
         container->changed->Broadcast();
      }
      if (container->stopped) {
         break;
      }

      // Callbacks run on workers, never here.
      for (int32_t index : ready) {
         if (index >= static_cast<int32_t>(items.size())) {
            continue;  // the wake-up handle
         }
         int32_t expected = 0;
         if (items[index]->fired.compare_exchange_strong(expected, 1)) {
            QueueWork(items[index]->callback);
         }
      }
      {
         Locker lock(this);
         auto& list = container->items;
         list.erase(
             std::remove_if(list.begin(), list.end(),
                            [](const Ref<PollableItem>& item) { return item->fired.load() == 1; }),
             list.end());
      }
   }
}

bool ThreadPoolAsio::CancelPollable(PollableItem* item) {
   Ref<PollContainer> container;
   bool won = false;
   {
      Locker lock(this);
      for (Ref<PollContainer>& candidate : _containers) {
         auto& list = candidate->items;
         auto found = std::find(list.begin(), list.end(), item);
         if (found != list.end()) {
            container = candidate;
            int32_t expected = 0;
            won = item->fired.compare_exchange_strong(expected, 1);
            list.erase(found);
            break;
         }
      }
   }
   if (!won) {
      return false;
   }
   Locker lock(container->lock.Get());
   if (!container->stopped) {
      uint64_t seen = container->generation;
      _threadControl->Wakeup(container->wakeWrite);
      while (container->generation == seen && !container->stopped) {
         container->changed->Wait(container->lock.Get());
      }
   }
   return true;
}

void ThreadPoolAsio::StopContainer(PollContainer* container) {
   container->stopped = true;
   Locker lock(container->lock.Get());
   _threadControl->Wakeup(container->wakeWrite);
   container->changed->Broadcast();
}

void ThreadPoolAsio::Shutdown() {
   _threadControl->OnPoolShutdown();
   if (_shuttingDown.exchange(1) != 0) {
      return;
   }
   {
      Locker lock(this);
      _work.reset();
   }
   // Threads in run_one return; no further handler starts. Items already in
   // a group queue are served by the threads that hold their slots.
   _service.stop();
   _parking.Release();
   std::vector<Ref<PollContainer>> containers;
   {
      Locker lock(this);
      containers.swap(_containers);
   }
   for (Ref<PollContainer>& container : containers) {
      StopContainer(container.Get());
   }
}

bool ThreadPoolAsio::IsShuttingDown() { return _shuttingDown.load() != 0; }

bool ThreadPoolAsio::WaitForShutdown(int64_t timeoutMicros) {
   // A worker of this pool that waits cannot wait for itself.
   TlsInfo* info = _currentTlsInfo;
   int32_t self = info != nullptr && info->pool.Get() == this && info->worker ? 1 : 0;
   int64_t deadline = timeoutMicros < 0 ? 0 : GetMonotonicTimeMicros() + timeoutMicros;
   Locker lock(this);
   while (_running.load() - self > 0 || _pollThreads.load() > 0) {
      if (timeoutMicros < 0) {
         _threadsEnded->Wait(_mutex.Get());
         continue;
      }
      int64_t remaining = deadline - GetMonotonicTimeMicros();
      if (remaining <= 0) {
         return false;
      }
      _threadsEnded->TimedWait(_mutex.Get(), remaining);
   }
   return true;
}

}  // namespace Fundix::System
