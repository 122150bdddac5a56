// A first-in, first-out queue for many producers and many consumers, the
// run queue of the asynchronous pool: a ring of fixed size that pushes and
// pops without a lock, and behind it a locked list that takes what the ring
// has no room for. The items of one producer come out in the order it
// pushed them, across the ring and the list.
//
// The ring is the bounded queue with a sequence number per slot: a slot
// whose sequence equals the enqueue position is free for that position, one
// whose sequence is one past the dequeue position holds that position's
// item. Producers and consumers meet only on the slots; each side counts
// its position on a cache line of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "fundix/main/assert.h"

namespace Fundix::System {

template <class T>
class RunQueue {
public:
   // capacity: slots of the ring, a power of two of at least 2.
   explicit RunQueue(size_t capacity) : _slots(new Slot[capacity]), _mask(capacity - 1) {
      FUNDIX_ASSERT(capacity >= 2 && (capacity & _mask) == 0);
      for (size_t i = 0; i < capacity; i++) {
         _slots[i].sequence.store(i, std::memory_order_relaxed);
      }
   }
   RunQueue(const RunQueue&) = delete;
   RunQueue& operator=(const RunQueue&) = delete;

   // Moves item in. Once the list holds items, new ones join it until it is
   // empty again, so they stay behind the earlier ones.
   void Push(T&& item) {
      if (_listed.load() == 0 && TryPushRing(item)) {
         return;
      }
      std::lock_guard<std::mutex> lock(_listLock);
      _list.push_back(std::move(item));
      _listed++;
   }

   // Moves the oldest item out; false when there is none.
   bool TryPop(T& item) {
      for (;;) {
         if (TryPopRing(item)) {
            return true;
         }
         if (_listed.load() == 0) {
            return false;
         }
         std::lock_guard<std::mutex> lock(_listLock);
         if (_list.empty()) {
            return false;
         }
         // The ring may hold an item its producer pushed before the first
         // listed one and that this thread has not seen yet: under the lock
         // it sees at least its position taken. Take from the ring first.
         if (_tail.load() != _head.load()) {
            continue;
         }
         item = std::move(_list.front());
         _list.pop_front();
         _listed--;
         return true;
      }
   }

   // Whether an item is in the queue or on its way in. Sequentially
   // consistent with the step of Push that makes an item count: a thread
   // that changes a sequentially consistent flag and then finds no item
   // here is seen by every later Push's caller when it reads that flag.
   bool MayHaveItems() const { return _tail.load() != _head.load() || _listed.load() != 0; }

   // Destroys every item left, unrun; the caller makes sure nobody pushes
   // or pops meanwhile.
   void Clear() {
      T item;
      while (TryPopRing(item)) {
         item = T();
      }
      std::lock_guard<std::mutex> lock(_listLock);
      _list.clear();
      _listed = 0;
   }

private:
   struct alignas(64) Slot {
      std::atomic<size_t> sequence{0};
      T item{};
   };

   bool TryPushRing(T& item) {
      size_t position = _tail.load(std::memory_order_relaxed);
      Slot* slot;
      for (;;) {
         slot = &_slots[position & _mask];
         size_t sequence = slot->sequence.load(std::memory_order_acquire);
         auto lag = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position);
         if (lag == 0) {
            // Sequentially consistent: this is the step MayHaveItems pairs
            // with.
            if (_tail.compare_exchange_weak(position, position + 1)) {
               break;
            }
         } else if (lag < 0) {
            return false;  // full
         } else {
            position = _tail.load(std::memory_order_relaxed);
         }
      }
      slot->item = std::move(item);
      slot->sequence.store(position + 1, std::memory_order_release);
      return true;
   }

   bool TryPopRing(T& item) {
      size_t position = _head.load(std::memory_order_relaxed);
      Slot* slot;
      for (;;) {
         slot = &_slots[position & _mask];
         size_t sequence = slot->sequence.load(std::memory_order_acquire);
         auto lag = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position + 1);
         if (lag == 0) {
            if (_head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
               break;
            }
         } else if (lag < 0) {
            return false;  // empty, or its producer is still writing it
         } else {
            position = _head.load(std::memory_order_relaxed);
         }
      }
      item = std::move(slot->item);
      slot->item = T();
      slot->sequence.store(position + _mask + 1, std::memory_order_release);
      return true;
   }

   std::unique_ptr<Slot[]> _slots;
   const size_t _mask;
   alignas(64) std::atomic<size_t> _tail{0};  // next position to push
   alignas(64) std::atomic<size_t> _head{0};  // next position to pop
   alignas(64) std::atomic<size_t> _listed{0};
   std::mutex _listLock;
   std::deque<T> _list;  // _listLock
};

}  // namespace Fundix::System
