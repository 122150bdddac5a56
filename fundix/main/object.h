// The implementation base of every reference-counted object.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>

#include "public/fundix/common.h"

namespace Fundix {

class WeakLinkImpl;

// Counts references with one atomic operation each way. The first reference
// and the last release run hooks that feed the object-type scoreboard and the
// optional reference tracker; the last release deletes the object.
class ObjectImpl : public virtual Object {
public:
   void IncRef() override;
   void DecRef() override;
   std::string ToString() const override;
   int32_t GetRefCount() const override { return _refCount.load(std::memory_order_relaxed); }

   virtual ~ObjectImpl();

   virtual void OnFirstRef(const std::type_info& type);
   virtual void OnLastRef(const std::type_info& type);

protected:
   ObjectImpl() = default;
   // A copy is a new object: it starts without references.
   ObjectImpl(const ObjectImpl&) : Object() {}
   ObjectImpl& operator=(const ObjectImpl&) { return *this; }

   // Atomic add and subtract on the count; they return the old value.
   int32_t AddRefCount(int32_t delta);

   std::atomic<int32_t> _refCount{0};

   friend class WeakLinkImpl;
};

}  // namespace Fundix
