/*
 * Builds the lock objects behind the lockable bases and forwards to them. Each constructor fills
 * its reference from the system factory, and the other methods use it without a test, so the
 * reference must stay set for the object's whole life.
 */
#include "fundix/main/lockableImpl.h"

#include "fundix/system/systemFactory.h"

namespace Fundix::System {

LockableObjectImpl::LockableObjectImpl() { GetSystemFactory()->CreateMutex(_mutex); }

LockableObjectImpl::~LockableObjectImpl() = default;

void LockableObjectImpl::Lock() { _mutex->Lock(); }

void LockableObjectImpl::Unlock() { _mutex->Unlock(); }

bool LockableObjectImpl::IsLocked() const { return _mutex->IsLocked(); }

// The mutex already exists here, because the LockableObjectImpl base is constructed first.
WaitableObjectImpl::WaitableObjectImpl() { GetSystemFactory()->CreateCondition(_condition); }

// The condition goes before the mutex: members before bases.
WaitableObjectImpl::~WaitableObjectImpl() = default;

// Passes the same mutex that Lock takes, so a caller that locked this object can test its state
// and wait without a gap between the two.
void WaitableObjectImpl::Wait() { _condition->Wait(_mutex.Get()); }

bool WaitableObjectImpl::TimedWait(int64_t microseconds) {
   return _condition->TimedWait(_mutex.Get(), microseconds);
}

void WaitableObjectImpl::Signal() { _condition->Signal(); }

void WaitableObjectImpl::Broadcast() { _condition->Broadcast(); }

// The policy reaches the factory unchanged; nothing here interprets it.
RWLockableObjectImpl::RWLockableObjectImpl(int32_t policy) {
   GetSystemFactory()->CreateRWLock(policy, _rwLock);
}

RWLockableObjectImpl::~RWLockableObjectImpl() = default;

void RWLockableObjectImpl::LockShared() { _rwLock->LockShared(); }

void RWLockableObjectImpl::LockExclusive() { _rwLock->LockExclusive(); }

void RWLockableObjectImpl::Unlock() { _rwLock->Unlock(); }

bool RWLockableObjectImpl::TryUpgrade() { return _rwLock->TryUpgrade(); }

void RWLockableObjectImpl::Downgrade() { _rwLock->Downgrade(); }

bool RWLockableObjectImpl::IsLockedShared() { return _rwLock->IsLockedShared(); }

bool RWLockableObjectImpl::IsLockedExclusive() { return _rwLock->IsLockedExclusive(); }

bool RWLockableObjectImpl::IsUnlocked() { return _rwLock->IsUnlocked(); }

}  // namespace Fundix::System
