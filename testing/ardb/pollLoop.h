// A poll record (IArdbPoll) for the Ardb library's tests, served by a
// poll(2) loop on a thread of its own: the loop watches every registered
// descriptor and calls the registered function on its thread when the
// descriptor becomes readable, as the runtime's poll adapter does on the
// thread pool. Timers and main-loop hand-over are left out (null members),
// so the library runs everything in place.
//
// Tests wait for what the loop did with WaitFor, never by sleeping.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/ardb/ardbPoll.h"

namespace ArdbTesting {

class PollLoop {
public:
   PollLoop() {
      _record.poll.AddRef = [](IArdbPoll* poll) { Self(poll)->_references.fetch_add(1); };
      _record.poll.Release = [](IArdbPoll* poll) { Self(poll)->_references.fetch_sub(1); };
      _record.poll.Register = [](IArdbPoll* poll, int32_t flags, ArdbPollFn function, void* data,
                                 int fd) -> int32_t {
         return Self(poll)->Register(flags, function, data, fd);
      };
      _record.poll.Unregister = [](IArdbPoll* poll, int32_t flags, ArdbPollFn function,
                                   void* data) { Self(poll)->Unregister(flags, function, data); };
      _wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      _thread = std::thread([this] { Loop(); });
   }
   ~PollLoop() {
      {
         std::lock_guard<std::mutex> hold(_mutex);
         _stop = true;
      }
      Nudge();
      _thread.join();
      close(_wake);
   }
   PollLoop(const PollLoop&) = delete;
   PollLoop& operator=(const PollLoop&) = delete;

   IArdbPoll* Poll() { return &_record.poll; }
   // References taken through AddRef and not yet released.
   int References() const { return _references.load(); }
   size_t Registrations() {
      std::lock_guard<std::mutex> hold(_mutex);
      return _registrations.size();
   }
   // Readiness calls made so far.
   uint64_t Calls() {
      std::lock_guard<std::mutex> hold(_mutex);
      return _calls;
   }
   std::thread::id ThreadId() const { return _thread.get_id(); }

   // Runs task on the loop's thread and returns when it has run.
   void Run(std::function<void()> task) {
      std::unique_lock<std::mutex> hold(_mutex);
      uint64_t ticket = ++_tasksQueued;
      _tasks.push_back(std::move(task));
      hold.unlock();
      Nudge();
      hold.lock();
      _changed.wait(hold, [&] { return _tasksDone >= ticket; });
   }

   // Waits until the condition holds, tested after every turn of the loop;
   // false when it still does not after the limit (a guard against a test
   // that would hang, not a measure of speed).
   bool WaitFor(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(120)) {
      std::unique_lock<std::mutex> hold(_mutex);
      auto deadline = std::chrono::steady_clock::now() + limit;
      while (true) {
         hold.unlock();
         bool holds = condition();
         hold.lock();
         if (holds) {
            return true;
         }
         if (std::chrono::steady_clock::now() >= deadline) {
            hold.unlock();
            return condition();
         }
         // Woken by every turn of the loop; the slice also catches a
         // condition that another thread changed.
         uint64_t turn = _turns;
         _changed.wait_for(hold, std::chrono::milliseconds(20), [&] { return _turns != turn; });
      }
   }

private:
   struct Registration {
      int32_t flags;
      ArdbPollFn function;
      void* data;
      int fd;
   };
   struct Record {
      IArdbPoll poll{};
      PollLoop* owner;
   };

   static PollLoop* Self(IArdbPoll* poll) { return reinterpret_cast<Record*>(poll)->owner; }

   int32_t Register(int32_t flags, ArdbPollFn function, void* data, int fd) {
      {
         std::lock_guard<std::mutex> hold(_mutex);
         _registrations.push_back({flags, function, data, fd});
      }
      Nudge();
      return 0;
   }

   void Unregister(int32_t flags, ArdbPollFn function, void* data) {
      {
         std::lock_guard<std::mutex> hold(_mutex);
         for (auto it = _registrations.begin(); it != _registrations.end(); ++it) {
            if (it->flags == flags && it->function == function && it->data == data) {
               _registrations.erase(it);
               break;
            }
         }
      }
      Nudge();
   }

   void Nudge() {
      uint64_t one = 1;
      ssize_t written = write(_wake, &one, sizeof one);
      (void)written;
   }

   bool StillRegistered(const Registration& wanted) {
      for (const Registration& r : _registrations) {
         if (r.function == wanted.function && r.data == wanted.data && r.fd == wanted.fd) {
            return true;
         }
      }
      return false;
   }

   void Loop() {
      std::vector<Registration> watched;
      std::vector<pollfd> fds;
      while (true) {
         std::deque<std::function<void()>> tasks;
         {
            std::lock_guard<std::mutex> hold(_mutex);
            if (_stop) {
               return;
            }
            watched = _registrations;
            tasks.swap(_tasks);
         }
         for (auto& task : tasks) {
            task();
            std::lock_guard<std::mutex> hold(_mutex);
            _tasksDone++;
            _changed.notify_all();
         }
         fds.assign(1, pollfd{_wake, POLLIN, 0});
         for (const Registration& r : watched) {
            fds.push_back(pollfd{r.fd, POLLIN, 0});
         }
         if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
         }
         if (fds[0].revents != 0) {
            uint64_t count;
            ssize_t got = read(_wake, &count, sizeof count);
            (void)got;
         }
         for (size_t i = 1; i < fds.size(); i++) {
            if (fds[i].revents == 0) {
               continue;
            }
            {
               // Unregistered since the snapshot: its descriptor may be
               // closed or reused by now.
               std::lock_guard<std::mutex> hold(_mutex);
               if (!StillRegistered(watched[i - 1])) {
                  continue;
               }
               _calls++;
            }
            watched[i - 1].function(watched[i - 1].data);
         }
         std::lock_guard<std::mutex> hold(_mutex);
         _turns++;
         _changed.notify_all();
      }
   }

   Record _record{{}, this};
   std::atomic<int> _references{0};
   std::mutex _mutex;
   std::condition_variable _changed;
   std::vector<Registration> _registrations;
   std::deque<std::function<void()>> _tasks;
   uint64_t _tasksQueued = 0;
   uint64_t _tasksDone = 0;
   uint64_t _calls = 0;
   uint64_t _turns = 0;
   bool _stop = false;
   int _wake = -1;
   std::thread _thread;
};

}  // namespace ArdbTesting
