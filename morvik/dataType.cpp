#include "morvik/dataType.h"

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "lib/misc/atomicFence.h"
#include "morvik/enumType.h"
#include "morvik/typeInfo.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"
#include "public/morvik/dataObject.h"

namespace Morvik {

DataFieldImpl::DataFieldImpl(const char* name, const char* privId, const char* msgIdFormat,
                             const TypeInfo* typeInfo, uint32_t flags, const char* version)
   : _name(RecordText(name)),
     _privId(RecordText(privId)),
     _msgIdFormat(RecordText(msgIdFormat)),
     _typeInfo(typeInfo),
     _isArray((flags & F_ARRAY) != 0),
     _flags(flags),
     _version(Morvik::GetVersion(RecordText(version))),
     _isSecret((flags & F_SECRET) != 0) {}

Type* DataFieldImpl::ResolveType() const {
   Type* published = _type.load(std::memory_order_acquire);
   if (published != nullptr || _typeInfo == nullptr) {
      return published;
   }
   Type* resolved = GetTypeMap()->GetType(RecordText(_typeInfo->name));
   if (_isArray) {
      resolved = resolved->GetArrayType();
   }
   // Racing first calls resolve the same object; the first one publishes.
   _type.compare_exchange_strong(published, resolved, std::memory_order_acq_rel,
                                 std::memory_order_acquire);
   AtomicEpilogue();
   return _type.load(std::memory_order_acquire);
}

Type* DataFieldImpl::GetType() const {
   Type* declared = ResolveType();
   if ((_flags & F_STRING_LINK) != 0) {
      // The value of a link is the key text of the object linked to.
      Type* text = Morvik::GetType<std::string>();
      return _isArray ? text->GetArrayType() : text;
   }
   return declared;
}

Type* DataFieldImpl::GetLinkType() const {
   Type* declared = ResolveType();
   FUNDIX_ASSERT(_flags & F_STRING_LINK);
   return declared;
}

bool DataFieldImpl::IsOptional() const { return (_flags & F_OPTIONAL) != 0; }
bool DataFieldImpl::IsReadOnly() const { return (_flags & F_READONLY) != 0; }
bool DataFieldImpl::HasFlag3() const { return (_flags & F_FLAG3) != 0; }
bool DataFieldImpl::IsLink() const { return (_flags & F_STRING_LINK) != 0; }
bool DataFieldImpl::IsLinkable() const { return (_flags & F_LINKABLE) != 0; }
bool DataFieldImpl::HasFlag6() const { return (_flags & F_FLAG6) != 0; }
bool DataFieldImpl::HasFlag7() const { return (_flags & F_FLAG7) != 0; }
bool DataFieldImpl::HasFlag8() const { return (_flags & F_FLAG8) != 0; }

bool DataFieldImpl::IsPrimitive() const {
   return _typeInfo != nullptr && _typeInfo->kind >= KIND_BOOLEAN && _typeInfo->kind <= KIND_ENUM;
}

bool DataFieldImpl::IsInVersion(const Version* version) const {
   FUNDIX_ASSERT(version != nullptr);
   return version->IsCompatible(_version.Get());
}

DataFieldImpl::DataFieldImpl(const PropertyDescriptor& record)
   : DataFieldImpl(record.name, record.privId, record.msgIdFormat, record.typeInfo, record.flags,
                   record.version) {}

DataPropertyImpl::DataPropertyImpl(const DataTypeDescriptor* descriptor, int32_t index)
   : DataFieldImpl(descriptor->properties[index]), _descriptor(descriptor), _index(index) {}

void DataPropertyImpl::CheckKind(std::initializer_list<int32_t> kinds) const {
   Type* type = GetType();
   int32_t kind = type->GetKind();
   for (int32_t allowed : kinds) {
      if (kind == allowed) {
         return;
      }
   }
   throw Fundix::TypeMismatchException(type->GetName());
}

template <class T>
T DataPropertyImpl::Read(DataObject* obj, std::initializer_list<int32_t> kinds) const {
   CheckKind(kinds);
   T value{};
   _descriptor->get(obj, _index, &value);
   return value;
}

template <class T>
void DataPropertyImpl::Write(DataObject* obj, const T& value,
                             std::initializer_list<int32_t> kinds) const {
   CheckKind(kinds);
   _descriptor->set(obj, _index, &value);
}

bool DataPropertyImpl::GetBool(DataObject* obj) const { return Read<bool>(obj, {KIND_BOOLEAN}); }
void DataPropertyImpl::SetBool(DataObject* obj, bool value) const {
   Write(obj, value, {KIND_BOOLEAN});
}
signed char DataPropertyImpl::GetByte(DataObject* obj) const {
   return Read<signed char>(obj, {KIND_BYTE});
}
void DataPropertyImpl::SetByte(DataObject* obj, signed char value) const {
   Write(obj, value, {KIND_BYTE});
}
short DataPropertyImpl::GetShort(DataObject* obj) const { return Read<short>(obj, {KIND_SHORT}); }
void DataPropertyImpl::SetShort(DataObject* obj, short value) const {
   Write(obj, value, {KIND_SHORT});
}
int DataPropertyImpl::GetInt(DataObject* obj) const { return Read<int>(obj, {KIND_INT}); }
void DataPropertyImpl::SetInt(DataObject* obj, int value) const { Write(obj, value, {KIND_INT}); }
long DataPropertyImpl::GetLong(DataObject* obj) const { return Read<long>(obj, {KIND_LONG}); }
void DataPropertyImpl::SetLong(DataObject* obj, long value) const {
   Write(obj, value, {KIND_LONG});
}
float DataPropertyImpl::GetFloat(DataObject* obj) const { return Read<float>(obj, {KIND_FLOAT}); }
void DataPropertyImpl::SetFloat(DataObject* obj, float value) const {
   Write(obj, value, {KIND_FLOAT});
}
double DataPropertyImpl::GetDouble(DataObject* obj) const {
   return Read<double>(obj, {KIND_DOUBLE});
}
void DataPropertyImpl::SetDouble(DataObject* obj, double value) const {
   Write(obj, value, {KIND_DOUBLE});
}
Fundix::System::DateTime DataPropertyImpl::GetDateTime(DataObject* obj) const {
   return Read<Fundix::System::DateTime>(obj, {KIND_DATETIME});
}
void DataPropertyImpl::SetDateTime(DataObject* obj, const Fundix::System::DateTime& value) const {
   Write(obj, value, {KIND_DATETIME});
}
std::string DataPropertyImpl::GetUri(DataObject* obj) const {
   return Read<std::string>(obj, {KIND_URI});
}
void DataPropertyImpl::SetUri(DataObject* obj, const std::string& value) const {
   Write(obj, value, {KIND_URI});
}
Binary DataPropertyImpl::GetBinary(DataObject* obj) const {
   return Read<Binary>(obj, {KIND_BINARY});
}
void DataPropertyImpl::SetBinary(DataObject* obj, const Binary& value) const {
   Write(obj, value, {KIND_BINARY});
}
std::string DataPropertyImpl::GetString(DataObject* obj) const {
   return Read<std::string>(obj, {KIND_STRING, KIND_TYPENAME, KIND_METHODNAME, KIND_PROPERTYPATH});
}
void DataPropertyImpl::SetString(DataObject* obj, const std::string& value) const {
   Write(obj, value, {KIND_STRING, KIND_TYPENAME, KIND_METHODNAME, KIND_PROPERTYPATH});
}

const EnumType* DataPropertyImpl::GetEnumType() const {
   const EnumType* type = _enumType.load(std::memory_order_acquire);
   if (type == nullptr) {
      // Racing first calls narrow the same object.
      type = Narrow<EnumType>(GetType());
      _enumType.store(type, std::memory_order_release);
   }
   return type;
}

std::string DataPropertyImpl::GetEnum(DataObject* obj) const {
   const EnumType* type = GetEnumType();
   int32_t index = 0;
   _descriptor->get(obj, _index, &index);
   return type->ToName(index);
}

void DataPropertyImpl::SetEnum(DataObject* obj, const std::string& name) const {
   const EnumType* type = GetEnumType();
   int32_t index = type->FromName(name);
   _descriptor->set(obj, _index, &index);
}

void DataPropertyImpl::GetObject(DataObject* obj, Fundix::Ref<Any>& out) const {
   CheckKind({KIND_ANY, KIND_DATAOBJECT, KIND_FAULT, KIND_MANAGEDOBJECT, KIND_ARRAY});
   _descriptor->get(obj, _index, &out);
}

void DataPropertyImpl::SetObject(DataObject* obj, Any* value) const {
   CheckKind({KIND_ANY, KIND_DATAOBJECT, KIND_FAULT, KIND_MANAGEDOBJECT, KIND_ARRAY});
   _descriptor->set(obj, _index, &value);
}

bool DataPropertyImpl::IsSet(DataObject* obj) const { return _descriptor->isSet(obj, _index); }

void DataPropertyImpl::Reset(DataObject* obj) const {
   if (!IsOptional()) {
      throw Fundix::TypeMismatchException(Fundix::Format2(
         "Non-optional data field is unset: %1, %2", obj->GetType()->GetName(), GetName()));
   }
   _descriptor->reset(obj, _index);
}

namespace {

template <class T>
void Box(const T& value, Fundix::Ref<Any>& out) {
   out = new Primitive<T>(value);
}

template <class T>
const T& Unbox(Any* value) {
   return Narrow<Primitive<T>>(value)->GetValue();
}

}  // namespace

void DataPropertyImpl::GetValue(DataObject* obj, Fundix::Ref<Any>& out) const {
   if (IsOptional() && !IsSet(obj)) {
      out = nullptr;
      return;
   }
   int32_t kind = GetType()->GetKind();
   switch (kind) {
      case KIND_BOOLEAN:
         return Box(GetBool(obj), out);
      case KIND_BYTE:
         return Box(GetByte(obj), out);
      case KIND_SHORT:
         return Box(GetShort(obj), out);
      case KIND_INT:
         return Box(GetInt(obj), out);
      case KIND_LONG:
         return Box(GetLong(obj), out);
      case KIND_FLOAT:
         return Box(GetFloat(obj), out);
      case KIND_DOUBLE:
         return Box(GetDouble(obj), out);
      case KIND_DATETIME:
         return Box(GetDateTime(obj), out);
      case KIND_URI:
         return Box(Uri(GetUri(obj)), out);
      case KIND_BINARY:
         return Box(GetBinary(obj), out);
      case KIND_STRING:
         return Box(GetString(obj), out);
      case KIND_TYPENAME:
         return Box(TypeName(GetString(obj)), out);
      case KIND_METHODNAME:
         return Box(MethodName(GetString(obj)), out);
      case KIND_PROPERTYPATH:
         return Box(PropertyPath(GetString(obj)), out);
      case KIND_ENUM:
         return Narrow<EnumType>(GetType())->NameToValue(GetEnum(obj), out);
      case KIND_ANY:
      case KIND_DATAOBJECT:
      case KIND_FAULT:
      case KIND_MANAGEDOBJECT:
      case KIND_ARRAY:
         return GetObject(obj, out);
      default:
         throw Fundix::TypeMismatchException();
   }
}

void DataPropertyImpl::SetValue(DataObject* obj, Any* value) const {
   if (IsOptional() && value == nullptr) {
      return Reset(obj);
   }
   int32_t kind = GetType()->GetKind();
   if (kind < KIND_ANY || kind > KIND_ARRAY) {
      throw Fundix::TypeMismatchException();
   }
   if (value == nullptr && kind != KIND_ANY) {
      // A required value cannot be unset; values parsed from a host may be
      // missing, so this is refused rather than read.
      throw Fundix::NotInitializedException(GetName(), "is required and cannot be set to null");
   }
   switch (kind) {
      case KIND_BOOLEAN:
         return SetBool(obj, Unbox<bool>(value));
      case KIND_BYTE:
         return SetByte(obj, Unbox<signed char>(value));
      case KIND_SHORT:
         return SetShort(obj, Unbox<short>(value));
      case KIND_INT:
         return SetInt(obj, Unbox<int>(value));
      case KIND_LONG:
         return SetLong(obj, Unbox<long>(value));
      case KIND_FLOAT:
         return SetFloat(obj, Unbox<float>(value));
      case KIND_DOUBLE:
         return SetDouble(obj, Unbox<double>(value));
      case KIND_DATETIME:
         return SetDateTime(obj, Unbox<Fundix::System::DateTime>(value));
      case KIND_URI:
         return SetUri(obj, Unbox<Uri>(value));
      case KIND_BINARY:
         return SetBinary(obj, Unbox<Binary>(value));
      case KIND_STRING:
         return SetString(obj, Unbox<std::string>(value));
      case KIND_TYPENAME:
         return SetString(obj, Unbox<TypeName>(value));
      case KIND_METHODNAME:
         return SetString(obj, Unbox<MethodName>(value));
      case KIND_PROPERTYPATH:
         return SetString(obj, Unbox<PropertyPath>(value));
      case KIND_ENUM:
         return SetEnum(obj, Narrow<EnumType>(GetType())->ValueToName(value));
      case KIND_ANY:
         return SetObject(obj, value);
      default:
         if (value->GetType()->GetKind() != kind) {
            throw Fundix::TypeMismatchException();
         }
         return SetObject(obj, value);
   }
}

DataObjectTypeImpl::DataObjectTypeImpl(const DataTypeDescriptor* descriptor)
   : TypeImpl(*descriptor->typeInfo), _descriptor(descriptor) {
   ForEachRecord(descriptor->properties, [&](const PropertyDescriptor&, int32_t index) {
      _ownProperties.emplace_back(new DataPropertyImpl(descriptor, index));
   });
}

DataObjectType* DataObjectTypeImpl::GetBaseType() const {
   FUNDIX_ASSERT(_finalized);
   return _baseType;
}

DataProperty* DataObjectTypeImpl::GetProperty(const std::string& name) const {
   FUNDIX_ASSERT(_finalized);
   // From the last: a derived type's property is found before a base's.
   for (auto it = _properties.rbegin(); it != _properties.rend(); ++it) {
      if ((*it)->GetName() == name) {
         return it->Get();
      }
   }
   return nullptr;
}

void DataObjectTypeImpl::GetProperties(DataPropertyList& out) const {
   FUNDIX_ASSERT(_finalized);
   out.insert(out.end(), _properties.begin(), _properties.end());
}

void DataObjectTypeImpl::GetOwnProperties(DataPropertyList& out) const {
   out.insert(out.end(), _ownProperties.begin(), _ownProperties.end());
}

void DataObjectTypeImpl::CreateInstance(Fundix::Ref<DataObject>& out) const {
   if (_descriptor->create == nullptr) {
      throw Fundix::TypeMismatchException(GetName());
   }
   out = _descriptor->create();
}

void DataObjectTypeImpl::CreateArray(Fundix::Ref<Any>& out) const {
   if (_descriptor->createArray == nullptr) {
      throw Fundix::TypeMismatchException(GetName());
   }
   out = _descriptor->createArray();
}

bool DataObjectTypeImpl::IsA(const DataObjectType* other) const {
   for (const DataObjectType* type = this; type != nullptr; type = type->GetBaseType()) {
      if (type == other) {
         return true;
      }
   }
   return false;
}

void DataObjectTypeImpl::Finalize(const FindTypeFn& findType) {
   if (IsFinalized()) {
      return;
   }
   DataPropertyList properties;
   if (_descriptor->baseTypeInfo != nullptr) {
      DataObjectTypeImpl* baseType =
         Narrow<DataObjectTypeImpl>(findType(RecordText(_descriptor->baseTypeInfo->name)));
      FUNDIX_ASSERT(baseType != __null);
      baseType->Finalize(findType);
      _baseType = baseType;
      properties = baseType->_properties;
   }
   properties.insert(properties.end(), _ownProperties.begin(), _ownProperties.end());
   _properties = std::move(properties);
   _finalized.store(true, std::memory_order_release);
}

DataObjectType* CreateDataObjectType(const DataTypeDescriptor* descriptor) {
   auto* type = new DataObjectTypeImpl(descriptor);
   if (gTypesFinalized.load(std::memory_order_acquire)) {
      try {
         type->Finalize([](const std::string& name) { return GetTypeMap()->GetType(name); });
      } catch (...) {
         delete type;
         throw;
      }
   }
   return type;
}

void CreateDataField(Fundix::Ref<DataField>& out, const PropertyDescriptor* propTypeInfo) {
   FUNDIX_ASSERT(propTypeInfo != __null);
   out = new DataFieldImpl(*propTypeInfo);
}

}  // namespace Morvik
