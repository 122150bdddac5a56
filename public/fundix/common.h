// The object model every class of the runtime stands on: the reference-counted
// Object interface and the Ref handles that own objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "fundix/main/assert.h"
#include "lib/misc/atomicFence.h"

namespace Fundix {

// Interface of every reference-counted object. Always inherited as a virtual
// base. There is no public destructor: an object is destroyed only by its own
// DecRef when the last reference goes.
class Object {
public:
   virtual void IncRef() = 0;
   virtual void DecRef() = 0;
   virtual std::string ToString() const = 0;
   virtual int32_t GetRefCount() const = 0;

protected:
   Object() = default;
   Object(const Object&) = default;
   Object& operator=(const Object&) = default;
   ~Object() = default;
};

// Owning handle. A non-null Ref holds exactly one reference of its object.
template <class T>
class Ref {
public:
   Ref() noexcept = default;
   Ref(std::nullptr_t) noexcept {}
   Ref(T* p) : _p(p) {
      if (_p != nullptr) _p->IncRef();
   }
   Ref(const Ref& other) : Ref(other._p) {}
   template <class U>
   Ref(const Ref<U>& other) : Ref(other.Get()) {}
   Ref(Ref&& other) noexcept : _p(other._p) { other._p = nullptr; }
   template <class U>
   Ref(Ref<U>&& other) noexcept : _p(other.Detach()) {}
   ~Ref() { Reset(); }

   Ref& operator=(const Ref& other) {
      Assign(other._p);
      return *this;
   }
   Ref& operator=(T* p) {
      Assign(p);
      return *this;
   }
   Ref& operator=(std::nullptr_t) {
      Reset();
      return *this;
   }
   Ref& operator=(Ref&& other) noexcept {
      if (this != &other) {
         T* old = _p;
         _p = other._p;
         other._p = nullptr;
         if (old != nullptr) old->DecRef();
      }
      return *this;
   }
   template <class U>
   Ref& operator=(const Ref<U>& other) {
      Assign(other.Get());
      return *this;
   }

   T* operator->() const {
      FUNDIX_ASSERT(!IsNull());
      return _p;
   }
   T& operator*() const {
      FUNDIX_ASSERT(!IsNull());
      return *_p;
   }
   T* Get() const noexcept { return _p; }
   bool IsNull() const noexcept { return _p == nullptr; }
   explicit operator bool() const noexcept { return _p != nullptr; }

   void Reset() {
      T* old = _p;
      _p = nullptr;
      if (old != nullptr) old->DecRef();
   }

   void Swap(Ref& other) noexcept { std::swap(_p, other._p); }

   // Hands the reference over to the caller, who must DecRef it later.
   [[nodiscard]] T* Detach() noexcept {
      T* p = _p;
      _p = nullptr;
      return p;
   }

   // Takes over a reference the caller already owns (no IncRef).
   static Ref Adopt(T* p) noexcept {
      Ref r;
      r._p = p;
      return r;
   }

   friend bool operator==(const Ref& a, const Ref& b) noexcept { return a._p == b._p; }
   friend bool operator==(const Ref& a, const T* b) noexcept { return a._p == b; }
   friend bool operator<(const Ref& a, const Ref& b) noexcept { return a._p < b._p; }

private:
   // The new object gains its reference before the old one loses its own, so
   // assigning a Ref to itself (or to an object it keeps alive) is safe.
   void Assign(T* p) {
      if (p != nullptr) p->IncRef();
      T* old = _p;
      _p = p;
      if (old != nullptr) old->DecRef();
   }

   T* _p = nullptr;
};

// An ordered map that owns its values; erasing an entry releases it.
template <class K, class T, class Compare = std::less<K>>
using RefMap = std::map<K, Ref<T>, Compare>;

// A reference slot replaced by one atomic exchange. Readers that must copy
// the pointer while another thread replaces it use the lock stripes instead
// (see fundix/system/lockStripe.h). Every exchange and compare-and-swap is
// followed by the process-wide load fence where the processor needs it.
template <class T>
class AtomicRef {
public:
   AtomicRef() = default;
   AtomicRef(const AtomicRef&) = delete;
   AtomicRef& operator=(const AtomicRef&) = delete;
   ~AtomicRef() { Clear(); }

   // Stores obj (with a new reference) and releases what was there.
   void Set(T* obj) {
      if (obj != nullptr) obj->IncRef();
      T* old = _p.exchange(obj);
      AtomicEpilogue();
      if (old != nullptr) old->DecRef();
   }
   void Clear() {
      T* old = _p.exchange(nullptr);
      AtomicEpilogue();
      if (old != nullptr) old->DecRef();
   }
   // Installs candidate (with a new reference) when the slot is empty and
   // returns what the slot holds then. A candidate that loses to an object
   // already there is released, which destroys a new one nobody else holds.
   T* PublishIfEmpty(T* candidate) {
      candidate->IncRef();
      T* current = nullptr;
      bool installed = _p.compare_exchange_strong(current, candidate);
      AtomicEpilogue();
      if (installed) {
         return candidate;
      }
      candidate->DecRef();
      return current;
   }
   // The pointer as it is now; no reference is added.
   T* Peek() const noexcept { return _p.load(); }

private:
   std::atomic<T*> _p{nullptr};
};

}  // namespace Fundix
