// Takes a set of locks in one fixed order: ascending address. Two threads
// that lock overlapping sets this way cannot deadlock against each other.
// The lockers keep no references (the caller keeps the objects alive) and are
// used by one thread at a time.
#pragma once

#include <vector>

#include "fundix/main/lockable.h"
#include "fundix/system/rwLock.h"

namespace Fundix::System {

class MultiLocker {
public:
   MultiLocker();
   ~MultiLocker();
   MultiLocker(const MultiLocker&) = delete;
   MultiLocker& operator=(const MultiLocker&) = delete;

   // Only while the set is not held. Adding an object twice makes LockAll
   // lock it twice, which the mutex refuses.
   void Add(LockableObject* object);
   void LockAll();
   // Unlocks in reverse order and empties the set.
   void UnlockAll();

private:
   std::vector<LockableObject*> _objects;
   bool _isLocked = false;
};

class RWMultiLocker {
public:
   RWMultiLocker();
   ~RWMultiLocker();
   RWMultiLocker(const RWMultiLocker&) = delete;
   RWMultiLocker& operator=(const RWMultiLocker&) = delete;

   void Add(RWLock* lock);
   void LockAllShared();
   void LockAllExclusive();
   void UnlockAll();

private:
   void SortByAddress();

   std::vector<RWLock*> _locks;
   bool _isLocked = false;
};

}  // namespace Fundix::System
