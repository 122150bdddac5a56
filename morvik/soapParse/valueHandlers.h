// The value handlers: one class per primitive kind, names, enumerations and
// managed-object references. Each collects its element's character data
// (white space included) and converts the whole text when the element ends;
// a text that does not convert fails the element with the handler's text.
// Only TypedContextHandlerFactory makes them.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "fundix/main/peerText.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/dateTime.h"
#include "morvik/soapParse/typedHandlers.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"
#include "public/morvik/textKinds.h"
#include "public/morvik/valueRules.h"

namespace Morvik {

class EnumType;
class ManagedObjectType;

namespace SoapParse {

// A handler whose value is a Value, boxed as Primitive<Value>, with arrays
// of Array<Value>. Each kind supplies the conversion and the setter; a
// string's text is its value as it stands, kept in the text's buffer.
template <class Value>
class ValueContextHandler : public TypedContextHandler {
   // A value that holds bytes of its own outside the handler: a text or a
   // byte vector.
   static constexpr bool kHeld = ValueRules::kIsText<Value> || std::is_same_v<Value, Binary>;
   // The text itself is the value (no conversion, no second buffer).
   static constexpr bool kTextIsValue = std::is_same_v<Value, std::string>;

public:
   ValueContextHandler(Version* version, Type* type, bool arrayMode,
                       AbsentPropertyList* absentProperties, Fundix::MemoryBudget& budget)
      : TypedContextHandler(version, type, arrayMode, absentProperties, budget) {
      if (arrayMode) {
         NewArray();
      }
   }

   // The buffers keep their capacity, which the last Keep counted.
   void Restart() override {
      _text.clear();
      if constexpr (kHeld) {
         _value.clear();
      } else {
         _value = Value{};
      }
      if (_arrayMode) {
         NewArray();
      }
   }

   bool OnCharacters(const char* data, int32_t length, std::string&) override {
      AppendText(_text, data, static_cast<size_t>(length));
      return true;
   }

   // Converts the whole text; in array mode the value joins the array and
   // the text starts again for the next item.
   bool EndContext(std::string& error) override {
      if (!Convert(error)) {
         return false;
      }
      if (_arrayMode) {
         auto& items = _array->GetVector();
         _budget.Charge(GrowthBytes(items));
         // The value's own storage moves into the array with it.
         Release(ValueHeap());
         items.push_back(std::move(Result()));
         _text.clear();
      }
      // Outside array mode the value waits for its holder.
      Keep(!_arrayMode);
      return true;
   }

   // The value is handed out once per element.
   void GetResult(Fundix::Ref<Any>& out) override {
      if (_arrayMode) {
         out = _array;
         return;
      }
      _budget.Charge(Fundix::HeapBytes::HeapBlock(sizeof(Primitive<Value>)));
      Release(ValueHeap());
      out = new Primitive<Value>(std::move(Result()));
      Result() = Value{};
      Keep(false);
   }

   void StoreInto(DataObject* object, DataProperty* property) override {
      if (_arrayMode) {
         property->SetObject(object, _array.Get());
      } else {
         // The data object takes a copy of the value.
         _budget.Charge(CopyHeap());
         Store(object, property);
         Keep(false);
      }
   }

protected:
   // _text into _value (a string's text is its value already); false after
   // appending the failure text. A value made from the text rather than
   // taking its buffer charges its own storage (Reserve) before it makes
   // it.
   virtual bool Convert(std::string& error) = 0;
   // The value into property through the kind's setter.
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

   // Charges bytes of a value about to be made beside the text, as the
   // handler's until the next Keep counts what it made.
   void Reserve(size_t bytes) {
      Hold(HeldBytes() + bytes);
      _keptValue = SIZE_MAX;
   }

   // The value read: the text itself for a string.
   Value& Result() {
      if constexpr (kTextIsValue) {
         return _text;
      } else {
         return _value;
      }
   }
   const Value& Result() const { return const_cast<ValueContextHandler*>(this)->Result(); }

   std::string _text;
   Value _value{};
   Fundix::Ref<Array<Value>> _array;

private:
   void NewArray() {
      _budget.Charge(Fundix::HeapBytes::HeapBlock(sizeof(Array<Value>)));
      _array = new Array<Value>();
   }

   // What the value's buffer holds on the heap, by its capacity.
   size_t ValueHeap() const {
      if constexpr (ValueRules::kIsText<Value>) {
         return Fundix::HeapBytes::StringHeap(Result().capacity());
      } else if constexpr (std::is_same_v<Value, Binary>) {
         return _value.capacity() == 0 ? 0 : Fundix::HeapBytes::HeapBlock(_value.capacity());
      } else {
         return 0;
      }
   }
   // What a copy of the value takes.
   size_t CopyHeap() const {
      if constexpr (ValueRules::kIsText<Value>) {
         return Fundix::HeapBytes::StringHeap(Result().size());
      } else if constexpr (std::is_same_v<Value, Binary>) {
         return _value.empty() ? 0 : Fundix::HeapBytes::HeapBlock(_value.size());
      } else {
         return 0;
      }
   }

   // The buffers the handler keeps for its next element: one larger than
   // kKeptTextBytes is let go (the value's only once it has been handed
   // out: valuePending), and what the rest hold by their capacity is the
   // handler's own, the pending value's included. Runs a few times for
   // every value: where neither buffer changed since the last time and
   // nothing is to be let go, nothing is to be done.
   void Keep(bool valuePending) {
      const size_t value = ValueCapacity();
      if (_text.capacity() != _keptText || value != _keptValue ||
          (!valuePending && (value > kKeptTextBytes || _text.capacity() > kKeptTextBytes))) {
         Rekeep(valuePending);
      }
   }
   void Rekeep(bool valuePending) {
      if (!(kTextIsValue && valuePending) && _text.capacity() > kKeptTextBytes) {
         std::string().swap(_text);
      }
      if constexpr (kHeld && !kTextIsValue) {
         if (!valuePending && _value.capacity() > kKeptTextBytes) {
            Value().swap(_value);
         }
      }
      _keptText = _text.capacity();
      _keptValue = ValueCapacity();
      Hold(Fundix::HeapBytes::StringHeap(_keptText) + (kTextIsValue ? 0 : ValueHeap()));
   }
   size_t ValueCapacity() const {
      if constexpr (kHeld && !kTextIsValue) {
         return _value.capacity();
      } else {
         return 0;
      }
   }

   // The capacities of the buffers when Keep last looked.
   size_t _keptText = Fundix::HeapBytes::kStringInPlace;
   size_t _keptValue =
       ValueRules::kIsText<Value> && !kTextIsValue ? Fundix::HeapBytes::kStringInPlace : 0;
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
                      AbsentPropertyList* absentProperties, Fundix::MemoryBudget& budget);

   bool OnCharacters(const char* data, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   void GetResult(Fundix::Ref<Any>& out) override;
   void StoreInto(DataObject* object, DataProperty* property) override;
   void Restart() override;

private:
   // The text buffer the handler keeps for its next element.
   void Keep();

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
                       AbsentPropertyList* absentProperties, Fundix::MemoryBudget& budget);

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
   // The buffers the handler keeps for its next element.
   void Keep();
   void NewArray();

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
   // The capacities of the three buffers when Keep last looked.
   size_t _keptCapacities[3] = {Fundix::HeapBytes::kStringInPlace,
                                Fundix::HeapBytes::kStringInPlace,
                                Fundix::HeapBytes::kStringInPlace};
};

}  // namespace SoapParse
}  // namespace Morvik
