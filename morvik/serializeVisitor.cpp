#include "morvik/serializeVisitor.h"

#include <vector>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "fundix/main/noDestructor.h"
#include "idlex/core/types.h"
#include "morvik/dataType.h"
#include "morvik/enumType.h"
#include "morvik/type.h"
#include "morvik/typeInfo.h"
#include "morvik/version.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"

namespace Morvik {

SerializationVisitor::Field::Field(DataField* field, int32_t arrayIndex, bool isRoot)
   : _field(field), _arrayIndex(arrayIndex), _isRoot(isRoot) {}

SerializationVisitor::Field::Field(const Field& f)
   : _field(f._field), _arrayIndex(f._arrayIndex), _isRoot(f._isRoot) {
   if (f._isRoot) {
      FUNDIX_ASSERT(f._field == __null);
      FUNDIX_ASSERT(f._arrayIndex == -1);
   }
}

SerializationVisitor::Field& SerializationVisitor::Field::operator=(const Field& f) {
   if (f._isRoot) {
      FUNDIX_ASSERT(f._field == __null);
      FUNDIX_ASSERT(f._arrayIndex == -1);
   }
   _field = f._field;
   _arrayIndex = f._arrayIndex;
   _isRoot = f._isRoot;
   return *this;
}

namespace {

using Field = SerializationVisitor::Field;

const Field kRootField(nullptr, -1, true);

// The pseudo-property under which a fault's message is written: an optional
// string of the oldest version. Built once, on first use.
DataField* MessageField() {
   static const PropertyDescriptor record = {"msg", nullptr, nullptr, &gStringTypeInfo,
                                             F_OPTIONAL, "idlex.version.version0"};
   static Fundix::NoDestructor<Fundix::Ref<DataField>> field([] {
      Fundix::Ref<DataField> made;
      CreateDataField(made, &record);
      return made;
   }());
   return field->Get();
}

}  // namespace

// The walker of one walk, on the caller's stack.
class VisitorSerializer {
public:
   VisitorSerializer(SerializationVisitor* sv, int32_t flags) : _sv(sv), _flags(flags) {
      FUNDIX_ASSERT(_sv != __null);
   }
   VisitorSerializer(const VisitorSerializer&) = delete;
   VisitorSerializer& operator=(const VisitorSerializer&) = delete;

   void Serialize(Any* value) { Serialize(kRootField, value); }
   void Serialize(DataField* field, Any* value) { Serialize(Field(field, -1, false), value); }

private:
   struct Node {
      Fundix::Ref<Any> obj;
      Field f;
      Type* dynamicType;
      bool started;
   };

   // The description handed to the visitor: null for the root.
   static const Field* Visible(const Field& f) { return f._isRoot ? nullptr : &f; }

   void Serialize(const Field& field, Any* value);
   void Run();
   void Dispatch(Node& node, bool firstVisit);
   void PushValue(Any* value, const Field& f);
   void VisitDataObject(DataObject* object, const Field& f, bool firstVisit);
   void PushProperties(DataObject* object);
   void PushProperty(DataObject* object, DataProperty* property);
   void VisitFault(MethodFault* fault, const Field& f, bool firstVisit);
   void VisitLinkKey(DataObject* object, const Field& f);
   void VisitArray(Any* array, const Field& f, bool firstVisit);
   void PushArrayElements(Any* array, const Field& f, Type* elementType);
   void VisitPrimitiveArray(Any* array, const Field& f, int32_t kind);
   void VisitEnumArray(Any* array, const Field& f, Type* elementType);

