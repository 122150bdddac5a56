// The two small value classes of the object model. A boxed value wraps one
// plain value (number, boolean, text, byte vector, date-time, enumeration
// value) as an Any, so it can stand wherever the object model expects one: a
// dynamic property's value, a method argument, a property read or written
// generically. A managed-object reference names one managed object on a
// server. Both are built with their final contents and never change, so one
// object is shared freely by every holder on every thread, and Clone hands
// out the object itself.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "fundix/main/assert.h"
#include "lib/misc/wipe.h"
#include "morvik/type.h"
#include "public/morvik/any.h"
#include "public/morvik/diffSet.h"
#include "public/morvik/textKinds.h"
#include "public/morvik/valueRules.h"

namespace Morvik {

class ManagedObjectType;

// One value of type T: bool, signed char, short, int, long, float, double,
// std::string, Fundix::System::DateTime, Uri, Binary, TypeName, MethodName,
// PropertyPath, or an enumeration (held as its value index).
template <class T>
class Primitive : public Any {
public:
   explicit Primitive(const T& value) : _value(value) {}
   explicit Primitive(T&& value) : _value(std::move(value)) {}
   Primitive(const Primitive&) = delete;
   Primitive& operator=(const Primitive&) = delete;

   const T& GetValue() const { return _value; }

   // The built-in type of T, or for an enumeration its enumeration type.
   Type* GetType() const override { return Morvik::GetType<T>(); }

   // sizeFn of the object and sizeFn of what the value holds outside it: the
   // allocated capacity of a text or byte vector, 0 for every other kind.
   size_t GetMemSize(const SizeFn& sizeFn) const override {
      size_t outside = 0;
      if constexpr (ValueRules::kIsText<T>) {
         outside = AllocatedCapacity(_value);
      } else if constexpr (std::is_same_v<T, Binary>) {
         outside = _value.capacity();
      }
      return sizeFn(sizeof(*this)) + sizeFn(outside);
   }

   // A boxed value never changes, so a copy is the object itself.
   Any* Clone() const override { return const_cast<Primitive*>(this); }

   // obj must not be null; a value of another class, a boxed value of another
   // kind included (an int against a long), throws TypeMismatchException
   // from the narrowing rather than answering false.
   bool IsEqual(const Any* obj, bool /*ignoreUnset*/) const override {
      FUNDIX_ASSERT(obj);
      return ValueRules::Equal<T>(_value, Narrow<Primitive>(obj)->_value);
   }

   // Appends path to the changed list when the values differ (two NaNs do).
   void DiffProperties(const Any* obj, const std::string& path,
                       DiffSet& diffSet) const override {
      FUNDIX_ASSERT(obj);
      if (!ValueRules::Equal<T>(_value, Narrow<Primitive>(obj)->_value)) {
         diffSet.changed.push_back(path);
      }
   }

protected:
   // Set once by the constructor and never changed; a subclass may only
   // wipe it as the box is released.
   T _value;
};

// A boxed text that carries a secret (the password of a login): its bytes
// are overwritten when the box is released, so the freed memory keeps no
// copy. Everything else treats it as the text box it derives from.
class SecretText final : public Primitive<std::string> {
public:
   explicit SecretText(const std::string& value) : Primitive(value) {}
   ~SecretText() override { Wipe_String(&_value); }
};

// A managed-object reference: the managed type, the object's identifier on
// its server and, optionally, the identity of that server.
//
// Two references are equal when their identifiers are equal; the type and the
// server identity take no part. References that came from two different
// hosts must therefore never be compared with each other: equal identifiers
// there name different objects.
class MoRef : public Any {
public:
   // type must not be null; a reference without a type is no valid value.
   MoRef(ManagedObjectType* type, const std::string& moId);
   MoRef(ManagedObjectType* type, const std::string& moId, const std::string& serverGuid);
   MoRef(const MoRef&) = delete;
   MoRef& operator=(const MoRef&) = delete;
   ~MoRef() override;

   ManagedObjectType* GetMoType() const { return _type.Get(); }
   const std::string& GetMoId() const { return _moId; }
   // Absent unless given; present and empty is a state of its own.
   bool HasServerGuid() const { return _serverGuid.has_value(); }
   // The empty text when absent.
   const std::string& GetServerGuid() const;

   // The managed type's name, ":" and the identifier ("jex.VirtualMachine:vm-12";
   // an empty identifier leaves the colon last).
   std::string ToString() const override;

   // The reference type "ManagedObjectReference", not the managed type.
   Type* GetType() const override;
   // sizeFn of the object, of the identifier's allocated capacity and, when
   // present, of the server identity's; the type object is not counted.
   size_t GetMemSize(const SizeFn& sizeFn) const override;
   // A reference never changes, so a copy is the object itself.
   Any* Clone() const override { return const_cast<MoRef*>(this); }
   // True for the same object or a reference with the same identifier; false,
   // without an exception, for null and for values of other classes.
   bool IsEqual(const Any* obj, bool ignoreUnset) const override;
   // Appends path to the changed list when IsEqual answers false.
   void DiffProperties(const Any* obj, const std::string& path,
                       DiffSet& diffSet) const override;

private:
   const Fundix::Ref<ManagedObjectType> _type;
   const std::string _moId;
   const std::optional<std::string> _serverGuid;
};

}  // namespace Morvik
