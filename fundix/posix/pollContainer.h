// The descriptor-and-timer set that the poller thread of the POSIX thread
// pool waits on. Other threads register I/O workers under a descriptor and
// an event, file and withdraw timers, cancel registrations and wake the
// poller; the poller calls Poll over and over, and each pass hands back the
// workers that are ready to run: canceled ones first, then the ready
// descriptors' workers in array order (their I/O step done, under the
// container's lock), then the due timers in due order.
//
// The pollfd array has a fixed capacity, entry 0 being the wake-up pipe, and
// is never reallocated; a removal moves the last entry into the hole.
// poll(2) runs without the lock over a copy of the entries in use, taken
// under the lock, and the returned events are copied back before the pass
// looks at them: other threads may append entries or add an event to one
// while the poller sleeps, and a change takes effect in the next pass,
// which their Wakeup brings about at once.
#pragma once

#include <poll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fundix/main/logger.h"
#include "fundix/main/object.h"
#include "fundix/posix/threadPoolHelper.h"
#include "fundix/system/condition.h"
#include "fundix/system/mutex.h"

namespace Fundix::System {

class PollContainer : public ObjectImpl {
public:
   // The pool's map from descriptor to the container that serves it.
   using HandleMap = std::unordered_map<int, Ref<PollContainer>>;
   using WorkerList = std::vector<Ref<Worker>>;

   // Entries of the pollfd array, the wake-up pipe's included.
   static constexpr uint32_t kCapacity = 8192;

   // handleMap (not owned) and the mutex that guards it are the pool's; the
   // container erases a descriptor from it when its last registration ends.
   // SystemException when the wake-up pipe cannot be made.
   PollContainer(HandleMap* handleMap, Mutex* handleMapLock);
   ~PollContainer() override;

   // Registers worker for its descriptor and event. AlreadyExistsException
   // when a worker waits for that event on the descriptor already;
   // FullException "Container full" for a new descriptor when the array is
   // full. The caller calls Wakeup afterwards.
   void AddFd(int fd, IoWorker* worker);
   // Makes a blocked or later poll(2) of the poller return at once.
   void Wakeup();
   // Asks the poller to take worker's registration off and hand it back
   // canceled; returns true once the poller's next pass has done so. A
   // registration that is no longer worker's (it was handed back, and the
   // descriptor and event were registered anew) is left alone.
   bool CancelIo(IoWorker* worker);
   // Files the timer; true when it is now the earliest, and the caller must
   // then call Wakeup.
   bool AddTimer(TimedWorker* worker);
   // Withdraws the timer with that key; false once it fired or was
   // withdrawn.
   bool RemoveTimer(int64_t dueTime, int64_t sequence);
   // One pass of the poll loop, on the poller thread only: out receives the
   // workers to queue. A failing poll(2) throws SystemException after out
   // has received the workers canceled in the pass.
   void Poll(WorkerList& out);
   // The poll(2) time-out in milliseconds at the monotonic time now: -1
   // without timers, 0 when the earliest is due within a millisecond.
   int GetPollTimeout(int64_t now);
   int GetPollTimeout();

   // Drops every registration and timer unrun; the pool calls it once its
   // poller has ended, so that nothing they hold stays alive with them.
   void ReleaseAll();

   // What the tests look at.
   uint32_t GetEntryCount();
   short GetEvents(int fd);  // 0 when not registered
   int32_t GetPendingCancels();
   int GetWakeupReadEnd() const { return _wakeRead; }

private:
   struct FdData {
      int fd;
      Ref<IoWorker> readWorker;
      Ref<IoWorker> writeWorker;
      uint32_t index;  // the descriptor's entry in _ufds
   };

   // Takes the worker for one event off a descriptor and appends it to out;
   // true when the descriptor's whole registration went away. With
   // expected, nothing changes unless expected is the registered worker.
   bool RemoveFd(int fd, int event, std::vector<Ref<IoWorker>>& out,
                 IoWorker* expected = nullptr);
   uint32_t AddPollFd(int fd, short events);
   void DrainOneWakeup();

   int32_t _timerSequence = 0;
   Ref<Mutex> _pollMx;  // guards everything below
   HandleMap* _handleMap;
   Ref<Mutex> _handleMapLock;
   std::unordered_map<int, std::unique_ptr<FdData>> _fds;
   std::unique_ptr<pollfd[]> _ufds;
   std::unique_ptr<pollfd[]> _polled;  // the poller's copy; its thread only
   uint32_t _ufdCount = 0;
   uint32_t _ufdSize = kCapacity;
   int _wakeRead = -1;
   int _wakeWrite = -1;
   std::map<TimerKey, Ref<TimedWorker>> _timers;
   int32_t _cancelInProgress = 0;
   uint64_t _cancelPasses = 0;  // passes that processed cancels
   Ref<Condition> _cancelCond;
   std::vector<IoWorker*> _cancelList;
   Ref<Service::Logger> _logger;
};

}  // namespace Fundix::System
