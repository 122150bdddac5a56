// The mutex object over a NativeMutex. Misuse is a fatal runtime assertion
// before the native mutex's own checks run.
#pragma once

#include "fundix/main/object.h"
#include "fundix/system/mutex.h"
#include "fundix/system/nativeMutex.h"

namespace Fundix::System {

class MutexImpl : public Mutex, public ObjectImpl {
public:
   MutexImpl() = default;
   ~MutexImpl() override;

   void Lock() override;
   void Unlock() override;
   bool IsLocked() const override { return _mutex.IsLocked(); }

private:
   NativeMutex _mutex;
};

}  // namespace Fundix::System
