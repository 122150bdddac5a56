/*
 * Passes the duty to close a descriptor between holders, with -1 marking a holder that has none.
 */
#include "fundix/system/scopedHandle.h"

#include <utility>

namespace Fundix::System {

ScopedHandle::ScopedHandle(ScopedHandle&& other) noexcept
   : _handle(other._handle), _closer(std::move(other._closer)) {
   other._handle = -1;
}

ScopedHandle& ScopedHandle::operator=(ScopedHandle&& other) noexcept {
   // Without this check, assigning a holder to itself would close its own handle.
   if (this != &other) {
      Close();
      _handle = other._handle;
      _closer = std::move(other._closer);
      other._handle = -1;
   }
   return *this;
}

ScopedHandle::~ScopedHandle() { Close(); }

void ScopedHandle::Close() {
   if (_handle == -1) {
      _closer.Clear();
      return;
   }
   // Handle and closer leave the object before the call, so a Close made from within the closer
   // finds -1.
   int32_t handle = _handle;
   _handle = -1;
   Closer closer = std::move(_closer);
   closer.Invoke(handle);
}

int32_t ScopedHandle::Release() {
   int32_t handle = _handle;
   _handle = -1;
   _closer.Clear();
   return handle;
}

}  // namespace Fundix::System
