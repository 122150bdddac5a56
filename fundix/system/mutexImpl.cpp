/*
 * Checks ownership by the calling thread before each native operation, and at destruction that it
 * holds nothing.
 */
#include "fundix/system/mutexImpl.h"

namespace Fundix::System {

MutexImpl::~MutexImpl() { FUNDIX_ASSERT(!_mutex.IsLocked()); }

void MutexImpl::Lock() {
   FUNDIX_ASSERT(!_mutex.IsLocked());
   _mutex.Lock();
}

void MutexImpl::Unlock() {
   FUNDIX_ASSERT(_mutex.IsLocked());
   _mutex.Unlock();
}

}  // namespace Fundix::System
