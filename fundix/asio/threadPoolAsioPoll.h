// The pollable registrations of the asynchronous pool and the containers
// their poll threads serve; private to the pool's own files.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "fundix/asio/threadPoolAsio.h"

namespace Fundix::System {

// One registration.
class ThreadPoolAsio::PollableItem : public ObjectImpl {
public:
   PollableItem(int32_t fd, int32_t kind, const WorkFunctor& callback)
       : fd(fd), kind(kind), callback(callback) {}

   const int32_t fd;
   const int32_t kind;  // 0 and 1: readable; 2: writable
   const WorkFunctor callback;
   // Changed once from 0 to 1: by the poll thread when it queues the
   // callback, or by a winning Cancel.
   std::atomic<int32_t> fired{0};
};

// One set of registrations with its poll thread.
class ThreadPoolAsio::PollContainer : public ObjectImpl {
public:
   // The wake-up pipe goes with the container.
   ~PollContainer() override {
      if (wakeRead != -1) {
         close(wakeRead);
      }
      if (wakeWrite != -1) {
         close(wakeWrite);
      }
   }

   std::vector<Ref<PollableItem>> items;  // the pool's lock; registration order
   int32_t wakeRead = -1;
   int32_t wakeWrite = -1;
   Ref<Mutex> lock;
   Ref<Condition> changed;   // broadcast after every wake-up of the poll thread
   uint64_t generation = 0;  // lock; returns from Poll so far
   std::atomic<bool> stopped{false};
};

}  // namespace Fundix::System
