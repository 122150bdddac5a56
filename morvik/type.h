// Type objects: every value of the object model names one, and it answers
// what serialization, narrowing and reflection ask of a type. Type objects
// are static: built once, never freed, and never changed afterwards but for
// the one publication of their array type. Taking or dropping a reference to
// one does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/narrow.h"
#include "fundix/main/object.h"
#include "public/morvik/textKinds.h"

namespace Fundix::System {
class DateTime;
}

namespace Morvik {

class Any;
class ArrayTypeImpl;
class DataObject;
class ManagedObject;
class MethodFault;
class MoRef;
class RuntimeFault;
class Version;
struct TypeInfo;

// The kind of a type decides how its values are stored, boxed and
// serialized. 1-14 are the primitive kinds; 12-14 are texts with a type of
// their own. Only array types have kind 19.
enum Kind : int32_t {
   KIND_ANY = 0,
   KIND_BOOLEAN = 1,
   KIND_BYTE = 2,
   KIND_SHORT = 3,
   KIND_INT = 4,
   KIND_LONG = 5,
   KIND_FLOAT = 6,
   KIND_DOUBLE = 7,
   KIND_STRING = 8,
   KIND_DATETIME = 9,
   KIND_URI = 10,
   KIND_BINARY = 11,
   KIND_TYPENAME = 12,
   KIND_METHODNAME = 13,
   KIND_PROPERTYPATH = 14,
   KIND_ENUM = 15,
   KIND_DATAOBJECT = 16,
   KIND_FAULT = 17,
   KIND_MANAGEDOBJECT = 18,
   KIND_ARRAY = 19,
};

class Type : public virtual Fundix::Object {
public:
   virtual const std::string& GetName() const = 0;
   virtual const std::string& GetWsdlName() const = 0;
   virtual int32_t GetKind() const = 0;
   // The array type whose elements have this type, built on the first call.
   virtual Type* GetArrayType() const = 0;
   // The version that introduced the type.
   virtual Version* GetVersion() const = 0;
   // Whether the type exists in version (not null): whether its own version
   // is one of the versions that version includes.
   virtual bool IsInVersion(const Version* version) const = 0;
   virtual Type* GetBaseType() const = 0;
};

class ArrayType : public virtual Type {
public:
   virtual Type* GetElementType() const = 0;
   // Stores a new empty array value of this type into out, releasing what out
   // held. An array of arrays throws NotSupportedException and leaves out.
   virtual void CreateArray(Fundix::Ref<Any>& out) const = 0;
};

class TypeImpl : public virtual Type {
public:
   // From a name record; the version id is resolved in the version map
   // (NotFoundException for an id it does not know).
   explicit TypeImpl(const TypeInfo& info);
   TypeImpl(const std::string& name, const std::string& wsdlName, int32_t kind,
            Version* version);
   TypeImpl(const TypeImpl&) = delete;
   TypeImpl& operator=(const TypeImpl&) = delete;
   // Destroys the published array type, then releases the version.
   virtual ~TypeImpl();

   // A static object: no counting, the count reads 1, the text is the name.
   void IncRef() override {}
   void DecRef() override {}
   std::string ToString() const override { return _name; }
   int32_t GetRefCount() const override { return 1; }

   const std::string& GetName() const override { return _name; }
   const std::string& GetWsdlName() const override { return _wsdlName; }
   int32_t GetKind() const override { return _kind; }
   Type* GetArrayType() const override;
   Version* GetVersion() const override;
   bool IsInVersion(const Version* version) const override;
   Type* GetBaseType() const override { return nullptr; }

protected:
   std::string _name;
   std::string _wsdlName;
   int32_t _kind;
   // Null until GetArrayType first runs; published once by compare-and-swap
   // and owned by this type.
   mutable std::atomic<ArrayTypeImpl*> _arrayType{nullptr};
   Fundix::Ref<Version> _version;
};

class ArrayTypeImpl : public virtual ArrayType, public TypeImpl {
public:
   // Named element name + "[]", wire name "ArrayOf" + the element's wire
   // name with its first letter upper-cased, kind 19, the element's version.
   explicit ArrayTypeImpl(const Type* elementType);

   Type* GetElementType() const override { return const_cast<Type*>(_elementType); }
   void CreateArray(Fundix::Ref<Any>& out) const override;

private:
   const Type* _elementType;
};

// The getters of the built-in types, one process-wide object each, built on
// the first call. Generated types add getters of the same form.
template <class T>
Type* GetType();

template <>
Type* GetType<Any>();
template <>
Type* GetType<bool>();
template <>
Type* GetType<signed char>();
template <>
Type* GetType<short>();
template <>
Type* GetType<int>();
template <>
Type* GetType<long>();
template <>
Type* GetType<float>();
template <>
Type* GetType<double>();
template <>
Type* GetType<std::string>();
template <>
Type* GetType<Fundix::System::DateTime>();
template <>
Type* GetType<Uri>();
template <>
Type* GetType<Binary>();
template <>
Type* GetType<TypeName>();
template <>
Type* GetType<MethodName>();
template <>
Type* GetType<PropertyPath>();
template <>
Type* GetType<MoRef>();
// The root managed type "idlex.ManagedObject" (morvik/managedType.h).
template <>
Type* GetType<ManagedObject>();
// The root data-object type "idlex.DataObject" (public/morvik/dataObject.h).
template <>
Type* GetType<DataObject>();
// The two root faults "idlex.MethodFault" and "idlex.RuntimeFault" of the
// core package (idlex/core/types.h).
template <>
Type* GetType<MethodFault>();
template <>
Type* GetType<RuntimeFault>();

// The type object of class T narrowed to TypeClass (DataObjectType for a data
// type), narrowed once and cached. Racing first calls store the same
// pointer; the cache is atomic so they do so without a data race.
template <class T, class TypeClass>
TypeClass* GetTypeHelper() {
   static std::atomic<TypeClass*> sPType{nullptr};
   TypeClass* type = sPType.load(std::memory_order_acquire);
   if (type == nullptr) {
      type = Fundix::Narrow<TypeClass>(GetType<T>());
      sPType.store(type, std::memory_order_release);
   }
   return type;
}

// A wire name with its first byte upper-cased as an ASCII letter ("int" gives
// "Int"; an empty name stays empty).
std::string UpperFirst(const std::string& name);

}  // namespace Morvik
