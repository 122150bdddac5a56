#include "public/fundix/weak.h"

namespace Fundix {

bool WeakLinkImpl::Get(Ref<Object>& out) {
   ObjectImpl* target = nullptr;
   _mutex.Lock();
   if (_object != nullptr) {
      // Raise the count directly, without the hooks. A count that was 0
      // belongs to a target already on its way to deletion: undo and treat
      // it as gone. A raised count cannot reach 0 before we drop it below.
      if (_object->AddRefCount(1) == 0) {
         _object->AddRefCount(-1);
      } else {
         target = _object;
      }
   }
   _mutex.Unlock();

   if (target == nullptr) {
      out = nullptr;
      return false;
   }
   out = static_cast<Object*>(target);  // a proper reference; no hook at count >= 1
   target->AddRefCount(-1);             // the new reference keeps it alive
   return true;
}

bool WeakLinkImpl::IsDead() const {
   _mutex.Lock();
   bool dead = _object == nullptr;
   _mutex.Unlock();
   return dead;
}

void WeakLinkImpl::ClearTarget() {
   _mutex.Lock();
   if (_object == nullptr) {
      _mutex.Unlock();
      FUNDIX_ASSERT(_object != __null);
   }
   _object = nullptr;
   _mutex.Unlock();
}

}  // namespace Fundix
