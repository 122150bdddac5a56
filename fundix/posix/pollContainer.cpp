/*
 * Keeps two structures in step for each descriptor: the map _fds, which finds its workers, and a
 * packed entry in _ufds, which poll(2) needs, tied together by a stored index. Callers on other
 * threads change both under _pollMx. Poll copies the array, sleeps unlocked, writes the results
 * back, and then settles cancels, ready descriptors and due timers under one hold of the lock,
 * with RemoveFd ending registrations for both of the first two. A canceling thread sleeps until
 * the pass counter moves, so it depends on another thread calling Poll. Where both locks are
 * needed, _pollMx is taken before the handle map's.
 */
#include "fundix/posix/pollContainer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "fundix/main/exception.h"
#include "fundix/system/clock.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::System {

namespace {

// Events that end a read wait, and a write wait.
constexpr short kReadDone = POLLIN | POLLERR | POLLHUP | POLLNVAL;
constexpr short kWriteDone = POLLOUT | POLLERR | POLLHUP | POLLNVAL;

}  // namespace

// Files the pipe's read end as entry 0, so the count starts at 1 and the first descriptor gets
// index 1.
PollContainer::PollContainer(HandleMap* handleMap, Mutex* handleMapLock)
   : _handleMap(handleMap), _handleMapLock(handleMapLock) {
   Service::GetDefaultLogger()->GetLogger("Poller", _logger);
   GetSystemFactory()->CreateMutex(_pollMx);
   GetSystemFactory()->CreateCondition(_cancelCond);
   _ufds.reset(new pollfd[kCapacity]);
   _polled.reset(new pollfd[kCapacity]);
   int ends[2];
   // Both ends non-blocking: a full pipe already holds a wake-up, an empty
   // one has nothing to drain. Never inherited by a child.
   if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      ThrowLastError();
   }
   _wakeRead = ends[0];
   _wakeWrite = ends[1];
   FUNDIX_ASSERT(_ufdSize > 2);
   _ufds[0] = pollfd{_wakeRead, POLLIN, 0};
   _ufdCount = 1;
}

PollContainer::~PollContainer() {
   close(_wakeRead);
   close(_wakeWrite);
}

// Appends behind the entries in use and returns the new index. Appending keeps the positions a
// sleeping Poll has copied valid. The caller must hold _pollMx.
uint32_t PollContainer::AddPollFd(int fd, short events) {
   FUNDIX_ASSERT(_pollMx->IsLocked());
   if (_ufdCount == _ufdSize) {
      throw FullException();
   }
   _ufds[_ufdCount] = pollfd{fd, events, 0};
   return _ufdCount++;
}

// The event doubles as the poll(2) bit. A new descriptor gets an array entry first, so a full
// array throws before _fds is touched; a second event on a known descriptor shares its entry and
// needs no room.
void PollContainer::AddFd(int fd, IoWorker* worker) {
   int event = worker->GetEvent();
   FUNDIX_ASSERT((event == kReadEvent) || (event == kWriteEvent));
   Locker lock(_pollMx.Get());
   auto found = _fds.find(fd);
   if (found == _fds.end()) {
      uint32_t index = AddPollFd(fd, static_cast<short>(event));
      auto data = std::make_unique<FdData>();
      data->fd = fd;
      data->index = index;
      (event == kReadEvent ? data->readWorker : data->writeWorker) = worker;
      _fds.emplace(fd, std::move(data));
      return;
   }
   FdData* data = found->second.get();
   FUNDIX_ASSERT(data->fd == fd);
   // The slot is checked before it or the event bits change, so a refused worker leaves the
   // earlier one waiting as before.
   Ref<IoWorker>& slot = event == kReadEvent ? data->readWorker : data->writeWorker;
   if (!slot.IsNull()) {
      throw AlreadyExistsException();
   }
   slot = worker;
   _ufds[data->index].events = static_cast<short>(_ufds[data->index].events | event);
}

void PollContainer::Wakeup() {
   const char byte = 0;
   for (;;) {
      if (write(_wakeWrite, &byte, 1) == 1) {
         return;
      }
      if (errno == EINTR) {
         continue;
      }
      if (errno == EAGAIN) {
         return;  // full: the poller has wake-ups enough
      }
      ThrowLastError();
   }
}

