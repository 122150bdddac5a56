// The deserialization walk: rebuilds a value of the object model (data
// objects, faults, arrays, boxed values, enumeration values, managed-object
// references) from a source it reaches only through a reader, the
// DeserializationVistor. The walk is led by types: it starts from the
// expected type, asks the reader for the actual type where the source may
// carry one (data objects, faults, any values), creates the instances
// through the type system, reads the properties of a data type in
// declaration order with the reader operation of each property's kind and
// stores them through the property's setters.
//
// It enforces required properties, filters types and properties by the
// source's version, reports required properties newer than that version,
// and indexes linkable data objects by their key.
//
// The walk recurses once per nesting level. Sources are host documents, so a
// value nested deeper than kDeserializeMaxDepth fails with the SystemError
// fault "invalid response" instead of running a pool thread's small stack
// out.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "fundix/system/dateTime.h"
#include "morvik/soapParse/typedHandlers.h"
#include "public/morvik/textKinds.h"

namespace Morvik {

class Any;
class ArrayType;
class DataField;
class DataObject;
class DataProperty;
class EnumType;
class MoRef;
class Type;
class Version;

using SoapParse::AbsentPropertyList;

constexpr int32_t kDeserializeMaxDepth = 128;

class DeserializationVistor : public virtual Fundix::Object {
public:
   // Where a value is read: the field that holds it (null for the root and
   // for the elements of an array without field) and its index in its array
   // (-1 outside arrays). A null position pointer stands for the root.
   struct Field {
      DataField* _field;  // not owned
      int32_t _arrayIndex;
   };

   // The start of a walk: version becomes the source's version (null: no
   // version filtering); answers the root's expected type (null: nothing to
   // read).
   virtual Type* BeginDeserialize(Fundix::Ref<Version>& version) = 0;
   virtual void EndDeserialize() = 0;
   // Steps into the data object at field; its actual type, or null when it
   // is absent. Always followed by EndDataObject.
   virtual Type* BeginDataObject(const Field* field) = 0;
   virtual void EndDataObject(const Field* field) = 0;
   // The number of elements of the array at field (0 or less: none). Always
   // followed by EndArray.
   virtual int32_t BeginArray(const Field* field) = 0;
   virtual void EndArray(const Field* field) = 0;
   // The actual type of the any value at field, null when absent; nothing
   // is consumed. Always followed by EndAny.
   virtual Type* BeginAny(const Field* field) = 0;
   virtual void EndAny(const Field* field) = 0;
   // Steps into the fault at field: its actual type or null, and its
   // localized message. Always followed by EndFault.
   virtual Type* BeginFault(const Field* field, std::string& message) = 0;
   virtual void EndFault(const Field* field) = 0;
   // Value reads: true when the value is present and stored into value.
   virtual bool ReadBool(const Field* field, bool& value) = 0;
   virtual bool ReadByte(const Field* field, int8_t& value) = 0;
   virtual bool ReadShort(const Field* field, int16_t& value) = 0;
   virtual bool ReadInt(const Field* field, int32_t& value) = 0;
   virtual bool ReadLong(const Field* field, int64_t& value) = 0;
   virtual bool ReadFloat(const Field* field, float& value) = 0;
   virtual bool ReadDouble(const Field* field, double& value) = 0;
   virtual bool ReadString(const Field* field, std::string& value) = 0;
   virtual bool ReadDateTime(const Field* field, Fundix::System::DateTime& value) = 0;
   virtual bool ReadUri(const Field* field, std::string& value) = 0;
   virtual bool ReadBinary(const Field* field, Binary& value) = 0;
   virtual bool ReadMoRef(const Field* field, Fundix::Ref<MoRef>& value) = 0;
   virtual bool ReadLinkKey(const Field* field, std::string& value) = 0;
   virtual bool ReadEnum(const Field* field, std::string& value) = 0;
   virtual bool ReadPropertyPath(const Field* field, std::string& value) = 0;
   virtual bool ReadTypeName(const Field* field, std::string& value) = 0;
   virtual bool ReadMethodName(const Field* field, std::string& value) = 0;
};

// Reads one value from reader into result (whatever was stored before a
// failure stays there). absentProperties, when not null, receives each data
// object whose required property was not read because the property is newer
// than the source's version.
void DeserializeWithVisitor(DeserializationVistor* reader, Fundix::Ref<Any>& result,
                            AbsentPropertyList* absentProperties);

// The state of one walk, made on the stack by DeserializeWithVisitor.
class VisitorDeserializer {
public:
   using Field = DeserializationVistor::Field;

   // A recorded object link: the property, its owner and the keys read.
   class LinkInfo : public Fundix::ObjectImpl {
   public:
      Fundix::Ref<DataProperty> property;
      Fundix::Ref<DataObject> object;
      std::list<std::string> keys;
   };

   VisitorDeserializer(DeserializationVistor* reader, AbsentPropertyList* absentProperties);

   void Deserialize(Fundix::Ref<Any>& result);
   void DeserializeAny(const Field* field, Type* type, Fundix::Ref<Any>& result);
   void DeserializeDataObject(Type* type, Fundix::Ref<Any>& result);
   void DeserializeArray(const Field* field, ArrayType* type, Fundix::Ref<Any>& result);
   void DeserializeDataArray(const Field* field, Type* elementType, Fundix::Ref<Any>& result);
   void RegisterLinkable(Any* value);
   std::string GetLinkKey(Type* type, DataObject* object);

private:
   void EndWalk();
   void ReadProperty(DataProperty* property, DataObject* object, bool& present);
   void RecordLink(DataProperty* property, DataObject* object, bool& present);
   // n from BeginArray at field; false when no array is made (the result
   // is then cleared).
   bool ArrayCount(const Field* field, int32_t& count);
   template <class T>
   void DeserializePrimitive(const Field* field, Fundix::Ref<Any>& result);
   template <class T>
   void DeserializePrimitiveArray(const Field* field, Fundix::Ref<Any>& result);
   void DeserializeEnumArray(const Field* field, EnumType* type, Fundix::Ref<Any>& result);
   template <class T>
   bool Read(const Field* field, T& value);

   Fundix::Ref<DeserializationVistor> _reader;
   std::map<std::string, DataObject*> _linkables;
   std::list<Fundix::Ref<LinkInfo>> _linkList;
   Fundix::Ref<Version> _version;
   AbsentPropertyList* _absentProperties;
   int32_t _depth = 0;
};

}  // namespace Morvik
