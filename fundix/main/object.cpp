#include "fundix/main/object.h"

#include <sstream>

#include "fundix/main/refTracker.h"
#include "fundix/main/scoreboard.h"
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

void ObjectImpl::OnFirstRef(const std::type_info& type) {
   Detail::GetOrCreateObjectTypeScoreboard()->Increment(type.name());
   if (RefTrackerImpl* tracker = GetRefTracker()) {
      tracker->Track(static_cast<const Object*>(this), type);
   }
}

void ObjectImpl::OnLastRef(const std::type_info& type) {
   Detail::GetOrCreateObjectTypeScoreboard()->Decrement(type.name());
   if (RefTrackerImpl* tracker = GetRefTracker()) {
      tracker->Untrack(static_cast<const Object*>(this), type);
   }
}

void DumpObjectTypes(std::string& out) {
   if (Scoreboard* scoreboard = GetObjectTypeScoreboard()) {
      scoreboard->DumpToString(out);
   }
   if (RefTracker* tracker = GetRefTracker()) {
      tracker->Dump(out);
   }
}

}  // namespace Fundix
