#include "morvik/deserializeVisitor.h"

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/narrow.h"
#include "idlex/core/types.h"
#include "morvik/dataType.h"
#include "morvik/enumType.h"
#include "morvik/type.h"
#include "morvik/version.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"
#include "public/morvik/dataObject.h"

namespace Morvik {

using Fundix::Ref;

void DeserializeWithVisitor(DeserializationVistor* reader, Ref<Any>& result,
                            AbsentPropertyList* absentProperties) {
   VisitorDeserializer walk(reader, absentProperties);
   walk.Deserialize(result);
}

VisitorDeserializer::VisitorDeserializer(DeserializationVistor* reader,
                                         AbsentPropertyList* absentProperties)
   : _reader(reader), _absentProperties(absentProperties) {}

void VisitorDeserializer::Deserialize(Ref<Any>& result) {
   Type* type = _reader->BeginDeserialize(_version);
   DeserializeAny(nullptr, type, result);
   _reader->EndDeserialize();
   EndWalk();
}

void VisitorDeserializer::EndWalk() {
   FUNDIX_ASSERT(_linkList.empty());
   _linkables.clear();
}

// Counts the nesting of one value read; a host document nested deeper than
// the limit is refused before it can exhaust the stack.
class DepthScope {
public:
   explicit DepthScope(int32_t& depth) : _depth(depth) {
      if (++_depth > kDeserializeMaxDepth) {
         --_depth;
         throw Fault::SystemError::Exception("invalid response");
      }
   }
   ~DepthScope() { --_depth; }
   DepthScope(const DepthScope&) = delete;
   DepthScope& operator=(const DepthScope&) = delete;

private:
   int32_t& _depth;
};

template <>
bool VisitorDeserializer::Read(const Field* f, bool& v) { return _reader->ReadBool(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, signed char& v) {
   int8_t value = 0;
   bool present = _reader->ReadByte(f, value);
   v = value;
   return present;
}
template <>
bool VisitorDeserializer::Read(const Field* f, short& v) { return _reader->ReadShort(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, int& v) { return _reader->ReadInt(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, long& v) { return _reader->ReadLong(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, float& v) { return _reader->ReadFloat(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, double& v) { return _reader->ReadDouble(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, std::string& v) { return _reader->ReadString(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, Fundix::System::DateTime& v) {
   return _reader->ReadDateTime(f, v);
}
template <>
bool VisitorDeserializer::Read(const Field* f, Uri& v) { return _reader->ReadUri(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, Binary& v) { return _reader->ReadBinary(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, TypeName& v) { return _reader->ReadTypeName(f, v); }
template <>
bool VisitorDeserializer::Read(const Field* f, MethodName& v) {
   return _reader->ReadMethodName(f, v);
}
template <>
bool VisitorDeserializer::Read(const Field* f, PropertyPath& v) {
   return _reader->ReadPropertyPath(f, v);
}

// Calls f with a value of the C++ type that holds values of a primitive
// kind (1 to 14); false for every other kind.
template <class F>
bool WithPrimitiveType(int32_t kind, F&& f) {
   switch (kind) {
   case KIND_BOOLEAN: f(bool()); return true;
   case KIND_BYTE: f((signed char)0); return true;
   case KIND_SHORT: f(short()); return true;
   case KIND_INT: f(int()); return true;
   case KIND_LONG: f(long()); return true;
   case KIND_FLOAT: f(float()); return true;
   case KIND_DOUBLE: f(double()); return true;
   case KIND_STRING: f(std::string()); return true;
   case KIND_DATETIME: f(Fundix::System::DateTime()); return true;
   case KIND_URI: f(Uri()); return true;
   case KIND_BINARY: f(Binary()); return true;
   case KIND_TYPENAME: f(TypeName()); return true;
   case KIND_METHODNAME: f(MethodName()); return true;
   case KIND_PROPERTYPATH: f(PropertyPath()); return true;
   default: return false;
   }
}

template <class T>
void VisitorDeserializer::DeserializePrimitive(const Field* field, Ref<Any>& result) {
   result = nullptr;
   T value{};
   if (Read(field, value)) {
      result = new Primitive<T>(value);
   }
}

bool VisitorDeserializer::ArrayCount(const Field* field, int32_t& count) {
   count = _reader->BeginArray(field);
   if (count > 0 || field == nullptr) {
      return true;
   }
   // An empty array of a field declared as an array is an unset property;
   // one held by an any field is an empty array.
   return field->_field != nullptr && field->_field->GetType()->GetKind() == KIND_ANY;
}

template <class T>
void VisitorDeserializer::DeserializePrimitiveArray(const Field* field, Ref<Any>& result) {
   int32_t count = 0;
   if (!ArrayCount(field, count)) {
      result = nullptr;
      _reader->EndArray(field);
      return;
   }
   Ref<Array<T>> array = new Array<T>();
   if (count > 0) array->GetVector().reserve(count);
   for (int32_t i = 0; i < count; i++) {
      Field element{field != nullptr ? field->_field : nullptr, i};
      T value{};
      Read(&element, value);
      array->GetVector().push_back(value);
   }
   result = array.Get();
   _reader->EndArray(field);
}

void VisitorDeserializer::DeserializeEnumArray(const Field* field, EnumType* type,
                                               Ref<Any>& result) {
   int32_t count = 0;
   if (!ArrayCount(field, count)) {
      result = nullptr;
      _reader->EndArray(field);
      return;
   }
   Ref<Array<std::string>> names = new Array<std::string>();
   if (count > 0) names->GetVector().reserve(count);
   for (int32_t i = 0; i < count; i++) {
      Field element{field != nullptr ? field->_field : nullptr, i};
      std::string name;
      _reader->ReadEnum(&element, name);
      names->GetVector().push_back(name);
   }
   Ref<Any> values;
   type->NamesToValues(names.Get(), values);
   result = values;
   _reader->EndArray(field);
}

void VisitorDeserializer::DeserializeAny(const Field* field, Type* type, Ref<Any>& result) {
   if (type == nullptr) {
      if (field == nullptr || field->_field == nullptr) {
         return;
      }
      if (!_version.IsNull() && !field->_field->IsInVersion(_version.Get())) {
         return;
      }
      type = field->_field->GetType();
   }
   type = GetTypeForVersion(type, _version.Get());
   if (type == nullptr) {
      return;
   }
   if (WithPrimitiveType(type->GetKind(),
                         [&](auto tag) { DeserializePrimitive<decltype(tag)>(field, result); })) {
      return;
   }
   switch (type->GetKind()) {
   case KIND_ANY: {
      Type* dynamic = _reader->BeginAny(field);
      if (dynamic != nullptr) {
         if (dynamic->GetKind() == KIND_ANY) {
            if (field != nullptr && field->_field != nullptr) {
               throw Fundix::InvalidArgumentException(field->_field->GetName());
            }
            throw Fundix::InvalidArgumentException();
         }
         DeserializeAny(field, dynamic, result);
      }
      _reader->EndAny(field);
      break;
   }
   case KIND_ENUM: {
      std::string name;
      if (_reader->ReadEnum(field, name)) {
         Fundix::Narrow<EnumType>(type)->NameToValue(name, result);
      }
      break;
   }
   case KIND_DATAOBJECT: {
      DepthScope depth(_depth);
      Type* actual = _reader->BeginDataObject(field);
      if (actual != nullptr) {
         DeserializeDataObject(actual, result);
      }
      _reader->EndDataObject(field);
      break;
   }
   case KIND_FAULT: {
      DepthScope depth(_depth);
      std::string message;
      Type* actual = _reader->BeginFault(field, message);
      if (actual != nullptr) {
         DeserializeDataObject(actual, result);
         if (!result.IsNull()) {
            Fundix::Narrow<MethodFault>(result.Get())->message = message;
         }
      }
      _reader->EndFault(field);
      break;
   }
   case KIND_MANAGEDOBJECT: {
      Ref<MoRef> reference;
      if (_reader->ReadMoRef(field, reference)) {
         result = reference.Get();
      }
      break;
   }
   case KIND_ARRAY: {
      DepthScope depth(_depth);
      DeserializeArray(field, Fundix::Narrow<ArrayType>(type), result);
      break;
   }
   default:
      FUNDIX_NOT_REACHED();
   }
}

void VisitorDeserializer::DeserializeDataObject(Type* type, Ref<Any>& result) {
   if (type == nullptr) {
      result = nullptr;
      return;
   }
   type = GetTypeForVersion(type, _version.Get());
   if (type == nullptr) {
      return;
   }
   DataObjectType* dataType = Fundix::Narrow<DataObjectType>(type);
   Ref<DataObject> instance;
   dataType->CreateInstance(instance);
   result = instance.Get();
   for (const Ref<DataProperty>& property : dataType->GetPropertyList()) {
      if (!_version.IsNull() && !property->IsInVersion(_version.Get())) {
         if (_absentProperties != nullptr && !property->IsOptional()) {
            _absentProperties->push_back({property.Get(), instance});
         }
         continue;
      }
      bool present = false;
      ReadProperty(property.Get(), instance.Get(), present);
      if (!present && !property->IsOptional()) {
         throw Fundix::NotInitializedException(property->GetType()->GetName(),
                                               property->GetName());
      }
   }
}

// The value type of a read operation of the reader.
template <class F>
struct ReadValue;
template <class T>
struct ReadValue<bool (DeserializationVistor::*)(const DeserializationVistor::Field*, T&)> {
   using Type = T;
};

void VisitorDeserializer::ReadProperty(DataProperty* property, DataObject* object,
                                       bool& present) {
   const Field position{property, -1};
   const Field* field = &position;
   // Reads with the kind's read operation and stores a present value with
   // the property's setter of that kind.
   auto readInto = [&](auto read, auto set) {
      typename ReadValue<decltype(read)>::Type v{};
      present = (_reader.Get()->*read)(field, v);
      if (present) (property->*set)(object, v);
   };
   using R = DeserializationVistor;
   using P = DataProperty;
   switch (property->GetType()->GetKind()) {
   case KIND_BOOLEAN: readInto(&R::ReadBool, &P::SetBool); break;
   case KIND_BYTE: readInto(&R::ReadByte, &P::SetByte); break;
   case KIND_SHORT: readInto(&R::ReadShort, &P::SetShort); break;
   case KIND_INT: readInto(&R::ReadInt, &P::SetInt); break;
   case KIND_LONG: readInto(&R::ReadLong, &P::SetLong); break;
   case KIND_FLOAT: readInto(&R::ReadFloat, &P::SetFloat); break;
   case KIND_DOUBLE: readInto(&R::ReadDouble, &P::SetDouble); break;
   case KIND_DATETIME: readInto(&R::ReadDateTime, &P::SetDateTime); break;
   case KIND_URI: readInto(&R::ReadUri, &P::SetUri); break;
   case KIND_BINARY: readInto(&R::ReadBinary, &P::SetBinary); break;
   case KIND_STRING: readInto(&R::ReadString, &P::SetString); break;
   case KIND_TYPENAME: readInto(&R::ReadTypeName, &P::SetString); break;
   case KIND_METHODNAME: readInto(&R::ReadMethodName, &P::SetString); break;
   case KIND_PROPERTYPATH: readInto(&R::ReadPropertyPath, &P::SetString); break;
   case KIND_ENUM: readInto(&R::ReadEnum, &P::SetEnum); break;
   case KIND_MANAGEDOBJECT: {
      Ref<MoRef> v;
      if ((present = _reader->ReadMoRef(field, v))) property->SetObject(object, v.Get());
      break;
   }
   default: {
      // The object-link bit, as the serialization walk tests it; a string
      // link's value is the key text itself and reads as any string does.
      if (property->HasFlag3()) {
         RecordLink(property, object, present);
         break;
      }
      Ref<Any> child;
      DeserializeAny(field, nullptr, child);
      if (child.IsNull()) {
         present = false;
         break;
      }
      property->SetObject(object, child.Get());
      if (property->IsLinkable()) {
         RegisterLinkable(child.Get());
      }
      if (property->GetType()->GetKind() == KIND_ARRAY) {
         present = Fundix::Narrow<Collection>(child.Get())->GetLength() > 0;
      } else {
         present = true;
      }
      break;
   }
   }
}

void VisitorDeserializer::RecordLink(DataProperty* property, DataObject* object, bool& present) {
   Ref<LinkInfo> link = new LinkInfo();
   link->property = property;
   link->object = object;
   const Field position{property, -1};
   if (property->GetType()->GetKind() == KIND_ARRAY) {
      int32_t count = _reader->BeginArray(&position);
      for (int32_t i = 0; i < count; i++) {
         std::string key;
         if (!_reader->ReadLinkKey(&position, key)) {
            throw Fault::SystemError::Exception(property->GetName());
         }
         link->keys.push_back(key);
      }
      _reader->EndArray(&position);
      present = count > 0;
   } else {
      std::string key;
      present = _reader->ReadLinkKey(&position, key);
      if (present) link->keys.push_back(key);
   }
   if (present) {
      _linkList.push_back(link);
   }
}

void VisitorDeserializer::RegisterLinkable(Any* value) {
   if (value->GetType()->GetKind() == KIND_ARRAY) {
      DataArrayBase* array = Fundix::Narrow<DataArrayBase>(value);
      for (int32_t i = 0; i < array->GetLength(); i++) {
         Any* element = array->GetAt(i);
         if (element == nullptr) continue;
         DataObject* object = Fundix::Narrow<DataObject>(element);
         _linkables[GetLinkKey(element->GetType(), object)] = object;
      }
      return;
   }
   DataObject* object = Fundix::Narrow<DataObject>(value);
   _linkables[GetLinkKey(value->GetType(), object)] = object;
}

std::string VisitorDeserializer::GetLinkKey(Type* type, DataObject* object) {
   DataProperty* key = Fundix::Narrow<DataObjectType>(type)->GetProperty("key");
   if (key == nullptr) {
      throw Fundix::TypeMismatchException();
   }
   return key->GetString(object);
}

void VisitorDeserializer::DeserializeArray(const Field* field, ArrayType* type,
                                           Ref<Any>& result) {
   Type* element = type->GetElementType();
   if (WithPrimitiveType(element->GetKind(), [&](auto tag) {
          DeserializePrimitiveArray<decltype(tag)>(field, result);
       })) {
      return;
   }
   switch (element->GetKind()) {
   case KIND_ANY:
   case KIND_DATAOBJECT:
   case KIND_FAULT:
   case KIND_MANAGEDOBJECT: DeserializeDataArray(field, element, result); break;
   case KIND_ENUM:
      DeserializeEnumArray(field, Fundix::Narrow<EnumType>(element), result);
      break;
   default: {
      Fundix::Service::Logger* logger = Fundix::Service::GetDefaultLogger();
      Fundix::Service::Log1(logger, Fundix::Service::Level::Error,
                            "Failed to deserialize an array: type=%1", element->GetKind());
      if (field != nullptr && field->_field != nullptr) {
         Fundix::Service::Log3(logger, Fundix::Service::Level::Error,
                               "Field name: %1 Field type: %2 Array type: %3",
                               field->_field->GetName(), field->_field->GetType()->GetName(),
                               element->GetName());
      }
      throw Fault::SystemError::Exception("internal error");
   }
   }
}

// A data array holds only values of its element type: a source that names
// another type for an element (xsi:type) is refused like a failed checked
// narrowing, before the array would see the stranger.
void CheckElementType(Type* elementType, Any* child) {
   if (child == nullptr) {
      return;
   }
   const int32_t kind = elementType->GetKind();
   if (kind != KIND_DATAOBJECT && kind != KIND_FAULT) {
      return;
   }
   const DataObjectType* expected = Fundix::Narrow<DataObjectType>(elementType);
   DataObject* object = dynamic_cast<DataObject*>(child);
   if (object == nullptr || !object->GetDataType()->IsA(expected)) {
      throw Fundix::TypeMismatchException("Type Mismatch: expected: " + elementType->GetName() +
                                          ", found: " + child->GetType()->GetName());
   }
}

void VisitorDeserializer::DeserializeDataArray(const Field* field, Type* elementType,
                                               Ref<Any>& result) {
   int32_t count = 0;
   if (!ArrayCount(field, count)) {
      result = nullptr;
      _reader->EndArray(field);
      return;
   }
   Ref<Any> made;
   switch (elementType->GetKind()) {
   case KIND_ANY: made = new DataArray<Any>(); break;
   case KIND_MANAGEDOBJECT: made = new DataArray<MoRef>(); break;
   default: Fundix::Narrow<DataObjectType>(elementType)->CreateArray(made); break;
   }
   DataArrayBase* array = Fundix::Narrow<DataArrayBase>(made.Get());
   if (count > 0) array->Reserve(count);
   for (int32_t i = 0; i < count; i++) {
      Field element{field != nullptr ? field->_field : nullptr, i};
      Ref<Any> child;
      DeserializeAny(&element, elementType, child);
      CheckElementType(elementType, child.Get());
      array->Append(child.Get());
   }
   result = made;
   _reader->EndArray(field);
}

}  // namespace Morvik
