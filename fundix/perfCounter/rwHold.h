// Scope guards for a reader-writer-lockable object: the lock is held for the
// scope, including the unwinding of an exception.
#pragma once

#include "fundix/main/lockable.h"

namespace Fundix::PerfCounter {

class SharedHold {
public:
   explicit SharedHold(System::RWLockableObject* object) : _object(object) {
      _object->LockShared();
   }
   ~SharedHold() { _object->Unlock(); }
   SharedHold(const SharedHold&) = delete;
   SharedHold& operator=(const SharedHold&) = delete;

private:
   System::RWLockableObject* _object;
};

class ExclusiveHold {
public:
   explicit ExclusiveHold(System::RWLockableObject* object) : _object(object) {
      _object->LockExclusive();
   }
   ~ExclusiveHold() { _object->Unlock(); }
   ExclusiveHold(const ExclusiveHold&) = delete;
   ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
   System::RWLockableObject* _object;
};

}  // namespace Fundix::PerfCounter