// Must not run on the poller thread, which would then wait for a pass that it has to make itself.
// The list holds a plain pointer, so the caller keeps worker alive until this returns.
bool PollContainer::CancelIo(IoWorker* worker) {
   Locker lock(_pollMx.Get());
   _cancelList.push_back(worker);
   // One byte wakes the poller for the whole batch.
   if (_cancelInProgress == 0) {
      Wakeup();
   }
   _cancelInProgress++;
   // The pass that takes this request takes the whole list, so the first
   // pass after it is the one to wait for.
   uint64_t seen = _cancelPasses;
   // Comparing the counter, not the pending count, copes with spurious wake-ups and with a new
   // batch that starts before this thread gets the lock back.
   while (_cancelPasses == seen) {
      _cancelCond->Wait(_pollMx.Get());
   }
   return true;
}

bool PollContainer::AddTimer(TimedWorker* worker) {
   Locker lock(_pollMx.Get());
   _timerSequence++;
   // The sequence makes keys unique and puts timers with equal due times in the order they were
   // added.
   TimerKey key(worker->GetDueTime(), _timerSequence);
   worker->GetTimerItem()->SetContainer(this, key);
   // Strictly later only: a timer due at the same time as the present first one needs no wake-up,
   // as the poller's time-out already covers that moment.
   bool earliest = _timers.empty() || _timers.begin()->first.first > key.first;
   _timers[key] = worker;
   return earliest;
}

bool PollContainer::RemoveTimer(int64_t dueTime, int64_t sequence) {
   // Released after the lock: the worker's destruction may run user code.
   Ref<TimedWorker> removed;
   {
      Locker lock(_pollMx.Get());
      auto found = _timers.find(TimerKey(dueTime, sequence));
      if (found == _timers.end()) {
         return false;
      }
      removed = found->second;
      _timers.erase(found);
   }
   return true;
}

int PollContainer::GetPollTimeout(int64_t now) {
   if (_timers.empty()) {
      return -1;
   }
   int64_t left = _timers.begin()->first.first - now;
   if (left < 0) {
      return 0;
   }
   // Rounds down, so 2500 microseconds give 2 milliseconds, and caps the result at the largest int
   // that poll(2) takes.
   return static_cast<int>(std::min<int64_t>(left / 1000, 2147483647));
}

int PollContainer::GetPollTimeout() { return GetPollTimeout(GetMonotonicTimeMicros()); }

// The caller holds _pollMx. A descriptor waiting for both events loses one slot and one bit and
// stays, with false returned; losing its last event removes it and returns true.
bool PollContainer::RemoveFd(int fd, int event, std::vector<Ref<IoWorker>>& out,
                             IoWorker* expected) {
   auto found = _fds.find(fd);
   if (found == _fds.end()) {
      return false;
   }
   FdData* data = found->second.get();
   FUNDIX_ASSERT(data->fd == fd);
   Ref<IoWorker>& slot = event == kReadEvent ? data->readWorker : data->writeWorker;
   if (expected != nullptr && slot.Get() != expected) {
      return false;
   }
   pollfd& entry = _ufds[data->index];
   // No other event is left, so the array entry, the _fds entry and the pool's mapping all go.
   if (entry.events == event) {
      {
         Locker lock(_handleMapLock.Get());
         _handleMap->erase(fd);
      }
      if (!data->readWorker.IsNull()) {
         out.push_back(data->readWorker);
      }
      if (!data->writeWorker.IsNull()) {
         out.push_back(data->writeWorker);
      }
      uint32_t last = _ufdCount - 1;
      // With entries 1, 2 and 3, removing 1 copies 3 into place 1 and sets that descriptor's index
      // to 1. Without the index update, later calls would change the wrong entry.
      if (data->index != last) {
         _ufds[data->index] = _ufds[last];
         _fds.at(_ufds[data->index].fd)->index = data->index;
      }
      _ufdCount--;
      _fds.erase(found);
      return true;
   }
   if ((entry.events & event) == 0) {
      return false;
   }
   if (event == kReadEvent) {
      FUNDIX_ASSERT(data->readWorker != nullptr);
   } else {
      FUNDIX_ASSERT(data->writeWorker != nullptr);
   }
   out.push_back(slot);
   slot.Reset();
   entry.events = static_cast<short>(entry.events & ~event);
   return false;
}

void PollContainer::DrainOneWakeup() {
   char byte;
   for (;;) {
      if (read(_wakeRead, &byte, 1) >= 0) {
         return;
      }
      if (errno == EINTR) {
         continue;
      }
      if (errno == EAGAIN) {
         return;
      }
      ThrowLastError();
   }
}

