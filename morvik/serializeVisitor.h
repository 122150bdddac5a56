// The serialization walk: turns a value of the object model (a boxed value,
// an enumeration value, a data object, a fault, a managed-object reference
// or an array of any of these) into an ordered series of calls on a
// SerializationVisitor. The walk knows the type system; the visitor knows
// the output format: the SOAP encoder (morvik/soapVisitor.h), the readable
// dumps and the link checks are visitors of the same walk.
//
// The walk never recurses over nested values: pending work sits on a stack
// of nodes on the heap, so however deep a value graph is, the walk costs
// heap memory and not call-stack depth. Every structured value is visited
// twice: a first visit opens it and pushes its parts, a closing visit
// closes it once all its parts were visited.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "fundix/system/dateTime.h"

namespace Morvik {

class Any;
class DataField;
class DataObject;
class EnumType;
class MethodFault;
class MoRef;
class Version;

class SerializationVisitor : public virtual Fundix::Object {
public:
   // Where a value stands: the property, parameter or result field that holds
   // it (null for an element of an array without field), its index in its
   // array (-1 outside arrays), and whether it is the top of a walk started
   // without a field. A root has neither field nor index; every copy checks
   // that.
   struct Field {
      Field(DataField* field, int32_t arrayIndex, bool isRoot);
      Field(const Field& f);
      Field& operator=(const Field& f);

      DataField* _field;  // not owned
      int32_t _arrayIndex;
      bool _isRoot;
   };

   // Every operation receives the description of the value's place first;
   // the walk hands null instead of the root's description, except to
   // SerializeUnset.

   // The start of a walk; the version returned (null: none) filters the
   // types and properties of everything walked after it.
   virtual Version* BeginSerialize(const Field* field, Any* value) = 0;
   virtual void EndSerialize(const Field* field) = 0;
   virtual void BeginDataObject(const Field* field, DataObject* object) = 0;
   virtual void EndDataObject(const Field* field) = 0;
   virtual void BeginArray(const Field* field, Any* array) = 0;
   virtual void EndArray(const Field* field) = 0;
   virtual void BeginFault(const Field* field, MethodFault* fault) = 0;
   virtual void EndFault(const Field* field) = 0;
   virtual void SerializeBool(const Field* field, bool value) = 0;
   virtual void SerializeByte(const Field* field, signed char value) = 0;
   virtual void SerializeShort(const Field* field, short value) = 0;
   virtual void SerializeInt(const Field* field, int32_t value) = 0;
   virtual void SerializeLong(const Field* field, int64_t value) = 0;
   virtual void SerializeFloat(const Field* field, float value) = 0;
   virtual void SerializeDouble(const Field* field, double value) = 0;
   // Strings, and the message of a fault under the field "msg".
   virtual void SerializeString(const Field* field, const std::string& value) = 0;
   virtual void SerializeDateTime(const Field* field, const Fundix::System::DateTime& value) = 0;
   virtual void SerializeUri(const Field* field, const std::string& value) = 0;
   virtual void SerializeBinary(const Field* field, const std::vector<uint8_t>& value) = 0;
   virtual void SerializeMoRef(const Field* field, MoRef* value) = 0;
   // A data object held by an object-link field, given by its key.
   virtual void SerializeLinkKey(const Field* field, const std::string& key) = 0;
   virtual void SerializeEnum(const Field* field, EnumType* type, const std::string& name) = 0;
   virtual void SerializePropertyPath(const Field* field, const std::string& value) = 0;
   virtual void SerializeTypeName(const Field* field, const std::string& value) = 0;
   virtual void SerializeMethodName(const Field* field, const std::string& value) = 0;
   // An absent value: an unset optional property, a null array element.
   virtual void SerializeUnset(const Field* field) = 0;
};

// Walk flags.
enum : int32_t {
   // A fault ends with its message, as a string under the field "msg".
   SERIALIZE_FAULT_MESSAGE = 1,
   // A required array property that is absent is an error, as any other
   // absent required property; without it the array is walked as empty.
   SERIALIZE_REQUIRED_ARRAYS = 2,
};

// Walks value as a root (no field). A null value makes no visitor call.
// Exceptions of the visitor and of the type system pass through; whatever
// the visitor wrote before stays written. A required property that is
// unset throws NotInitializedException "Not initialized: <declared type>
// <property>"; an enumeration value outside its enumeration
// NotInitializedException "Not initialized: <enumeration> <field>"; an
// element outside its enumeration in an enumeration array the SystemError
// fault (reason: the enumeration's name); a data object of an object-link
// field without key NotInitializedException "DO link key".
void SerializeWithVisitor(Any* value, SerializationVisitor* visitor, int32_t flags);
// Walks value as the given field (a parameter, a result, a property).
void SerializeWithVisitor(DataField* field, Any* value, SerializationVisitor* visitor,
                          int32_t flags);

}  // namespace Morvik
