// What the generated data types (idlex/gen/idlexgen.py) and the hand-written
// root faults share: how their reference and array members are copied, and
// how array members are created on first read, replaced and cleared.
//
// An array member is a Fundix::AtomicRef slot. It stays empty until the
// property is first read or set; from then on it holds an array until the
// object is destroyed. Reading never yields null: the first read installs a
// new empty array by compare-and-swap, so racing first readers all get the
// one array that won.
#pragma once

#include "fundix/main/narrow.h"
#include "public/fundix/common.h"
#include "public/morvik/any.h"

namespace Morvik {

// A deep copy of a referenced value by its own Clone (boxed values and
// references return themselves), or null.
template <class T>
Fundix::Ref<T> CloneRef(const T* source) {
   if (source == nullptr) {
      return nullptr;
   }
   Fundix::Ref<Any> copy = source->Clone();
   return Fundix::Ref<T>(Fundix::Narrow<T>(copy.Get()));
}

// The array in slot, made and installed first when there is none.
template <class A>
A* LazyArray(Fundix::AtomicRef<A>& slot) {
   A* current = slot.Peek();
   return current != nullptr ? current : slot.PublishIfEmpty(new A());
}

// With an array: stores it (one reference) and releases the one replaced.
// With null: empties the array already there, which stays; an empty slot
// stays empty.
template <class A>
void SetArray(Fundix::AtomicRef<A>& slot, A* array) {
   if (array != nullptr) {
      slot.Set(array);
   } else if (A* current = slot.Peek()) {
      current->Clear();
   }
}

// An array property counts as set while its array exists and holds elements.
template <class A>
bool IsArraySet(const Fundix::AtomicRef<A>& slot) {
   A* current = slot.Peek();
   return current != nullptr && !current->IsEmpty();
}

// The copy of an array member: the source's array cloned, or nothing.
template <class A>
void CopyArray(Fundix::AtomicRef<A>& slot, const Fundix::AtomicRef<A>& source) {
   Fundix::Ref<A> copy = CloneRef<A>(source.Peek());
   if (copy) {
      slot.Set(copy.Get());
   }
}

// The value a by-index setter receives for a reference or array property,
// narrowed to the member's class (TypeMismatchException for another class).
template <class T>
T* NarrowIn(const void* in) {
   return Fundix::Narrow<T>(*static_cast<Any* const*>(in));
}

// Where a by-index getter stores a reference or array value.
inline Fundix::Ref<Any>& ObjectOut(void* out) { return *static_cast<Fundix::Ref<Any>*>(out); }

}  // namespace Morvik
