// The value handlers: one class per primitive kind, names, enumerations and
// managed-object references. Each collects its element's character data
// (white space included) and converts the whole text when the element ends;
// a text that does not convert fails the element with the handler's text.
// Only TypedContextHandlerFactory makes them.
#pragma once

#include <string>

#include "fundix/main/peerText.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/dateTime.h"
#include "morvik/soapParse/typedHandlers.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"
#include "public/morvik/textKinds.h"

namespace Morvik {

class EnumType;
class ManagedObjectType;

namespace SoapParse {

// A handler whose value is a Value, boxed as Primitive<Value>, with arrays
// of Array<Value>. Each kind supplies the conversion and the setter.
template <class Value>
class ValueContextHandler : public TypedContextHandler {
public:
   ValueContextHandler(Version* version, Type* type, bool arrayMode,
                       AbsentPropertyList* absentProperties)
      : TypedContextHandler(version, type, arrayMode, absentProperties) {
      if (arrayMode) {
         _array = new Array<Value>();
      }
   }

   void Restart() override {
      _text.clear();
      _value = Value{};
      if (_arrayMode) {
         _array = new Array<Value>();
      }
   }

   bool OnCharacters(const char* data, int32_t length, std::string&) override {
      _text.append(data, static_cast<size_t>(length));
      return true;
   }

   // Converts the whole text; in array mode the value joins the array and
   // the text starts again for the next item.
   bool EndContext(std::string& error) override {
      if (!Convert(error)) {
         return false;
      }
      if (_arrayMode) {
         _array->GetVector().push_back(std::move(_value));
         _text.clear();
      }
      return true;
   }

   void GetResult(Fundix::Ref<Any>& out) override {
      if (_arrayMode) {
         out = _array;
      } else {
         out = new Primitive<Value>(_value);
      }
   }

   void StoreInto(DataObject* object, DataProperty* property) override {
      if (_arrayMode) {
         property->SetObject(object, _array.Get());
      } else {
         Store(object, property);
      }
   }

protected:
   // _text into _value; false after appending the failure text.
   virtual bool Convert(std::string& error) = 0;
   // _value into property through the kind's setter.
   virtual void Store(DataObject* object, DataProperty* property) = 0;

   // Runs convert; any exception appends failureFormat with the text as
   // "%1" (its start and length when it is long) and fails.
   template <class Convert>
   bool ConvertOrFail(std::string& error, const char* failureFormat, Convert convert) {
      try {
         convert();
         return true;
      } catch (...) {
         error += Fundix::Format1(failureFormat, Fundix::QuotePeerText(_text));
         return false;
      }
   }

   std::string _text;
   Value _value{};
   Fundix::Ref<Array<Value>> _array;
};

#define MORVIK_VALUE_CONTEXT_HANDLER(Class, Value)                                  \
   class Class final : public ValueContextHandler<Value> {                          \
   public:                                                                          \
      using ValueContextHandler<Value>::ValueContextHandler;                        \
                                                                                    \
   protected:                                                                       \
      bool Convert(std::string& error) override;                                    \
      void Store(DataObject* object, DataProperty* property) override;              \
   }

// Kind 1: "true" or "1", "false" or "0", letters in any case, nothing around.
MORVIK_VALUE_CONTEXT_HANDLER(BoolContextHandler, bool);
// Kinds 2-5: decimal integers of the kind's width.
MORVIK_VALUE_CONTEXT_HANDLER(ByteContextHandler, signed char);
MORVIK_VALUE_CONTEXT_HANDLER(ShortContextHandler, short);
MORVIK_VALUE_CONTEXT_HANDLER(IntContextHandler, int);
MORVIK_VALUE_CONTEXT_HANDLER(LongContextHandler, long);
// Kinds 6 and 7.
MORVIK_VALUE_CONTEXT_HANDLER(FloatContextHandler, float);
MORVIK_VALUE_CONTEXT_HANDLER(DoubleContextHandler, double);
// Kind 8: the text as it stands.
MORVIK_VALUE_CONTEXT_HANDLER(StringContextHandler, std::string);
// Kind 9: an XML Schema dateTime.
MORVIK_VALUE_CONTEXT_HANDLER(DateTimeContextHandler, Fundix::System::DateTime);
// Kind 10: the text as it stands (no check of URI syntax).
MORVIK_VALUE_CONTEXT_HANDLER(UriContextHandler, Uri);
// Kind 11: base64.
MORVIK_VALUE_CONTEXT_HANDLER(BinaryContextHandler, Binary);
// Kind 12: a wire type name becomes the internal name of the version's type
// of that name; an unknown name stays as written.
MORVIK_VALUE_CONTEXT_HANDLER(TypeNameContextHandler, TypeName);
// Kind 13: a wire method name becomes the method's full name; an unknown
// name stays as written.
MORVIK_VALUE_CONTEXT_HANDLER(MethodNameContextHandler, MethodName);
// Kind 14: the text as it stands.
MORVIK_VALUE_CONTEXT_HANDLER(PropertyPathContextHandler, PropertyPath);

#undef MORVIK_VALUE_CONTEXT_HANDLER

// Kind 15: a value name of the enumeration. In array mode the names are
// kept and the whole array converted when asked for.
class EnumContextHandler final : public TypedContextHandler {
public:
   EnumContextHandler(Version* version, Type* type, bool arrayMode,
                      AbsentPropertyList* absentProperties);

   bool OnCharacters(const char* data, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   void GetResult(Fundix::Ref<Any>& out) override;
   void StoreInto(DataObject* object, DataProperty* property) override;
   void Restart() override;

private:
   EnumType* _enumType;
   std::string _text;
   Fundix::Ref<Array<std::string>> _names;
};

// Kind 18: a managed-object reference, the element's text being the
// object's identifier. Its attributes "type" (a managed type's wire name)
// and "serverGuid" apply to their own element only.
class MoRefContextHandler final : public TypedContextHandler {
public:
   MoRefContextHandler(Version* version, Type* type, bool arrayMode,
                       AbsentPropertyList* absentProperties);

   bool WantsAttributes() override { return true; }
   bool SetAttribute(const char* rawName, const std::string& uri, const char* localName,
                     const char* value, std::string& error) override;
   bool OnCharacters(const char* data, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   // "while parsing MoRef for ManagedObject of type <current type>".
   void AbortContext(std::string& error) override;
   void GetResult(Fundix::Ref<Any>& out) override;
   void StoreInto(DataObject* object, DataProperty* property) override;
   void Restart() override;

private:
   ManagedObjectType* _staticType;
   ManagedObjectType* _currentType;
   // The last wire name of a managed type seen in "type" and its type:
   // array items usually all name the same one.
   std::string _lastTypeName;
   ManagedObjectType* _lastType = nullptr;
   std::string _text;
   Fundix::Ref<MoRef> _value;
   std::string _serverGuid;
   bool _hasServerGuid = false;
   Fundix::Ref<DataArray<MoRef>> _array;
};

}  // namespace SoapParse
}  // namespace Morvik
