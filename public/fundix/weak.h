// Weak references: they name an object without keeping it alive and yield a
// strong reference only while it lives. They pass through a small shared link
// that the object clears on its way to deletion.
#pragma once

#include <typeinfo>
#include <utility>

#include "fundix/main/object.h"
#include "fundix/system/nativeMutex.h"
#include "public/fundix/common.h"

namespace Fundix {

class WeakLink : public virtual Object {
public:
   // A strong reference to the target in out while it lives (true); null
   // otherwise (false).
   virtual bool Get(Ref<Object>& out) = 0;
   virtual bool IsDead() const = 0;
};

class WeakLinkable {
public:
   virtual void GetWeakLink(Ref<WeakLink>& out) = 0;
   virtual bool IsWeakLink(const WeakLink* link) const = 0;

protected:
   ~WeakLinkable() = default;
};

class WeakLinkImpl : public WeakLink, public ObjectImpl {
public:
   explicit WeakLinkImpl(ObjectImpl* target) : _object(target) {}

   bool Get(Ref<Object>& out) override;
   bool IsDead() const override;

   // Called once by the target when its count has reached zero.
   void ClearTarget();

private:
   ObjectImpl* _object;                // no reference; null once the target is dying
   mutable System::NativeMutex _mutex; // the innermost lock: nothing is taken under it
};

// Base of objects that hand out weak links. Base is ObjectImpl or one of the
// lockable implementation bases.
template <class Base>
class WeakLinkableImpl : public WeakLinkable, public Base {
public:
   template <class... Args>
   explicit WeakLinkableImpl(Args&&... args) : Base(std::forward<Args>(args)...) {
      FUNDIX_ASSERT(__null == _link);
      _link = new WeakLinkImpl(this);
      _link->IncRef();
   }

   WeakLinkableImpl(const WeakLinkableImpl& other) : WeakLinkable(), Base(other) {
      _link = new WeakLinkImpl(this);
      _link->IncRef();
   }

   ~WeakLinkableImpl() override {
      FUNDIX_ASSERT(__null != _link);
      _link->DecRef();
      _link = nullptr;
   }

   void DecRef() override {
      if (this->AddRefCount(-1) != 1) {
         return;
      }
      _link->ClearTarget();
      this->OnLastRef(typeid(*this));
      delete this;
   }

   void GetWeakLink(Ref<WeakLink>& out) override {
      // A weak link is taken only from an object someone already owns.
      FUNDIX_ASSERT(0 != this->_refCount);
      out = static_cast<WeakLink*>(_link);
   }

   bool IsWeakLink(const WeakLink* link) const override {
      return static_cast<const WeakLink*>(_link) == link;
   }

private:
   WeakLinkImpl* _link = nullptr;
};

// A weak reference to an object of interface T, which must be WeakLinkable.
template <class T>
class WeakRef {
public:
   WeakRef() = default;
   WeakRef(T* object) { Set(object); }
   WeakRef(const Ref<T>& object) { Set(object.Get()); }

   WeakRef& operator=(T* object) {
      Set(object);
      return *this;
   }
   WeakRef& operator=(const Ref<T>& object) {
      Set(object.Get());
      return *this;
   }

   // A strong reference while the target lives, null afterwards.
   Ref<T> Get() const {
      Ref<Object> object;
      if (_link.IsNull() || !_link->Get(object)) {
         return Ref<T>();
      }
      return Ref<T>(dynamic_cast<T*>(object.Get()));
   }

   bool IsDead() const { return _link.IsNull() || _link->IsDead(); }
   void Reset() { _link.Reset(); }

private:
   void Set(T* object) {
      if (object == nullptr) {
         _link.Reset();
         return;
      }
      WeakLinkable* linkable = dynamic_cast<WeakLinkable*>(object);
      FUNDIX_ASSERT(__null != linkable);
      linkable->GetWeakLink(_link);
   }

   Ref<WeakLink> _link;
};

}  // namespace Fundix