void PollContainer::Poll(WorkerList& out) {
   out.clear();
   nfds_t nfds;
   int timeout;
   {
      Locker lock(_pollMx.Get());
      nfds = _ufdCount;
      timeout = GetPollTimeout();
      // The copy lets AddFd write to _ufds while poll(2) reads and fills _polled.
      std::copy(_ufds.get(), _ufds.get() + nfds, _polled.get());
   }
   int ready;
   int pollError = 0;
   for (;;) {
      ready = poll(_polled.get(), nfds, timeout);
      if (ready >= 0 || errno != EINTR) {
         // Saves errno at once, because the locking and cancel work below may overwrite it before
         // the exception is built.
         pollError = ready < 0 ? errno : 0;
         break;
      }
   }

   Locker lock(_pollMx.Get());
   // Only this thread removes or moves entries, so the first nfds entries
   // are still the ones polled.
   for (nfds_t i = 0; i < nfds; i++) {
      // Done before any removal, so that an entry moved into a hole takes its own returned events
      // with it. A failed or timed-out poll clears them.
      _ufds[i].revents = ready > 0 ? _polled[i].revents : 0;
   }

   std::vector<Ref<IoWorker>> taken;
   if (_cancelInProgress != 0) {
      FUNDIX_ASSERT(_cancelList.size() == static_cast<size_t>(_cancelInProgress));
      // Cancels come before ready descriptors: a worker that is both is taken off here, and the
      // loop below no longer finds it.
      for (IoWorker* worker : _cancelList) {
         RemoveFd(worker->GetHandle(), worker->GetEvent(), taken, worker);
      }
      _cancelList.clear();
      _cancelInProgress = 0;
      _cancelPasses++;
      _cancelCond->Broadcast();
      // The woken threads still need _pollMx, held to the end of Poll, so CancelIo returns after
      // its worker is marked and in out.
      for (Ref<IoWorker>& worker : taken) {
         worker->SetCanceled();
         out.push_back(Ref<Worker>(worker.Get()));
      }
      taken.clear();
   }
   if (ready < 0) {
      throw SystemException(SystemException::SystemExceptionFromCode(pollError));
   }

   if (ready > 0) {
      // Cancels may have shortened the array below nfds, and entries from nfds on were not polled.
      uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(nfds), _ufdCount);
      int reported = 0;
      for (uint32_t i = 0; i < end && reported < ready; i++) {
         short revents = _ufds[i].revents;
         if (revents == 0) {
            continue;
         }
         reported++;
         _ufds[i].revents = 0;
         if (i == 0) {
            FUNDIX_ASSERT(revents == 0x001);
            DrainOneWakeup();
            continue;
         }
         int fd = _ufds[i].fd;
         bool gone = false;
         if ((revents & kReadDone) != 0) {
            // A hang-up or error ends both waits: the read removal leaves the write bit, and the
            // write removal then frees the entry. Once gone is true, the descriptor must not be
            // looked up again.
            gone = RemoveFd(fd, kReadEvent, taken);
         }
         if (!gone && (revents & kWriteDone) != 0) {
            gone = RemoveFd(fd, kWriteEvent, taken);
         }
         // The entry moved into this place is not looked at in this pass;
         // poll reports it again. The range shrinks when that entry came
         // from inside it.
         if (gone) {
            end = std::min(end, _ufdCount);
         }
         for (Ref<IoWorker>& worker : taken) {
            worker->ProcessIo(revents);
            out.push_back(Ref<Worker>(worker.Get()));
         }
         taken.clear();
      }
   }

   if (!_timers.empty()) {
      int64_t now = GetMonotonicTimeMicros();
      while (!_timers.empty() && _timers.begin()->first.first <= now) {
         out.push_back(Ref<Worker>(_timers.begin()->second.Get()));
         _timers.erase(_timers.begin());
      }
   }
}

// Takes the locks in the same order as RemoveFd. The swapped maps are declared outside the locked
// block, so they are destroyed after both locks are released.
void PollContainer::ReleaseAll() {
   std::unordered_map<int, std::unique_ptr<FdData>> fds;
   std::map<TimerKey, Ref<TimedWorker>> timers;
   {
      Locker lock(_pollMx.Get());
      fds.swap(_fds);
      timers.swap(_timers);
      // Keeps the pipe's entry and drops the rest.
      _ufdCount = 1;
      Locker mapLock(_handleMapLock.Get());
      for (auto& entry : fds) {
         _handleMap->erase(entry.first);
      }
   }
   // What the workers and timers hold goes here, outside the locks.
}

uint32_t PollContainer::GetEntryCount() {
   Locker lock(_pollMx.Get());
   return _ufdCount;
}

short PollContainer::GetEvents(int fd) {
   Locker lock(_pollMx.Get());
   auto found = _fds.find(fd);
   return found == _fds.end() ? 0 : _ufds[found->second->index].events;
}

int32_t PollContainer::GetPendingCancels() {
   Locker lock(_pollMx.Get());
   return _cancelInProgress;
}

}  // namespace Fundix::System
