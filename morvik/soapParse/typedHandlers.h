// Typed context handlers: the handler of an element that carries one value
// of a known static type of the object model. It gives the value out boxed
// (GetResult) or stores it straight into a property of a data object
// (StoreInto). In array mode one handler object reads every item of an
// array, one element per item, and appends each value to an array of its own.
//
// TypedContextHandlerFactory picks the handler class by the type's kind:
// the value handlers (morvik/soapParse/valueHandlers.h) for primitives,
// names, enumerations and references, and the data-object, fault and Any
// handlers (morvik/soapParse/objectHandlers.h) for the rest.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "fundix/main/object.h"
#include "morvik/soapParse/SAXLiteParser.h"
#include "public/morvik/any.h"
#include "public/morvik/dataObject.h"

namespace Morvik {

class Any;
class DataField;
class DataObject;
class DataProperty;
class Type;
class Version;

namespace SoapParse {

// A required property that a response left unset because the property is
// newer than the response's version, and the data object that lacks it.
struct AbsentProperty {
   DataField* property;  // a static type's property
   Fundix::Ref<DataObject> object;
};

// One list per response, appended at its end, filled only by the
// data-object handler.
using AbsentPropertyList = std::list<AbsentProperty>;

class TypedContextHandler : public ContextHandler {
public:
   // type: the static type (for an array the element type). version and
   // absentProperties belong to the response and outlive the handler.
   TypedContextHandler(Version* version, Type* type, bool arrayMode,
                       AbsentPropertyList* absentProperties)
      : _version(version), _type(type), _arrayMode(arrayMode),
        _absentProperties(absentProperties) {}

   // out becomes the parsed value, or in array mode the array.
   virtual void GetResult(Fundix::Ref<Any>& out) = 0;
   // Stores the parsed value, or in array mode the array, into property of
   // object through the property's setter.
   virtual void StoreInto(DataObject* object, DataProperty* property) = 0;
   // Makes the handler as it was when made, after its value has been given
   // out, so that a parent can read another element of the same property
   // with it instead of making a new one.
   virtual void Restart() = 0;

   // "while parsing serialized value of type <static type>".
   void AbortContext(std::string& error) override;

protected:
   Version* const _version;
   Type* const _type;
   const bool _arrayMode;
   AbsentPropertyList* const _absentProperties;
};

class TypedContextHandlerFactory {
public:
   virtual ~TypedContextHandlerFactory() = default;

   // A new handler for values of type, or null for a kind without one. With
   // any, an Any handler whose static type is type; otherwise by kind, an
   // array type giving its element type's handler in array mode.
   virtual std::unique_ptr<TypedContextHandler> CreateHandler(
      Version* version, Type* type, bool any, AbsentPropertyList* absentProperties);

   // The type an xsi:type names: "LocalizedMethodFault" the root fault,
   // "anyURI" the URI type, any other wire name through the version. An
   // unknown name appends its text and answers null.
   virtual Type* FindDynamicType(Version* version, const std::string& wsdlName,
                                 std::string& error);
};

// The part of an xsi:type value after its last colon (the prefix is not
// resolved): "xsd:int" gives "int".
const char* LocalPartOf(const char* value);

}  // namespace SoapParse
}  // namespace Morvik
