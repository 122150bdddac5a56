#include "fundix/main/object.h"

#include <sstream>

#include "lib/misc/atomicFence.h"

namespace Fundix {

int32_t ObjectImpl::AddRefCount(int32_t delta) {
   int32_t old = _refCount.fetch_add(delta, std::memory_order_seq_cst);
   // Early 64-bit AMD processors need a load fence after a locked
   // read-modify-write; the base library decides once for the process.
   AtomicEpilogue();
   return old;
}

void ObjectImpl::IncRef() {
   if (AddRefCount(1) == 0) {
      OnFirstRef(typeid(*this));
   }
}

void ObjectImpl::DecRef() {
   if (AddRefCount(-1) == 1) {
      OnLastRef(typeid(*this));
      delete this;
   }
}

std::string ObjectImpl::ToString() const {
   try {
      std::ostringstream out;
      out << "[" << typeid(*this).name() << ":" << static_cast<const void*>(this) << "]";
      return out.str();
   } catch (...) {
      return "<Unknown Type>";
   }
}

ObjectImpl::~ObjectImpl() {
   // Every derived destructor ends here: an object deleted while still
   // referenced stops the process.
   FUNDIX_ASSERT(0 == _refCount);
}

void ObjectImpl::OnFirstRef(const std::type_info&) {
   // PLACEHOLDER(Core runtime: reference tracker and object-type scoreboard)
   // counts the object's class here once the scoreboard exists.
}

void ObjectImpl::OnLastRef(const std::type_info&) {
   // PLACEHOLDER(Core runtime: reference tracker and object-type scoreboard)
   // uncounts the object's class here once the scoreboard exists.
}

}  // namespace Fundix
