// The interface of every value of the object model: data objects, arrays,
// boxed values and managed-object references.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "fundix/main/narrow.h"
#include "fundix/main/object.h"

namespace Morvik {

class Type;
struct DiffSet;

// The checked downcast through which code reaches a value's concrete class
// (fundix/main/narrow.h).
using Fundix::Narrow;

// Maps the byte size of one heap block to the size charged for it; the
// callers of a memory-size walk decide what that means.
using SizeFn = std::function<size_t(size_t)>;

// The bytes a text holds outside its object: the capacity of its heap buffer,
// or 0 for a text kept inside the object (short texts own no buffer).
inline size_t AllocatedCapacity(const std::string& text) {
   static const size_t inPlace = std::string().capacity();
   return text.capacity() > inPlace ? text.capacity() : 0;
}

class Any : public Fundix::ObjectImpl {
public:
   // The value's type object; never null.
   virtual Type* GetType() const = 0;
   // sizeFn summed over the value's own block and everything it owns.
   virtual size_t GetMemSize(const SizeFn& sizeFn) const = 0;
   // A new deep copy with no reference taken, or the value itself for the
   // values that never change (boxed values, managed-object references).
   virtual Any* Clone() const = 0;
   // Value equality with another value (null allowed where the class says
   // so); with ignoreUnset an optional property unset on obj is not compared.
   virtual bool IsEqual(const Any* obj, bool ignoreUnset) const = 0;
   // Appends to diffSet the paths, under path, at which obj differs.
   virtual void DiffProperties(const Any* obj, const std::string& path,
                               DiffSet& diffSet) const = 0;
};

}  // namespace Morvik
