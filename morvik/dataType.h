// Data-object types: the types of the structured values (kind 16) and of
// the faults (kind 17). A type lists its properties in a fixed order, the
// root's first, and each property reads, writes, tests and clears its value
// in any instance through the value callbacks of the declaring type's
// descriptor, without knowing the instance's class. The serializer, the
// property diff and the dumps walk data objects through these objects.
//
// Fields describe properties, method parameters and method results alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "fundix/system/dateTime.h"
#include "morvik/type.h"
#include "public/morvik/textKinds.h"

namespace Morvik {

class Any;
class DataObject;
class EnumType;
class Version;
struct DataTypeDescriptor;
struct PropertyDescriptor;
struct TypeInfo;

// One property, parameter or result: name, type, flags, privilege, version.
class DataField : public virtual Fundix::Object {
public:
   // The value type: the declared type, its array type for an array field,
   // and for a string link the string type (or string[]), since the value
   // is the key text. Resolved by name on the first call; a name the type
   // map does not know throws TypeMismatchException, and a later call tries
   // again.
   virtual Type* GetType() const = 0;
   virtual const std::string& GetName() const = 0;
   // The same text as the name.
   virtual const std::string& GetWsdlName() const = 0;
   // "" when the record names none.
   virtual const std::string& GetPrivId() const = 0;
   virtual bool IsOptional() const = 0;
   virtual const std::string& GetMsgIdFormat() const = 0;
   // The declared type is of a primitive kind or an enumeration (1-15).
   virtual bool IsPrimitive() const = 0;
   virtual bool IsReadOnly() const = 0;
   virtual bool HasFlag3() const = 0;
   // The value is the key text of a linkable object.
   virtual bool IsLink() const = 0;
   // For a string link, the type linked to (its array type for an array
   // link); on any other field a fatal assertion.
   virtual Type* GetLinkType() const = 0;
   virtual bool IsLinkable() const = 0;
   virtual bool IsArray() const = 0;
   virtual bool HasFlag6() const = 0;
   virtual bool HasFlag7() const = 0;
   virtual bool HasFlag8() const = 0;
   // The version that introduced the field.
   virtual Version* GetVersion() const = 0;
   // Whether version (not null) includes the field's version.
   virtual bool IsInVersion(const Version* version) const = 0;
   virtual bool IsSecret() const = 0;
};

class DataFieldImpl : public virtual DataField, public Fundix::ObjectImpl {
public:
   // From the fields of a record; null texts read as "". The version id is
   // resolved at once (NotFoundException for an id not registered).
   DataFieldImpl(const char* name, const char* privId, const char* msgIdFormat,
                 const TypeInfo* typeInfo, uint32_t flags, const char* version);
   explicit DataFieldImpl(const PropertyDescriptor& record);

   Type* GetType() const override;
   const std::string& GetName() const override { return _name; }
   const std::string& GetWsdlName() const override { return _name; }
   const std::string& GetPrivId() const override { return _privId; }
   bool IsOptional() const override;
   const std::string& GetMsgIdFormat() const override { return _msgIdFormat; }
   bool IsPrimitive() const override;
   bool IsReadOnly() const override;
   bool HasFlag3() const override;
   bool IsLink() const override;
   Type* GetLinkType() const override;
   bool IsLinkable() const override;
   bool IsArray() const override { return _isArray; }
   bool HasFlag6() const override;
   bool HasFlag7() const override;
   bool HasFlag8() const override;
   Version* GetVersion() const override { return _version.Get(); }
   bool IsInVersion(const Version* version) const override;
   bool IsSecret() const override { return _isSecret; }

private:
   // The declared type (or its array type), resolved once.
   Type* ResolveType() const;

