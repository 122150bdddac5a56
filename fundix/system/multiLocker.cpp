/*
 * Both lockers collect raw pointers, sort them when locking, and release from the back of the same
 * vector, so the sorted order also yields the reverse unlock. One flag separates filling from
 * holding, and a set must be filled anew after each release.
 */
#include "fundix/system/multiLocker.h"

#include <algorithm>
#include <functional>

namespace Fundix::System {

namespace {
constexpr size_t kReserved = 10;
}  // namespace

MultiLocker::MultiLocker() { _objects.reserve(kReserved); }

MultiLocker::~MultiLocker() {
   if (_isLocked) {
      UnlockAll();
   }
}

void MultiLocker::Add(LockableObject* object) {
   FUNDIX_ASSERT(!_isLocked);
   _objects.push_back(object);
}

void MultiLocker::LockAll() {
   FUNDIX_ASSERT(!_isLocked);
   // std::less orders pointers to unrelated objects, which a bare < does not guarantee. Duplicates
   // end up side by side.
   std::sort(_objects.begin(), _objects.end(), std::less<LockableObject*>());
   for (LockableObject* object : _objects) {
      object->Lock();
   }
   _isLocked = true;
}

void MultiLocker::UnlockAll() {
   FUNDIX_ASSERT(_isLocked);
   while (!_objects.empty()) {
      _objects.back()->Unlock();
      _objects.pop_back();
   }
   _isLocked = false;
}

RWMultiLocker::RWMultiLocker() { _locks.reserve(kReserved); }

RWMultiLocker::~RWMultiLocker() {
   if (_isLocked) {
      UnlockAll();
   }
}

void RWMultiLocker::Add(RWLock* lock) {
   FUNDIX_ASSERT(!_isLocked);
   _locks.push_back(lock);
}

// Shared and exclusive locking both sort here, so a reader and a writer of overlapping sets follow
// the same order.
void RWMultiLocker::SortByAddress() {
   std::sort(_locks.begin(), _locks.end(), std::less<RWLock*>());
}

void RWMultiLocker::LockAllShared() {
   FUNDIX_ASSERT(!_isLocked);
   SortByAddress();
   for (RWLock* lock : _locks) {
      lock->LockShared();
   }
   _isLocked = true;
}

void RWMultiLocker::LockAllExclusive() {
   FUNDIX_ASSERT(!_isLocked);
   SortByAddress();
   for (RWLock* lock : _locks) {
      lock->LockExclusive();
   }
   _isLocked = true;
}

void RWMultiLocker::UnlockAll() {
   FUNDIX_ASSERT(_isLocked);
   while (!_locks.empty()) {
      _locks.back()->Unlock();
      _locks.pop_back();
   }
   _isLocked = false;
}

}  // namespace Fundix::System
