#include "fundix/main/object.h"

#include <sstream>

namespace Fundix {

int32_t ObjectImpl::AddRefCount(int32_t delta) {
   int32_t old = _refCount.fetch_add(delta, std::memory_order_seq_cst);
   // PLACEHOLDER(Base library): the load fence that follows every locked
   // read-modify-write when lib/'s AtomicUseFence is set comes with that flag;
   // x86-64 never sets it.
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