   std::string _name;
   std::string _privId;
   std::string _msgIdFormat;
   const TypeInfo* _typeInfo;
   // Null until first resolved; published once by compare-and-swap. Type
   // objects are static, so the pointer needs no reference.
   mutable std::atomic<Type*> _type{nullptr};
   bool _isArray;
   uint32_t _flags;
   Fundix::Ref<Version> _version;
   bool _isSecret;
};

// A field of a data-object type with access to its value in an instance.
// The typed accessors check the kind of the field's type first and throw
// TypeMismatchException, with that type's name as message, on another kind;
// nothing is read or written then. Arrays of any element type (kind 19) go
// through GetObject and SetObject.
class DataProperty : public virtual DataField {
public:
   virtual bool GetBool(DataObject* obj) const = 0;                        // kind 1
   virtual void SetBool(DataObject* obj, bool value) const = 0;
   virtual signed char GetByte(DataObject* obj) const = 0;                 // kind 2
   virtual void SetByte(DataObject* obj, signed char value) const = 0;
   virtual short GetShort(DataObject* obj) const = 0;                      // kind 3
   virtual void SetShort(DataObject* obj, short value) const = 0;
   virtual int GetInt(DataObject* obj) const = 0;                          // kind 4
   virtual void SetInt(DataObject* obj, int value) const = 0;
   virtual long GetLong(DataObject* obj) const = 0;                        // kind 5
   virtual void SetLong(DataObject* obj, long value) const = 0;
   virtual float GetFloat(DataObject* obj) const = 0;                      // kind 6
   virtual void SetFloat(DataObject* obj, float value) const = 0;
   virtual double GetDouble(DataObject* obj) const = 0;                    // kind 7
   virtual void SetDouble(DataObject* obj, double value) const = 0;
   virtual Fundix::System::DateTime GetDateTime(DataObject* obj) const = 0;  // kind 9
   virtual void SetDateTime(DataObject* obj, const Fundix::System::DateTime& value) const = 0;
   virtual std::string GetUri(DataObject* obj) const = 0;                  // kind 10
   virtual void SetUri(DataObject* obj, const std::string& value) const = 0;
   virtual Binary GetBinary(DataObject* obj) const = 0;                    // kind 11
   virtual void SetBinary(DataObject* obj, const Binary& value) const = 0;
   // Kinds 8, 12, 13 and 14.
   virtual std::string GetString(DataObject* obj) const = 0;
   virtual void SetString(DataObject* obj, const std::string& value) const = 0;
   // Kind 15, by value name; a name that is not a value throws
   // InvalidArgumentException. On another kind the narrowing of the type to
   // an enumeration type throws TypeMismatchException.
   virtual std::string GetEnum(DataObject* obj) const = 0;
   virtual void SetEnum(DataObject* obj, const std::string& name) const = 0;
   // Kinds 0, 16, 17, 18 and 19; the value may be null.
   virtual void GetObject(DataObject* obj, Fundix::Ref<Any>& out) const = 0;
   virtual void SetObject(DataObject* obj, Any* value) const = 0;
   // Whether the property holds a value; on any kind.
   virtual bool IsSet(DataObject* obj) const = 0;
   // Unsets an optional property; a required one throws
   // TypeMismatchException "Non-optional data field is unset: <type>, <name>".
   virtual void Reset(DataObject* obj) const = 0;
   // The value boxed (a Primitive for kinds 1-15, the object itself for the
   // others); an unset optional property empties out.
   virtual void GetValue(DataObject* obj, Fundix::Ref<Any>& out) const = 0;
   // Unboxes value into the property. Null unsets an optional property and
   // is stored as it is on a property of kind 0; on a required property of
   // any other kind it throws NotInitializedException naming the property.
   // A value of the wrong class throws TypeMismatchException.
   virtual void SetValue(DataObject* obj, Any* value) const = 0;
};

class DataPropertyImpl : public virtual DataProperty, public DataFieldImpl {
public:
   // The property at index of descriptor's own property table.
   DataPropertyImpl(const DataTypeDescriptor* descriptor, int32_t index);

   bool GetBool(DataObject* obj) const override;
   void SetBool(DataObject* obj, bool value) const override;
   signed char GetByte(DataObject* obj) const override;
   void SetByte(DataObject* obj, signed char value) const override;
   short GetShort(DataObject* obj) const override;
   void SetShort(DataObject* obj, short value) const override;
   int GetInt(DataObject* obj) const override;
   void SetInt(DataObject* obj, int value) const override;
   long GetLong(DataObject* obj) const override;
   void SetLong(DataObject* obj, long value) const override;
   float GetFloat(DataObject* obj) const override;
   void SetFloat(DataObject* obj, float value) const override;
   double GetDouble(DataObject* obj) const override;
   void SetDouble(DataObject* obj, double value) const override;
   Fundix::System::DateTime GetDateTime(DataObject* obj) const override;
   void SetDateTime(DataObject* obj, const Fundix::System::DateTime& value) const override;
   std::string GetUri(DataObject* obj) const override;
   void SetUri(DataObject* obj, const std::string& value) const override;
   Binary GetBinary(DataObject* obj) const override;
   void SetBinary(DataObject* obj, const Binary& value) const override;
   std::string GetString(DataObject* obj) const override;
   void SetString(DataObject* obj, const std::string& value) const override;
   std::string GetEnum(DataObject* obj) const override;
   void SetEnum(DataObject* obj, const std::string& name) const override;
   void GetObject(DataObject* obj, Fundix::Ref<Any>& out) const override;
   void SetObject(DataObject* obj, Any* value) const override;
   bool IsSet(DataObject* obj) const override;
   void Reset(DataObject* obj) const override;
   void GetValue(DataObject* obj, Fundix::Ref<Any>& out) const override;
   void SetValue(DataObject* obj, Any* value) const override;

private:
   // Throws TypeMismatchException with the type's name unless the field's
   // type is of one of the kinds.
   void CheckKind(std::initializer_list<int32_t> kinds) const;
   template <class T>
   T Read(DataObject* obj, std::initializer_list<int32_t> kinds) const;
   template <class T>
   void Write(DataObject* obj, const T& value, std::initializer_list<int32_t> kinds) const;
   // The type as an enumeration type; TypeMismatchException for another
   // kind, every time.
   const EnumType* GetEnumType() const;

