// Holds a native mutex for one scope.
#pragma once

#include "fundix/system/nativeMutex.h"

namespace Fundix::Xml::Detail {

class MutexHold {
public:
   explicit MutexHold(System::NativeMutex& mutex) : _mutex(mutex) { _mutex.Lock(); }
   ~MutexHold() { _mutex.Unlock(); }
   MutexHold(const MutexHold&) = delete;
   MutexHold& operator=(const MutexHold&) = delete;

private:
   System::NativeMutex& _mutex;
};

}  // namespace Fundix::Xml::Detail
