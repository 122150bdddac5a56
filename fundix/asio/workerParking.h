// Where the surplus idle workers of the asynchronous pool wait, so that only
// a few of them wait in the I/O service.
//
// Boost.Asio's service wakes one of its sleeping threads whenever a thread
// takes a handler while more are queued (the reactor counts as one), and
// every post from outside wakes one too. A pool that has grown to a dozen
// workers had all of its idle ones asleep in the service, so under a steady
// stream of completions nearly every completion ran on a freshly woken
// thread that went back to sleep right after: two context switches per
// completion, where a few busy threads would have taken them one after the
// other. Here, a worker with nothing to run parks when enough others are in
// the service, and the last worker to leave the service (to run an item, or
// to end) unparks one. So the service never goes unserved while a parked
// worker could serve it, however long the running items take.
//
// "In the service" means a worker inside its loop that neither runs an item
// nor is parked. Both counters are sequentially consistent: a worker parks
// after it has counted itself parked and then left the service, and a
// leaving worker looks at the parked count after it has left, so one of the
// two always sees the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Fundix::System {

class WorkerParking {
public:
   // serving: how many idle workers may wait in the service before further
   // ones park; at least 1.
   explicit WorkerParking(int32_t serving) : _serving(serving < 1 ? 1 : serving) {}
   WorkerParking(const WorkerParking&) = delete;
   WorkerParking& operator=(const WorkerParking&) = delete;

   // A worker comes into the service: its loop starts, or an item ended.
   void Enter() { _inService++; }

   // A worker leaves the service: an item starts, or its loop ends. The
   // last one to leave unparks a parked worker to take its place.
   void Leave() {
      if (_inService.fetch_sub(1) == 1 && _parked.load() > 0) {
         {
            std::lock_guard<std::mutex> lock(_lock);
            // A worker counts itself parked just before it leaves, so it
            // can be counted here and then stay: a wake-up never goes
            // unused for long, yet must not pile up beyond the parked
            // workers.
            if (_wakeUps >= _parked.load()) {
               return;
            }
            _wakeUps++;
         }
         // Outside the lock, which the woken worker takes at once.
         _wakeUp.notify_one();
      }
   }

   // Called by a worker in the service that found nothing to run. It parks
   // when at least the serving count of other workers are in the service,
   // and returns true once unparked (it is in the service again); it
   // returns false at once when it should wait in the service itself, and
   // after Release.
   bool Park() {
      _parked++;
      if (_released.load()) {
         _parked--;
         return false;
      }
      if (_inService.fetch_sub(1) <= _serving) {
         _inService++;
         _parked--;
         return false;
      }
      {
         std::unique_lock<std::mutex> lock(_lock);
         _wakeUp.wait(lock, [this] { return _wakeUps > 0 || _released.load(); });
         if (_wakeUps > 0) {
            _wakeUps--;
         }
         _parked--;
      }
      _inService++;
      return true;
   }

   // Unparks every worker and parks none from now on (the pool shuts down).
   void Release() {
      std::lock_guard<std::mutex> lock(_lock);
      _released = true;
      _wakeUp.notify_all();
   }

   int32_t InService() const { return _inService.load(); }
   int32_t Parked() const { return _parked.load(); }

private:
   const int32_t _serving;
   alignas(64) std::atomic<int32_t> _inService{0};
   alignas(64) std::atomic<int32_t> _parked{0};
   std::atomic<bool> _released{false};
   std::mutex _lock;
   std::condition_variable _wakeUp;
   int32_t _wakeUps = 0;  // _lock
};

}  // namespace Fundix::System