   const DataTypeDescriptor* _descriptor;
   int32_t _index;
   // The enumeration type once narrowed: a response sets the same property
   // of thousands of objects, and narrowing to an interface walks the class
   // graph each time. Type objects are static, so no reference is kept.
   mutable std::atomic<const EnumType*> _enumType{nullptr};
};

using DataPropertyList = std::vector<Fundix::Ref<DataProperty>>;

class DataObjectType : public virtual Type {
public:
   // Null for a root type. Requires a finalized type.
   DataObjectType* GetBaseType() const override = 0;
   // The property of that name among all properties, or null. Requires a
   // finalized type.
   virtual DataProperty* GetProperty(const std::string& name) const = 0;
   // Appends all properties, the root's first. Requires a finalized type.
   virtual void GetProperties(DataPropertyList& out) const = 0;
   // All properties; empty before finalization.
   virtual const DataPropertyList& GetPropertyList() const = 0;
   // Appends the type's own properties, in table order.
   virtual void GetOwnProperties(DataPropertyList& out) const = 0;
   // Stores a new instance into out; TypeMismatchException naming the type
   // when the type cannot be instantiated.
   virtual void CreateInstance(Fundix::Ref<DataObject>& out) const = 0;
   // Stores a new empty array of the type into out; TypeMismatchException
   // naming the type when it has no array factory.
   virtual void CreateArray(Fundix::Ref<Any>& out) const = 0;
   // Whether other is this type or one of its ancestors.
   virtual bool IsA(const DataObjectType* other) const = 0;
};

class DataObjectTypeImpl : public TypeImpl, public virtual DataObjectType {
public:
   // How the finalization finds a base type by name.
   using FindTypeFn = std::function<Type*(const std::string& name)>;

   // Builds the type and its own properties; finalized at once when the
   // types are already finalized.
   explicit DataObjectTypeImpl(const DataTypeDescriptor* descriptor);

   DataObjectType* GetBaseType() const override;
   DataProperty* GetProperty(const std::string& name) const override;
   void GetProperties(DataPropertyList& out) const override;
   const DataPropertyList& GetPropertyList() const override { return _properties; }
   void GetOwnProperties(DataPropertyList& out) const override;
   void CreateInstance(Fundix::Ref<DataObject>& out) const override;
   void CreateArray(Fundix::Ref<Any>& out) const override;
   bool IsA(const DataObjectType* other) const override;

   // Resolves the base type (finalizing it first) and merges the property
   // lists; does nothing for a finalized type. Runs during start-up or under
   // the type map's lock. A base name that findType does not know throws
   // TypeMismatchException and leaves the type unfinalized.
   void Finalize(const FindTypeFn& findType);
   bool IsFinalized() const { return _finalized.load(std::memory_order_acquire); }

private:
   const DataTypeDescriptor* _descriptor;
   DataObjectTypeImpl* _baseType = nullptr;
   DataPropertyList _ownProperties;
   DataPropertyList _properties;
   std::atomic<bool> _finalized{false};
};

// A new data-object type from its descriptor, not registered. Created after
// the types are finalized, it is finalized at once, so its base type must be
// registered by then.
DataObjectType* CreateDataObjectType(const DataTypeDescriptor* descriptor);

// A free-standing field from a property record (not null), such as the
// message field that the SOAP client adds to faults.
void CreateDataField(Fundix::Ref<DataField>& out, const PropertyDescriptor* propTypeInfo);

}  // namespace Morvik