   Fundix::Ref<SerializationVisitor> _sv;
   Fundix::Ref<Version> _version;
   std::vector<Node> _stack;  // nodes are copied out before anything is pushed
   int32_t _flags;
};

void VisitorSerializer::Serialize(const Field& field, Any* value) {
   if (value == nullptr) {
      return;
   }
   _version = _sv->BeginSerialize(Visible(field), value);
   _stack.push_back(Node{value, field, nullptr, false});
   Run();
   _sv->EndSerialize(Visible(field));
}

void VisitorSerializer::Run() {
   while (!_stack.empty()) {
      Node node = _stack.back();
      _stack.pop_back();
      if (node.started) {
         FUNDIX_ASSERT(node.obj != __null);
         FUNDIX_ASSERT(node.dynamicType != __null);
         Dispatch(node, false);
         continue;
      }
      if (node.obj.IsNull()) {
         _sv->SerializeUnset(&node.f);
         continue;
      }
      if (node.dynamicType == nullptr) {
         if (node.f._isRoot || node.f._field == nullptr) {
            node.dynamicType = node.obj->GetType();
         } else if (!_version.IsNull() && !node.f._field->IsInVersion(_version.Get())) {
            continue;
         } else {
            node.dynamicType = node.f._field->GetType();
         }
      }
      // The nearest type on the base chain that the message's version knows.
      node.dynamicType = GetTypeForVersion(node.dynamicType, _version.Get());
      if (node.dynamicType == nullptr) {
         continue;
      }
      node.started = true;
      Dispatch(node, true);
   }
}

void VisitorSerializer::Dispatch(Node& node, bool firstVisit) {
   const Field* field = Visible(node.f);
   Any* obj = node.obj.Get();
   switch (node.dynamicType->GetKind()) {
      case KIND_ANY: {
         // The value comes back as its concrete type; a value's own type is
         // never "any", or this would never end.
         Type* own = obj->GetType();
         FUNDIX_ASSERT(own->GetKind() != KIND_ANY);
         PushValue(obj, node.f);
         return;
      }
      case KIND_BOOLEAN:
         return _sv->SerializeBool(field, Narrow<Primitive<bool>>(obj)->GetValue());
      case KIND_BYTE:
         return _sv->SerializeByte(field, Narrow<Primitive<signed char>>(obj)->GetValue());
      case KIND_SHORT:
         return _sv->SerializeShort(field, Narrow<Primitive<short>>(obj)->GetValue());
      case KIND_INT:
         return _sv->SerializeInt(field, Narrow<Primitive<int>>(obj)->GetValue());
      case KIND_LONG:
         return _sv->SerializeLong(field, Narrow<Primitive<long>>(obj)->GetValue());
      case KIND_FLOAT:
         return _sv->SerializeFloat(field, Narrow<Primitive<float>>(obj)->GetValue());
      case KIND_DOUBLE:
         return _sv->SerializeDouble(field, Narrow<Primitive<double>>(obj)->GetValue());
      case KIND_STRING:
         return _sv->SerializeString(field, Narrow<Primitive<std::string>>(obj)->GetValue());
      case KIND_DATETIME: {
         Fundix::System::DateTime copy =
            Narrow<Primitive<Fundix::System::DateTime>>(obj)->GetValue();
         return _sv->SerializeDateTime(field, copy);
      }
      case KIND_URI:
         return _sv->SerializeUri(field, Narrow<Primitive<Uri>>(obj)->GetValue());
      case KIND_BINARY:
         return _sv->SerializeBinary(field, Narrow<Primitive<Binary>>(obj)->GetValue());
      case KIND_TYPENAME:
         return _sv->SerializeTypeName(field, Narrow<Primitive<TypeName>>(obj)->GetValue());
      case KIND_METHODNAME:
         return _sv->SerializeMethodName(field, Narrow<Primitive<MethodName>>(obj)->GetValue());
      case KIND_PROPERTYPATH:
         return _sv->SerializePropertyPath(field,
                                           Narrow<Primitive<PropertyPath>>(obj)->GetValue());
      case KIND_ENUM: {
         EnumType* enumType = Narrow<EnumType>(node.dynamicType);
         std::string name;
         try {
            name = enumType->ValueToName(obj);
         } catch (const Fundix::InvalidArgumentException&) {
            throw Fundix::NotInitializedException(
               enumType->GetName(), node.f._field != nullptr ? node.f._field->GetName() : "");
         }
         return _sv->SerializeEnum(field, enumType, name);
      }
      case KIND_DATAOBJECT: {
         DataObject* object = Narrow<DataObject>(obj);
         if (firstVisit) {
            // HasFlag3 is the object-link bit: the field holds a data object
            // that the wire carries as the text of its "key".
            if (!node.f._isRoot && node.f._field != nullptr && node.f._field->HasFlag3()) {
               return VisitLinkKey(object, node.f);
            }
            _stack.push_back(node);  // the closing visit
         }
         return VisitDataObject(object, node.f, firstVisit);
      }
      case KIND_FAULT:
         if (firstVisit) {
            _stack.push_back(node);
         }
         return VisitFault(Narrow<MethodFault>(obj), node.f, firstVisit);
      case KIND_MANAGEDOBJECT:
         return _sv->SerializeMoRef(field, Narrow<MoRef>(obj));
      case KIND_ARRAY:
         if (firstVisit) {
            _stack.push_back(node);
         }
         return VisitArray(obj, node.f, firstVisit);
      default:
         FUNDIX_NOT_REACHED();
   }
}

void VisitorSerializer::PushValue(Any* value, const Field& f) {
   FUNDIX_ASSERT(value != __null);
   _stack.push_back(Node{value, f, value->GetType(), false});
}

void VisitorSerializer::VisitDataObject(DataObject* object, const Field& f, bool firstVisit) {
   if (firstVisit) {
      _sv->BeginDataObject(Visible(f), object);
      PushProperties(object);
   } else {
      _sv->EndDataObject(Visible(f));
   }
}

void VisitorSerializer::PushProperties(DataObject* object) {
   // Pushed from the last to the first, so they come off the stack in wire
   // order.
   const DataPropertyList& properties = object->GetDataType()->GetPropertyList();
   for (auto property = properties.rbegin(); property != properties.rend(); ++property) {
      PushProperty(object, property->Get());
   }
}

void VisitorSerializer::PushProperty(DataObject* object, DataProperty* property) {
   if (!_version.IsNull() && !property->IsInVersion(_version.Get())) {
      return;
   }
   Field f(property, -1, false);
   bool isSet = property->IsSet(object);
   if (!isSet && property->IsOptional()) {
      _stack.push_back(Node{nullptr, f, nullptr, false});
      return;
   }
   // A required array may be absent (walked as empty) unless the caller asks
   // for required arrays.
   bool mayBeAbsent = property->IsOptional() ||
                      (property->GetType()->GetKind() == KIND_ARRAY &&
                       (_flags & SERIALIZE_REQUIRED_ARRAYS) == 0);
   if (!isSet && !mayBeAbsent) {
      throw Fundix::NotInitializedException(property->GetType()->GetName(),
                                            property->GetName());
   }
   Fundix::Ref<Any> value;
   property->GetValue(object, value);
   if (value.IsNull()) {
      if (!mayBeAbsent) {
         throw Fundix::NotInitializedException(property->GetType()->GetName(),
                                               property->GetName());
      }
      // A value the object model promised and did not give counts as absent.
      _stack.push_back(Node{nullptr, f, nullptr, false});
      return;
   }
   PushValue(value.Get(), f);
}

void VisitorSerializer::VisitFault(MethodFault* fault, const Field& f, bool firstVisit) {
   if (firstVisit) {
      _sv->BeginFault(Visible(f), fault);
      PushProperties(fault);
      return;
   }
   if ((_flags & SERIALIZE_FAULT_MESSAGE) != 0) {
      Field message(MessageField(), -1, false);
      _sv->SerializeString(&message, fault->message);
   }
   _sv->EndFault(Visible(f));
}

void VisitorSerializer::VisitLinkKey(DataObject* object, const Field& f) {
   if (object == nullptr) {
      return;
   }
   DataProperty* keyProp = object->GetDataType()->GetProperty("key");
   FUNDIX_ASSERT(keyProp != __null);
   std::string key = keyProp->GetString(object);
   if (key.empty()) {
      throw Fundix::NotInitializedException("DO link key");
   }
   _sv->SerializeLinkKey(Visible(f), key);
}

void VisitorSerializer::VisitArray(Any* array, const Field& f, bool firstVisit) {
   ArrayType* arrayType = Narrow<ArrayType>(array->GetType());
   Type* elementType = arrayType->GetElementType();
   if (!firstVisit) {
      _sv->EndArray(Visible(f));
      return;
   }
   _sv->BeginArray(Visible(f), array);
   int32_t kind = elementType->GetKind();
   switch (kind) {
      case KIND_BOOLEAN:
      case KIND_BYTE:
      case KIND_SHORT:
      case KIND_INT:
      case KIND_LONG:
      case KIND_FLOAT:
      case KIND_DOUBLE:
      case KIND_STRING:
      case KIND_DATETIME:
      case KIND_URI:
      case KIND_BINARY:
      case KIND_TYPENAME:
      case KIND_METHODNAME:
      case KIND_PROPERTYPATH:
         return VisitPrimitiveArray(array, f, kind);
      case KIND_ENUM:
         return VisitEnumArray(array, f, elementType);
      case KIND_ANY:
      case KIND_DATAOBJECT:
      case KIND_FAULT:
      case KIND_MANAGEDOBJECT:
         return PushArrayElements(array, f, elementType);
      case KIND_ARRAY:
         Fundix::AssertFailed("Nested arrays are not supported", __FILE__, __LINE__);
      default:
         FUNDIX_NOT_REACHED();
   }
}

void VisitorSerializer::PushArrayElements(Any* array, const Field& f, Type* elementType) {
   DataArrayBase* elements = Narrow<DataArrayBase>(array);
   for (int32_t i = elements->GetLength() - 1; i >= 0; i--) {
      _stack.push_back(Node{elements->GetAt(i), Field(f._field, i, false), elementType, false});
   }
}

namespace {

// Calls visit(element field, element) for each element of an array of T, in
// order; each element has the array's field and its own index.
template <class T, class Visit>
void ForEachElement(Any* array, const Field& f, Visit visit) {
   const Array<T>* elements = Narrow<Array<T>>(array);
   int32_t length = elements->GetLength();
   for (int32_t i = 0; i < length; i++) {
      Field element(f._field, i, false);
      visit(&element, (*elements)[i]);
   }
}

}  // namespace

void VisitorSerializer::VisitPrimitiveArray(Any* array, const Field& f, int32_t kind) {
   SerializationVisitor* sv = _sv.Get();
   switch (kind) {
      case KIND_BOOLEAN:
         return ForEachElement<bool>(array, f, [sv](const Field* e, bool v) {
            sv->SerializeBool(e, v);
         });
      case KIND_BYTE:
         return ForEachElement<signed char>(array, f, [sv](const Field* e, signed char v) {
            sv->SerializeByte(e, v);
         });
      case KIND_SHORT:
         return ForEachElement<short>(array, f, [sv](const Field* e, short v) {
            sv->SerializeShort(e, v);
         });
      case KIND_INT:
         return ForEachElement<int>(array, f, [sv](const Field* e, int v) {
            sv->SerializeInt(e, v);
         });
      case KIND_LONG:
         return ForEachElement<long>(array, f, [sv](const Field* e, long v) {
            sv->SerializeLong(e, v);
         });
      case KIND_FLOAT:
         return ForEachElement<float>(array, f, [sv](const Field* e, float v) {
            sv->SerializeFloat(e, v);
         });
      case KIND_DOUBLE:
         return ForEachElement<double>(array, f, [sv](const Field* e, double v) {
            sv->SerializeDouble(e, v);
         });
      case KIND_STRING:
         return ForEachElement<std::string>(array, f, [sv](const Field* e, const std::string& v) {
            sv->SerializeString(e, v);
         });
      case KIND_DATETIME:
         return ForEachElement<Fundix::System::DateTime>(
            array, f,
            [sv](const Field* e, const Fundix::System::DateTime& v) { sv->SerializeDateTime(e, v); });
      case KIND_URI:
         return ForEachElement<Uri>(array, f, [sv](const Field* e, const Uri& v) {
            sv->SerializeUri(e, v);
         });
      case KIND_BINARY:
         return ForEachElement<Binary>(array, f, [sv](const Field* e, const Binary& v) {
            sv->SerializeBinary(e, v);
         });
      case KIND_TYPENAME:
         return ForEachElement<TypeName>(array, f, [sv](const Field* e, const TypeName& v) {
            sv->SerializeTypeName(e, v);
         });
      case KIND_METHODNAME:
         return ForEachElement<MethodName>(array, f, [sv](const Field* e, const MethodName& v) {
            sv->SerializeMethodName(e, v);
         });
      case KIND_PROPERTYPATH:
         return ForEachElement<PropertyPath>(array, f, [sv](const Field* e, const PropertyPath& v) {
            sv->SerializePropertyPath(e, v);
         });
      default:
         FUNDIX_NOT_REACHED();
   }
}

void VisitorSerializer::VisitEnumArray(Any* array, const Field& f, Type* elementType) {
   EnumType* enumType = Narrow<EnumType>(elementType);
   Fundix::Ref<Collection> converted;
   try {
      enumType->ValuesToNames(array, converted);
   } catch (const Fundix::InvalidArgumentException&) {
      throw Fault::SystemError::Exception(enumType->GetName());
   }
   const Array<std::string>* names = Narrow<Array<std::string>>(converted.Get());
   for (int32_t i = 0; i < names->GetLength(); i++) {
      Field element(f._field, i, false);
      _sv->SerializeEnum(&element, enumType, (*names)[i]);
   }
}

void SerializeWithVisitor(Any* value, SerializationVisitor* visitor, int32_t flags) {
   VisitorSerializer walker(visitor, flags);
   walker.Serialize(value);
}

void SerializeWithVisitor(DataField* field, Any* value, SerializationVisitor* visitor,
                          int32_t flags) {
   VisitorSerializer walker(visitor, flags);
   walker.Serialize(field, value);
}

}  // namespace Morvik
